/*
 * Loads the plug-in through JUCE's VST3 format, fixes its layout and controls, and then renders
 * whole buffers by cutting them into host-sized blocks. load is the only way to build one. Each of
 * its failures returns null with a message in error. process walks the buffer in place with
 * BlockRange. renderAligned pads the input by the reported latency so that the delayed output can
 * be cut back to the input's timing.
 */
#include "HostedPlugin.h"

#include "BlockRange.h"
#include "parameters/ParameterRanges.h"

namespace lunavire::render
{
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::File& bundle, const Settings& settings, juce::String& error)
{
    std::unique_ptr<HostedPlugin> plugin (new HostedPlugin());
    plugin->settings = settings;
    plugin->formats.addFormat (new juce::VST3PluginFormat());

    juce::OwnedArray<juce::PluginDescription> found;
    // A missing bundle leaves found empty and lands in the error below; when several types are
    // found, the first is used.
    if (bundle.exists())
        plugin->formats.getFormat (0)->findAllTypesForFile (found, bundle.getFullPathName());

    if (found.isEmpty())
    {
        error = "no VST3 plug-in found at " + bundle.getFullPathName();
        return nullptr;
    }

    plugin->description = *found[0];
    auto& instance = plugin->instance;
    instance = plugin->formats.createPluginInstance (plugin->description, settings.sampleRate, settings.blockSize, error);
    if (instance == nullptr)
    {
        error = "cannot load " + bundle.getFullPathName() + ": " + error;
        return nullptr;
    }

    const auto set = settings.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // The same channel set goes on input and output. A plug-in with fewer than two parameters
    // takes the same error path as a refused layout.
    if (! instance->setBusesLayout ({ { set }, { set } }) || instance->getParameters().size() < 2)
    {
        error = bundle.getFullPathName() + " does not take " + juce::String (settings.numChannels) + "-channel audio";
        return nullptr;
    }

    instance->setNonRealtime (true);
    instance->prepareToPlay (settings.sampleRate, settings.blockSize);

    // Parameter changes reach a VST3 plug-in with the next block. One silent
    // block delivers them; preparing again starts from settled controls on
    // zeroed state, as in a DAW where the knob was set before playback.
    // Found by the names the plug-in gives them, set through its own range.
    const auto named = [&] (const char* name) -> juce::AudioProcessorParameter*
    {
        for (auto* parameter : instance->getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    };
    auto* amount = named (ParameterRanges::amountName);
    auto* bypass = named (ParameterRanges::bypassName);
    if (amount == nullptr || bypass == nullptr)
    {
        error = bundle.getFullPathName() + " has no " + ParameterRanges::amountName + " and " + ParameterRanges::bypassName + " parameters";
        return nullptr;
    }
    amount->setValueNotifyingHost (ParameterRanges::amount().convertTo0to1 (settings.amountPercent));
    bypass->setValueNotifyingHost (settings.bypass ? 1.0f : 0.0f);
    // The silent block is one sample long, only enough for the plug-in to take in the queued
    // control values before it is prepared again.
    juce::AudioBuffer<float> silence (settings.numChannels, 1);
    silence.clear();
    instance->processBlock (silence, plugin->midi);
    instance->releaseResources();
    instance->prepareToPlay (settings.sampleRate, settings.blockSize);

    plugin->latency = instance->getLatencySamples();
    return plugin;
}

HostedPlugin::~HostedPlugin()
{
    if (instance != nullptr)
        instance->releaseResources();
}

void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
{
    for (const auto block : BlockRange (buffer.getNumSamples(), settings.blockSize))
    {
        auto view = block.of (buffer);
        instance->processBlock (view, midi);
        // Cleared after every block so that no event is handed to the plug-in twice.
        midi.clear();
    }
}

juce::AudioBuffer<float> HostedPlugin::renderAligned (const juce::AudioBuffer<float>& input)
{
    const int length = input.getNumSamples();
    // Example: 1000 input samples with 64 samples of latency give a 1064-sample work buffer,
    // zero-padded at the end; samples 64 to 1063 are then copied to the result.
    juce::AudioBuffer<float> work (settings.numChannels, length + latency);
    work.clear();
    for (int c = 0; c < settings.numChannels; ++c)
        work.copyFrom (c, 0, input, juce::jmin (c, input.getNumChannels() - 1), 0, length);

    process (work);

    juce::AudioBuffer<float> result (settings.numChannels, length);
    for (int c = 0; c < settings.numChannels; ++c)
        result.copyFrom (c, 0, work, c, latency, length);
    return result;
}
} // namespace lunavire::render
