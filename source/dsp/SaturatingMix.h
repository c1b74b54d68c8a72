#pragma once

#include <cstddef>

namespace lunavire
{
// The second half of the enhancer, over whole blocks in SIMD lanes:
//   out = ((tanh (band * drive) / drive) * wet + dry) * gain
// The saturator has no memory, so unlike the filter it vectorises across time;
// the samples short of a whole batch go through its scalar twin, made from the
// same template, with the same bits. tanh is a rational function: within
// 3.9e-7 of the exact value for every float and never beyond +-1, checked by a
// test against std::tanh in double.
struct SaturatingMix
{
    // Controls fixed for the block.
    static void process (const float* dry, const float* band, float* out, size_t n,
                         float drive, float wet, float gain) noexcept;

    // One drive, wet level and gain per sample.
    static void process (const float* dry, const float* band, float* out, size_t n,
                         const float* drive, const float* wet, const float* gain) noexcept;

    // The saturator's tanh on its own, for the accuracy test.
    static void tanh (const float* in, float* out, size_t n) noexcept;
};
} // namespace lunavire
