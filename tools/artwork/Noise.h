/*
 * Deterministic lattice value noise: hash2 mixes an integer cell and seed into 32 bits, hashf maps
 * that to [-1, 1), and vnoise and vnoise1 blend corner values with a quintic fade. Equal position
 * and seed give equal output, so renders repeat exactly.
 */
#pragma once

#include <cmath>
#include <cstdint>

namespace lunavire::artwork
{
// Lattice noise keyed on window position.
inline uint32_t hash2 (int32_t x, int32_t y, uint32_t seed)
{
    uint32_t h = seed * 0x9E3779B1u + 0x7F4A7C15u;
    h ^= static_cast<uint32_t> (x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<uint32_t> (y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

inline float hashf (int32_t x, int32_t y, uint32_t seed)
{
    // Keeps the top 24 bits, which a float holds exactly, and maps 0..2^24-1 onto [-1, 1): 0 gives
    // -1, 2^23 gives 0.
    return static_cast<float> (hash2 (x, y, seed) >> 8) * (2.0f / 16777216.0f) - 1.0f;
}

struct Noise
{
    float v, dx, dy;
};

// Quintic value noise in [-1, 1] with its gradient.
inline Noise vnoise (float x, float y, uint32_t seed)
{
    const float fx = std::floor (x), fy = std::floor (y);
    const auto ix = static_cast<int32_t> (fx), iy = static_cast<int32_t> (fy);
    const float ux = x - fx, uy = y - fy;
    // Fade 6u^5-15u^4+10u^3 has zero first and second derivatives at u=0 and u=1, so values and
    // gradients join smoothly across cells.
    const float sx = ux * ux * ux * (ux * (ux * 6.0f - 15.0f) + 10.0f);
    const float sy = uy * uy * uy * (uy * (uy * 6.0f - 15.0f) + 10.0f);
    // Derivative of that fade, 30u^2(u-1)^2; callers that scale the input must multiply dx, dy by
    // the scale.
    const float dsx = 30.0f * ux * ux * (ux * (ux - 2.0f) + 1.0f);
    const float dsy = 30.0f * uy * uy * (uy * (uy - 2.0f) + 1.0f);
    const float a = hashf (ix, iy, seed), b = hashf (ix + 1, iy, seed);
    const float c = hashf (ix, iy + 1, seed), d = hashf (ix + 1, iy + 1, seed);
    // Bilinear blend rewritten as a + (b-a)sx + (c-a)sy + k*sx*sy so its partials give the
    // gradient terms directly.
    const float k = a - b - c + d;
    return { a + (b - a) * sx + (c - a) * sy + k * sx * sy,
             dsx * ((b - a) + k * sy),
             dsy * ((c - a) + k * sx) };
}

inline float vnoise1 (float x, uint32_t seed)
{
    const float fx = std::floor (x);
    const auto ix = static_cast<int32_t> (fx);
    const float u = x - fx;
    const float s = u * u * u * (u * (u * 6.0f - 15.0f) + 10.0f);
    const float a = hashf (ix, 0, seed), b = hashf (ix + 1, 0, seed);
    return a + (b - a) * s;
}
} // namespace lunavire::artwork
