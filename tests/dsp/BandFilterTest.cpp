/*
 * Tests BandFilter, the high-pass at the enhancer's resonance, on two counts. First, its
 * coefficients must equal, bit for bit, those built from the library tangent at twice the host
 * rates, and its batch call must give the same bytes as the single call. Second, run through a
 * cutoff ramp and a held cutoff, its output must stay near a double-precision state-variable
 * high-pass, no further off than the framework's StateVariableTPTFilter. Mono and stereo must also
 * agree.
 */
#include "dsp/BandFilter.h"
#include "dsp/EnhancerChain.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// The coefficients the framework's filter would use, with the library tangent.
TEST (BandFilter, CoefficientsAreTheFrameworksWithoutItsTangent)
{
    BandFilter filter (EnhancerChain::resonance);
    // r2 is the damping term, one over the resonance, as in the framework's filter.
    const auto r2 = static_cast<float> (1.0 / EnhancerChain::resonance);

    // Twice the usual host rates, since the chain runs the filter oversampled by two.
    for (const double rate : { 2 * 22050.0, 2 * 44100.0, 2 * 48000.0, 2 * 96000.0, 2 * 192000.0 })
    {
        filter.prepare (rate);
        std::vector<float> cutoffs;
        // Covers the cutoff range the controls give, from 4500 Hz at amount 0 to 1600 Hz at 100,
        // in steps of 0.37 Hz.
        for (float cutoff = 1600.0f; cutoff <= 4500.0f; cutoff += 0.37f)
        {
            // The tangent is taken in double and then rounded. For example, at 88200 Hz and 2205
            // Hz, g is tan(pi/40), about 0.0787.
            const auto g = static_cast<float> (std::tan (juce::MathConstants<double>::pi * cutoff / rate));
            const auto h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
            const auto c = filter.coefficientsFor (cutoff);
            // Exact float equality: the filter keeps 2g and h = 1/(1 + r2·g + g²).
            ASSERT_EQ (c.g2, 2.0f * g) << cutoff << " Hz at " << rate;
            ASSERT_EQ (c.h, h) << cutoff << " Hz at " << rate;
            cutoffs.push_back (cutoff);
        }

        // The ramp's batch gives the same bits, also past the approximant's
        // range (a cutoff far above any the enhancer uses) and in an odd tail.
        cutoffs.insert (cutoffs.begin() + 1, 0.45f * (float) rate);
        // An odd count leaves a last element over after the batch's pairs.
        if (cutoffs.size() % 2 == 0)
            cutoffs.push_back (3000.0f);
        std::vector<BandFilter::Coefficients> batch (cutoffs.size());
        filter.coefficientsFor (cutoffs.data(), batch.data(), cutoffs.size());
        for (size_t i = 0; i < cutoffs.size(); ++i)
        {
            const auto one = filter.coefficientsFor (cutoffs[i]);
            // Compares bytes, so +0 against −0, or two different NaNs, would also fail.
            ASSERT_EQ (std::memcmp (&one, &batch[i], sizeof (one)), 0) << cutoffs[i] << " Hz at " << rate;
        }
    }
}

// The state-variable high-pass in double precision, step by step.
struct DoubleHighPass
{
    // One step of the trapezoidal state-variable filter. hp is solved from the two integrator
    // states, then bp and lp follow, and each state moves to g times its input plus its output.
    double process (double x, double cutoff, double rate)
    {
        const double g = std::tan (juce::MathConstants<double>::pi * cutoff / rate);
        const double r2 = 1.0 / EnhancerChain::resonance;
        const double hp = (x - (g + r2) * s1 - s2) / (1.0 + r2 * g + g * g);
        const double bp = g * hp + s1;
        s1 = g * hp + bp;
        const double lp = g * bp + s2;
        s2 = g * bp + lp;
        return hp;
    }

    double s1 = 0.0, s2 = 0.0;
};

// Regrouped for speed, the filter stays as close to the exact result as the
// framework's own does, mono and stereo, fixed and moving cutoff.
TEST (BandFilter, StaysAsCloseToTheExactFilterAsTheFrameworks)
{
    constexpr double rate = 2 * 44100.0;
    constexpr size_t n = 8192;
    const auto input = makeNoise (2, (int) n, 21);
    // Falls linearly from 4500 Hz to 1600 Hz over the first half, then holds at 2345.6 Hz. For
    // example, sample 2048 gets 4500 − 2900·2048/4096 = 3050 Hz.
    auto cutoffAt = [] (size_t i) { return i < n / 2 ? 4500.0f - (2900.0f * (float) i) / (float) (n / 2) : 2345.6f; };

    BandFilter mono (EnhancerChain::resonance), stereo (EnhancerChain::resonance);
    mono.prepare (rate);
    stereo.prepare (rate);
    juce::dsp::StateVariableTPTFilter<float> framework;
    framework.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    framework.prepare ({ rate, (juce::uint32) n, 2 });
    framework.setResonance (EnhancerChain::resonance);
    std::array<DoubleHighPass, 2> exact;

    std::vector<BandFilter::Coefficients> perSample (n);
    for (size_t i = 0; i < n; ++i)
        perSample[i] = mono.coefficientsFor (cutoffAt (i));

    juce::AudioBuffer<float> ours (2, (int) n), theirs (2, (int) n), monoOut (1, (int) n);
    const float* in[] = { input.getReadPointer (0), input.getReadPointer (1) };
    float* out[] = { ours.getWritePointer (0), ours.getWritePointer (1) };
    // The first half takes per-sample coefficients and the second a single cutoff. The filter
    // state carries from one call to the next.
    stereo.process (in, out, 2, n / 2, perSample.data());
    float* outRest[] = { out[0] + n / 2, out[1] + n / 2 };
    const float* inRest[] = { in[0] + n / 2, in[1] + n / 2 };
    stereo.process (inRest, outRest, 2, n / 2, cutoffAt (n / 2));
    float* monoOutput[] = { monoOut.getWritePointer (0) };
    float* monoOutputRest[] = { monoOutput[0] + n / 2 };
    // Mono runs channel 0 alone with the same coefficients, so its output must match stereo's
    // channel 0 bit for bit.
    mono.process (in, monoOutput, 1, n / 2, perSample.data());
    mono.process (inRest, monoOutputRest, 1, n / 2, cutoffAt (n / 2));

    double oursError = 0.0, theirsError = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        framework.setCutoffFrequency (cutoffAt (i));
        for (int c = 0; c < 2; ++c)
        {
            const double expected = exact[(size_t) c].process (input.getSample (c, (int) i), cutoffAt (i), rate);
            theirs.setSample (c, (int) i, framework.processSample (c, input.getSample (c, (int) i)));
            oursError = std::max (oursError, std::abs (ours.getSample (c, (int) i) - expected));
            theirsError = std::max (theirsError, std::abs (theirs.getSample (c, (int) i) - expected));
        }
        EXPECT_EQ (monoOut.getSample (0, (int) i), ours.getSample (0, (int) i)) << "mono and stereo lanes agree at " << i;
    }

    // An absolute bound, and a relative one: at most twice the framework's own worst error plus
    // 1e-8.
    EXPECT_LT (oursError, 2e-7);
    EXPECT_LT (oursError, 2.0 * theirsError + 1e-8);
}
} // namespace
