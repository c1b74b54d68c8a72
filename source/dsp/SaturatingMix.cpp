#include "dsp/SaturatingMix.h"

#include <xsimd/xsimd.hpp>

#include <algorithm>

namespace lunavire
{
namespace
{
using Batch = xsimd::batch<float>;
constexpr size_t lanes = Batch::size;

// tanh (x) as x P (x^2) / Q (x^2), a [13/6] rational fitted by
// tools/fit-tanh for the least largest absolute error on |x| <= 9 (fit error
// 6e-9). Evaluated in float it stays within 3.9e-7 (6.5 ulp) of the exact
// value for every float; the clamp at 8, where tanh is 1 - 2.3e-7, keeps it
// from ever exceeding 1. The mix scales that error by wet / drive * gain
// <= 0.29. Branch-free and with no exponential: a third of the work of
// xsimd's tanh, which evaluates one for any batch with a lane beyond 0.625.
inline Batch tanhRational (Batch x) noexcept
{
    const Batch limit (8.0f);
    x = xsimd::min (limit, xsimd::max (-limit, x));
    const Batch s = x * x;

    Batch p (-8.2945109530248646969e-14f);
    p = p * s + Batch (5.1941169332222108133e-11f);
    p = p * s + Batch (-2.0032892367212897463e-8f);
    p = p * s + Batch (0.000011102726496191160455f);
    p = p * s + Batch (0.0030987460341254331564f);
    p = p * s + Batch (0.13079247602453386143f);
    p = p * s + Batch (0.99999996921485040499f);

    Batch q (0.00025387314139519489284f);
    q = q * s + Batch (0.024474132381916205965f);
    q = q * s + Batch (0.4641256795426511178f);
    q = q * s + Batch (1.0f);

    return x * p / q;
}

inline Batch mix (Batch dry, Batch band, Batch drive, Batch wet, Batch gain) noexcept
{
    return ((tanhRational (band * drive) / drive) * wet + dry) * gain;
}

// With the controls fixed, the division by the drive folds into the wet level.
inline Batch mix (Batch dry, Batch band, Batch drive, Batch wetOverDrive, Batch gain, std::true_type) noexcept
{
    return (tanhRational (band * drive) * wetOverDrive + dry) * gain;
}

// Runs kernel (offset, count) over full batches, then once over the tail
// through a zero-padded copy, so every sample goes through the same code.
template <typename Kernel>
void forEachBatch (size_t n, Kernel&& kernel) noexcept
{
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        kernel (i, lanes);
    if (i < n)
        kernel (i, n - i);
}

inline Batch load (const float* p, size_t count) noexcept
{
    if (count == lanes)
        return Batch::load_unaligned (p);

    alignas (16) float padded[lanes] = {};
    std::copy (p, p + count, padded);
    return Batch::load_aligned (padded);
}

inline void store (Batch b, float* p, size_t count) noexcept
{
    if (count == lanes)
    {
        b.store_unaligned (p);
        return;
    }

    alignas (16) float padded[lanes];
    b.store_aligned (padded);
    std::copy (padded, padded + count, p);
}
} // namespace

void SaturatingMix::process (const float* dry, const float* band, float* out, size_t n,
                             float drive, float wet, float gain) noexcept
{
    const Batch d (drive), wd (wet / drive), k (gain);
    forEachBatch (n, [&] (size_t i, size_t count)
    {
        store (mix (load (dry + i, count), load (band + i, count), d, wd, k, std::true_type()), out + i, count);
    });
}

void SaturatingMix::process (const float* dry, const float* band, float* out, size_t n,
                             const float* drive, const float* wet, const float* gain) noexcept
{
    forEachBatch (n, [&] (size_t i, size_t count)
    {
        // A padded lane divides by a zero drive; its result is never stored.
        store (mix (load (dry + i, count), load (band + i, count), load (drive + i, count),
                    load (wet + i, count), load (gain + i, count)),
               out + i, count);
    });
}

void SaturatingMix::tanh (const float* in, float* out, size_t n) noexcept
{
    forEachBatch (n, [&] (size_t i, size_t count) { store (tanhRational (load (in + i, count)), out + i, count); });
}
} // namespace lunavire
