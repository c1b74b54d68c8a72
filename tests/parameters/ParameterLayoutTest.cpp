#include "plugin/LunavireProcessor.h"

#include <gtest/gtest.h>

namespace
{
// What a host's normalised value becomes inside the plug-in and how it reads
// back: the amount snaps to 0.01 % steps within its range, the bypass switches
// at one half. Names, order, defaults and units are checked where the host
// sees them, in tests/host.
TEST (Parameters, HostValuesSnapLimitAndReadBack)
{
    struct Case { const char* id; float normalised; float real; const char* text; };
    const Case cases[] = {
        { "amount", 0.5f, 50.0f, "50.00" },
        { "amount", 0.123456f, 12.35f, "12.35" },
        { "amount", 1.2f, 100.0f, "100.00" },
        { "amount", -0.1f, 0.0f, "0.00" },
        { "amount", 0.00005f, 0.01f, "0.01" },   // half a step rounds up
        { "amount", 0.99996f, 100.0f, "100.00" },
        { "bypass", 0.5f, 1.0f, "On" },
        { "bypass", 0.4999f, 0.0f, "Off" },
    };

    lunavire::LunavireProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.id << " at " << c.normalised);
        auto& parameter = *processor.apvts.getParameter (c.id);
        parameter.setValueNotifyingHost (c.normalised);
        EXPECT_FLOAT_EQ (processor.apvts.getRawParameterValue (c.id)->load(), c.real);
        EXPECT_EQ (parameter.getCurrentValueAsText(), c.text);
    }
}
} // namespace
