#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace lunavire::render
{
// Uniform noise in [-level, level), one channel after the other from one
// seeded generator, so a seed always gives the same signal.
inline juce::AudioBuffer<float> makeNoise (int numChannels, int length, juce::int64 seed, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, length);
    juce::Random random (seed);

    for (int c = 0; c < numChannels; ++c)
        for (int n = 0; n < length; ++n)
            buffer.setSample (c, n, level * (2.0f * random.nextFloat() - 1.0f));

    return buffer;
}
} // namespace lunavire::render
