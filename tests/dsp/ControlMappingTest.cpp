/*
 * Checks ControlMapping::targetsFor against ReferenceTargets at amounts inside and outside 0 to
 * 100, bypassed or not. It also checks the exact end points, that bypass changes only the wet
 * level and output gain, and that NaN and minus infinity map like amount 0, while plus infinity
 * gives full wet.
 */
#include "dsp/ControlMapping.h"
#include "support/ReferenceTargets.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using lunavire::ControlMapping;
using lunavire::test::ReferenceTargets;

TEST (ControlMapping, FollowsTheCurvesAtEveryAmountBypassedOrNot)
{
    // −50 and 150 lie outside the 0–100 range and still must match the reference.
    const float amounts[] = { -50.0f, 0.0f, 0.01f, 12.3f, 25.0f, 50.0f, 75.0f, 99.9f, 100.0f, 150.0f };

    for (const bool bypassed : { false, true })
    {
        for (const float amount : amounts)
        {
            SCOPED_TRACE (testing::Message() << "amount " << amount << " bypassed " << bypassed);
            const auto t = ControlMapping::targetsFor (amount, bypassed);
            const auto e = ReferenceTargets::at (amount, bypassed);
            // A relative tolerance of 2e-6. Wet adds an absolute 1e-7 because its expected value
            // can be 0.
            constexpr double relative = 2e-6;
            EXPECT_NEAR (t.cutoff, e.cutoff, e.cutoff * relative);
            EXPECT_NEAR (t.drive, e.drive, e.drive * relative);
            EXPECT_NEAR (t.wet, e.wet, 1e-7 + e.wet * relative);
            EXPECT_NEAR (t.outputGain, e.gain, e.gain * relative);
        }
    }
}

TEST (ControlMapping, EndPointsAreExact)
{
    const auto off = ControlMapping::targetsFor (0.0f, false);
    EXPECT_EQ (off.cutoff, 4500.0f);
    EXPECT_EQ (off.drive, 1.0f);
    EXPECT_EQ (off.wet, 0.0f);
    EXPECT_EQ (off.outputGain, 1.0f);

    const auto full = ControlMapping::targetsFor (100.0f, false);
    EXPECT_FLOAT_EQ (full.cutoff, 1600.0f);
    EXPECT_EQ (full.wet, 0.9f);

    // Bypass only touches the wet level and the output gain.
    const auto bypassed = ControlMapping::targetsFor (100.0f, true);
    EXPECT_EQ (bypassed.cutoff, full.cutoff);
    EXPECT_EQ (bypassed.drive, full.drive);
    EXPECT_EQ (bypassed.wet, 0.0f);
    EXPECT_EQ (bypassed.outputGain, 1.0f);
}

TEST (ControlMapping, NonFiniteAmountMapsToZero)
{
    const auto zero = ControlMapping::targetsFor (0.0f, false);
    for (const float bad : { std::nanf (""), -INFINITY })
    {
        const auto t = ControlMapping::targetsFor (bad, false);
        EXPECT_EQ (t.cutoff, zero.cutoff);
        EXPECT_EQ (t.wet, zero.wet);
    }
    // Plus infinity is treated as full amount, with wet at 0.9, not as zero.
    EXPECT_EQ (ControlMapping::targetsFor (INFINITY, false).wet, 0.9f);
}
} // namespace
