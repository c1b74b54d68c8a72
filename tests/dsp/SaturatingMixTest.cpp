#include "dsp/SaturatingMix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using lunavire::SaturatingMix;

// The saturator's tanh against the exact value, over every input a full-scale
// signal can give it and beyond: past |x| = 20 tanh is +-1 in float anyway.
// Its bound is absolute, as the output's is; near zero it is also relative.
TEST (SaturatingMix, TanhIsWithinItsStatedBoundOfTheExactValue)
{
    std::vector<float> in, out;
    for (double x = -20.0; x <= 20.0; x += 3.1e-5)
        in.push_back ((float) x);
    for (const float x : { 0.0f, -0.0f, 1e-30f, -1e-30f, 0.625f, 0.6317215f, 9.0f, 20.0f, -20.0f, 100.0f, -1e6f })
        in.push_back (x);
    out.resize (in.size());
    SaturatingMix::tanh (in.data(), out.data(), in.size());

    double worstUlp = 0.0, worstAbsolute = 0.0;
    for (size_t i = 0; i < in.size(); ++i)
    {
        ASSERT_LE (std::abs (out[i]), 1.0f) << in[i];
        ASSERT_EQ (std::signbit (out[i]), std::signbit (in[i])) << in[i];
        const double exact = std::tanh ((double) in[i]);
        const double ulp = std::nextafter (std::abs ((float) exact), 2.0f) - std::abs ((float) exact);
        const double error = std::abs ((double) out[i] - exact);
        worstAbsolute = std::max (worstAbsolute, error);
        if (ulp > 0.0)
            worstUlp = std::max (worstUlp, error / ulp);
    }

    EXPECT_LE (worstAbsolute, 3.9e-7);
    EXPECT_LE (worstUlp, 6.5);
}

// The mix as written, for fixed and per-sample controls, at lengths that leave
// a tail shorter than one SIMD batch; nothing past the end is touched.
TEST (SaturatingMix, MixesEverySampleAndNothingElse)
{
    for (const size_t n : { 0u, 1u, 3u, 4u, 5u, 17u, 1024u })
    {
        SCOPED_TRACE (n);
        std::vector<float> dry (n + 1, 0.25f), band (n + 1), drive (n + 1), wet (n + 1), gain (n + 1);
        for (size_t i = 0; i < n; ++i)
        {
            band[i] = -2.0f + 4.0f * (float) i / (float) (n + 1);
            drive[i] = 1.0f + (float) i / 100.0f;
            wet[i] = 0.9f * (float) i / (float) (n + 1);
            gain[i] = 1.0f + 0.25f * (float) i / (float) (n + 1);
        }

        std::vector<float> fixedOut (n + 1, 7.0f), rampedOut (n + 1, 7.0f);
        SaturatingMix::process (dry.data(), band.data(), fixedOut.data(), n, 2.0f, 0.5f, 1.1f);
        SaturatingMix::process (dry.data(), band.data(), rampedOut.data(), n, drive.data(), wet.data(), gain.data());

        for (size_t i = 0; i < n; ++i)
        {
            const double fixedExpected = (std::tanh (band[i] * 2.0) / 2.0 * 0.5 + 0.25) * 1.1;
            const double rampedExpected = (std::tanh ((double) band[i] * drive[i]) / drive[i] * wet[i] + 0.25) * gain[i];
            EXPECT_NEAR (fixedOut[i], fixedExpected, 4e-7) << i;
            EXPECT_NEAR (rampedOut[i], rampedExpected, 4e-7) << i;
        }
        EXPECT_EQ (fixedOut[n], 7.0f);
        EXPECT_EQ (rampedOut[n], 7.0f);
    }
}

// Samples short of a whole SIMD batch go through the scalar twin: one at a
// time it must give exactly the bits the lanes give, for the tanh and both
// mixes, over the whole input range and its special values.
TEST (SaturatingMix, ScalarTwinGivesTheLanesBits)
{
    std::vector<float> x;
    for (double v = -30.0; v <= 30.0; v += 0.00731)
        x.push_back ((float) v);
    for (const float v : { 0.0f, -0.0f, 1e-30f, -1e-38f, 8.0f, -8.0f, 7.9999995f, 1e6f, -1e30f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::quiet_NaN() })
        x.push_back (v);
    while (x.size() % 4 != 0)
        x.push_back (0.5f);
    const size_t n = x.size();

    std::vector<float> dry (n), drive (n), wet (n), gain (n);
    for (size_t i = 0; i < n; ++i)
    {
        dry[i] = 0.3f * std::sin ((float) i);
        drive[i] = 1.0f + 3.0f * (float) (i % 97) / 97.0f;
        wet[i] = 0.9f * (float) (i % 89) / 89.0f;
        gain[i] = 1.0f + 0.25f * (float) (i % 83) / 83.0f;
    }

    const auto sameBits = [] (const std::vector<float>& a, const std::vector<float>& b, const char* what)
    {
        for (size_t i = 0; i < a.size(); ++i)
        {
            if (! (std::isnan (a[i]) && std::isnan (b[i])))
            {
                ASSERT_EQ (std::memcmp (&a[i], &b[i], sizeof (float)), 0) << what << " at " << i << ": " << a[i] << " vs " << b[i];
            }
        }
    };

    std::vector<float> lanes (n), scalar (n);
    SaturatingMix::tanh (x.data(), lanes.data(), n);
    for (size_t i = 0; i < n; ++i)
        SaturatingMix::tanh (x.data() + i, scalar.data() + i, 1);
    sameBits (lanes, scalar, "tanh");

    SaturatingMix::process (dry.data(), x.data(), lanes.data(), n, 2.5f, 0.6f, 1.2f);
    for (size_t i = 0; i < n; ++i)
        SaturatingMix::process (dry.data() + i, x.data() + i, scalar.data() + i, 1, 2.5f, 0.6f, 1.2f);
    sameBits (lanes, scalar, "fixed controls");

    SaturatingMix::process (dry.data(), x.data(), lanes.data(), n, drive.data(), wet.data(), gain.data());
    for (size_t i = 0; i < n; ++i)
        SaturatingMix::process (dry.data() + i, x.data() + i, scalar.data() + i, 1, drive.data() + i, wet.data() + i, gain.data() + i);
    sameBits (lanes, scalar, "per-sample controls");
}
} // namespace
