#include "support/ThreadProbes.h"
#include "support/NaiveChain.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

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
        const double a = std::clamp (amountPercent / 100.0, 0.0, 1.0);
        cutoff.setTarget (4500.0 * std::pow (1600.0 / 4500.0, a));
        drive.setTarget (std::pow (10.0, 12.0 * a / 20.0));
        wet.setTarget (bypassed ? 0.0 : 0.9 * std::pow (a, 1.4));
        gain.setTarget (bypassed ? 1.0 : std::pow (10.0, 2.0 * a / 20.0));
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
    juce::dsp::Oversampling<float> oversampler { 2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false };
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

// Runs the plug-in and the model over the same blocks and control changes.
float worstModelError (juce::AudioBuffer<float> input, double sampleRate, int blockSize,
                       const std::vector<ControlStep>& automation)
{
    ProcessorHarness plugin (input.getNumChannels());
    ReferenceModel model;
    plugin.setAmount (automation.front().amount);
    plugin.setBypass (automation.front().bypassed);
    plugin.prepare (sampleRate, blockSize);
    model.prepare (sampleRate, blockSize, automation.front().amount, automation.front().bypassed);

    auto expected = input;
    int block = 0;
    for (int start = 0; start < input.getNumSamples(); start += blockSize, ++block)
    {
        for (const auto& step : automation)
        {
            if (step.atBlock == block)
            {
                plugin.setAmount (step.amount);
                plugin.setBypass (step.bypassed);
                model.setControls (step.amount, step.bypassed);
            }
        }

        const int length = juce::jmin (blockSize, input.getNumSamples() - start);
        auto actualBlock = slice (input, start, length);
        auto expectedBlock = slice (expected, start, length);
        plugin.processBlock (actualBlock);
        model.process (expectedBlock);
    }

    return maxAbsDifference (input, expected);
}

TEST (EnhancerChain, MatchesTheDoublePrecisionModel)
{
    constexpr double rate = 48000.0;
    const std::vector<ControlStep> automation = {
        { 0, 50.0f, false }, { 10, 100.0f, false }, { 30, 100.0f, true }, { 34, 75.0f, false },
        { 50, 0.0f, false }, { 53, 33.3f, false },
    };

    for (const int channels : { 1, 2 })
    {
        SCOPED_TRACE (channels == 1 ? "mono" : "stereo");
        EXPECT_LT (worstModelError (makeSweep (channels, 48000, rate), rate, 512, automation), 2e-5f);
        EXPECT_LT (worstModelError (makeNoise (channels, 48000, 7), rate, 512, automation), 2e-5f);
    }

    // Loud enough to drive the saturator hard.
    EXPECT_LT (worstModelError (makeNoise (2, 24000, 8, 1.0f), 44100.0, 256, { { 0, 100.0f, false } }), 2e-5f);
}

// ---------------------------------------------------------------------------
TEST (EnhancerChain, IsBitIdenticalToTheStepByStepChainUnderAutomation)
{
    juce::Random random (99);

    for (const int channels : { 1, 2 })
    {
        constexpr int maxBlock = 480;
        ProcessorHarness plugin (channels);
        NaiveChain naive;
        plugin.setAmount (20.0f);
        plugin.prepare (44100.0, maxBlock);
        naive.prepare (44100.0, maxBlock, channels, 20.0f, false);

        auto actual = makeNoise (channels, 44100 * 2, 3);
        auto expected = actual;

        for (int start = 0; start < actual.getNumSamples();)
        {
            if (random.nextInt (4) == 0)
            {
                const float amount = random.nextInt (4) == 0 ? 0.0f : random.nextFloat() * 100.0f;
                const bool bypassed = random.nextInt (5) == 0;
                plugin.setAmount (amount);
                plugin.setBypass (bypassed);
                // The naive chain receives the value as the parameter stored it.
                naive.setControls (plugin.processor.apvts.getRawParameterValue ("amount")->load(), bypassed);
            }

            const int length = juce::jmin (random.nextInt ({ 0, maxBlock + 1 }), actual.getNumSamples() - start);
            auto a = slice (actual, start, length);
            auto e = slice (expected, start, length);
            plugin.processBlock (a);
            naive.process (e);
            start += length;
        }

        EXPECT_TRUE (bitIdentical (actual, expected)) << "channels " << channels;
    }
}

