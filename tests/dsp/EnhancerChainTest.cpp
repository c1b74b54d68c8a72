#include "support/ThreadProbes.h"
#include "support/NaiveChain.h"
#include "support/ReferenceTargets.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// The chain on its own, prepared and started at the given controls.
struct Chain
{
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

// ---------------------------------------------------------------------------
// Reference model: the chain in plain double precision, run on the framework's
// up-sampled signal and handed back to the framework's down-sampler.
// The ramps are single-precision linear ramps by definition, so the model
// steps them in float exactly as described; everything else runs in double.
class FloatRamp
{
public:
    void reset (int steps) { length = steps; left = 0; value = target; }
    void snap() { value = target; left = 0; }

    void setTarget (double v)
    {
        const auto f = (float) v;
        if (juce::approximatelyEqual (f, target))
            return;
        target = f;
        if (length == 0) { value = f; return; }
        left = length;
        step = (f - value) / (float) length;
    }

    double next()
    {
        if (left <= 0)
            return target;
        --left;
        value = left == 0 ? target : value + step;
        return value;
    }

    float value = 0, target = 0, step = 0;
    int left = 0, length = 0;
};

class ReferenceModel
{
public:
    void prepare (double sampleRate, int blockSize, double amount, bool bypassed)
    {
        oversampler.reset();
        oversampler.initProcessing ((size_t) blockSize);
        rate = 2.0 * sampleRate;
        for (auto& s : state)
            s = { 0.0, 0.0 };
        for (auto* r : { &cutoff, &drive, &wet, &gain })
            r->reset ((int) std::floor (0.05 * rate));
        setControls (amount, bypassed);
        for (auto* r : { &cutoff, &drive, &wet, &gain })
            r->snap();
    }

    void setControls (double amountPercent, bool bypassed)
    {
        const auto t = ReferenceTargets::at (amountPercent, bypassed);
        cutoff.setTarget (t.cutoff);
        drive.setTarget (t.drive);
        wet.setTarget (t.wet);
        gain.setTarget (t.gain);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampler.processSamplesUp (block);
        const double r2 = 1.0 / 0.6;

        for (size_t n = 0; n < up.getNumSamples(); ++n)
        {
            const double fc = cutoff.next(), d = drive.next(), w = wet.next(), k = gain.next();
            const double g = std::tan (juce::MathConstants<double>::pi * fc / rate);
            const double h = 1.0 / (1.0 + r2 * g + g * g);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                auto& [s1, s2] = state[(size_t) c];
                const double x = up.getSample (c, (int) n);
                const double y = h * (x - (r2 + g) * s1 - s2);
                const double b = g * y + s1;
                const double l = g * b + s2;
                s1 = g * y + b;
                s2 = g * b + l;
                up.setSample (c, (int) n, (float) ((x + w * std::tanh (d * y) / d) * k));
            }
        }

        oversampler.processSamplesDown (block);
    }

private:
    EnhancerChain::Oversampler oversampler = EnhancerChain::makeOversampler();
    std::array<std::pair<double, double>, 2> state {};
    FloatRamp cutoff, drive, wet, gain;
    double rate = 0;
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
    Chain chain (sampleRate, blockSize, input.getNumChannels(), automation.front().amount, automation.front().bypassed);
    ReferenceModel model;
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

        auto expectedBlock = slice (expected, index * blockSize, block.getNumSamples());
        chain.process (block);
        model.process (expectedBlock);
    });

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
        ReferenceModel model;
        model.prepare (44100.0, maxBlock, 20.0f, false);

        auto actual = makeNoise (channels, 44100 * 2, 3);
        auto expected = actual;

        for (int start = 0; start < actual.getNumSamples();)
        {
            if (random.nextInt (4) == 0)
            {
                const float amount = random.nextInt (4) == 0 ? 0.0f : random.nextFloat() * 100.0f;
                const bool bypassed = random.nextInt (5) == 0;
                chain.set (amount, bypassed);
                model.setControls (amount, bypassed);
            }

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
    const Case cases[] = { { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        Chain chain (c.rate, 8192);
        EXPECT_EQ (chain.chain.getOversampledRate(), 2.0 * c.rate);

        chain.set (100.0f, false);
        const int hostSamples = c.rampFrames / 2;
        auto buffer = makeNoise (2, hostSamples, 1);
        auto almost = slice (buffer, 0, hostSamples - 1);
        auto last = slice (buffer, hostSamples - 1, 1);

        chain.process (almost);
        EXPECT_TRUE (chain.now().ramping);

        chain.process (last);
        const auto full = ControlMapping::targetsFor (100.0f, false);
        const auto now = chain.now();
        EXPECT_FALSE (now.ramping);
        EXPECT_EQ (now.current.cutoff, full.cutoff);
        EXPECT_EQ (now.current.drive, full.drive);
        EXPECT_EQ (now.current.wet, full.wet);
        EXPECT_EQ (now.current.outputGain, full.outputGain);
    }
}

TEST (EnhancerChain, CutoffRampIsLinearInHertz)
{
    Chain chain (48000.0, 4096);
    chain.set (100.0f, false);
    auto half = makeNoise (2, 1200, 2);   // 2400 of 4800 frames
    chain.process (half);
    EXPECT_NEAR (chain.now().current.cutoff, 3050.0f, 0.05f);
}

TEST (EnhancerChain, ResetStartsTheNextBlockAtTheTargets)
{
    Chain chain (44100.0, 512);
    auto buffer = makeNoise (2, 512, 6);
    chain.process (buffer);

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
TEST (EnhancerChain, NonFiniteInputDoesNotBreakTheTrack)
{
    for (const float poison : { std::nanf (""), INFINITY, -INFINITY })
    {
        SCOPED_TRACE (poison);
        Chain chain (48000.0, 256, 2, 60.0f);
        NaiveChain naive;
        naive.prepare (48000.0, 256, 2, 60.0f, false);
        chain.set (90.0f, false);   // a ramp under way must survive the clear
        naive.setControls (90.0f, false);

        auto bad = makeNoise (2, 256, 13);
        bad.setSample (1, 100, poison);
        auto badCopy = bad;
        chain.process (bad);
        naive.process (badCopy);
        EXPECT_EQ (chain.now().current.wet, naive.wet.getCurrentValue());

        auto good = makeNoise (2, 256, 14);
        auto goodCopy = good;
        chain.process (good);
        naive.process (goodCopy);
        EXPECT_TRUE (allFinite (good));
        EXPECT_FALSE (allFinite (goodCopy)) << "without the guard the state stays broken";
        EXPECT_TRUE (chain.now().ramping);
    }
}

TEST (EnhancerChain, OversizeBlocksMatchHostSplitBlocksWithoutAllocating)
{
    Chain whole (48000.0, 256, 2, 40.0f), split (48000.0, 256, 2, 40.0f);
    whole.set (80.0f, false);
    split.set (80.0f, false);

    auto input = makeSweep (2, 1000, 48000.0);
    auto expected = input;
    split.process (expected, 256);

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
    Chain chain (48000.0, 256, 6, 100.0f);
    auto buffer = makeNoise (6, 512, 16);
    const auto original = buffer;
    chain.process (buffer, 256);

    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (std::memcmp (buffer.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 512), 0) << "channel " << c + 1;
    EXPECT_GT (maxAbsDifference (buffer, original), 0.01f);
}
} // namespace
