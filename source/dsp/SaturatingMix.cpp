#include "dsp/SaturatingMix.h"

#include <xsimd/xsimd.hpp>

#include <algorithm>

namespace lunavire
{
namespace
{
using Batch = xsimd::batch<float>;
constexpr size_t lanes = Batch::size;

inline Batch mix (Batch dry, Batch band, Batch drive, Batch wet, Batch gain) noexcept
{
    return ((xsimd::tanh (band * drive) / drive) * wet + dry) * gain;
}

// With the controls fixed, the division by the drive folds into the wet level.
inline Batch mix (Batch dry, Batch band, Batch drive, Batch wetOverDrive, Batch gain, std::true_type) noexcept
{
    return (xsimd::tanh (band * drive) * wetOverDrive + dry) * gain;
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
    forEachBatch (n, [&] (size_t i, size_t count) { store (xsimd::tanh (load (in + i, count)), out + i, count); });
}
} // namespace lunavire
