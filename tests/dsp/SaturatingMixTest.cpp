#include "dsp/SaturatingMix.h"

#include <gtest/gtest.h>

#include <cmath>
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
} // namespace
