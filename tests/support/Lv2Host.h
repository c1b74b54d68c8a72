#pragma once

// A small LV2 host on lilv, as hosts that drive control ports are: URID
// mapping, the block-length options in the form a host chooses, audio, the
// control ports, and state saved and restored by lilv with the port values.

#include <juce_audio_basics/juce_audio_basics.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lunavire::test
{
// A control port's value set by the host before one block; symbol is the
// port's: "amount", "bypass" or "enabled".
struct HostEvent
{
    int block;
    const char* symbol;
    float value;
};

// How the host tells the plug-in its largest block, if at all.
enum class BlockOptions
{
    int32,          // atom:Int, 4 bytes, with boundedBlockLength (most hosts)
    int64,          // atom:Int, 8 bytes (Audacity)
    long64,         // atom:Long
    unreadable,     // a type no host should use: atom:Float
    noneUnbounded,  // no options and no boundedBlockLength (lv2file)
};

class Lv2Host
{
public:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    // The plug-in as lilv finds it in an LV2 folder.
    explicit Lv2Host (const char* lv2Folder, BlockOptions blockOptions = BlockOptions::int32)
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
        unmapFeature = { this, [] (LV2_URID_Unmap_Handle h, LV2_URID u) { return static_cast<Lv2Host*> (h)->unmap (u); } };
        sampleRate = (float) rate;
        auto option = [this] (const char* key, uint32_t size, const char* type, const void* value)
        {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, map (key), size, map (type), value };
        };
        options.push_back (option (LV2_PARAMETERS__sampleRate, sizeof (float), LV2_ATOM__Float, &sampleRate));
        switch (blockOptions)
        {
            case BlockOptions::int32:
                options.push_back (option (LV2_BUF_SIZE__maxBlockLength, sizeof (int32_t), LV2_ATOM__Int, &maxBlock32));
                options.push_back (option (LV2_BUF_SIZE__minBlockLength, sizeof (int32_t), LV2_ATOM__Int, &minBlock32));
                break;
            case BlockOptions::int64:
                options.push_back (option (LV2_BUF_SIZE__maxBlockLength, sizeof (int64_t), LV2_ATOM__Int, &maxBlock64));
                options.push_back (option (LV2_BUF_SIZE__minBlockLength, sizeof (int64_t), LV2_ATOM__Int, &minBlock64));
                break;
            case BlockOptions::long64:
                options.push_back (option (LV2_BUF_SIZE__maxBlockLength, sizeof (int64_t), LV2_ATOM__Long, &maxBlock64));
                break;
            case BlockOptions::unreadable:
                options.push_back (option (LV2_BUF_SIZE__maxBlockLength, sizeof (float), LV2_ATOM__Float, &sampleRate));
                break;
            case BlockOptions::noneUnbounded:
                break;
        }
        options.push_back (LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr });
        featureEntries.push_back ({ LV2_URID__map, &mapFeature });
        featureEntries.push_back ({ LV2_URID__unmap, &unmapFeature });
        if (blockOptions != BlockOptions::noneUnbounded)
        {
            featureEntries.push_back ({ LV2_OPTIONS__options, options.data() });
            featureEntries.push_back ({ LV2_BUF_SIZE__boundedBlockLength, nullptr });
        }
        for (auto& f : featureEntries)
            features.push_back (&f);
        features.push_back (nullptr);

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

    // Activates now, as hosts do on their set-up thread before the first run.
    void activate()
    {
        if (! active)
            lilv_instance_activate (instance);
        active = true;
    }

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
    float latency() const { return controls.at ("latency"); }
    float control (const std::string& symbol) const { return controls.at (symbol); }
    void setControl (const std::string& symbol, float value) { controls.at (symbol) = value; }
    const LilvPlugin* getPlugin() const { return plugin; }
    LilvWorld* getWorld() const { return world; }
    LilvInstance* getInstance() const { return instance; }
    const LV2_Feature* const* getFeatures() const { return features.data(); }

    struct RunDirectly
    {
        template <typename Run>
        void operator() (Run&& run) const { run(); }
    };

    // Renders the buffer in place in calls of the given lengths (repeated to
    // the end), with the host's control values set before each call; in calls
    // of one block by default. Each call to run goes through around(run), so
    // a test can watch the plug-in's calls alone.
    template <typename Around = RunDirectly>
    void render (juce::AudioBuffer<float>& buffer, const std::vector<HostEvent>& events, std::vector<int> callLengths = { block },
                 Around&& around = {})
    {
        activate();

        juce::AudioBuffer<float> output (buffer.getNumChannels(), buffer.getNumSamples());
        for (int start = 0, index = 0; start < buffer.getNumSamples(); ++index)
        {
            const auto length = std::min (callLengths[(size_t) index % callLengths.size()], buffer.getNumSamples() - start);
            for (const auto& p : audioPorts)
                lilv_instance_connect_port (instance, p.index, p.input ? (void*) buffer.getWritePointer (p.channel, start)
                                                                       : (void*) output.getWritePointer (p.channel, start));
            for (const auto& e : events)
                if (e.block == index)
                    controls.at (e.symbol) = e.value;
            around ([&] { lilv_instance_run (instance, (uint32_t) length); });
            start += length;
        }
        buffer = output;
    }

    // Activates, runs one empty block and deactivates, dropping the output, as
    // hosts do to measure latency after instantiating or restoring.
    void latencyCheckRun()
    {
        if (active)
            lilv_instance_deactivate (instance);
        active = false;
        lilv_instance_activate (instance);
        lilv_instance_run (instance, 0);
        lilv_instance_deactivate (instance);
    }

    // The plug-in's state with the port values, as lilv saves it for hosts.
    std::unique_ptr<LilvState, void (*) (LilvState*)> saveState()
    {
        auto* state = lilv_state_new_from_instance (plugin, instance, &mapFeature, nullptr, nullptr, nullptr, nullptr,
                                                    [] (const char* symbol, void* self, uint32_t* size, uint32_t* type) -> const void*
                                                    {
                                                        auto& host = *static_cast<Lv2Host*> (self);
                                                        const auto it = host.controls.find (symbol);
                                                        if (it == host.controls.end() || host.isOutput (symbol))
                                                            return nullptr;
                                                        *size = sizeof (float);
                                                        *type = host.map (LV2_ATOM__Float);
                                                        return &it->second;
                                                    },
                                                    this, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features.data());
        return { state, lilv_state_free };
    }

    // Restores a state saved by saveState, port values included.
    void restoreState (const LilvState* state)
    {
        lilv_state_restore (state, instance,
                            [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
                            {
                                auto& host = *static_cast<Lv2Host*> (self);
                                if (type == host.map (LV2_ATOM__Float) && size == sizeof (float))
                                    std::memcpy (&host.controls.at (symbol), value, sizeof (float));
                            },
                            this, 0, features.data());
    }

    // Restores one property through the plug-in's state interface, as a host
    // restores a session written by an earlier version.
    LV2_State_Status restoreProperty (const char* key, const char* type, const std::string& value)
    {
        struct Stored { LV2_URID key, type; const std::string& value; } stored { map (key), map (type), value };
        const auto* iface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));
        return iface->restore (lilv_instance_get_handle (instance),
                               [] (LV2_State_Handle h, uint32_t k, size_t* size, uint32_t* t, uint32_t* flags) -> const void*
                               {
                                   const auto& s = *static_cast<const Stored*> (h);
                                   if (k != s.key)
                                       return nullptr;
                                   *size = s.value.size() + 1;
                                   *t = s.type;
                                   *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
                                   return s.value.c_str();
                               },
                               &stored, 0, features.data());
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

    const char* unmap (LV2_URID urid) const { return urid >= 1 && urid <= uris.size() ? uris[urid - 1].c_str() : nullptr; }

    bool isOutput (const std::string& symbol) const { return symbol == "latency"; }

    void connectControlPorts()
    {
        auto* audioClass = lilv_new_uri (world, LILV_URI_AUDIO_PORT);
        auto* controlClass = lilv_new_uri (world, LILV_URI_CONTROL_PORT);
        auto* inputClass = lilv_new_uri (world, LILV_URI_INPUT_PORT);
        int audioIn = 0, audioOut = 0;

        for (uint32_t i = 0; i < lilv_plugin_get_num_ports (plugin); ++i)
        {
            const auto* port = lilv_plugin_get_port_by_index (plugin, i);
            const bool input = lilv_port_is_a (plugin, port, inputClass);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
            if (lilv_port_is_a (plugin, port, audioClass))
                audioPorts.push_back ({ i, input, input ? audioIn++ : audioOut++ });
            else if (lilv_port_is_a (plugin, port, controlClass))
            {
                LilvNode* defaultValue = nullptr;
                lilv_port_get_range (plugin, port, &defaultValue, nullptr, nullptr);
                controls[symbol] = defaultValue != nullptr ? lilv_node_as_float (defaultValue) : -1.0f;
                lilv_node_free (defaultValue);
                lilv_instance_connect_port (instance, i, &controls[symbol]);
            }
            else
                throw std::runtime_error ("port of a type hosts may lack: " + symbol);
        }

        for (auto* node : { audioClass, controlClass, inputClass })
            lilv_node_free (node);
    }

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr;
    LilvInstance* instance = nullptr;
    bool active = false;
    std::vector<std::string> uris;
    LV2_URID_Map mapFeature {};
    LV2_URID_Unmap unmapFeature {};
    float sampleRate = 0.0f;
    int32_t maxBlock32 = block, minBlock32 = 1;
    int64_t maxBlock64 = block, minBlock64 = 1;
    std::vector<LV2_Options_Option> options;
    std::vector<LV2_Feature> featureEntries;
    std::vector<const LV2_Feature*> features;
    std::vector<AudioPort> audioPorts;
    // std::map keeps each value's address while the plug-in holds it.
    std::map<std::string, float> controls;
};

} // namespace lunavire::test
