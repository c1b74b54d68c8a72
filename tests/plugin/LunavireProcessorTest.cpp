#include "support/ProcessorHarness.h"

#include <cstring>

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;
using Set = juce::AudioChannelSet;

TEST (LunavireProcessor, GivesTheFixedAnswers)
{
    LunavireProcessor processor;
    EXPECT_EQ (processor.getName(), "Lunavire");
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "");
    EXPECT_EQ (processor.getProgramName (7), "");
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    EXPECT_EQ (processor.getLatencySamples(), 0);

    ASSERT_EQ (processor.getBusCount (true), 1);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (true, 0)->getDefaultLayout(), Set::stereo());
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabledByDefault());
    EXPECT_FALSE (processor.canAddBus (true));
    EXPECT_FALSE (processor.canRemoveBus (false));
    EXPECT_EQ (processor.apvts.getRawParameterValue ("amount")->load(), 0.0f);
    EXPECT_EQ (processor.apvts.state.getType().toString(), "LunavireState");
}

TEST (LunavireProcessor, AcceptsOnlyMatchingMonoOrStereo)
{
    struct Case { Set in, out; bool accepted; };
    const Case cases[] = {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::disabled(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::discreteChannels (2), Set::discreteChannels (2), false },
    };

    LunavireProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.in.getDescription() + " -> " + c.out.getDescription());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

TEST (LunavireProcessor, ReportsTheOversamplerLatencyRoundedHalfAwayFromZero)
{
    struct RoundCase { double latency; int reported; };
    for (const auto& c : { RoundCase { 2.4, 2 }, { 2.5, 3 }, { 2.4999, 2 }, { 3.5, 4 }, { 0.0, 0 }, { 0.5, 1 } })
        EXPECT_EQ (EnhancerChain::roundLatency (c.latency), c.reported) << c.latency;

    auto reference = lunavire::EnhancerChain::makeOversampler();
    const int expected = (int) std::round ((double) reference.getLatencyInSamples());
    EXPECT_GT (expected, 0);

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        ProcessorHarness plugin;
        plugin.prepare (rate, 256);
        EXPECT_EQ (plugin.processor.getLatencySamples(), expected) << rate;

        plugin.setBypass (true);
        auto buffer = makeNoise (2, 256, 1);
        plugin.processBlock (buffer);
        plugin.prepare (rate, 256);
        EXPECT_EQ (plugin.processor.getLatencySamples(), expected) << "bypassed at " << rate;
    }
}

TEST (LunavireProcessor, LeavesAudioAloneBeforePrepare)
{
    LunavireProcessor processor;
    auto buffer = makeNoise (2, 300, 1);
    const auto original = buffer;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (bitIdentical (buffer, original));
}

TEST (LunavireProcessor, HandlesTinyBlocks)
{
    ProcessorHarness plugin, reference;
    for (auto* h : { &plugin, &reference })
    {
        h->prepare (48000.0, 64);
        h->setAmount (100.0f);
    }

    // An empty block sets the targets but advances nothing, and single-sample
    // blocks sound exactly like one 64-sample block.
    juce::AudioBuffer<float> empty (2, 0);
    plugin.processBlock (empty);
    auto input = makeNoise (2, 64, 3);
    auto expected = input;
    reference.processBlock (expected);
    plugin.process (input, 1);
    EXPECT_TRUE (bitIdentical (input, expected));
}

TEST (LunavireProcessor, RunsMonoAfterStereo)
{
    ProcessorHarness plugin;
    plugin.setAmount (80.0f);
    plugin.prepare (48000.0, 256);
    auto stereo = makeNoise (2, 1024, 1);
    plugin.process (stereo, 256);

    ASSERT_TRUE (plugin.processor.setBusesLayout ({ { Set::mono() }, { Set::mono() } }));
    plugin.prepare (44100.0, 128);

    ProcessorHarness fresh (1);
    fresh.setAmount (80.0f);
    fresh.prepare (44100.0, 128);

    auto mono = makeSweep (1, 1024, 44100.0);
    auto expected = mono;
    plugin.process (mono, 128);
    fresh.process (expected, 128);
    EXPECT_TRUE (bitIdentical (mono, expected));
}

