/*
 * Tests EnhancerChain, driven through ControlMapping targets. First against ChainModel, a
 * double-precision model, for sound under steady and automated controls. Then for properties: with
 * no band added the output is the oversampler alone; ramps last 50 ms of oversampled frames and
 * are linear in hertz; reset and the first audio decide whether controls jump or ramp; a fault
 * stays on its channel; block splitting changes no bit; processing allocates nothing; channels
 * past the second are untouched. Chain wraps prepare, set and reset in the order the chain needs.
 */
#include "support/ChainModel.h"
#include "support/ThreadProbes.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// The chain on its own, prepared and started at the given controls. Controls
// set before its first audio are where it starts; after that they ramp.
struct Chain
{
    // The targets are set between prepare and reset, so the chain starts at them with no ramp.
    Chain (double rate, int blockSize, int channels = 2, float amount = 0.0f, bool bypassed = false)
    {
        chain.prepare ({ rate, (juce::uint32) blockSize, (juce::uint32) channels });
        set (amount, bypassed);
        chain.reset();
    }

    void set (float amountPercent, bool bypassed) { chain.setTargets (ControlMapping::targetsFor (amountPercent, bypassed)); }

    void process (juce::AudioBuffer<float>& block)
    {
        juce::dsp::AudioBlock<float> view (block);
        chain.process (juce::dsp::ProcessContextReplacing<float> (view));
    }

    void process (juce::AudioBuffer<float>& buffer, int blockSize)
    {
        forEachBlock (buffer, blockSize, [this] (juce::AudioBuffer<float>& block) { process (block); });
    }

    EnhancerChain::Snapshot now() const { return chain.getSnapshot(); }

    EnhancerChain chain;
};

struct ControlStep
{
    int atBlock;
    float amount;
    bool bypassed;
};

// Runs the chain and the model over the same blocks and control changes.
float worstModelError (juce::AudioBuffer<float> input, double sampleRate, int blockSize,
                       const std::vector<ControlStep>& automation)
{
    // Chain and model start at the first step's controls. Setting that step again at block 0
    // changes nothing, since no audio has run yet.
    Chain chain (sampleRate, blockSize, input.getNumChannels(), automation.front().amount, automation.front().bypassed);
    ChainModel model;
    model.prepare (sampleRate, blockSize, automation.front().amount, automation.front().bypassed);

    auto expected = input;
    forEachBlock (input, blockSize, [&] (juce::AudioBuffer<float>& block, int index)
    {
        for (const auto& step : automation)
        {
            if (step.atBlock == index)
            {
                chain.set (step.amount, step.bypassed);
                model.setControls (step.amount, step.bypassed);
            }
        }

        // The model works on the same span of its own copy, so both see identical blocks and
        // control timing.
        auto expectedBlock = slice (expected, index * blockSize, block.getNumSamples());
        chain.process (block);
        model.process (expectedBlock);
    });

    // The chain processed input in place, so input now holds its output.
    return maxAbsDifference (input, expected);
}

// The sound is judged against the double-precision model: within 1e-6 at full
// scale, for every rate, layout, signal and control path.
TEST (EnhancerChain, StaysWithinAMillionthOfTheDoublePrecisionModel)
{
    constexpr float tolerance = 1e-6f;
    const std::vector<ControlStep> steady = { { 0, 50.0f, false } };
    const std::vector<ControlStep> automated = {
        { 0, 50.0f, false }, { 10, 100.0f, false }, { 30, 100.0f, true }, { 34, 75.0f, false },
        { 50, 0.0f, false }, { 53, 33.3f, false },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const int channels : { 1, 2 })
        {
            for (const auto* controls : { &steady, &automated })
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << (channels == 1 ? "mono" : "stereo")
                                                 << (controls == &steady ? ", steady" : ", automated"));
                // One second of audio, in blocks of 512.
                const int length = (int) rate;
                EXPECT_LT (worstModelError (makeSweep (channels, length, rate), rate, 512, *controls), tolerance);
                EXPECT_LT (worstModelError (makeNoise (channels, length, 7), rate, 512, *controls), tolerance);
            }
        }
    }

    // Loud enough to drive the saturator hard.
    EXPECT_LT (worstModelError (makeNoise (2, 24000, 8, 1.0f), 44100.0, 256, { { 0, 100.0f, false } }), tolerance);
}

