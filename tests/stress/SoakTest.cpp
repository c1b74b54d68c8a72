/*
 * Measures how far the oversampler's filters can amplify a signal, turns that into a bound on the
 * output, and then runs the processor harness at five rates with one and two channels. Each run
 * feeds six signal types in blocks of random length, with random amount and bypass changes, and
 * checks that every output sample is finite and within the bound. It then checks that half a
 * second of silence leaves almost nothing behind. The bound depends on measureFilterGains, so that
 * runs first. fill builds each block from the absolute sample index, so every signal carries on
 * across block boundaries.
 */
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// Worst-case gains (l1 norms of the impulse responses) of the up- and the
// down-sampling filters, measured on the framework's own oversampler.
struct FilterGains
{
    double up = 0.0, down = 0.0;
};

// Sends a unit impulse in block 0, then 63 silent blocks of 256 samples, so the whole response is
// summed even after the filter's delay. The sum of absolute values bounds the peak output for any
// input within ±1.
FilterGains measureFilterGains()
{
    constexpr int block = 256, blocks = 64;
    FilterGains gains;

    // Each direction gets its own oversampler, so the state left by one measurement cannot reach
    // the other.
    auto up = EnhancerChain::makeOversampler (1);
    up.initProcessing (block);
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> in (1, block);
        in.clear();
        if (b == 0)
            in.setSample (0, 0, 1.0f);
        juce::dsp::AudioBlock<float> view (in);
        auto hi = up.processSamplesUp (view);
        // The up-sampled view has more samples than the block, and every one of them is added.
        for (size_t n = 0; n < hi.getNumSamples(); ++n)
            gains.up += std::abs (hi.getSample (0, (int) n));
    }

    auto down = EnhancerChain::makeOversampler (1);
    down.initProcessing (block);
    for (int b = 0; b < blocks; ++b)
    {
        juce::AudioBuffer<float> out (1, block);
        out.clear();
        juce::dsp::AudioBlock<float> view (out);
        // processSamplesUp runs only to get the high-rate buffer. That buffer is cleared and given
        // the impulse, so processSamplesDown sees nothing else, and the block-rate output is
        // summed.
        auto hi = down.processSamplesUp (view);
        hi.clear();
        if (b == 0)
            hi.setSample (0, 0, 1.0f);
        down.processSamplesDown (view);
        for (int n = 0; n < block; ++n)
            gains.down += std::abs (out.getSample (0, n));
    }
    return gains;
}

enum class Signal { noise, sine, silence, square, dc, impulses };

// Noise is uniform in [-1, 1). The sine is 997 Hz on channel 0 and 3997 Hz on channel 1. The
// square has a 5000 Hz period. DC is +1 on channel 0 and -1 on the other channel.
void fill (juce::AudioBuffer<float>& buffer, Signal signal, double rate, juce::Random& random, juce::int64 start)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int n = 0; n < buffer.getNumSamples(); ++n)
        {
            // Example: at 48000 Hz with start 4800 and n 0, t is 0.1 s.
            const double t = (double) (start + n) / rate;
            float v = 0.0f;
            switch (signal)
            {
                case Signal::noise:    v = 2.0f * random.nextFloat() - 1.0f; break;
                case Signal::sine:     v = (float) std::sin (juce::MathConstants<double>::twoPi * (997.0 + 3000.0 * c) * t); break;
                case Signal::silence:  v = 0.0f; break;
                case Signal::square:   v = std::fmod (t * 5000.0, 1.0) < 0.5 ? 1.0f : -1.0f; break;
                case Signal::dc:       v = c == 0 ? 1.0f : -1.0f; break;
                // The impulses fall on absolute indices 0, 1000, 2000 and so on, at the same
                // spacing in samples whatever the rate.
                case Signal::impulses: v = (start + n) % 1000 == 0 ? 1.0f : 0.0f; break;
            }
            buffer.setSample (c, n, v);
        }
}

// A value that does not parse gives 0 from atof, which is then raised to the 0.1 s minimum.
double soakSeconds()
{
    if (const char* value = std::getenv ("LUNAVIRE_SOAK_SECONDS"))
        return juce::jmax (0.1, std::atof (value));
    return 1.5;   // every signal at every rate; scripts/soak.sh runs minutes
}

// Random signals, automation and block sizes at every common rate: every
// sample is finite and within what the chain can produce from full-scale
// input, and silence in gives silence out once the filters have rung out.
TEST (Soak, OutputStaysFiniteBoundedAndDecays)
{
    const auto gains = measureFilterGains();
    const double maxGain = juce::Decibels::decibelsToGain (2.0);
    // The band adds at most wet / drive <= 0.9; the slack covers rounding.
    const double bound = gains.down * maxGain * (gains.up * 1.0 + 0.9) * 1.001;
    // Writes the bound into the test report.
    RecordProperty ("bound", juce::String (bound).toStdString());

    const Signal signals[] = { Signal::noise, Signal::sine, Signal::silence, Signal::square, Signal::dc, Signal::impulses };
    // A fixed seed makes every run use the same blocks, signals and settings.
    juce::Random random (2024);

    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        for (const int channels : { 1, 2 })
        {
            SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " channel(s)");
            constexpr int maxBlock = 1024;
            ProcessorHarness plugin (channels);
            plugin.prepare (rate, maxBlock);

            juce::AudioBuffer<float> buffer (channels, maxBlock);
            // Example: 1.5 s at 44100 Hz is 66150 samples.
            const auto total = (juce::int64) (soakSeconds() * rate);
            double worst = 0.0;
            bool finite = true;

            for (juce::int64 done = 0; done < total;)
            {
                // About one block in four changes the settings, and about one in five of those
                // changes turns bypass on.
                if (random.nextInt (4) == 0)
                {
                    plugin.setAmount (random.nextFloat() * 100.0f);
                    plugin.setBypass (random.nextInt (5) == 0);
                }
                // Lengths run from 1 to 1024, because the range's end is excluded.
                const int length = random.nextInt ({ 1, maxBlock + 1 });
                auto block = slice (buffer, 0, length);
                // The signal changes every 4096 processed samples and cycles through all six. The
                // choice uses the block's starting index, so with done at 4100 the index is 4100 /
                // 4096 = 1, which is the sine.
                fill (block, signals[(done / 4096) % 6], rate, random, done);
                plugin.processBlock (block);
                for (int c = 0; c < channels; ++c)
                    for (int n = 0; n < length; ++n)
                    {
                        const float v = block.getSample (c, n);
                        // Once a sample is not finite, the flag stays false.
                        finite = finite && std::isfinite (v);
                        worst = juce::jmax (worst, (double) std::abs (v));
                    }
                done += length;
            }

            EXPECT_TRUE (finite);
            EXPECT_LE (worst, bound);

            // Back to silence: half a second later nothing is left.
            float tail = 0.0f;
            for (const auto silent : render::BlockRange ((juce::int64) (0.5 * rate), maxBlock))
            {
                auto block = slice (buffer, 0, silent.length);
                block.clear();
                plugin.processBlock (block);
                // tail is overwritten on each block, so the check looks only at the peak of the
                // last silent block across all channels.
                tail = block.getMagnitude (0, silent.length);
            }
            EXPECT_LT (tail, 1e-6f);
        }
    }
}
} // namespace
