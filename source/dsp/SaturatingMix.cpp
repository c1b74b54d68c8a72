#include "dsp/SaturatingMix.h"

#include "dsp/Simd.h"

namespace lunavire
{
namespace
{
using Batch = simd::Floats;
constexpr size_t lanes = Batch::size;
static_assert (lanes == 4, "the saturator is written and measured for four lanes");

// One template gives the SIMD saturator and its scalar twin, which does the
// tails: the same float operations in the same order, so every sample gets
// the same bits whichever runs it. min and max follow SSE's, whose operand
// order decides what NaN and signed zeros give.
inline float minOf (float a, float b) noexcept { return a < b ? a : b; }
inline float maxOf (float a, float b) noexcept { return a > b ? a : b; }
inline Batch minOf (Batch a, Batch b) noexcept { return xsimd::min (a, b); }
inline Batch maxOf (Batch a, Batch b) noexcept { return xsimd::max (a, b); }

inline float load (const float* p, float) noexcept { return *p; }
inline Batch load (const float* p, Batch) noexcept { return Batch::load_unaligned (p); }
inline void store (float v, float* p) noexcept { *p = v; }
inline void store (Batch v, float* p) noexcept { v.store_unaligned (p); }

// tanh (x) as x P (x^2) / Q (x^2), a [13/6] rational fitted by
// tools/fit-tanh for the least largest absolute error on |x| <= 9 (fit error
// 6e-9). Evaluated in float it stays within 3.9e-7 (6.5 ulp) of the exact
// value for every float; the clamp at 8, where tanh is 1 - 2.3e-7, keeps it
// from ever exceeding 1. The mix scales that error by wet / drive * gain
// <= 0.29. Branch-free and with no exponential: a third of the work of
// xsimd's tanh, which evaluates one for any batch with a lane beyond 0.625.
template <typename T>
inline T tanhRational (T x) noexcept
{
    const T limit (8.0f);
    x = minOf (limit, maxOf (-limit, x));
    const T s = x * x;

    T p (-8.2945109530248646969e-14f);
    p = p * s + T (5.1941169332222108133e-11f);
    p = p * s + T (-2.0032892367212897463e-8f);
    p = p * s + T (0.000011102726496191160455f);
    p = p * s + T (0.0030987460341254331564f);
    p = p * s + T (0.13079247602453386143f);
    p = p * s + T (0.99999996921485040499f);

    T q (0.00025387314139519489284f);
    q = q * s + T (0.024474132381916205965f);
    q = q * s + T (0.4641256795426511178f);
    q = q * s + T (1.0f);

    return x * p / q;
}

template <typename T>
inline T mix (T dry, T band, T drive, T wet, T gain) noexcept
{
    return ((tanhRational (band * drive) / drive) * wet + dry) * gain;
}

// With the controls fixed, the division by the drive folds into the wet level.
template <typename T>
inline T mixFixed (T dry, T band, T drive, T wetOverDrive, T gain) noexcept
{
    return (tanhRational (band * drive) * wetOverDrive + dry) * gain;
}

// Runs kernel (type, offset) over full batches (a Batch for the type), then
// over the tail one sample at a time through the scalar twin (a float).
template <typename Kernel>
void forEachSample (size_t n, Kernel&& kernel) noexcept
{
    size_t i = 0;
    for (; i + lanes <= n; i += lanes)
        kernel (Batch(), i);
    for (; i < n; ++i)
        kernel (0.0f, i);
}
} // namespace

void SaturatingMix::process (const float* dry, const float* band, float* out, size_t n,
                             float drive, float wet, float gain) noexcept
{
    const float wetOverDrive = wet / drive;
    forEachSample (n, [&] (auto type, size_t i)
    {
        using T = decltype (type);
        store (mixFixed (load (dry + i, type), load (band + i, type), T (drive), T (wetOverDrive), T (gain)), out + i);
    });
}

void SaturatingMix::process (const float* dry, const float* band, float* out, size_t n,
                             const float* drive, const float* wet, const float* gain) noexcept
{
    forEachSample (n, [&] (auto type, size_t i)
    {
        store (mix (load (dry + i, type), load (band + i, type), load (drive + i, type), load (wet + i, type),
                    load (gain + i, type)),
               out + i);
    });
}

void SaturatingMix::tanh (const float* in, float* out, size_t n) noexcept
{
    forEachSample (n, [&] (auto type, size_t i) { store (tanhRational (load (in + i, type)), out + i); });
}
} // namespace lunavire