// Random control changes at random block sizes, including empty blocks.
TEST (EnhancerChain, StaysWithTheModelUnderRandomAutomationAndBlockSizes)
{
    juce::Random random (99);

    for (const int channels : { 1, 2 })
    {
        constexpr int maxBlock = 480;
        Chain chain (44100.0, maxBlock, channels, 20.0f);
        ChainModel model;
        model.prepare (44100.0, maxBlock, 20.0f, false);

        auto actual = makeNoise (channels, 44100 * 2, 3);
        auto expected = actual;

        for (int start = 0; start < actual.getNumSamples();)
        {
            if (random.nextInt (4) == 0)
            {
                // About one change in four sets the amount to 0, and one in five bypasses.
                const float amount = random.nextInt (4) == 0 ? 0.0f : random.nextFloat() * 100.0f;
                const bool bypassed = random.nextInt (5) == 0;
                chain.set (amount, bypassed);
                model.setControls (amount, bypassed);
            }

            // From 0 to 480 samples, so empty blocks occur, and never past the end of the buffer.
            const int length = juce::jmin (random.nextInt ({ 0, maxBlock + 1 }), actual.getNumSamples() - start);
            auto a = slice (actual, start, length);
            auto e = slice (expected, start, length);
            chain.process (a);
            model.process (e);
            start += length;
        }

        EXPECT_LT (maxAbsDifference (actual, expected), 1e-6f) << "channels " << channels;
    }
}

// ---------------------------------------------------------------------------
juce::AudioBuffer<float> throughOversamplerAlone (juce::AudioBuffer<float> buffer, double /*rate: the filters are normalised*/, int blockSize)
{
    // Up and straight back down, with nothing added between. This is the reference for a chain
    // whose band contributes nothing.
    auto oversampler = EnhancerChain::makeOversampler ((size_t) buffer.getNumChannels());
    oversampler.initProcessing ((size_t) blockSize);
    forEachBlock (buffer, blockSize, [&] (juce::AudioBuffer<float>& view)
    {
        juce::dsp::AudioBlock<float> block (view);
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    });
    return buffer;
}

TEST (EnhancerChain, WithNoBandAddedTheOutputIsTheOversamplerAlone)
{
    struct Case { const char* name; float amount; bool bypassed; };
    // Each case has wet at 0, by amount 0 or by bypass, so the outputs must match the oversampler
    // bit for bit.
    const Case cases[] = { { "amount 0", 0.0f, false }, { "bypassed at 100", 100.0f, true }, { "bypassed at 37", 37.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Chain chain (48000.0, 256, 2, c.amount, c.bypassed);
        auto input = makeNoise (2, 9600, 11);
        auto output = input;
        chain.process (output, 256);
        EXPECT_TRUE (bitIdentical (output, throughOversamplerAlone (input, 48000.0, 256)));
    }
}

TEST (EnhancerChain, BypassRampsTheBandOutWithoutChangingLatency)
{
    Chain chain (48000.0, 480, 2, 100.0f);
    const auto latency = chain.chain.getLatencyInSamples();

    auto input = makeNoise (2, 48000, 12);
    auto output = input;
    // 4800 host samples at full amount, then bypass. The 50 ms ramp takes 2400 host samples at 48
    // kHz and ends long before sample 24000, where the comparison starts.
    auto head = slice (output, 0, 4800);
    chain.process (head, 480);
    auto tail = slice (output, 4800, 43200);
    chain.set (100.0f, true);
    chain.process (tail, 480);

    EXPECT_EQ (chain.chain.getLatencyInSamples(), latency);
    EXPECT_EQ (chain.now().current.wet, 0.0f);
    EXPECT_EQ (chain.now().current.outputGain, 1.0f);
    EXPECT_EQ (chain.now().current.cutoff, ControlMapping::targetsFor (100.0f, true).cutoff);

    // Long after the ramp the down-sampler has forgotten the band: the output
    // is the oversampler alone, up to rounding.
    const auto reference = throughOversamplerAlone (input, 48000.0, 480);
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int n = 24000; n < 48000; ++n)
            worst = juce::jmax (worst, std::abs (output.getSample (c, n) - reference.getSample (c, n)));
    EXPECT_LT (worst, 1e-6f);
}

