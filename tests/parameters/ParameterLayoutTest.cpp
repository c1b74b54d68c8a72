#include "plugin/LunavireProcessor.h"

#include <gtest/gtest.h>

namespace
{
using lunavire::LunavireProcessor;

struct ParameterSetTest : ::testing::Test
{
    LunavireProcessor processor;
    juce::RangedAudioParameter& amount = *processor.apvts.getParameter ("amount");
    juce::RangedAudioParameter& bypass = *processor.apvts.getParameter ("bypass");
};

TEST_F (ParameterSetTest, HostSeesAmountThenBypassWithTheirDefinitions)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 2);
    EXPECT_EQ (params[0], &amount);
    EXPECT_EQ (params[1], &bypass);
    EXPECT_EQ (processor.getBypassParameter(), &bypass);

    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (&amount), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (&bypass), nullptr);

    EXPECT_EQ (amount.getName (100), "Amount");
    EXPECT_EQ (amount.getLabel(), "%");
    EXPECT_EQ (amount.getVersionHint(), 1);
    EXPECT_EQ (bypass.getName (100), "Bypass");
    EXPECT_EQ (bypass.getLabel(), "");
    EXPECT_EQ (bypass.getVersionHint(), 1);

    const auto& range = amount.getNormalisableRange();
    EXPECT_EQ (range.start, 0.0f);
    EXPECT_EQ (range.end, 100.0f);
    EXPECT_EQ (range.interval, 0.01f);
    EXPECT_EQ (range.skew, 1.0f);
    EXPECT_FALSE (range.symmetricSkew);

    for (auto* p : { &amount, &bypass })
    {
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p->isMetaParameter());
        EXPECT_FALSE (p->isOrientationInverted());
        EXPECT_EQ (p->getCategory(), juce::AudioProcessorParameter::genericParameter);
        EXPECT_EQ (p->getDefaultValue(), 0.0f);
        EXPECT_EQ (p->getValue(), 0.0f);
    }

    EXPECT_EQ (amount.getCurrentValueAsText(), "0.00");
    EXPECT_EQ (bypass.getCurrentValueAsText(), "Off");
    EXPECT_EQ (bypass.getNumSteps(), 2);
}

TEST_F (ParameterSetTest, AmountSnapsAndLimitsHostValues)
{
    struct Case { float normalised; float real; const char* text; };
    const Case cases[] = {
        { 0.5f, 50.0f, "50.00" },
        { 0.123456f, 12.35f, "12.35" },
        { 1.2f, 100.0f, "100.00" },
        { -0.1f, 0.0f, "0.00" },
        { 0.00005f, 0.01f, "0.01" },   // half a step rounds up
        { 0.99996f, 100.0f, "100.00" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.normalised);
        amount.setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue ("amount")->load(), c.real);
        EXPECT_EQ (amount.getCurrentValueAsText(), c.text);
    }
}

TEST_F (ParameterSetTest, TextEntryParsesLikeTheFramework)
{
    struct Case { const char* text; float normalised; };
    const Case amountCases[] = { { "37.5", 0.375f }, { "100", 1.0f }, { "abc", 0.0f }, { "250", 1.0f } };
    for (const auto& c : amountCases)
        EXPECT_FLOAT_EQ (amount.getValueForText (c.text), c.normalised) << c.text;

    struct BoolCase { const char* text; bool on; };
    const BoolCase bypassCases[] = { { "YES", true },  { "True", true }, { "2", true },  { "on", true },
                                     { "no", false },  { "0", false },   { "maybe", false }, { "OFF", false } };
    for (const auto& c : bypassCases)
        EXPECT_EQ (bypass.getValueForText (c.text) >= 0.5f, c.on) << c.text;
}

TEST_F (ParameterSetTest, BypassSwitchesAtOneHalf)
{
    auto& bypassBool = dynamic_cast<juce::AudioParameterBool&> (bypass);

    bypass.setValueNotifyingHost (0.5f);
    EXPECT_TRUE (bypassBool.get());
    EXPECT_EQ (bypass.getCurrentValueAsText(), "On");

    bypass.setValueNotifyingHost (0.4999f);
    EXPECT_FALSE (bypassBool.get());
}
} // namespace