TEST (LunavireProcessor, IgnoresChannelsItCannotProcess)
{
    // A host that ignores the layout check must not crash the plug-in.
    ProcessorHarness plugin;
    plugin.prepare (48000.0, 128);
    auto wide = makeNoise (6, 128, 2);
    const auto original = wide;
    plugin.processBlock (wide);
    EXPECT_TRUE (allFinite (wide));
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (std::memcmp (wide.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 128), 0)
            << "channel " << c + 1 << " is left alone";
}

// The chain as the processor should drive it: prepared, started at the
// controls, then given them again at the start of every block.
struct ExpectedChain
{
    ExpectedChain (double rate, int block, float amount, bool bypassed)
    {
        chain.prepare ({ rate, (juce::uint32) block, 2 });
        chain.setTargets (ControlMapping::targetsFor (amount, bypassed));
        chain.reset();
    }

    void process (juce::AudioBuffer<float>& buffer, float amount, bool bypassed)
    {
        chain.setTargets (ControlMapping::targetsFor (amount, bypassed));
        juce::dsp::AudioBlock<float> block (buffer);
        chain.process (juce::dsp::ProcessContextReplacing<float> (block));
    }

    EnhancerChain chain;
};

TEST (LunavireProcessor, StartsAtTheControlsAndReadsThemOncePerBlock)
{
    // Controls set before prepareToPlay are where the first block starts, with no ramp.
    ProcessorHarness plugin;
    plugin.setAmount (70.0f);
    plugin.setBypass (true);
    plugin.prepare (48000.0, 512);
    const float amount = plugin.processor.apvts.getRawParameterValue ("amount")->load();
    ExpectedChain expected (48000.0, 512, amount, true);

    auto first = makeNoise (2, 512, 4);
    auto firstExpected = first;
    plugin.processBlock (first);
    expected.process (firstExpected, amount, true);
    EXPECT_TRUE (bitIdentical (first, firstExpected));

    // A change arriving between blocks counts from the next block on.
    plugin.setAmount (100.0f);
    plugin.setBypass (false);
    auto second = makeNoise (2, 100, 5);
    auto secondExpected = second;
    plugin.processBlock (second);
    expected.process (secondExpected, 100.0f, false);
    EXPECT_TRUE (bitIdentical (second, secondExpected));
}
} // namespace

namespace
{
using namespace lunavire::test;

TEST (LunavireProcessor, PassesAudioThroughWhenTheHostGivesNoUsableRate)
{
    for (const double rate : { 0.0, -48000.0, std::nan ("") })
    {
        ProcessorHarness plugin;
        plugin.setAmount (100.0f);
        plugin.prepare (48000.0, 128);
        plugin.processor.prepareToPlay (rate, 128);

        auto buffer = makeNoise (2, 256, 1);
        const auto original = buffer;
        plugin.processBlock (buffer);
        EXPECT_TRUE (bitIdentical (buffer, original)) << rate;
        EXPECT_EQ (plugin.processor.getLatencySamples(), 0) << "the audio is not delayed, so no latency: " << rate;

        // A usable rate again brings the oversampler and its latency back.
        plugin.prepare (48000.0, 128);
        EXPECT_GT (plugin.processor.getLatencySamples(), 0);
    }
}

TEST (LunavireProcessor, DenormalInputStaysClean)
{
    ProcessorHarness plugin;
    plugin.setAmount (100.0f);
    plugin.prepare (44100.0, 256);

    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            buffer.setSample (c, n, (n % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * (float) (n + 1));

    for (int i = 0; i < 20; ++i)
        plugin.processBlock (buffer);

    int subnormals = 0;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            subnormals += std::fpclassify (buffer.getSample (c, n)) == FP_SUBNORMAL ? 1 : 0;
    EXPECT_EQ (subnormals, 0);
    EXPECT_TRUE (allFinite (buffer));
}
} // namespace