// ---------------------------------------------------------------------------
TEST (EnhancerChain, RampsLastFiftyMillisecondsAtEveryRate)
{
    struct Case { double rate; int rampFrames; };
    // rampFrames counts oversampled frames, 50 ms at twice the rate. At 48000 Hz this is 0.05 ·
    // 96000 = 4800, or 2400 host samples.
    const Case cases[] = { { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Chain chain (c.rate, 8192);
        EXPECT_EQ (chain.chain.getOversampledRate(), 2.0 * c.rate);

        // One sample of audio first, so the following set ramps instead of jumping.
        auto first = makeNoise (2, 1, 1);
        chain.process (first);
        chain.set (100.0f, false);
        const int hostSamples = c.rampFrames / 2;
        auto buffer = makeNoise (2, hostSamples, 1);
        // All but the last host sample keeps the ramp going. The last sample supplies its final
        // two frames, and the ramp must end exactly there.
        auto almost = slice (buffer, 0, hostSamples - 1);
        auto last = slice (buffer, hostSamples - 1, 1);

        chain.process (almost);
        EXPECT_TRUE (chain.now().ramping);

        chain.process (last);
        const auto full = ControlMapping::targetsFor (100.0f, false);
        const auto now = chain.now();
        EXPECT_FALSE (now.ramping);
        // Exact equality: the ramp lands on the target itself, not near it.
        EXPECT_EQ (now.current.cutoff, full.cutoff);
        EXPECT_EQ (now.current.drive, full.drive);
        EXPECT_EQ (now.current.wet, full.wet);
        EXPECT_EQ (now.current.outputGain, full.outputGain);
    }
}

TEST (EnhancerChain, CutoffRampIsLinearInHertz)
{
    Chain chain (48000.0, 4096);
    auto first = makeNoise (2, 1, 1);
    chain.process (first);
    chain.set (100.0f, false);
    // Halfway from 4500 Hz to 1600 Hz is 3050 Hz.
    auto half = makeNoise (2, 1200, 2);   // 2400 of 4800 frames
    chain.process (half);
    EXPECT_NEAR (chain.now().current.cutoff, 3050.0f, 0.05f);
}

TEST (EnhancerChain, ResetStartsTheNextBlockAtTheTargets)
{
    Chain chain (44100.0, 512);
    auto buffer = makeNoise (2, 512, 6);
    chain.process (buffer);

    // A new rate and controls between prepare and reset. Since 70 is bypassed, the chain starts
    // with wet at 0 and gain at 1, the cutoff and drive at 70's values, and no ramp.
    chain.chain.prepare ({ 48000.0, 256, 2 });
    chain.set (70.0f, true);
    chain.chain.reset();

    const auto expected = ControlMapping::targetsFor (70.0f, true);
    const auto now = chain.now();
    EXPECT_FALSE (now.ramping);
    EXPECT_EQ (now.current.cutoff, expected.cutoff);
    EXPECT_EQ (now.current.drive, expected.drive);
    EXPECT_EQ (now.current.wet, 0.0f);
    EXPECT_EQ (now.current.outputGain, 1.0f);
}

// ---------------------------------------------------------------------------
// A NaN or infinity on one channel is heard as silence there and nowhere else:
// the other channel keeps every bit, the faulty one goes on at once, and a
// ramp under way carries on. Finite samples beyond the input limit are
// limited, so they cannot overflow a filter state either.
TEST (EnhancerChain, AFaultOnOneChannelStaysOnThatChannel)
{
    struct Case { const char* name; float sample, heardAs; };
    const Case cases[] = {
        { "NaN", std::nanf (""), 0.0f }, { "+inf", INFINITY, 0.0f }, { "-inf", -INFINITY, 0.0f },
        { "largest float", FLT_MAX, EnhancerChain::maxInputLevel }, { "lowest float", -FLT_MAX, -EnhancerChain::maxInputLevel },
    };

    // 2048 samples at 48 kHz give 4096 oversampled frames, fewer than the 4800 a ramp takes, so
    // the ramp is still going at the end.
    const auto clean = makeNoise (2, 2048, 13);   // shorter than the ramp
    auto render = [&] (std::optional<float> burst)
    {
        Chain chain (48000.0, 256, 2, 60.0f);
        auto buffer = clean;
        auto head = slice (buffer, 0, 256);
        chain.process (head);
        chain.set (90.0f, false);
        // A 32-sample burst on channel 1, after the change to 90, so it lands during the ramp.
        for (int n = 1000; burst && n < 1032; ++n)
            buffer.setSample (1, n, *burst);
        auto rest = slice (buffer, 256, buffer.getNumSamples() - 256);
        chain.process (rest, 256);
        EXPECT_TRUE (chain.now().ramping);
        return buffer;
    };

    const auto untouched = render (std::nullopt);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto faulty = render (c.sample);
        EXPECT_EQ (std::memcmp (faulty.getReadPointer (0), untouched.getReadPointer (0), sizeof (float) * 2048), 0)
            << "the other channel is unchanged";
        // The faulty render must equal one where the burst held the value it is heard as: 0 for
        // NaN and infinities, ±maxInputLevel for ±FLT_MAX.
        EXPECT_TRUE (bitIdentical (faulty, render (c.heardAs)));
        EXPECT_TRUE (allFinite (faulty));
    }
}

