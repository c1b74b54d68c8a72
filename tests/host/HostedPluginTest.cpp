// Loads the built Lunavire.vst3 bundle through JUCE's own VST3 hosting, the
// way a DAW does, and checks what a host sees and hears.

#include "HostedPlugin.h"
#include "support/ProcessorHarness.h"

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// Each test loads a fresh instance of the bundle at 48 kHz with 512-sample blocks.
struct HostedPlugin : ::testing::Test
{
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 512;

    void SetUp() override
    {
        juce::String error;
        // On failure load returns null and fills error, which the assertion prints.
        plugin = render::HostedPlugin::load (juce::File (LUNAVIRE_VST3_PATH), { rate, blockSize }, error);
        ASSERT_NE (plugin, nullptr) << error;
        // The instance belongs to plugin and is valid only while plugin lives.
        instance = &plugin->getInstance();
    }

    // The index is not checked; it follows the order of getParameters().
    juce::AudioProcessorParameter& parameter (int index) { return *instance->getParameters()[index]; }

    std::unique_ptr<render::HostedPlugin> plugin;
    juce::AudioPluginInstance* instance = nullptr;
};

TEST_F (HostedPlugin, IsListedWithItsIdentity)
{
    const auto& description = plugin->getDescription();
    EXPECT_EQ (description.name, "Lunavire");
    EXPECT_EQ (description.manufacturerName, "Quorel");
    EXPECT_EQ (description.version, LUNAVIRE_VERSION);
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_TRUE (description.category.contains ("Fx"));
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (instance->getName(), "Lunavire");
    EXPECT_EQ (instance->getTotalNumInputChannels(), 2);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_FALSE (instance->acceptsMidi());
}

TEST_F (HostedPlugin, ShowsTwoParametersWithBypassLast)
{
    ASSERT_EQ (instance->getParameters().size(), 2);
    EXPECT_EQ (parameter (0).getName (64), "Amount");
    EXPECT_EQ (parameter (0).getLabel(), "%");
    EXPECT_EQ (parameter (0).getDefaultValue(), 0.0f);
    EXPECT_EQ (parameter (1).getName (64), "Bypass");
    // Two steps make bypass an on/off switch.
    EXPECT_EQ (parameter (1).getNumSteps(), 2);
    EXPECT_EQ (instance->getBypassParameter(), &parameter (1));

    parameter (0).setValue (0.5f);
    // A normalized 0.5 reads "50.00", which fits a 0–100 percent range shown with two decimals.
    EXPECT_EQ (parameter (0).getCurrentValueAsText(), "50.00");
    EXPECT_EQ (parameter (1).getText (1.0f, 16), "On");
}

TEST_F (HostedPlugin, ReportsLatencyAndSupportedLayouts)
{
    // Asked while inactive, the answer comes from the plug-in itself.
    instance->releaseResources();
    // Matching mono in and out is accepted, while mono in with stereo out is refused.
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_TRUE (instance->checkBusesLayoutSupported (mono));

    juce::AudioProcessor::BusesLayout mixed;
    mixed.inputBuses.add (juce::AudioChannelSet::mono());
    mixed.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (instance->checkBusesLayoutSupported (mixed));

    // Latency is read after preparing, and it must equal an independently built oversampler's
    // latency rounded to whole samples.
    instance->prepareToPlay (rate, blockSize);
    auto reference = lunavire::EnhancerChain::makeOversampler();
    EXPECT_EQ (instance->getLatencySamples(), (int) std::round ((double) reference.getLatencyInSamples()));
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
}

TEST_F (HostedPlugin, SoundsExactlyLikeTheProcessorAndBypassKeepsLatency)
{
    const int latency = instance->getLatencySamples();
    // Normalized 1.0 is amount 100, the same value the reference gets from setAmount.
    parameter (0).setValueNotifyingHost (1.0f);

    auto hosted = makeNoise (2, 24000, 21);
    auto local = hosted;
    // An untouched copy, to prove the processed band differs audibly from the input.
    const auto dry = hosted;

    // The host delivers the change with the first block, so the local
    // processor starts its ramp at the same block.
    ProcessorHarness reference;
    reference.prepare (rate, blockSize);
    reference.setAmount (100.0f);

    plugin->process (hosted);
    // The reference is fed in blocks of blockSize, as the host feeds the plug-in, so both follow
    // the same ramps.
    reference.process (local, blockSize);
    EXPECT_TRUE (bitIdentical (hosted, local));
    EXPECT_GT (maxAbsDifference (hosted, dry), 0.05f) << "the band must be audible";

    // Bypass arrives through the host's parameter in one case and directly in the reference.
    // Identical output, with latency unchanged from before bypass, shows the bypassed path keeps
    // the same delay.
    parameter (1).setValueNotifyingHost (1.0f);
    reference.setBypass (true);
    auto hostedBypassed = makeNoise (2, 24000, 22);
    auto localBypassed = hostedBypassed;
    plugin->process (hostedBypassed);
    reference.process (localBypassed, blockSize);
    EXPECT_TRUE (bitIdentical (hostedBypassed, localBypassed));
    EXPECT_EQ (instance->getLatencySamples(), latency);
}
} // namespace
