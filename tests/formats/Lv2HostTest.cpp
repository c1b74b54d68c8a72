// The LV2 bundle loaded with lilv, as LV2 hosts load it: the same audio as the
// VST3 bundle for the same settings, whichever way and whenever they arrive,
// and the values it reports back to the host.

#include "HostedPlugin.h"
#include "support/TestSignals.h"

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

namespace
{
using namespace lunavire::test;

constexpr double rate = 48000.0;
constexpr int block = 512;

// What the host does before one block: parameter messages at frames of the
// block, and the value of the enabled port.
struct HostEvent
{
    int block;
    int frame;
    const char* parameter; // nullptr: the enabled port
    float value;
};

// A parameter value the plug-in reported on its output, in the block it came.
struct Report
{
    int block;
    std::string parameter;
    float value;
};

// A minimal host: URID mapping, the options the plug-in asks for, audio, the
// message ports, the latency, free-wheeling and enabled ports, and the state
// interface.
class Lv2Host
{
public:
    Lv2Host()
    {
        setenv ("LV2_PATH", LUNAVIRE_LV2_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uriNode = lilv_new_uri (world, LUNAVIRE_LV2_URI);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
        lilv_node_free (uriNode);
        if (plugin == nullptr)
            return;

        mapFeature = { this, [] (LV2_URID_Map_Handle h, const char* u) { return static_cast<Lv2Host*> (h)->map (u); } };
        sampleRate = (float) rate;
        auto option = [this] (const char* key, uint32_t size, const char* type, const void* value)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, map (key), size, map (type), value };
        };
        options.push_back (option (LV2_PARAMETERS__sampleRate, sizeof (float), LV2_ATOM__Float, &sampleRate));
        options.push_back (option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), LV2_ATOM__Int, &maxBlock));
        options.push_back (option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), LV2_ATOM__Int, &minBlock));
        options.push_back (option (LV2_BUF_SIZE__nominalBlockLength, sizeof (int32_t), LV2_ATOM__Int, &maxBlock));
        options.push_back (LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        mapFeatureEntry = { LV2_URID__map, &mapFeature };
        optionsFeatureEntry = { LV2_OPTIONS__options, options.data() };
        boundedFeatureEntry = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features = { &mapFeatureEntry, &optionsFeatureEntry, &boundedFeatureEntry, nullptr };

        instance = lilv_plugin_instantiate (plugin, rate, features.data());
        if (instance != nullptr)
            connectControlPorts();
    }

    ~Lv2Host()
    {
        if (instance != nullptr)
        {
            if (active)
                lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    bool isLoaded() const { return instance != nullptr; }
    float latency() const { return latencyValue; }
    const LilvPlugin* getPlugin() const { return plugin; }
    LilvWorld* getWorld() const { return world; }

    // Renders the buffer in place in blocks, with the host's events before
    // each block; returns what the plug-in reported.
    std::vector<Report> render (juce::AudioBuffer<float>& buffer, const std::vector<HostEvent>& events)
    {
        if (! active)
            lilv_instance_activate (instance);
        active = true;

        juce::AudioBuffer<float> output (buffer.getNumChannels(), buffer.getNumSamples());
        std::vector<Report> reports;

        for (const auto b : lunavire::render::BlockRange (buffer.getNumSamples(), block))
        {
            const auto start = (int) b.start;
            for (const auto& p : audioPorts)
                lilv_instance_connect_port (instance, p.index, p.input ? (void*) buffer.getWritePointer (p.channel, start)
                                                                       : (void*) output.getWritePointer (p.channel, start));
            std::vector<HostEvent> now;
            for (const auto& e : events)
                if (e.block == b.index)
                {
                    if (e.parameter == nullptr)
                        enabledValue = e.value;
                    else
                        now.push_back (e);
                }

            writeMessages (now);
            lilv_instance_run (instance, (uint32_t) b.length);
            readReports (b.index, reports);
        }

        buffer = output;
        return reports;
    }

    // Activates, runs one empty block and deactivates, dropping the output, as
    // hosts do to measure latency after instantiating or restoring.
    void latencyCheckRun()
    {
        lilv_instance_activate (instance);
        writeMessages ({});
        lilv_instance_run (instance, 0);
        lilv_instance_deactivate (instance);
    }

    // The plug-in's state through its state interface, as a host saves it.
    std::map<LV2_URID, std::pair<std::uint32_t, std::string>> saveState()
    {
        std::map<LV2_URID, std::pair<std::uint32_t, std::string>> stored;
        const auto* iface = stateInterface();
        iface->save (lilv_instance_get_handle (instance),
                     [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
                     {
                         (*static_cast<decltype (stored)*> (h))[key] = { type, std::string (static_cast<const char*> (value), size) };
                         return LV2_STATE_SUCCESS;
                     },
                     &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        return stored;
    }

    void restoreState (std::map<LV2_URID, std::pair<std::uint32_t, std::string>>& stored)
    {
        const auto* iface = stateInterface();
        iface->restore (lilv_instance_get_handle (instance),
                        [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void*
                        {
                            auto& all = *static_cast<std::map<LV2_URID, std::pair<std::uint32_t, std::string>>*> (h);
                            const auto it = all.find (key);
                            if (it == all.end())
                                return nullptr;
                            *size = it->second.second.size();
                            *type = it->second.first;
                            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                            return it->second.second.data();
                        },
                        &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
    }

private:
    struct AudioPort { uint32_t index; bool input; int channel; };

    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    const LV2_State_Interface* stateInterface() const
    {
        return static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
    }

    void connectControlPorts()
    {
        auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        int audioIn = 0, audioOut = 0;

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, audioClass))
                audioPorts.push_back ({ i, input, input ? audioIn++ : audioOut++ });
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (instance, i, input ? (void*) inputAtoms.data() : (void*) outputAtoms.data());
            else if (symbol == "latency")
                lilv_instance_connect_port (instance, i, &latencyValue);
            else if (symbol == "enabled")
                lilv_instance_connect_port (instance, i, &enabledValue);
            else if (symbol == "freeWheeling")
                lilv_instance_connect_port (instance, i, &freeWheelingValue);
            else
                ADD_FAILURE() << "unexpected port " << symbol;
        }

        for (auto* node : { audioClass, atomClass, inputClass })
            lilv_node_free (node);
    }

    // patch:Set messages at their frames, and room for the plug-in's output.
    void writeMessages (const std::vector<HostEvent>& events)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputAtoms.data()), inputAtoms.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        for (const auto& e : events)
        {
            lv2_atom_forge_frame_time (&forge, e.frame);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map ((std::string (LUNAVIRE_LV2_URI ":") + e.parameter).c_str()));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, e.value);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom*> (outputAtoms.data());
        out->type = 0;
        out->size = (uint32_t) (outputAtoms.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    }

    void readReports (int index, std::vector<Report>& reports)
    {
        const auto* sequence = reinterpret_cast<const LV2_Atom_Sequence*> (outputAtoms.data());
        if (sequence->atom.type != map (LV2_ATOM__Sequence))
            return;

        LV2_ATOM_SEQUENCE_FOREACH (sequence, event)
        {
            if (event->body.type != map (LV2_ATOM__Object))
                continue;
            const auto* object = reinterpret_cast<const LV2_Atom_Object*> (&event->body);
            if (object->body.otype != map (LV2_PATCH__Set))
                continue;
            const LV2_Atom* property = nullptr;
            const LV2_Atom* value = nullptr;
            lv2_atom_object_get (object, map (LV2_PATCH__property), &property, map (LV2_PATCH__value), &value, 0);
            if (property == nullptr || value == nullptr || value->type != map (LV2_ATOM__Float))
                continue;
            const auto urid = reinterpret_cast<const LV2_Atom_URID*> (property)->body;
            const auto uri = uris[urid - 1];
            reports.push_back ({ index, uri.substr (uri.rfind (':') + 1), reinterpret_cast<const LV2_Atom_Float*> (value)->body });
        }
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature {};
    float sampleRate = 0.0f;
    int32_t maxBlock = block, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeatureEntry {}, optionsFeatureEntry {}, boundedFeatureEntry {};
    std::vector<const LV2_Feature*> features;
    std::vector<AudioPort> audioPorts;
    std::vector<uint64_t> inputAtoms = std::vector<uint64_t> (1024), outputAtoms = std::vector<uint64_t> (1024);
    float latencyValue = -1.0f, enabledValue = 1.0f, freeWheelingValue = 0.0f;
};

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
        Lv2Host host;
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
        Lv2Host host;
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
    Lv2Host host;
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

    Lv2Host first;
    ASSERT_TRUE (first.isLoaded());
    const auto fresh = first.render (audio, {});
    EXPECT_EQ (lastReport (fresh, "amount", 0), 0.0f) << "a new instance reports its values";
    EXPECT_EQ (lastReport (fresh, "bypass", 0), 0.0f);
    first.render (audio, { { 0, 0, "amount", 37.0f }, { 0, 0, "bypass", 1.0f } });
    auto stored = first.saveState();

    Lv2Host second;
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
    Lv2Host host;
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