// ---------------------------------------------------------------------------
// How the host splits the audio into blocks never changes a bit of the
// output: with the controls steady, with a ramp of the amount under way and
// ending, and with a bypass ramp (the band's level moving while the filter
// holds still), at every rate and in both layouts.
struct Scenario
{
    const char* name;
    float from;
    float to;
    bool bypassedAfter;
};

template <typename NextBlock>
juce::AudioBuffer<float> renderSplit (double rate, const Scenario& scenario, juce::AudioBuffer<float> buffer, NextBlock&& nextBlock)
{
    // 64 samples at the starting amount, so the change that follows ramps.
    constexpr int lead = 64;
    Chain chain (rate, 512, buffer.getNumChannels(), scenario.from);
    auto head = slice (buffer, 0, lead);
    chain.process (head);
    chain.set (scenario.to, scenario.bypassedAfter);

    for (int start = lead; start < buffer.getNumSamples();)
    {
        // The block source gives the sizes, and the last block is cut to what remains.
        const int length = juce::jmin (nextBlock(), buffer.getNumSamples() - start);
        auto block = slice (buffer, start, length);
        chain.process (block);
        start += length;
    }
    return buffer;
}

TEST (EnhancerChain, OutputDoesNotDependOnTheHostsBlockSizes)
{
    const Scenario scenarios[] = {
        { "steady at 100", 100.0f, 100.0f, false },
        { "ramping from 20 to 90", 20.0f, 90.0f, false },
        { "bypass ramping at 70", 70.0f, 70.0f, true },
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        // Quiet audio too (a fade, a reverb's tail), where filter states
        // pass close to zero.
        for (const auto& [channels, level] : { std::pair { 1, 0.5f }, { 2, 0.5f }, { 2, 1.0e-6f } })
        {
            // 120 ms: every 50 ms ramp ends inside.
            const auto input = makeNoise (channels, (int) (0.12 * rate), 17, level);

            for (const auto& scenario : scenarios)
            {
                SCOPED_TRACE (testing::Message() << rate << " Hz, " << channels << " channels at level " << level << ", " << scenario.name);
                const auto reference = renderSplit (rate, scenario, input, [] { return 512; });
                // Makes sure the band is audible, so bit identity is not met by an empty change.
                EXPECT_GT (maxAbsDifference (reference, input), 0.02f * level) << "the band is there";

                for (const int size : { 1, 2, 3, 5, 7, 31, 33, 127, 509 })
                    EXPECT_TRUE (bitIdentical (renderSplit (rate, scenario, input, [size] { return size; }), reference))
                        << "blocks of " << size;

                // Seeded per layout and rate, so each case's random splits can be repeated.
                juce::Random random (channels * 1000 + (int) rate);
                EXPECT_TRUE (bitIdentical (renderSplit (rate, scenario, input, [&] { return random.nextInt ({ 1, 513 }); }), reference))
                    << "random block sizes";
            }
        }
    }
}

