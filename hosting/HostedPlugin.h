#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace lunavire::render
{
// The built Lunavire.vst3 loaded through JUCE's VST3 hosting, as a DAW loads it,
// with the controls set and settled before the first sample.
class HostedPlugin
{
public:
    struct Settings
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        int numChannels = 2;
        float amountPercent = 0.0f;
        bool bypass = false;
    };

    static std::unique_ptr<HostedPlugin> load (const juce::File& bundle, const Settings& settings, juce::String& error);
    ~HostedPlugin();

    const juce::PluginDescription& getDescription() const noexcept { return description; }
    juce::AudioPluginInstance& getInstance() noexcept { return *instance; }
    int getLatencySamples() const noexcept { return latency; }

    // Processes the buffer in place, in blocks of the settings' size.
    void process (juce::AudioBuffer<float>& buffer);

    // Renders the whole buffer and drops the latency, so the result lines up
    // with `input` and has its length.
    juce::AudioBuffer<float> renderAligned (const juce::AudioBuffer<float>& input);

private:
    HostedPlugin() = default;

    Settings settings;
    juce::PluginDescription description;
    juce::AudioPluginFormatManager formats; // outlives the instance
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    int latency = 0;
};
} // namespace lunavire::render
