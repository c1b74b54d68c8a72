#pragma once

// A small LV2 host on lilv: URID mapping, the options JUCE's wrapper asks for,
// audio, the message ports, the latency, free-wheeling and enabled ports, and
// the state interface; parameter messages and port values at chosen blocks and
// frames, and the values the plug-in reports back.

#include "BlockRange.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <lilv/lilv.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace lunavire::test
{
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

class Lv2Host
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    // The plug-in as lilv finds it in an LV2 folder.
    explicit Lv2Host (const char* lv2Folder)
    {
        setenv ("LV2_PATH", lv2Folder, 1);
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

    // The plug-in's bundle folder, as lilv found it.
    std::string bundlePath() const
    {
        char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_bundle_uri (plugin)), nullptr);
        std::string result (path);
        lilv_free (path);
        while (! result.empty() && result.back() == '/')
            result.pop_back();
        return result;
    }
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
                throw std::runtime_error ("unexpected port " + symbol);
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

} // namespace lunavire::test
