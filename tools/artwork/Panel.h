/*
 * Inline helpers for the panel surface and printed scale: panelNormal and panelAlbedo build
 * powder-coat grain and mottling from seeded noise octaves, and dotsCoverage gives ink coverage of
 * the dots around the knob well; shadePanel combines them.
 */
#pragma once

#include "Geometry.h"
#include "Noise.h"
#include "SceneState.h"
#include "TextMask.h"
#include "VectorMaths.h"

#include <juce_core/juce_core.h>

namespace lunavire::artwork
{
// Painted panel: powder-coat grain as a fine height field plus a little
// albedo mottling.
inline V3 panelNormal (float x, float y)
{
    const Noise a = vnoise (x * 1.9f, y * 1.9f, 11);
    const Noise b = vnoise (x * 4.7f, y * 4.7f, 12);
    // Chain rule: the noise gradient is multiplied by its input scale, and the normal of height
    // field h is (-hx, -hy, 1).
    const float gx = 0.030f * a.dx * 1.9f + 0.012f * b.dx * 4.7f;
    const float gy = 0.030f * a.dy * 1.9f + 0.012f * b.dy * 4.7f;
    return normalise ({ -gx, -gy, 1.0f });
}

inline V3 panelAlbedo (float x, float y)
{
    const float m = 0.012f * vnoise (x * 0.08f, y * 0.08f, 13).v + 0.010f * vnoise (x * 1.3f, y * 1.3f, 14).v;
    return V3 { 0.80f, 0.785f, 0.745f } * (1.0f + m);
}

// The printed scale around the knob.
inline float dotsCoverage (float x, float y)
{
    const float dx = x - wellX, dy = y - wellY;
    const float r = std::sqrt (dx * dx + dy * dy);
    if (r < dotRadius - 4.0f || r > dotRadius + 4.0f)
        return 0.0f;
    // atan2(dx, -dy) measures degrees clockwise from straight up, since y grows downwards: up is
    // 0, right is 90.
    const float deg = std::atan2 (dx, -dy) * (180.0f / juce::MathConstants<float>::pi);
    // Snaps to the nearest 15-degree step, clamped to ±10, so 21 dots span ±150 degrees; past the
    // ends the pixel tests the end dot.
    const int k = std::clamp (static_cast<int> (std::lround (deg / 15.0f)), -10, 10);
    const float a = static_cast<float> (k) * 15.0f * (juce::MathConstants<float>::pi / 180.0f);
    const float cx = wellX + dotRadius * std::sin (a), cy = wellY - dotRadius * std::cos (a);
    const float d = std::sqrt ((x - cx) * (x - cx) + (y - cy) * (y - cy));
    // Even steps get large dots: k=0 at the top has radius 2.3, k=±1 has 1.4 (odd negative k gives
    // -1 here, still small).
    const float radius = (k % 2 == 0) ? 2.3f : 1.4f;
    return smooth (radius + 0.2f, radius - 0.2f, d);
}

V3 shadePanel (float x, float y, const TextMask& caption, const SceneState& st);
} // namespace lunavire::artwork
