#pragma once

#include <xsimd/xsimd.hpp>

#include <cstddef>

namespace lunavire::simd
{
// The one place the DSP's SIMD width is chosen: SSE2, which every x86-64
// runs. Named here rather than taken from xsimd's default, which follows the
// compiler's -march, so a build for a newer processor gets the same code and
// the same bits instead of 8-lane loads from buffers aligned for 4. Every
// vectorised file asserts the lane count it is written for.
using Arch = xsimd::sse2;
using Floats = xsimd::batch<float, Arch>;
using Doubles = xsimd::batch<double, Arch>;

// For stack buffers that aligned loads and stores of a batch go through.
inline constexpr std::size_t alignment = Arch::alignment();
} // namespace lunavire::simd
