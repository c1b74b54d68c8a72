#include "dsp/BandFilter.h"

#include "dsp/Simd.h"

#include <juce_core/juce_core.h>

#include <cmath>

namespace lunavire
{
namespace
{
// tan (x) for the filter's arguments: pi * 1600 .. 4500 Hz over oversampled
// rates down to 2 x 22050 Hz keeps x below 0.33. The [7/6] Pade approximant is
// exact to double precision there (below 5e-16 relative up to 0.4), so the
// float coefficient comes out as with the library tangent, at a fraction of
// the cost; anything larger takes the library's. The same operations on one
// double or on a batch of them give the same bits.
template <typename T>
T padeTan (T x) noexcept
{
    const T x2 = x * x;
    return x * (T (135135.0) + x2 * (T (-17325.0) + x2 * (T (378.0) - x2)))
         / (T (135135.0) + x2 * (T (-62370.0) + x2 * (T (3150.0) - T (28.0) * x2)));
}

constexpr double padeLimit = 0.4;

double filterTan (double x) noexcept
{
    return x > padeLimit ? std::tan (x) : padeTan (x);
}

double tangentArgument (double cutoffHz, double sampleRate) noexcept
{
    return juce::MathConstants<double>::pi * cutoffHz / sampleRate;
}

// One sample of the filter. The framework's equations, regrouped so that the
// states feed back through two multiply-adds instead of a chain of seven
// operations: the loop is bound by that feedback, not by arithmetic.
//   hp  = h (x - (g + R2) s1 - s2)
//   s1' = s1 + 2g hp
//   s2' = s2 + 2g s1 + 2g^2 hp
template <typename T>
inline T step (T x, T h, T k1, T g2, T gg2, T& s1, T& s2) noexcept
{
    const T hp = (h * x - h * s2) - k1 * s1;
    const T s1Next = s1 + g2 * hp;
    s2 = (s2 + g2 * s1) + gg2 * hp;
    s1 = s1Next;
    return hp;
}

// With fixed coefficients the states are carried scaled, S1 = k1 s1 and
// S2 = h s2, which takes two multiplies out of every sample:
//   hp  = h x - S2 - S1
//   S2' = S2 + (2g h / k1) S1 + 2g^2 h hp
//   S1' = S1 + 2g k1 hp
template <typename T>
inline T scaledStep (T x, T h, T fromS1, T fromHpToS2, T fromHpToS1, T& s1, T& s2) noexcept
{
    const T hp = (h * x - s2) - s1;
    s2 = (s2 + fromS1 * s1) + fromHpToS2 * hp;
    s1 = s1 + fromHpToS1 * hp;
    return hp;
}

using Lanes = simd::Floats;
static_assert (Lanes::size == 4, "two channels in the low lanes, four frames per pass");

// The two channels' values in lanes 0 and 1, interleaved from two broadcasts:
// a vector built through memory would stall on store forwarding every sample.
inline Lanes pair (float a, float b) noexcept
{
    return xsimd::zip_lo (Lanes (a), Lanes (b));
}

// Lanes 0 and 1 back out as the two channels' values.
inline std::array<float, 2> unpair (Lanes v) noexcept
{
    alignas (simd::alignment) float lanes[Lanes::size];
    v.store_aligned (lanes);
    return { lanes[0], lanes[1] };
}

// Four frames of two channels are moved in and out of the lanes as 64-bit
// pairs (L, R), with unpacks instead of a load and a store per sample.
using Pairs = simd::Doubles;
static_assert (Pairs::size == 2, "a pair of 64-bit (L, R) frames per register");

inline Lanes upperPair (Lanes v) noexcept
{
    const auto p = xsimd::bitwise_cast<Pairs> (v);
    return xsimd::bitwise_cast<Lanes> (xsimd::zip_hi (p, p));
}

inline Lanes joinPairs (Lanes first, Lanes second) noexcept
{
    return xsimd::bitwise_cast<Lanes> (xsimd::zip_lo (xsimd::bitwise_cast<Pairs> (first), xsimd::bitwise_cast<Pairs> (second)));
}

// Runs step (frame, n) over n frames of both channels, frame holding the
// channels' samples in lanes 0 and 1.
template <typename Step>
void forEachStereoFrame (const float* const* input, float* const* band, size_t n, Step&& step) noexcept
{
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const auto left = Lanes::load_unaligned (input[0] + i), right = Lanes::load_unaligned (input[1] + i);
        const auto first = xsimd::zip_lo (left, right), second = xsimd::zip_hi (left, right);

        const auto y0 = step (first, i), y1 = step (upperPair (first), i + 1);
        const auto y2 = step (second, i + 2), y3 = step (upperPair (second), i + 3);

        // (L0 R0 L1 R1), (L2 R2 L3 R3) -> (L0 L2 R0 R2), (L1 L3 R1 R3) -> L, R
        const auto a = joinPairs (y0, y1), b = joinPairs (y2, y3);
        const auto even = xsimd::zip_lo (a, b), odd = xsimd::zip_hi (a, b);
        xsimd::zip_lo (even, odd).store_unaligned (band[0] + i);
        xsimd::zip_hi (even, odd).store_unaligned (band[1] + i);
    }

    for (; i < n; ++i)
    {
        const auto y = unpair (step (pair (input[0][i], input[1][i]), i));
        band[0][i] = y[0];
        band[1][i] = y[1];
    }
}
} // namespace