// ---------------------------------------------------------------------------
juce::AudioBuffer<float> throughOversamplerAlone (juce::AudioBuffer<float> buffer, double /*rate: the filters are normalised*/, int blockSize)
{
    juce::dsp::Oversampling<float> oversampler (2, 1, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, false);
    oversampler.initProcessing ((size_t) blockSize);
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        auto view = slice (buffer, start, juce::jmin (blockSize, buffer.getNumSamples() - start));
        juce::dsp::AudioBlock<float> block (view);
        oversampler.processSamplesUp (block);
        oversampler.processSamplesDown (block);
    }
    return buffer;
}

TEST (EnhancerChain, WithNoBandAddedTheOutputIsTheOversamplerAlone)
{
    struct Case { const char* name; float amount; bool bypassed; };
    const Case cases[] = { { "amount 0", 0.0f, false }, { "bypassed at 100", 100.0f, true }, { "bypassed at 37", 37.0f, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness plugin;
        plugin.setAmount (c.amount);
        plugin.setBypass (c.bypassed);
        plugin.prepare (48000.0, 256);

        auto input = makeNoise (2, 9600, 11);
        auto output = input;
        plugin.process (output, 256);
        EXPECT_TRUE (bitIdentical (output, throughOversamplerAlone (input, 48000.0, 256)));
    }
}

TEST (EnhancerChain, BypassRampsTheBandOutWithoutChangingLatency)
{
    ProcessorHarness plugin;
    plugin.setAmount (100.0f);
    plugin.prepare (48000.0, 480);
    const int latency = plugin.processor.getLatencySamples();

    auto input = makeNoise (2, 48000, 12);
    auto output = input;
    auto head = slice (output, 0, 4800);
    plugin.process (head, 480);
    auto tail = slice (output, 4800, 43200);
    plugin.setBypass (true);
    plugin.process (tail, 480);

    EXPECT_EQ (plugin.processor.getLatencySamples(), latency);
    const auto& chain = plugin.processor.getChain();
    EXPECT_EQ (chain.getWetRamp().getCurrentValue(), 0.0f);
    EXPECT_EQ (chain.getOutputGainRamp().getCurrentValue(), 1.0f);
    EXPECT_EQ (chain.getCutoffRamp().getCurrentValue(), ControlMapping::targetsFor (1.0f, true).cutoff);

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
        ProcessorHarness plugin;
        plugin.prepare (c.rate, 8192);
        EXPECT_EQ (plugin.processor.getChain().getOversampledRate(), 2.0 * c.rate);

        plugin.setAmount (100.0f);
        const int hostSamples = c.rampFrames / 2;
        auto buffer = makeNoise (2, hostSamples, 1);
        auto almost = slice (buffer, 0, hostSamples - 1);
        auto last = slice (buffer, hostSamples - 1, 1);

        const auto& chain = plugin.processor.getChain();
        plugin.processBlock (almost);
        for (auto* ramp : { &chain.getCutoffRamp(), &chain.getDriveRamp(), &chain.getWetRamp(), &chain.getOutputGainRamp() })
            EXPECT_TRUE (ramp->isSmoothing());

        plugin.processBlock (last);
        const auto full = ControlMapping::targetsFor (1.0f, false);
        EXPECT_FALSE (chain.getCutoffRamp().isSmoothing());
        EXPECT_EQ (chain.getCutoffRamp().getCurrentValue(), full.cutoff);
        EXPECT_EQ (chain.getDriveRamp().getCurrentValue(), full.drive);
        EXPECT_EQ (chain.getWetRamp().getCurrentValue(), full.wet);
        EXPECT_EQ (chain.getOutputGainRamp().getCurrentValue(), full.outputGain);
    }
}

TEST (EnhancerChain, CutoffRampIsLinearInHertz)
{
    ProcessorHarness plugin;
    plugin.prepare (48000.0, 4096);
    plugin.setAmount (100.0f);
    auto half = makeNoise (2, 1200, 2);   // 2400 of 4800 frames
    plugin.processBlock (half);
    EXPECT_NEAR (plugin.processor.getChain().getCutoffRamp().getCurrentValue(), 3050.0f, 0.05f);
}

