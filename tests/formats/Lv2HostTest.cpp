// The LV2 bundle loaded with lilv, as LV2 hosts load it: control ports for
// the controls, the same audio as the VST3 bundle for the same settings,
// whatever options and call lengths the host uses, and state that lilv saves
// and restores with the port values.

#include "HostedPlugin.h"
#include "plugin/LunavireProcessor.h"
#include "support/AudioFiles.h"
#include "support/Lv2Host.h"
#include "support/TestSignals.h"
#include "support/UniqueFolder.h"
#include "support/ThreadProbes.h"

#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <functional>

#include <random>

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
    auto plugin = lunavire::render::HostedPlugin::load (juce::File (LUNAVIRE_VST3_PATH), { rate, block, buffer.getNumChannels() }, error);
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

#define EXPECT_SAME_AUDIO(a, b) EXPECT_TRUE (bitIdentical (a, b)) << "largest difference " << maxAbsDifference (a, b)

TEST (Lv2, RendersExactlyWhatTheVst3Renders)
{
    for (const float amount : { 65.0f, 100.0f, 0.0f })
    {
        SCOPED_TRACE (amount);
        Lv2Host host (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (host.isLoaded());

        const auto input = makeSweep (2, 24000, rate);
        auto lv2 = input;
        host.render (lv2, { { 0, "amount", amount } });

        int latency = 0;
        const auto vst3 = throughVst3 (input, { { 0, 0, amount / 100.0f } }, &latency);
        EXPECT_EQ ((int) host.latency(), latency);
        EXPECT_SAME_AUDIO (lv2, vst3);
        EXPECT_TRUE (amount <= 0.0f || maxAbsDifference (lv2, input) > 0.01f) << "the plug-in processed";
    }
}

// What a host's generic controls and automation need: the two controls as
// input control ports with the parameters' ranges and defaults, and nothing a
// host that only drives control ports could not connect.
TEST (Lv2, ControlsAreControlPortsWithTheParametersRanges)
{
    Lv2Host host (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (host.isLoaded()) << "ports of a type such hosts lack, or instantiation refused";
    auto* world = host.getWorld();
    const auto* plugin = host.getPlugin();

    // What the processor's own parameters say, each a port of its ID.
    struct Expected { std::string symbol, name; float minimum, maximum, defaultValue; const char* property; const char* unit; };
    std::vector<Expected> expected;
    lunavire::LunavireProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        ASSERT_NE (ranged, nullptr);
        const auto& range = ranged->getNormalisableRange();
        const bool toggle = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;
        expected.push_back ({ ranged->paramID.toStdString(), ranged->getName (100).toStdString(), range.start, range.end,
                              ranged->convertFrom0to1 (ranged->getDefaultValue()), toggle ? LV2_CORE__toggled : nullptr,
                              ranged->getLabel() == "%" ? LV2_UNITS__pc : nullptr });
    }
    ASSERT_EQ (expected.size(), 2u);
    auto* unitPredicate = lilv_new_uri (world, LV2_UNITS__unit);
    for (const auto& e : expected)
    {
        SCOPED_TRACE (e.symbol);
        auto* symbol = lilv_new_string (world, e.symbol.c_str());
        const auto* port = lilv_plugin_get_port_by_symbol (plugin, symbol);
        lilv_node_free (symbol);
        ASSERT_NE (port, nullptr);
        auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        auto* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
        EXPECT_TRUE (lilv_port_is_a (plugin, port, inputClass) && lilv_port_is_a (plugin, port, controlClass));
        lilv_node_free (inputClass);
        lilv_node_free (controlClass);

        auto* portName = lilv_port_get_name (plugin, port);
        EXPECT_EQ (std::string (lilv_node_as_string (portName)), e.name);
        lilv_node_free (portName);

        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range (plugin, port, &def, &min, &max);
        ASSERT_TRUE (def != nullptr && min != nullptr && max != nullptr);
        EXPECT_EQ (lilv_node_as_float (min), e.minimum);
        EXPECT_EQ (lilv_node_as_float (max), e.maximum);
        EXPECT_EQ (lilv_node_as_float (def), e.defaultValue);
        for (auto* n : { def, min, max })
            lilv_node_free (n);

        if (e.property != nullptr)
        {
            auto* property = lilv_new_uri (world, e.property);
            EXPECT_TRUE (lilv_port_has_property (plugin, port, property));
            lilv_node_free (property);
        }
        if (e.unit != nullptr)
        {
            auto* units = lilv_port_get_value (plugin, port, unitPredicate);
            ASSERT_NE (units, nullptr);
            EXPECT_STREQ (lilv_node_as_uri (lilv_nodes_get_first (units)), e.unit);
            lilv_nodes_free (units);
        }
    }
    lilv_node_free (unitPredicate);

    // No control is offered twice: no writable patch property beside the ports.
    auto* writable = lilv_new_uri (world, "http://lv2plug.in/ns/ext/patch#writable");
    auto* properties = lilv_plugin_get_value (plugin, writable);
    EXPECT_TRUE (properties == nullptr || lilv_nodes_size (properties) == 0);
    lilv_nodes_free (properties);
    lilv_node_free (writable);

    // Nothing required: lv2apply, say, offers no feature at all.
    auto* required = lilv_plugin_get_required_features (plugin);
    std::vector<std::string> names;
    LILV_FOREACH (nodes, i, required)
        names.emplace_back (lilv_node_as_uri (lilv_nodes_get (required, i)));
    lilv_nodes_free (required);
    EXPECT_EQ (names, std::vector<std::string> {});
}

// A port value set before a block takes effect in that block, as a VST3
// parameter change does.
TEST (Lv2, PortChangesTakeEffectInTheBlockTheyArriveIn)
{
    struct Case { const char* name; std::vector<HostEvent> lv2; std::vector<Vst3Setting> vst3; };
    const Case cases[] = {
        { "first change in the first block", { { 0, "amount", 80.0f } }, { { 0, 0, 0.8f } } },
        { "first change in a later block", { { 3, "amount", 40.0f } }, { { 3, 0, 0.4f } } },
        { "changes in successive blocks, bypass on and off",
          { { 0, "amount", 20.0f }, { 1, "amount", 70.0f }, { 4, "amount", 50.0f }, { 6, "bypass", 1.0f }, { 9, "bypass", 0.0f } },
          { { 0, 0, 0.2f }, { 1, 0, 0.7f }, { 4, 0, 0.5f }, { 6, 1, 1.0f }, { 9, 1, 0.0f } } },
        { "out of range and NaN values", { { 1, "amount", 250.0f }, { 3, "amount", -5.0f }, { 5, "amount", std::nanf ("") } },
          { { 1, 0, 1.0f }, { 3, 0, 0.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2Host host (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (host.isLoaded());
        const auto input = makeNoise (2, 12 * block, 5);
        auto lv2 = input;
        host.render (lv2, c.lv2);
        EXPECT_SAME_AUDIO (lv2, throughVst3 (input, c.vst3));
    }
}

// The host's enabled port and the bypass port both switch bypass, and the
// last change of either wins.
TEST (Lv2, BypassFollowsTheLastChangeOfEitherPort)
{
    Lv2Host host (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (host.isLoaded());
    const auto input = makeNoise (2, 16 * block, 9);
    auto lv2 = input;
    host.render (lv2, {
        { 0, "amount", 70.0f },
        { 2, "bypass", 1.0f },      // the control: on
        { 5, "enabled", 0.0f },     // host's bypass while already bypassed
        { 7, "enabled", 1.0f },     // host's bypass off: the latest change, off
        { 9, "bypass", 0.0f },      // the control follows without a change of state
        { 10, "bypass", 1.0f },     // the control: on, the host's port still enabled
        { 12, "enabled", 0.0f },    // stays on
        { 14, "enabled", 1.0f },    // off
    });

    EXPECT_SAME_AUDIO (lv2, throughVst3 (input, { { 0, 0, 0.7f }, { 2, 1, 1.0f }, { 7, 1, 0.0f }, { 10, 1, 1.0f }, { 14, 1, 0.0f } }));
}

// Toggles as LV2 defines them: above 0 is on, 0 or below is off. A host that
// leaves `enabled` at 0 from the start, as hosts that know nothing of the
// designation do, does not bypass; once it has set it on, 0 bypasses.
TEST (Lv2, TogglesAreOnAboveZeroAndEnabledActsOnceTheHostDrivesIt)
{
    const auto input = makeNoise (2, 12 * block, 4);
    struct Case { const char* name; std::vector<HostEvent> events; std::vector<Vst3Setting> vst3; };
    const Case cases[] = {
        { "bypass 0.3 is on", { { 0, "amount", 60.0f }, { 0, "bypass", 0.3f } }, { { 0, 0, 0.6f }, { 0, 1, 1.0f } } },
        { "bypass -1 is off", { { 0, "amount", 60.0f }, { 0, "bypass", 1.0f }, { 4, "bypass", -1.0f } },
          { { 0, 0, 0.6f }, { 0, 1, 1.0f }, { 4, 1, 0.0f } } },
        { "enabled 0 from the start does not bypass", { { 0, "amount", 60.0f }, { 0, "enabled", 0.0f } }, { { 0, 0, 0.6f } } },
        { "enabled 0.2 is on, then 0 bypasses", { { 0, "amount", 60.0f }, { 0, "enabled", 0.0f }, { 3, "enabled", 0.2f }, { 6, "enabled", 0.0f } },
          { { 0, 0, 0.6f }, { 6, 1, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2Host host (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (host.isLoaded());
        auto lv2 = input;
        host.render (lv2, c.events);
        EXPECT_SAME_AUDIO (lv2, throughVst3 (input, c.vst3));
    }
}

// LV2 lets any output share any input's buffer: every such sharing plays
// what separate buffers play.
TEST (Lv2, AnyBufferSharingGivesTheSameAudio)
{
    const auto input = makeNoise (2, 10 * block, 6);
    Lv2Host reference (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (reference.isLoaded());
    auto expected = input;
    reference.render (expected, { { 0, "amount", 80.0f } });

    // Where each output goes: 0 and 1 the inputs' buffers, 2 its own.
    const std::pair<int, int> sharings[] = { { 0, 1 }, { 1, 0 }, { 1, 2 }, { 2, 0 }, { 0, 2 }, { 2, 1 }, { 2, 2 } };
    for (const auto& [first, second] : sharings)
    {
        SCOPED_TRACE (juce::String ("output 1 on buffer ") + juce::String (first) + ", output 2 on buffer " + juce::String (second));
        Lv2Host host (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (host.isLoaded());
        host.setControl ("amount", 80.0f);
        host.activate();
        auto* instance = host.getInstance();
        juce::AudioBuffer<float> buffers (4, block), result (2, input.getNumSamples());
        for (int start = 0; start < input.getNumSamples(); start += block)
        {
            for (int c = 0; c < 2; ++c)
                buffers.copyFrom (c, 0, input, c, start, block);
            lilv_instance_connect_port (instance, 0, buffers.getWritePointer (0));
            lilv_instance_connect_port (instance, 1, buffers.getWritePointer (1));
            lilv_instance_connect_port (instance, 2, buffers.getWritePointer (first == 2 ? 2 : first));
            lilv_instance_connect_port (instance, 3, buffers.getWritePointer (second == 2 ? 3 : second));
            lilv_instance_run (instance, block);
            result.copyFrom (0, start, buffers, first == 2 ? 2 : first, 0, block);
            result.copyFrom (1, start, buffers, second == 2 ? 3 : second, 0, block);
        }
        EXPECT_SAME_AUDIO (result, expected);
    }
}

// Hosts say the largest block in different ways, or not at all, and may then
// run any number of frames: every way instantiates, and the audio is the
// same bit for bit as in calls of one block.
TEST (Lv2, AnyBlockOptionsAndCallLengthsGiveTheSameAudio)
{
    const auto input = makeNoise (2, 40 * block + 77, 11);
    // Set before the first call, so its ramp runs across many calls.
    const std::vector<HostEvent> controls { { 0, "amount", 85.0f } };

    Lv2Host reference (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (reference.isLoaded());
    auto expected = input;
    reference.render (expected, controls, { block / 4 });

    std::mt19937 random (7);
    std::vector<int> randomLengths;
    for (int i = 0; i < 200; ++i)
        randomLengths.push_back (std::uniform_int_distribution<int> (1, block) (random));

    struct Case { const char* name; BlockOptions options; std::vector<int> lengths; };
    const Case cases[] = {
        { "4-byte atom:Int", BlockOptions::int32, { block } },
        { "8-byte atom:Int", BlockOptions::int64, { block } },
        { "atom:Long", BlockOptions::long64, { block } },
        { "an option of a type nobody reads", BlockOptions::unreadable, { block } },
        { "no options, unbounded, calls of 128", BlockOptions::noneUnbounded, { block / 4 } },
        { "4-byte atom:Int, calls of 1, 2, 3 and 5", BlockOptions::int32, { 1, 2, 3, 5 } },
        { "4-byte atom:Int, random calls up to the maximum", BlockOptions::int32, randomLengths },
        { "no options, unbounded, calls of 5000 and 30000", BlockOptions::noneUnbounded, { 5000, 30000 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Lv2Host host (LUNAVIRE_LV2_DIR, c.options);
        ASSERT_TRUE (host.isLoaded());
        auto audio = input;
        host.render (audio, controls, c.lengths);
        EXPECT_SAME_AUDIO (audio, expected);
    }
}

// Debian's command-line hosts, as users run them: lv2file and lv2apply offer
// neither options nor bounded blocks and set `amount` by its symbol;
// GStreamer's LV2 element takes the plug-in as one filter for its grouped
// ports and sets every control it makes a property of (`enabled`, a boolean,
// to false); ecasound sets every control it is not given to 0. With only
// `amount` given, each processes. Fed a float file, they write what the VST3
// renders from the same audio (no host shifts for latency), the mono plug-in
// what the VST3 renders in its mono layout. Their binaries are not
// instrumented, so they cannot load a sanitized plug-in.
TEST (Lv2, CommandLineHostsRenderWhatTheVst3Renders)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "command-line hosts cannot load an instrumented plug-in";
#endif
    const UniqueFolder scratch ("lunavire-lv2-cli");
    const auto& dir = scratch.folder;
    ASSERT_TRUE (dir.isDirectory());

    // Quiet enough that amount 100 stays below full scale, where lv2file
    // would step in for clipping.
    const auto input = makeNoise (2, 48000 + 77, 5, 0.2f);
    const auto in = dir.getChildFile ("in.wav");
    ASSERT_NO_FATAL_FAILURE (writeAudio (in, input, rate, 32));
    auto monoInput = input;
    monoInput.setSize (1, input.getNumSamples(), true);
    const auto monoIn = dir.getChildFile ("mono.wav");
    ASSERT_NO_FATAL_FAILURE (writeAudio (monoIn, monoInput, rate, 32));
    setenv ("LV2_PATH", LUNAVIRE_LV2_DIR, 1);
    // GStreamer's registry of its own, so no other test or user shares it.
    setenv ("GST_REGISTRY", dir.getChildFile ("gst-registry.bin").getFullPathName().toRawUTF8(), 1);

    const auto inPath = in.getFullPathName(), monoPath = monoIn.getFullPathName();
    const juce::String stereo (LUNAVIRE_LV2_URI), mono (LUNAVIRE_LV2_MONO_URI);
    // GStreamer names the element after the URI, ':' made '-'.
    const auto element = [] (const juce::String& uri) { return uri.replaceCharacter (':', '-'); };
    const auto gst = [&] (const juce::String& from, const juce::String& uri, const juce::String& properties)
    {
        return [=] (const juce::String& out)
        {
            return juce::StringArray::fromTokens ("gst-launch-1.0 -q filesrc location=" + from + " ! wavparse ! audioconvert ! "
                                                  + element (uri) + " " + properties
                                                  + " ! audioconvert ! audio/x-raw,format=F32LE ! wavenc ! filesink location=" + out, false);
        };
    };
    using Arguments = std::function<juce::StringArray (const juce::String& out)>;
    const auto plain = [] (juce::StringArray arguments, const juce::String& uri) -> Arguments
    {
        return [=] (const juce::String& out)
        {
            auto all = arguments;
            all.addArray ({ "-o", out, uri });
            return all;
        };
    };
    struct Case { const char* name; bool isMono; std::vector<Vst3Setting> vst3; Arguments arguments; };
    const Case cases[] = {
        { "lv2file -p amount:50", false, { { 0, 0, 0.5f } }, plain ({ "lv2file", "-i", inPath, "-p", "amount:50" }, stereo) },
        { "lv2file -p amount:100, chunks of 7 frames", false, { { 0, 0, 1.0f } }, plain ({ "lv2file", "-i", inPath, "-p", "amount:100", "-b", "7" }, stereo) },
        { "lv2file -p amount:100 -p bypass:1", false, { { 0, 0, 1.0f }, { 0, 1, 1.0f } }, plain ({ "lv2file", "-i", inPath, "-p", "amount:100", "-p", "bypass:1" }, stereo) },
        { "lv2file, the mono plug-in on a mono file", true, { { 0, 0, 0.5f } }, plain ({ "lv2file", "-i", monoPath, "-p", "amount:50" }, mono) },
        { "lv2apply -c amount 50", false, { { 0, 0, 0.5f } }, plain ({ "lv2apply", "-i", inPath, "-c", "amount", "50" }, stereo) },
        { "lv2apply -c amount 100", false, { { 0, 0, 1.0f } }, plain ({ "lv2apply", "-i", inPath, "-c", "amount", "100" }, stereo) },
        { "gst-launch-1.0 amount=50", false, { { 0, 0, 0.5f } }, gst (inPath, stereo, "amount=50") },
        { "gst-launch-1.0 amount=50 bypass=true", false, { { 0, 0, 0.5f }, { 0, 1, 1.0f } }, gst (inPath, stereo, "amount=50 bypass=true") },
        { "gst-launch-1.0, the mono plug-in", true, { { 0, 0, 0.5f } }, gst (monoPath, mono, "amount=50") },
        { "ecasound -elv2:URI,50", false, { { 0, 0, 0.5f } },
          [&] (const juce::String& out) { return juce::StringArray { "ecasound", "-q", "-f:f32_le,2,48000", "-i", inPath, "-o", out, "-elv2:" + stereo + ",50" }; } },
        { "ecasound -elv2:URI,50,1 (bypass)", false, { { 0, 0, 0.5f }, { 0, 1, 1.0f } },
          [&] (const juce::String& out) { return juce::StringArray { "ecasound", "-q", "-f:f32_le,2,48000", "-i", inPath, "-o", out, "-elv2:" + stereo + ",50,1" }; } },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto out = dir.getChildFile ("out" + juce::String (n++) + ".wav");
        const auto arguments = c.arguments (out.getFullPathName());

        juce::ChildProcess host;
        ASSERT_TRUE (host.start (arguments)) << arguments[0] << " not found (Debian packages lv2file, lilv-utils, gstreamer1.0-tools, gstreamer1.0-plugins-bad, ecasound)";
        const auto log = host.readAllProcessOutput();
        ASSERT_TRUE (host.waitForProcessToFinish (60000));
        ASSERT_EQ (host.getExitCode(), 0u) << log;

        const auto rendered = readAudio (out).samples;
        const auto vst3 = throughVst3 (c.isMono ? monoInput : input, c.vst3);
        ASSERT_EQ (rendered.getNumChannels(), vst3.getNumChannels()) << log;
        ASSERT_EQ (rendered.getNumSamples(), vst3.getNumSamples()) << log;
        EXPECT_SAME_AUDIO (rendered, vst3);
    }
}

// lilv saves the port values with the state and restores them: the host's
// values and what the plug-in plays agree after a restore.
TEST (Lv2, StateRestoredByLilvPlaysAndShowsTheSavedControls)
{
    auto scratch = makeNoise (2, 2 * block, 3);
    Lv2Host first (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (first.isLoaded());
    first.render (scratch, { { 0, "amount", 37.0f }, { 0, "bypass", 1.0f } });
    const auto saved = first.saveState();
    ASSERT_NE (saved, nullptr);

    for (const bool runBeforeRestore : { false, true })
    {
        SCOPED_TRACE (runBeforeRestore ? "restored into a running instance" : "restored before any audio");
        Lv2Host second (LUNAVIRE_LV2_DIR);
        ASSERT_TRUE (second.isLoaded());
        if (runBeforeRestore)
        {
            auto before = makeNoise (2, 3 * block, 8);
            second.render (before, { { 0, "amount", 90.0f } });
        }
        second.latencyCheckRun();
        second.restoreState (saved.get());
        EXPECT_EQ (second.control ("amount"), 37.0f);
        EXPECT_EQ (second.control ("bypass"), 1.0f);

        const auto input = makeNoise (2, 8 * block, 4);
        auto restored = input;
        second.render (restored, {});
        // The host reactivates after a restore, so the restored values are
        // where the audio starts, with no ramp from what played before.
        EXPECT_SAME_AUDIO (restored, throughVst3 (input, { { 0, 0, 0.37f }, { 0, 1, 1.0f } }));
    }
}

// Sessions written before the controls were ports hold the processor's
// record in the plug-in's state and no port values for them: the record's
// values play until the host moves a port.
TEST (Lv2, RestoresARecordFromEarlierVersions)
{
    juce::String error;
    auto vst3 = lunavire::render::HostedPlugin::load (juce::File (LUNAVIRE_VST3_PATH), { rate, block }, error);
    ASSERT_NE (vst3, nullptr) << error;
    vst3->getInstance().getParameters()[0]->setValueNotifyingHost (0.37f);
    vst3->getInstance().getParameters()[1]->setValueNotifyingHost (1.0f);
    juce::MemoryBlock record;
    vst3->getInstance().getStateInformation (record);

    Lv2Host host (LUNAVIRE_LV2_DIR);
    ASSERT_TRUE (host.isLoaded());
    host.latencyCheckRun();
    ASSERT_EQ (host.restoreProperty (LUNAVIRE_LV2_URI ":StateString", LV2_ATOM__String, record.toBase64Encoding().toStdString()),
               LV2_STATE_SUCCESS);
    const auto input = makeNoise (2, 8 * block, 6);
    auto lv2 = input;
    host.render (lv2, { { 5, "bypass", 0.0f }, { 6, "bypass", 0.0f } });
    // The port set to its unchanged value in block 5 is no change; the
    // record's bypass stands.
    EXPECT_SAME_AUDIO (lv2, throughVst3 (input, { { 0, 0, 0.37f }, { 0, 1, 1.0f } }));

    EXPECT_EQ (host.restoreProperty (LUNAVIRE_LV2_URI ":StateString", LV2_ATOM__Int, "x"), LV2_STATE_ERR_BAD_TYPE);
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

// The audio thread's rules hold for LV2 calls as for the processor: no heap
// in any call, also one sliced into many blocks or one that moves a control;
// no lock while the controls stand still.
TEST (Lv2, RunsWithoutHeapOrLocks)
{
    Lv2Host host (LUNAVIRE_LV2_DIR, BlockOptions::noneUnbounded);
    ASSERT_TRUE (host.isLoaded());
    auto warmUp = makeNoise (2, 4096, 1);
    host.render (warmUp, { { 0, "amount", 50.0f } });

    std::size_t allocations = 0, locks = 0;
    const auto probed = [&] (auto&& run)
    {
        AllocationProbe allocationProbe;
        LockProbe lockProbe;
        run();
        allocations += allocationProbe.count();
        locks += lockProbe.count();
    };

    const auto input = makeNoise (2, 60000, 2);
    auto audio = input;
    host.render (audio, {}, { 30000 }, probed);
    EXPECT_EQ (allocations, 0u);
    EXPECT_EQ (locks, 0u);

    audio = input;
    allocations = 0;
    host.render (audio, { { 0, "amount", 70.0f }, { 1, "bypass", 1.0f }, { 2, "enabled", 0.0f } }, { 7000 }, probed);
    EXPECT_EQ (allocations, 0u);
}
} // namespace
