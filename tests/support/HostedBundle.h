#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire::test
{
// The built VST3 bundle loaded through JUCE's own hosting, as a DAW loads it.
// The format manager must outlive the instance.
struct HostedBundle
{
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::String error;
};

inline HostedBundle loadVst3Bundle (juce::AudioPluginFormatManager& formats, const juce::String& path,
                                    double sampleRate, int blockSize)
{
    if (formats.getNumFormats() == 0)
        formats.addFormat (new juce::VST3PluginFormat());

    HostedBundle loaded;
    juce::OwnedArray<juce::PluginDescription> found;
    formats.getFormat (0)->findAllTypesForFile (found, path);
    if (found.size() != 1)
    {
        loaded.error = "expected one plug-in in " + path + ", found " + juce::String (found.size());
        return loaded;
    }

    loaded.description = *found[0];
    loaded.instance = formats.createPluginInstance (loaded.description, sampleRate, blockSize, loaded.error);
    return loaded;
}
} // namespace lunavire::test