TEST (EnhancerChain, ControlsTakeEffectAtTheNextBlockBoundary)
{
    ProcessorHarness plugin;
    plugin.prepare (48000.0, 512);
    auto first = makeNoise (2, 512, 4);
    const auto untouched = first;
    plugin.processBlock (first);
    plugin.setAmount (100.0f);      // arrives after the block was read

    // The first block ran entirely at amount 0.
    EXPECT_TRUE (bitIdentical (first, throughOversamplerAlone (untouched, 48000.0, 512)));

    auto second = makeNoise (2, 100, 5);
    plugin.processBlock (second);
    const auto& cutoff = plugin.processor.getChain().getCutoffRamp();
    const float step = (ControlMapping::targetsFor (1.0f, false).cutoff - 4500.0f) / 4800.0f;
    EXPECT_NEAR (cutoff.getCurrentValue(), 4500.0f + 200.0f * step, 0.1f);
}

TEST (EnhancerChain, FirstBlockAfterPrepareStartsAtTheTargets)
{
    ProcessorHarness plugin;
    plugin.prepare (44100.0, 512);
    auto buffer = makeNoise (2, 512, 6);
    plugin.processBlock (buffer);

    plugin.setAmount (70.0f);
    plugin.setBypass (true);
    plugin.prepare (48000.0, 256);

    const auto& chain = plugin.processor.getChain();
    const auto expected = ControlMapping::targetsFor (plugin.processor.apvts.getRawParameterValue ("amount")->load() * 0.01f, true);
    for (auto* ramp : { &chain.getCutoffRamp(), &chain.getDriveRamp(), &chain.getWetRamp(), &chain.getOutputGainRamp() })
        EXPECT_FALSE (ramp->isSmoothing());
    EXPECT_EQ (chain.getCutoffRamp().getCurrentValue(), expected.cutoff);
    EXPECT_EQ (chain.getDriveRamp().getCurrentValue(), expected.drive);
    EXPECT_EQ (chain.getWetRamp().getCurrentValue(), 0.0f);
    EXPECT_EQ (chain.getOutputGainRamp().getCurrentValue(), 1.0f);
}

// ---------------------------------------------------------------------------
TEST (EnhancerChain, NonFiniteInputDoesNotBreakTheTrack)
{
    for (const float poison : { std::nanf (""), INFINITY, -INFINITY })
    {
        SCOPED_TRACE (poison);
        ProcessorHarness plugin;
        NaiveChain naive;
        plugin.setAmount (60.0f);
        plugin.prepare (48000.0, 256);
        naive.prepare (48000.0, 256, 2, 60.0f, false);
        plugin.setAmount (90.0f);   // a ramp under way must survive the clear
        naive.setControls (90.0f, false);

        auto bad = makeNoise (2, 256, 13);
        bad.setSample (1, 100, poison);
        auto badCopy = bad;
        plugin.processBlock (bad);
        naive.process (badCopy);
        const float wetAfterBadBlock = plugin.processor.getChain().getWetRamp().getCurrentValue();
        EXPECT_EQ (wetAfterBadBlock, naive.wet.getCurrentValue());

        auto good = makeNoise (2, 256, 14);
        auto goodCopy = good;
        plugin.processBlock (good);
        naive.process (goodCopy);
        EXPECT_TRUE (allFinite (good));
        EXPECT_FALSE (allFinite (goodCopy)) << "without the guard the state stays broken";
        EXPECT_TRUE (plugin.processor.getChain().getWetRamp().isSmoothing());
    }
}

TEST (EnhancerChain, OversizeBlocksMatchHostSplitBlocksWithoutAllocating)
{
    ProcessorHarness whole, split;
    for (auto* h : { &whole, &split })
    {
        h->setAmount (40.0f);
        h->prepare (48000.0, 256);
        h->setAmount (80.0f);
    }

    auto input = makeSweep (2, 1000, 48000.0);
    auto expected = input;
    split.process (expected, 256);

    AllocationProbe probe;
    whole.processBlock (input);
    EXPECT_EQ (probe.count(), 0u);
    EXPECT_TRUE (bitIdentical (input, expected));
}

TEST (EnhancerChain, AudioThreadDoesNotAllocate)
{
    ProcessorHarness plugin;
    plugin.prepare (44100.0, 512);
    auto buffer = makeNoise (2, 512, 15);
    juce::Random random (5);

    std::size_t allocations = 0;
    for (int i = 0; i < 200; ++i)
    {
        plugin.setAmount (random.nextFloat() * 100.0f);
        plugin.setBypass (random.nextBool());
        auto block = slice (buffer, 0, random.nextInt ({ 0, 513 }));
        AllocationProbe probe;
        plugin.processBlock (block);
        allocations += probe.count();
    }
    EXPECT_EQ (allocations, 0u);
}
} // namespace
