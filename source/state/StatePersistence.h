#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
// The stored plug-in state: the parameter tree as XML inside the framework's
// binary record ("VC2!", length, text, zero byte). Hosts keep these bytes in
// their projects, so the layout never changes.
struct StatePersistence
{
    static void save (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destination);

    // Anything unreadable is ignored and the current state kept.
    static void load (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes);
};
} // namespace lunavire
