/*
 * Checks the processor as hosts meet it: its fixed answers, the bus layouts it accepts, the
 * latency it reports against a measured delay, and how its output behaves before prepare, in tiny
 * blocks, after a layout change, with extra channels, at unusable rates, on denormal input and
 * across a state restore. Most tests go through ProcessorHarness, which sets controls, prepares,
 * and processes a buffer in blocks of a given size. Exact claims are checked bit for bit against a
 * second harness or against ChainModel.
 */
#include "support/Bytes.h"
#include "support/ChainModel.h"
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
    // With a single program, asking for program 3 leaves the current program at 0, and any index
    // gives an empty name.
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
    // Before any host value arrives, the amount reads 0.
    EXPECT_EQ (processor.apvts.getRawParameterValue ("amount")->load(), 0.0f);
    EXPECT_EQ (processor.apvts.state.getType().toString(), "LunavireState");
}

TEST (LunavireProcessor, AcceptsOnlyMatchingMonoOrStereo)
{
    struct Case { Set in, out; bool accepted; };
    // Only the same mono or stereo set on both sides passes; a disabled side, 5.1, or two discrete
    // channels (not the stereo set) is refused.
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
        // A layout with one input and one output bus, built as a host would offer it.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted);
    }
}

// How far a 100 Hz sine comes out late, in samples: where a host's delay
// compensation has to line it up.
double measuredDelay (ProcessorHarness& plugin, double rate)
{
    // At 48 kHz the period is 480 samples, the buffer 19200 and the skipped start 4800; at 44.1
    // kHz the period is 441.
    const int period = (int) std::lround (rate / 100.0);
    const int length = 40 * period, settle = 10 * period;
    const double w = juce::MathConstants<double>::twoPi / period;

    juce::AudioBuffer<float> buffer (2, length);
    for (int n = 0; n < length; ++n)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, n, 0.5f * (float) std::sin (w * n));
    // Processed in place in 256-sample blocks, so the buffer then holds the output.
    plugin.process (buffer, 256);

    // Correlating channel 0 with a sine and a cosine gives the output's phase: a delay d turns
    // sin(wn) into sin(wn)cos(wd) - cos(wn)sin(wd), so s grows with cos(wd) and c with -sin(wd).
    double s = 0.0, c = 0.0;
    for (int n = settle; n < length; ++n)
    {
        s += buffer.getSample (0, n) * std::sin (w * n);
        c += buffer.getSample (0, n) * std::cos (w * n);
    }
    // atan2(-c, s) is w·d, so dividing by w gives the delay in samples, read within half a period
    // either way and unaffected by the plug-in's gain.
    return std::atan2 (-c, s) / w;
}

// The reported latency is the delay the audio really has, to the nearest
// sample, at every rate and unchanged by bypass; halves round away from zero.
TEST (LunavireProcessor, ReportsTheDelayTheAudioHas)
{
    struct RoundCase { double latency; int reported; };
    // Worked cases for the rounding: 2.4 gives 2, 2.5 gives 3, 2.4999 gives 2, 0.5 gives 1.
    for (const auto& c : { RoundCase { 2.4, 2 }, { 2.5, 3 }, { 2.4999, 2 }, { 3.5, 4 }, { 0.0, 0 }, { 0.5, 1 } })
        EXPECT_EQ (EnhancerChain::roundLatency (c.latency), c.reported) << c.latency;

    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        for (const bool bypassed : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << (bypassed ? " Hz, bypassed" : " Hz"));
            ProcessorHarness plugin;
            // Bypass is set before prepare, so the latency and the measured delay must agree with
            // the chain bypassed too.
            plugin.setBypass (bypassed);
            plugin.prepare (rate, 256);
            const int reported = plugin.processor.getLatencySamples();
            EXPECT_GT (reported, 0);
            // Within half a sample of the measured delay.
            EXPECT_LE (std::abs (measuredDelay (plugin, rate) - reported), 0.5);
            // Processing audio must not change what was reported.
            EXPECT_EQ (plugin.processor.getLatencySamples(), reported);
        }
    }
}

