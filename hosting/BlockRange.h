#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lunavire::render
{
// [0, total) as consecutive blocks of `size` samples, the last one possibly
// shorter: the order and sizes in which a host hands a signal to a plug-in.
//   for (const auto block : BlockRange (buffer.getNumSamples(), 512)) { auto view = block.of (buffer); ... }
class BlockRange
{
public:
    struct Block
    {
        juce::int64 start;
        int length, index;

        juce::AudioBuffer<float> of (juce::AudioBuffer<float>& buffer) const { return view (buffer, (int) start, length); }
    };

    struct Iterator
    {
        Block operator*() const
        {
            const auto start = (juce::int64) index * range->size;
            return { start, (int) juce::jmin ((juce::int64) range->size, range->total - start), index };
        }

        Iterator& operator++() noexcept { ++index; return *this; }
        bool operator!= (const Iterator& other) const noexcept { return index != other.index; }

        const BlockRange* range;
        int index;
    };

    BlockRange (juce::int64 totalSamples, int blockSize) : total (totalSamples), size (blockSize) { jassert (size > 0); }

    Iterator begin() const noexcept { return { this, 0 }; }
    Iterator end() const noexcept { return { this, (int) ((total + size - 1) / size) }; }

    // Samples [start, start + length) of every channel, without copying.
    static juce::AudioBuffer<float> view (juce::AudioBuffer<float>& buffer, int start, int length)
    {
        return { buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start, length };
    }

private:
    juce::int64 total;
    int size;
};
} // namespace lunavire::render
