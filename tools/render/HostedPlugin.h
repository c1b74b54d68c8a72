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

    int getLatencySamples() const noexcept { return latency; }
    int getNumChannels() const noexcept { return settings.numChannels; }

    // Processes samples [start, start + num) of `buffer` in place, in blocks.
    void process (juce::AudioBuffer<float>& buffer, int start, int num);

    // Renders the whole buffer and drops the latency, so the result lines up
    // with `input` and has its length.
    juce::AudioBuffer<float> renderAligned (const juce::AudioBuffer<float>& input);

private:
    HostedPlugin() = default;

    Settings settings;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::MidiBuffer midi;
    int latency = 0;
};
} // namespace lunavire::render
