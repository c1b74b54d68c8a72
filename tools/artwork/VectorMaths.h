/*
 * Defines a three-float vector with component-wise arithmetic, plus the clamp, smoothstep,
 * rounded-square distance and segment distance that the shading code builds on.
 */
#pragma once

// Small vector and scalar helpers for shading. Inline: they sit in the inner
// loop of every sample.

#include <algorithm>
#include <cmath>

namespace lunavire::artwork
{
struct V3
{
    float x = 0, y = 0, z = 0;
};

inline V3 operator+ (V3 a, V3 b) { return { a.x + b.x, a.y + b.y, a.z + b.z }; }
inline V3 operator- (V3 a, V3 b) { return { a.x - b.x, a.y - b.y, a.z - b.z }; }
inline V3 operator* (V3 a, float s) { return { a.x * s, a.y * s, a.z * s }; }
inline V3 operator* (V3 a, V3 b) { return { a.x * b.x, a.y * b.y, a.z * b.z }; }
inline float dot (V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 normalise (V3 a) { return a * (1.0f / std::sqrt (dot (a, a))); }
inline V3 mix (V3 a, V3 b, float t) { return a + (b - a) * t; }

inline float clamp01 (float x) { return std::min (1.0f, std::max (0.0f, x)); }
// Hermite smoothstep; e0 may be larger than e1, which reverses the ramp, as the well's rim shadow
// uses.
inline float smooth (float e0, float e1, float x)
{
    const float t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

// Signed distance to a square of half-size half with corners rounded by corner: the centre gives
// -half and the point (half, 0) gives 0.
inline float sdRoundBox (float px, float py, float half, float corner)
{
    const float qx = std::fabs (px) - half + corner, qy = std::fabs (py) - half + corner;
    const float ox = std::max (qx, 0.0f), oy = std::max (qy, 0.0f);
    return std::sqrt (ox * ox + oy * oy) + std::min (std::max (qx, qy), 0.0f) - corner;
}

// Distance from c to the segment a-b (2D).
inline float segmentDistance (float ax, float ay, float bx, float by, float cx, float cy)
{
    const float dx = bx - ax, dy = by - ay;
    const float len2 = dx * dx + dy * dy;
    // t is the projection of c onto a-b clamped to the segment; a zero-length segment falls back
    // to the distance from a.
    const float t = len2 > 0.0f ? clamp01 (((cx - ax) * dx + (cy - ay) * dy) / len2) : 0.0f;
    const float ex = ax + dx * t - cx, ey = ay + dy * t - cy;
    return std::sqrt (ex * ex + ey * ey);
}
} // namespace lunavire::artwork