// The bits of one render with every path taken (steady, ramping, bypass
// ramping, odd block sizes, mono and stereo), printed for comparing builds:
// the chain built for newer processors must print the same. Not a test of
// its own (it asserts nothing); tests/dsp/check-same-bits.sh runs it.
TEST (EnhancerChain, DISABLED_PrintsTheBitsOfAFixedRender)
{
    // The 64-bit FNV-1a offset basis. The constant at each step is its prime, applied to every
    // byte of every channel's floats.
    std::uint64_t hash = 14695981039346656037ull;   // FNV-1a
    for (const int channels : { 1, 2 })
    {
        for (const auto& scenario : { Scenario { "", 100.0f, 100.0f, false }, Scenario { "", 10.0f, 95.0f, false },
                                      Scenario { "", 60.0f, 60.0f, true } })
        {
            // Blocks of 333, so blocks never line up with the 512 the chain was prepared for.
            const auto output = renderSplit (48000.0, scenario, makeNoise (channels, 9000, 23, 0.9f), [] { return 333; });
            for (int c = 0; c < channels; ++c)
                for (const auto byte : std::string_view (reinterpret_cast<const char*> (output.getReadPointer (c)), sizeof (float) * 9000))
                    hash = (hash ^ (std::uint8_t) byte) * 1099511628211ull;
        }
    }
    std::printf ("render bits %016llx\n", (unsigned long long) hash);
}

// Controls that reach the chain before its first audio are where the audio
// starts, after a prepare or a reset alike; once audio has run they ramp.
TEST (EnhancerChain, ControlsBeforeTheFirstAudioAreWhereItStarts)
{
    Chain chain (48000.0, 256, 2, 0.0f);
    const auto full = ControlMapping::targetsFor (100.0f, false);

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round == 0 ? "after prepare" : "after reset");
        chain.set (100.0f, false);
        // No audio has run yet, so the new controls take effect at once, with no ramp.
        EXPECT_FALSE (chain.now().ramping);
        EXPECT_EQ (chain.now().current.wet, full.wet);

        juce::AudioBuffer<float> empty (2, 0);
        chain.process (empty);
        chain.set (0.0f, false);
        // After an empty block the chain still counts as having had no audio, so this change also
        // jumps.
        EXPECT_FALSE (chain.now().ramping) << "an empty block is no audio";

        auto block = makeNoise (2, 32, 3);
        chain.process (block);
        chain.set (100.0f, false);
        EXPECT_TRUE (chain.now().ramping);
        EXPECT_EQ (chain.now().current.wet, 0.0f);
        // reset returns the chain to having had no audio, so the second round must behave like the
        // first.
        chain.chain.reset();
    }
}

TEST (EnhancerChain, OversizeBlocksMatchHostSplitBlocksWithoutAllocating)
{
    // Both are prepared for 256-sample blocks. whole then gets 1000 samples in one call, more than
    // it was prepared for.
    Chain whole (48000.0, 256, 2, 40.0f), split (48000.0, 256, 2, 40.0f);
    for (auto* chain : { &whole, &split })
    {
        // A first block, so the change to 80 ramps in both chains during the compared audio.
        auto first = makeNoise (2, 16, 1);
        chain->process (first);
        chain->set (80.0f, false);
    }

    auto input = makeSweep (2, 1000, 48000.0);
    auto expected = input;
    split.process (expected, 256);

    // Counts allocations only around the oversize call, after the split reference is made.
    AllocationProbe probe;
    whole.process (input);
    EXPECT_EQ (probe.count(), 0u);
    EXPECT_TRUE (bitIdentical (input, expected));
}

TEST (EnhancerChain, ProcessingNeverAllocates)
{
    Chain chain (44100.0, 512);
    auto buffer = makeNoise (2, 512, 15);
    juce::Random random (5);

    std::size_t allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        chain.set (random.nextFloat() * 100.0f, random.nextBool());
        // From 0 to 512 samples, empty blocks included, with new controls before each.
        auto block = slice (buffer, 0, random.nextInt ({ 0, 513 }));
        AllocationProbe probe;
        chain.process (block);
        allocations += probe.count();
    }
    EXPECT_EQ (allocations, 0u);
}

// Channels beyond the two the chain processes are left exactly as they were.
TEST (EnhancerChain, LeavesChannelsBeyondTheSecondUntouched)
{
    // Six channels, at full amount.
    Chain chain (48000.0, 256, 6, 100.0f);
    auto buffer = makeNoise (6, 512, 16);
    const auto original = buffer;
    chain.process (buffer, 256);

    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 512), 0) << "channel " << c + 1;
    // The first two channels did change, so an untouched result is not from a chain that did
    // nothing.
    EXPECT_GT (maxAbsDifference (buffer, original), 0.01f);
}
} // namespace