BandFilter::BandFilter (float resonance) noexcept
    : r2 (static_cast<float> (1.0 / resonance))
{
}

void BandFilter::prepare (double rate) noexcept
{
    sampleRate = rate;
    steadyCutoff.reset();
    stateScaled = false;
    reset();
}

BandFilter::Coefficients BandFilter::coefficientsFor (double cutoffHz) const noexcept
{
    return fromTangent (static_cast<float> (filterTan (tangentArgument (cutoffHz, sampleRate))));
}

void BandFilter::coefficientsFor (const float* cutoffsHz, Coefficients* out, size_t n) const noexcept
{
    using Doubles = simd::Doubles;
    constexpr auto lanes = Doubles::size;

    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
    {
        alignas (simd::alignment) double x[lanes], tangents[lanes];
        for (size_t l = 0; l < lanes; ++l)
            x[l] = tangentArgument (cutoffsHz[i + l], sampleRate);

        padeTan (Doubles::load_aligned (x)).store_aligned (tangents);

        for (size_t l = 0; l < lanes; ++l)
            out[i + l] = fromTangent (static_cast<float> (x[l] > padeLimit ? std::tan (x[l]) : tangents[l]));
    }

    for (; i < n; ++i)
        out[i] = coefficientsFor (cutoffsHz[i]);
}

BandFilter::Coefficients BandFilter::fromTangent (float g) const noexcept
{
    // g and h rounded as the framework rounds them, the rest made from those.
    const auto h = static_cast<float> (1.0 / (1.0 + r2 * g + g * g));
    return { h, static_cast<float> ((double) h * ((double) g + (double) r2)), 2.0f * g,
             static_cast<float> (2.0 * (double) g * (double) g) };
}

void BandFilter::reset() noexcept
{
    s1.fill (0.0f);
    s2.fill (0.0f);
}

void BandFilter::holdSteady (float cutoffHz) noexcept
{
    if (stateScaled && steadyCutoff == cutoffHz)
        return;

    releaseSteady();

    if (steadyCutoff != cutoffHz)
    {
        const auto c = coefficientsFor (cutoffHz);
        steady = { c.h, c.k1, static_cast<float> ((double) c.g2 * c.h / c.k1), static_cast<float> ((double) c.gg2 * c.h),
                   static_cast<float> ((double) c.g2 * c.k1) };
        steadyCutoff = cutoffHz;
    }

    for (size_t c = 0; c < maxChannels; ++c)
    {
        s1[c] *= steady.k1;
        s2[c] *= steady.h;
    }

    stateScaled = true;
}

void BandFilter::releaseSteady() noexcept
{
    if (! stateScaled)
        return;

    for (size_t c = 0; c < maxChannels; ++c)
    {
        s1[c] /= steady.k1;
        s2[c] /= steady.h;
    }

    stateScaled = false;
}

void BandFilter::process (const float* const* input, float* const* band, size_t numChannels, size_t n, float cutoffHz) noexcept
{
    if (n == 0)
        return;

    holdSteady (cutoffHz);

    if (numChannels > 1)
        processStereo (input, band, n);
    else
        processMono (input[0], band[0], n);
}

void BandFilter::process (const float* const* input, float* const* band, size_t numChannels, size_t n,
                          const Coefficients* perSample) noexcept
{
    if (n == 0)
        return;

    releaseSteady();

    if (numChannels > 1)
        processStereo (input, band, n, perSample);
    else
        processMono (input[0], band[0], n, perSample);
}

void BandFilter::processMono (const float* input, float* band, size_t n) noexcept
{
    const auto k = steady;
    auto z1 = s1[0], z2 = s2[0];

    for (size_t i = 0; i < n; ++i)
        band[i] = scaledStep (input[i], k.h, k.fromS1, k.fromHpToS2, k.fromHpToS1, z1, z2);

    s1[0] = z1;
    s2[0] = z2;
}

void BandFilter::processMono (const float* input, float* band, size_t n, const Coefficients* perSample) noexcept
{
    auto z1 = s1[0], z2 = s2[0];

    for (size_t i = 0; i < n; ++i)
    {
        const auto& c = perSample[i];
        band[i] = step (input[i], c.h, c.k1, c.g2, c.gg2, z1, z2);
    }

    s1[0] = z1;
    s2[0] = z2;
}

void BandFilter::processStereo (const float* const* input, float* const* band, size_t n) noexcept
{
    const Lanes h (steady.h), fromS1 (steady.fromS1), fromHpToS2 (steady.fromHpToS2), fromHpToS1 (steady.fromHpToS1);
    Lanes z1 = pair (s1[0], s1[1]), z2 = pair (s2[0], s2[1]);

    forEachStereoFrame (input, band, n, [&] (Lanes x, size_t) { return scaledStep (x, h, fromS1, fromHpToS2, fromHpToS1, z1, z2); });

    s1 = unpair (z1);
    s2 = unpair (z2);
}

void BandFilter::processStereo (const float* const* input, float* const* band, size_t n, const Coefficients* perSample) noexcept
{
    Lanes z1 = pair (s1[0], s1[1]), z2 = pair (s2[0], s2[1]);

    forEachStereoFrame (input, band, n, [&] (Lanes x, size_t i)
    {
        const auto& c = perSample[i];
        return step (x, Lanes (c.h), Lanes (c.k1), Lanes (c.g2), Lanes (c.gg2), z1, z2);
    });

    s1 = unpair (z1);
    s2 = unpair (z2);
}

} // namespace lunavire
