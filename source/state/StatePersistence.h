#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
// The stored plug-in state: the parameter tree as XML inside the framework's
// binary record ("VC2!", length, text, zero byte). Hosts keep these bytes in
// their projects, so the layout never changes.
struct StatePersistence
{
    // Deeper documents are refused before the framework's recursive parser
    // sees them; a saved state is two levels deep.
    static constexpr int maxXmlDepth = 32;

    static void save (juce::AudioProcessorValueTreeState& apvts, juce::MemoryBlock& destination);

    // Anything unreadable is ignored and the current state kept.
    static void load (juce::AudioProcessorValueTreeState& apvts, const void* data, int sizeInBytes);

    // Greatest element nesting in the XML text, or -1 once it passes limit.
    static int nestingDepth (const char* text, size_t length, int limit) noexcept;
};
} // namespace lunavire