TEST (LunavireProcessor, LeavesAudioAloneBeforePrepare)
{
    LunavireProcessor processor;
    auto buffer = makeNoise (2, 300, 1);
    const auto original = buffer;
    juce::MidiBuffer midi;
    // processBlock without prepareToPlay must leave every sample as it was.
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
    // A zero-length block goes in before any audio, as an empty host call would.
    plugin.processBlock (empty);
    auto input = makeNoise (2, 64, 3);
    auto expected = input;
    reference.processBlock (expected);
    // The same 64 samples as 64 one-sample blocks, to be bit-identical with the single block
    // above.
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

    // The layout changes to mono and the processor is prepared again at another rate and block
    // size.
    ASSERT_TRUE (plugin.processor.setBusesLayout ({ { Set::mono() }, { Set::mono() } }));
    plugin.prepare (44100.0, 128);

    // A harness built for one channel, prepared with the same settings, as the reference for a
    // processor that never ran stereo.
    ProcessorHarness fresh (1);
    fresh.setAmount (80.0f);
    fresh.prepare (44100.0, 128);

    auto mono = makeSweep (1, 1024, 44100.0);
    auto expected = mono;
    plugin.process (mono, 128);
    fresh.process (expected, 128);
    // Bit-identical output means nothing from the stereo run is carried over.
    EXPECT_TRUE (bitIdentical (mono, expected));
}

TEST (LunavireProcessor, IgnoresChannelsItCannotProcess)
{
    // A host that ignores the layout check must not crash the plug-in.
    ProcessorHarness plugin;
    plugin.prepare (48000.0, 128);
    auto wide = makeNoise (6, 128, 2);
    const auto original = wide;
    // Six channels in a processor prepared for stereo.
    plugin.processBlock (wide);
    EXPECT_TRUE (allFinite (wide));
    // Channels 3 to 6 must come back byte for byte unchanged.
    for (int c = 2; c < 6; ++c)
        EXPECT_EQ (std::memcmp (wide.getReadPointer (c), original.getReadPointer (c), sizeof (float) * 128), 0)
            << "channel " << c + 1 << " is left alone";
}

// What a listener gets from the processor: the model of the chain driven by
// the controls as they stand at the start of each block, from where they stood
// when the audio started.
TEST (LunavireProcessor, SoundsAsTheModelWithControlsReadOncePerBlock)
{
    ProcessorHarness plugin;
    plugin.setAmount (70.0f);
    plugin.setBypass (true);
    plugin.prepare (48000.0, 512);
    ChainModel model;
    // The model starts from the same rate, block size, amount 70 and bypass on as the processor.
    model.prepare (48000.0, 512, 70.0, true);

    auto output = makeNoise (2, 48000, 4);
    auto expected = output;
    // Blocks of 500 samples while prepared for 512: 96 blocks in all, never matching the prepared
    // size.
    forEachBlock (output, 500, [&] (juce::AudioBuffer<float>& block, int index)
    {
        auto expectedBlock = slice (expected, index * 500, block.getNumSamples());
        // Changes between blocks count from the next block on and ramp.
        if (index == 3 || index == 40)
        {
            const float amount = index == 3 ? 100.0f : 30.0f;
            plugin.setAmount (amount);
            plugin.setBypass (false);
            model.setControls (amount, false);
        }
        plugin.processBlock (block);
        model.process (expectedBlock);
    });

    // Within 1e-6 rather than bit-identical.
    EXPECT_LT (maxAbsDifference (output, expected), 1e-6f);
}

