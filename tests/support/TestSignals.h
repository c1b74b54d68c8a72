/*
 * Builds test signals and compares output buffers. makeSweep generates an exponential sine sweep,
 * while bitIdentical, maxAbsDifference and allFinite judge results. slice and forEachBlock cut a
 * buffer into views through render::BlockRange, so the processing they drive writes into the
 * original samples.
 */
#pragma once

#include "BlockRange.h"
#include "WhiteNoise.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace lunavire::test
{
// Logarithmic sine sweep from 20 Hz to just below Nyquist.
inline juce::AudioBuffer<float> makeSweep (int numChannels, int length, double sampleRate, float level = 0.5f)
{
    juce::AudioBuffer<float> buffer (numChannels, length);
    const double f0 = 20.0, f1 = 0.45 * sampleRate;
    const double duration = length / sampleRate;
    // k is the log of the frequency ratio. At 48000 Hz, f1 is 21600 Hz, so k = ln(1080) ≈ 6.98.
    const double k = std::log (f1 / f0);

    for (int n = 0; n < length; ++n)
    {
        const double t = n / sampleRate;
        // The phase is the integral of f0·exp(k·t/T), so the frequency rises from f0 at t = 0
        // towards f1 at t = T. Channel c is offset by 0.3·c radians.
        const double phase = juce::MathConstants<double>::twoPi * f0 * duration / k * (std::exp (t / duration * k) - 1.0);
        for (int c = 0; c < numChannels; ++c)
            buffer.setSample (c, n, level * static_cast<float> (std::sin (phase + 0.3 * c)));
    }

    return buffer;
}

using render::makeNoise;

inline bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Buffers of different shapes never match. Two empty buffers of the same shape do match.
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;

    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;

    return true;
}

inline float maxAbsDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    // Shapes are not checked, so b is read at every channel and sample index of a. Empty buffers
    // give 0.
    float worst = 0.0f;
    for (int c = 0; c < a.getNumChannels(); ++c)
        for (int n = 0; n < a.getNumSamples(); ++n)
            worst = juce::jmax (worst, std::abs (a.getSample (c, n) - b.getSample (c, n)));
    return worst;
}

inline bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
            if (! std::isfinite (buffer.getSample (c, n)))
                return false;
    return true;
}

// A view of samples [start, start + length) of every channel.
inline juce::AudioBuffer<float> slice (juce::AudioBuffer<float>& buffer, int start, int length)
{
    return render::BlockRange::view (buffer, start, length);
}

// Hands the buffer to process() block by block, each a view into the buffer,
// with the block's index if process() takes one.
template <typename Process>
void forEachBlock (juce::AudioBuffer<float>& buffer, int blockSize, Process&& process)
{
    for (const auto block : render::BlockRange (buffer.getNumSamples(), blockSize))
    {
        auto view = block.of (buffer);
        // The choice is made at compile time: a callback that also accepts an int receives
        // block.index.
        if constexpr (std::is_invocable_v<Process, juce::AudioBuffer<float>&, int>)
            process (view, block.index);
        else
            process (view);
    }
}
} // namespace lunavire::test
