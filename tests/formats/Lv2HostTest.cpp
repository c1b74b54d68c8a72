// The LV2 bundle loaded with lilv, as LV2 hosts load it, rendering the same
// audio as the VST3 bundle does for the same settings.

#include "support/HostedBundle.h"
#include "support/TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace lunavire::test;

constexpr double rate = 48000.0;
constexpr int block = 512;

// A minimal host: URID mapping, the options the plug-in asks for, audio, the
// parameter message port and the latency port.
class Lv2Host
{
public:
    explicit Lv2Host (const char* uri)
    {
        setenv ("LV2_PATH", LUNAVIRE_LV2_DIR, 1);
        world = lilv_world_new();
        lilv_world_load_all (world);
        auto* uriNode = lilv_new_uri (world, uri);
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
    }

    ~Lv2Host()
    {
        if (instance != nullptr)
        {
            lilv_instance_deactivate (instance);
            lilv_instance_free (instance);
        }
        lilv_world_free (world);
    }

    bool isLoaded() const { return instance != nullptr; }
    float latency() const { return latencyValue; }

    // Renders the buffer in place in blocks. The amount goes in as a parameter
    // message with a zero-length run before the audio, as when a host restores
    // a setting before playback starts.
    void render (juce::AudioBuffer<float>& buffer, float amountPercent)
    {
        auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        auto* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
        auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        auto* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);

        std::vector<float> scratchIn ((size_t) block), scratchOut ((size_t) block);
        int audioIn = 0, audioOut = 0;
        const auto numPorts = lilv_plugin_get_num_ports (plugin);
        struct AudioPort { uint32_t index; bool input; int channel; };
        std::vector<AudioPort> audioPorts;

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            if (lilv_port_is_a (plugin, port, audioClass))
                audioPorts.push_back ({ i, input, input ? audioIn++ : audioOut++ });
            else if (lilv_port_is_a (plugin, port, atomClass))
                lilv_instance_connect_port (instance, i, input ? (void*) inputAtoms.data() : (void*) outputAtoms.data());
            else if (lilv_port_is_a (plugin, port, controlClass))
                lilv_instance_connect_port (instance, i, &latencyValue);
        }

        lilv_instance_activate (instance);
        juce::AudioBuffer<float> output (buffer.getNumChannels(), buffer.getNumSamples());

        for (int start = -1; start < buffer.getNumSamples(); start += start < 0 ? 1 : block)
        {
            const int from = juce::jmax (0, start);
            const int length = start < 0 ? 0 : juce::jmin (block, buffer.getNumSamples() - start);
            for (const auto& p : audioPorts)
                lilv_instance_connect_port (instance, p.index, p.input ? (void*) buffer.getWritePointer (p.channel, from)
                                                                       : (void*) output.getWritePointer (p.channel, from));
            writeMessages (start < 0 ? amountPercent : -1.0f);
            lilv_instance_run (instance, (uint32_t) length);
        }

        buffer = output;
        for (auto* node : { audioClass, atomClass, inputClass, controlClass })
            lilv_node_free (node);
    }

private:
    LV2_URID map (const char* uri)
    {
        for (size_t i = 0; i < uris.size(); ++i)
            if (uris[i] == uri)
                return (LV2_URID) i + 1;
        uris.emplace_back (uri);
        return (LV2_URID) uris.size();
    }

    // A patch:Set of the amount, or an empty sequence.
    void writeMessages (float amountPercent)
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init (&forge, &mapFeature);
        lv2_atom_forge_set_buffer (&forge, reinterpret_cast<uint8_t*> (inputAtoms.data()), inputAtoms.size() * sizeof (uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge, &sequence, 0);
        if (amountPercent >= 0.0f)
        {
            lv2_atom_forge_frame_time (&forge, 0);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object (&forge, &object, 0, map (LV2_PATCH__Set));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__property));
            lv2_atom_forge_urid (&forge, map (LUNAVIRE_LV2_URI ":amount"));
            lv2_atom_forge_key (&forge, map (LV2_PATCH__value));
            lv2_atom_forge_float (&forge, amountPercent);
            lv2_atom_forge_pop (&forge, &object);
        }
        lv2_atom_forge_pop (&forge, &sequence);

        auto* out = reinterpret_cast<LV2_Atom*> (outputAtoms.data());
        out->type = 0;
        out->size = (uint32_t) (outputAtoms.size() * sizeof (uint64_t) - sizeof (LV2_Atom));
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature {};
    float sampleRate = 0.0f;
    int32_t maxBlock = block, minBlock = 1;
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeatureEntry {}, optionsFeatureEntry {}, boundedFeatureEntry {};
    std::vector<const LV2_Feature*> features;
    std::vector<uint64_t> inputAtoms = std::vector<uint64_t> (1024), outputAtoms = std::vector<uint64_t> (1024);
    float latencyValue = -1.0f;
};

// The same audio through the VST3 bundle: prepared, then the amount arrives
// before the first block of audio, as in the LV2 render.
juce::AudioBuffer<float> throughVst3 (juce::AudioBuffer<float> buffer, float amountPercent, int& latency)
{
    juce::AudioPluginFormatManager formats;
    auto instance = loadVst3Bundle (formats, LUNAVIRE_VST3_PATH, rate, block).instance;
    instance->prepareToPlay (rate, block);
    latency = instance->getLatencySamples();
    instance->getParameters()[0]->setValueNotifyingHost (amountPercent / 100.0f);

    juce::MidiBuffer midi;
    for (int start = 0; start < buffer.getNumSamples(); start += block)
    {
        auto view = slice (buffer, start, juce::jmin (block, buffer.getNumSamples() - start));
        instance->processBlock (view, midi);
    }
    return buffer;
}

TEST (Lv2, RendersExactlyWhatTheVst3Renders)
{
    for (const float amount : { 65.0f, 100.0f, 0.0f })
    {
        SCOPED_TRACE (amount);
        Lv2Host host (LUNAVIRE_LV2_URI);
        ASSERT_TRUE (host.isLoaded());

        const auto input = makeSweep (2, 24000, rate);
        auto lv2 = input;
        host.render (lv2, amount);

        int latency = 0;
        const auto vst3 = throughVst3 (input, amount, latency);
        EXPECT_EQ ((int) host.latency(), latency);
        EXPECT_TRUE (bitIdentical (lv2, vst3)) << "largest difference " << maxAbsDifference (lv2, vst3);
        if (amount > 0.0f)
            EXPECT_GT (maxAbsDifference (lv2, input), 0.01f);
    }
}
} // namespace
