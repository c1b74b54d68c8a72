/*
 * Checks that the project's oversampler gives, bit for bit, the same output as a plain scalar
 * rerun of the library's 2x polyphase allpass half-band design. PolyphaseReference keeps
 * per-channel cascade states for an up and a down filter, so successive blocks carry on where the
 * last one stopped. The test pushes noise through both in random block sizes. It compares each
 * channel's upsampled block at once, then downsamples the reference result into a copy of the
 * input. At the end that copy must equal the buffer the oversampler wrote back.
 */
#include "dsp/EnhancerChain.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// The framework's 2x polyphase IIR oversampler worked out sample by sample from
// its published design: per channel, a direct and a delayed cascade of
// first-order allpasses, the delayed path's leading pure delay left out.
class PolyphaseReference
{
public:
    // The up and down filters come from separate designs with different transition widths and
    // stopbands. The down path's extra delay sample starts at zero for every channel.
    explicit PolyphaseReference (int numChannels)
        : up (design (0.10f * 0.5f, -90.0f), numChannels), down (design (0.12f * 0.5f, -75.0f), numChannels),
          delays ((size_t) numChannels, 0.0f)
    {
    }

    // Each input sample yields two outputs, the even one from the direct cascade and the odd one
    // from the delayed cascade, so out must hold 2n floats. Cascade state persists per channel
    // between calls.
    void processUp (const float* in, float* out, size_t n, int channel)
    {
        for (size_t i = 0; i < n; ++i)
        {
            out[2 * i] = up.direct (channel, in[i]);
            out[2 * i + 1] = up.delayed (channel, in[i]);
        }
    }

    // Even inputs feed the direct cascade and odd inputs the delayed one. Each output averages
    // this pair's direct result with the previous pair's delayed result, which is held in delay.
    // So the first output of a fresh channel averages with zero.
    void processDown (const float* in, float* out, size_t n, int channel)
    {
        auto& delay = delays[(size_t) channel];
        for (size_t i = 0; i < n; ++i)
        {
            const float direct = down.direct (channel, in[2 * i]);
            out[i] = (delay + direct) * 0.5f;
            delay = down.delayed (channel, in[2 * i + 1]);
        }
    }

private:
    struct Paths
    {
        std::vector<float> directAlphas, delayedAlphas;
    };

    // Stage 0 of the delayed path is skipped because that is the pure delay. Each remaining stage
    // contributes its first coefficient as the allpass coefficient.
    static Paths design (float transitionWidth, float stopbandDb)
    {
        auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (transitionWidth, stopbandDb);
        Paths paths;
        for (auto* stage : structure.directPath)
            paths.directAlphas.push_back (stage->coefficients[0]);
        for (int i = 1; i < structure.delayedPath.size(); ++i)
            paths.delayedAlphas.push_back (structure.delayedPath[i]->coefficients[0]);
        return paths;
    }

    struct Cascades
    {
        Cascades (Paths p, int numChannels)
            : paths (std::move (p)),
              directStates ((size_t) numChannels, std::vector<float> (paths.directAlphas.size())),
              delayedStates ((size_t) numChannels, std::vector<float> (paths.delayedAlphas.size()))
        {
        }

        float direct (int channel, float x) { return run (paths.directAlphas, directStates[(size_t) channel], x); }
        float delayed (int channel, float x) { return run (paths.delayedAlphas, delayedStates[(size_t) channel], x); }

        // First-order allpass per stage, fed in series. With alpha 0.5 and zero state, x = 1 gives
        // y = 0.5 and state 0.75. The next x = 0 then gives y = 0.75 and state -0.375.
        static float run (const std::vector<float>& alphas, std::vector<float>& states, float x)
        {
            for (size_t k = 0; k < alphas.size(); ++k)
            {
                const float y = alphas[k] * x + states[k];
                states[k] = x - alphas[k] * y;
                x = y;
            }
            return x;
        }

        Paths paths;
        std::vector<std::vector<float>> directStates, delayedStates;
    };

    Cascades up, down;
    std::vector<float> delays;
};

// Byte comparison, so -0 and +0 count as different, and NaNs with equal bits count as equal.
bool sameBits (const float* a, const float* b, size_t n)
{
    return std::memcmp (a, b, n * sizeof (float)) == 0;
}

// The oversampler as built (its loops run two channels' paths in SIMD lanes)
// gives the design's output bit for bit, up and down, for one channel, a pair
// and an odd one beside a pair, over random block sizes, loud and quiet.
TEST (Oversampler, IsTheDesignedFilterBitForBit)
{
    constexpr int maxBlock = 512;

    for (const int numChannels : { 1, 2, 3 })
    {
        SCOPED_TRACE (testing::Message() << numChannels << " channels");
        // initProcessing fixes the largest block the oversampler accepts, and block lengths below
        // never exceed it.
        auto oversampler = EnhancerChain::makeOversampler ((size_t) numChannels);
        oversampler.initProcessing (maxBlock);
        PolyphaseReference reference (numChannels);

        auto input = makeNoise (numChannels, 48000, 5, 1.0f);
        // From sample 24000 on, the gain fades from 1 to 1e-6, so the same run covers loud and
        // very quiet input.
        input.applyGainRamp (24000, 24000, 1.0f, 1e-6f);
        // Snapshot taken before any processing: the reference reads from and writes into this
        // copy, while processSamplesDown overwrites input.
        auto expected = input;
        std::vector<float> expectedUp (2 * maxBlock);
        // Seeding with the channel count makes the block sizes reproducible for each case.
        std::mt19937 random ((unsigned) numChannels);

        for (int start = 0; start < input.getNumSamples();)
        {
            // random() % 513 gives 0 to 512, so empty blocks occur too. The jmin trims the last
            // block to what remains.
            const int length = juce::jmin (input.getNumSamples() - start, (int) (random() % (maxBlock + 1)));
            juce::dsp::AudioBlock<float> block (input.getArrayOfWritePointers(), (size_t) numChannels, (size_t) start, (size_t) length);

            const auto upsampled = oversampler.processSamplesUp (block);
            for (int c = 0; c < numChannels; ++c)
            {
                // processUp must read this block of expected before processDown overwrites the
                // same samples. expectedUp is reused for every channel.
                reference.processUp (expected.getReadPointer (c, start), expectedUp.data(), (size_t) length, c);
                // ASSERT stops at the first mismatching block, so later blocks don't pile up
                // follow-on failures.
                ASSERT_TRUE (sameBits (upsampled.getChannelPointer ((size_t) c), expectedUp.data(), 2 * (size_t) length))
                    << "up, channel " << c << " at " << start;
                reference.processDown (expectedUp.data(), expected.getWritePointer (c, start), (size_t) length, c);
            }

            // Writes the downsampled block back into input at the same offset.
            oversampler.processSamplesDown (block);
            start += length;
        }

        EXPECT_TRUE (bitIdentical (input, expected));
    }
}
} // namespace
