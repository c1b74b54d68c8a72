// The LV2 bundle loaded with lilv, as LV2 hosts load it: the same audio as the
// VST3 bundle for the same settings, whichever way and whenever they arrive,
// and the values it reports back to the host.

#include "HostedPlugin.h"
#include "support/Lv2Host.h"
#include "support/TestSignals.h"

#include <lv2/presets/presets.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace
{
using namespace lunavire::test;

constexpr double rate = Lv2Host::rate;
constexpr int block = Lv2Host::block;

// The same audio through the VST3 bundle, with the parameters set before the
// blocks where the given values take effect.
struct Vst3Setting
{
    int block;
    int parameterIndex; // 0 amount, 1 bypass
    float normalised;
};

juce::AudioBuffer<float> throughVst3 (juce::AudioBuffer<float> buffer, const std::vector<Vst3Setting>& settings, int* latency = nullptr)
{
    juce::String error;
    auto plugin = lunavire::render::HostedPlugin::load (juce::File (LUNAVIRE_VST3_PATH), { rate, block }, error);
    if (plugin == nullptr)
    {
        ADD_FAILURE() << error;
        return buffer;
    }
    auto& instance = plugin->getInstance();
    if (latency != nullptr)
        *latency = instance.getLatencySamples();

    juce::MidiBuffer midi;
    forEachBlock (buffer, block, [&] (juce::AudioBuffer<float>& view, int index)
    {
        for (const auto& s : settings)
            if (s.block == index)
                instance.getParameters()[s.parameterIndex]->setValueNotifyingHost (s.normalised);
        instance.processBlock (view, midi);
    });
    return buffer;
}

std::optional<float> lastReport (const std::vector<Report>& reports, const std::string& parameter, int upToBlock = 1 << 30)
{
    std::optional<float> value;
    for (const auto& r : reports)
        if (r.parameter == parameter && r.block <= upToBlock)
            value = r.value;
    return value;
}

TEST (Lv2, RendersExactlyWhatTheVst3Renders)
{
    for (const float amount : { 65.0f, 100.0f, 0.0f })
    {
        SCOPED_TRACE (amount);
        Lv2Host host (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (host.isLoaded());

        const auto input = makeSweep (2, 24000, rate);
        auto lv2 = input;
        host.render (lv2, { { 0, 0, "amount", amount } });

        int latency = 0;
        const auto vst3 = throughVst3 (input, { { 0, 0, amount / 100.0f } }, &latency);
        EXPECT_EQ ((int) host.latency(), latency);
        EXPECT_TRUE (bitIdentical (lv2, vst3)) << "largest difference " << maxAbsDifference (lv2, vst3);
        EXPECT_TRUE (amount <= 0.0f || maxAbsDifference (lv2, input) > 0.01f) << "the plug-in processed";
    }
}

// A message anywhere in a block counts from the start of that block, as a
// VST3 parameter change does, whether it is the first change or a later one.
TEST (Lv2, AutomationTakesEffectInTheBlockItArrivesIn)
{
    struct Case { const char* name; std::vector<HostEvent> lv2; std::vector<Vst3Setting> vst3; };
    const Case cases[] = {
        { "first change in the first block, mid-block", { { 0, 300, "amount", 80.0f } }, { { 0, 0, 0.8f } } },
        { "first change in a later block", { { 3, 0, "amount", 40.0f } }, { { 3, 0, 0.4f } } },
        { "first change on the last frame of a later block", { { 2, 511, "amount", 90.0f } }, { { 2, 0, 0.9f } } },
        { "changes in successive blocks and two in one block",
          { { 0, 0, "amount", 20.0f }, { 1, 100, "amount", 70.0f }, { 4, 10, "amount", 30.0f }, { 4, 400, "amount", 50.0f },
            { 6, 200, "bypass", 1.0f }, { 9, 0, "bypass", 0.0f } },
          { { 0, 0, 0.2f }, { 1, 0, 0.7f }, { 4, 0, 0.5f }, { 6, 1, 1.0f }, { 9, 1, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2Host host (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (host.isLoaded());
        const auto input = makeNoise (2, 12 * block, 5);
        auto lv2 = input;
        host.render (lv2, c.lv2);
        const auto vst3 = throughVst3 (input, c.vst3);
        EXPECT_TRUE (bitIdentical (lv2, vst3)) << "largest difference " << maxAbsDifference (lv2, vst3);
    }
}

// The host's enabled port and the bypass parameter both switch bypass, the
// last change wins, and the plug-in reports the resulting state.
TEST (Lv2, BypassFollowsTheLastChangeOfPortOrParameter)
{
    Lv2Host host (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (host.isLoaded());
    const auto input = makeNoise (2, 16 * block, 9);
    auto lv2 = input;
    const auto reports = host.render (lv2, {
        { 0, 0, "amount", 70.0f },
        { 2, 0, "bypass", 1.0f },     // the host's property: on
        { 5, 0, nullptr, 0.0f },      // port disabled while already bypassed
        { 7, 0, nullptr, 1.0f },      // port enabled: the port's change wins, off
        { 9, 0, "bypass", 1.0f },     // the property again: on, port still enabled
        { 12, 0, nullptr, 0.0f },     // port disabled: stays on
        { 14, 0, nullptr, 1.0f },     // port enabled: off
    });

    const auto vst3 = throughVst3 (input, { { 0, 0, 0.7f }, { 2, 1, 1.0f }, { 7, 1, 0.0f }, { 9, 1, 1.0f }, { 14, 1, 0.0f } });
    EXPECT_TRUE (bitIdentical (lv2, vst3)) << "largest difference " << maxAbsDifference (lv2, vst3);

    // The host hears back the state each port change chose, and never the
    // stale "off" that would undo its own property while the port stays enabled.
    EXPECT_EQ (lastReport (reports, "bypass", 6), 1.0f);
    EXPECT_EQ (lastReport (reports, "bypass", 8), 0.0f);
    EXPECT_EQ (lastReport (reports, "bypass", 13), 1.0f);
    EXPECT_EQ (lastReport (reports, "bypass"), 0.0f);
    for (const auto& r : reports)
    {
        const bool whilePropertyHoldsOn = (r.block >= 2 && r.block < 7) || (r.block >= 9 && r.block < 14);
        EXPECT_TRUE (r.parameter != "bypass" || ! whilePropertyHoldsOn || r.value > 0.5f) << "block " << r.block;
    }
}

// After a restore the plug-in reports every restored value, so the host's
// controls show what the plug-in plays; a new instance reports its defaults.
TEST (Lv2, ReportsItsValuesAfterARestore)
{
    auto audio = makeNoise (2, 2 * block, 3);

    Lv2Host first (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (first.isLoaded());
    const auto fresh = first.render (audio, {});
    EXPECT_EQ (lastReport (fresh, "amount", 0), 0.0f) << "a new instance reports its values";
    EXPECT_EQ (lastReport (fresh, "bypass", 0), 0.0f);
    first.render (audio, { { 0, 0, "amount", 37.0f }, { 0, 0, "bypass", 1.0f } });
    auto stored = first.saveState();

    Lv2Host second (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (second.isLoaded());
    second.latencyCheckRun();
    second.restoreState (stored);
    second.latencyCheckRun();
    const auto input = makeNoise (2, 8 * block, 4);
    auto restored = input;
    const auto reports = second.render (restored, {});
    EXPECT_EQ (lastReport (reports, "amount", 0), 37.0f);
    EXPECT_EQ (lastReport (reports, "bypass", 0), 1.0f);

    // It plays the restored state: the enabled port, left at its default,
    // does not undo the restored bypass.
    const auto vst3 = throughVst3 (input, { { 0, 0, 0.37f }, { 0, 1, 1.0f } });
    EXPECT_TRUE (bitIdentical (restored, vst3)) << "largest difference " << maxAbsDifference (restored, vst3);
}

TEST (Lv2, ListsNoPresetWithoutAName)
{
    Lv2Host host (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (host.isLoaded());
    auto* presetClass = lilv_new_uri (host.getWorld(), LV2_PRESETS__Preset);
    auto* label = lilv_new_uri (host.getWorld(), LILV_NS_RDFS "label");
    auto* presets = lilv_plugin_get_related (host.getPlugin(), presetClass);

    LILV_FOREACH (nodes, i, presets)
    {
        const auto* preset = lilv_nodes_get (presets, i);
        lilv_world_load_resource (host.getWorld(), preset);
        auto* labels = lilv_world_find_nodes (host.getWorld(), preset, label, nullptr);
        const auto* first = labels != nullptr ? lilv_nodes_get_first (labels) : nullptr;
        const std::string text = first != nullptr ? lilv_node_as_string (first) : "";
        EXPECT_FALSE (juce::String (text).trim().isEmpty()) << lilv_node_as_uri (preset);
        lilv_nodes_free (labels);
    }

    lilv_nodes_free (presets);
    lilv_node_free (label);
    lilv_node_free (presetClass);
}
} // namespace