// A session restored after prepareToPlay and before the first audio (as
// Qtractor and lilv hosts do) sounds as saved from the first sample: the
// same bits as a processor prepared with those values. Once audio has run,
// a restore is a change like any other and ramps.
TEST (LunavireProcessor, StateRestoredBeforeTheFirstAudioSoundsAsSaved)
{
    // The saved state as bytes for setStateInformation.
    const auto saved = xmlRecord (R"(<LunavireState><PARAM id="amount" value="80.0"/><PARAM id="bypass" value="0.0"/></LunavireState>)");
    const auto input = makeNoise (2, 4800, 9);

    ProcessorHarness restored, preparedThere, restoredLate;
    restored.prepare (48000.0, 256);
    // The restore comes after prepare and before any processBlock.
    restored.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    // Amount set before prepare, so this processor starts at 80 with no ramp.
    preparedThere.setAmount (80.0f);
    preparedThere.prepare (48000.0, 256);
    restoredLate.prepare (48000.0, 256);

    auto a = input, b = input, late = input;
    restored.process (a, 256);
    preparedThere.process (b, 256);
    // The restored processor must match it from the first sample.
    EXPECT_TRUE (bitIdentical (a, b));

    auto first = slice (late, 0, 256);
    // One block plays at the default amount before the restore, so the restore happens during
    // playback.
    restoredLate.processBlock (first);
    restoredLate.processor.setStateInformation (saved.getData(), (int) saved.getSize());
    auto rest = slice (late, 256, 4800 - 256);
    restoredLate.process (rest, 256);
    // 2400 samples are 50 ms at 48 kHz.
    const auto from = 256 + 2400;   // where the 50 ms ramp has ended
    // Right after a late restore, the output must still differ from the settled render.
    EXPECT_GT (maxAbsDifference (slice (late, 256, 2400), slice (b, 256, 2400)), 1e-3f) << "a restore during playback ramps";
    // Past the ramp it comes close, but not bit-identical, since the filters ran at another amount
    // first.
    EXPECT_LT (maxAbsDifference (slice (late, from, 4800 - from), slice (b, from, 4800 - from)), 0.05f);
}
} // namespace

namespace
{
using namespace lunavire::test;

TEST (LunavireProcessor, PassesAudioThroughWhenTheHostGivesNoUsableRate)
{
    // A zero, a negative and a NaN rate.
    for (const double rate : { 0.0, -48000.0, std::nan ("") })
    {
        ProcessorHarness plugin;
        plugin.setAmount (100.0f);
        // A proper prepare comes first, so the unusable rate replaces a working setup.
        plugin.prepare (48000.0, 128);
        plugin.processor.prepareToPlay (rate, 128);

        auto buffer = makeNoise (2, 256, 1);
        const auto original = buffer;
        plugin.processBlock (buffer);
        // Bit-identical pass-through at amount 100 for each unusable rate.
        EXPECT_TRUE (bitIdentical (buffer, original)) << rate;
        EXPECT_EQ (plugin.processor.getLatencySamples(), 0) << "the audio is not delayed, so no latency: " << rate;

        // A usable rate again brings the oversampler and its latency back.
        plugin.prepare (48000.0, 128);
        // The latency is back once a usable rate is given again.
        EXPECT_GT (plugin.processor.getLatencySamples(), 0);
    }
}

TEST (LunavireProcessor, DenormalInputStaysClean)
{
    ProcessorHarness plugin;
    plugin.setAmount (100.0f);
    plugin.prepare (44100.0, 256);

    // Alternating-sign multiples of the smallest subnormal, from 1 to 256 times it, all below the
    // normal range.
    juce::AudioBuffer<float> buffer (2, 256);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            buffer.setSample (c, n, (n % 2 ? 1.0f : -1.0f) * std::numeric_limits<float>::denorm_min() * (float) (n + 1));

    // Twenty blocks, each fed the previous block's output, since the buffer is processed in place.
    for (int i = 0; i < 20; ++i)
        plugin.processBlock (buffer);

    int subnormals = 0;
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 256; ++n)
            subnormals += std::fpclassify (buffer.getSample (c, n)) == FP_SUBNORMAL ? 1 : 0;
    // No subnormal may remain in the final output.
    EXPECT_EQ (subnormals, 0);
    EXPECT_TRUE (allFinite (buffer));
}
} // namespace
