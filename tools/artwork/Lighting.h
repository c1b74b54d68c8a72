#pragma once

#include "VectorMaths.h"

namespace lunavire::artwork
{
// One key light (a large softbox above left, far enough for gentle falloff),
// a camera almost straight above.
const V3 lightPos { -400.0f, -600.0f, 1400.0f };
const V3 cameraPos { 260.0f, 323.0f, 1800.0f };
const V3 keyColour { 1.03f, 1.0f, 0.95f };
const V3 ambientColour { 0.93f, 0.97f, 1.04f };
const float lightRef = std::sqrt (660.0f * 660.0f + 923.0f * 923.0f + 1400.0f * 1400.0f);

struct Light
{
    V3 l, h, v;
    float intensity;
};

inline Light lightAt (V3 p)
{
    const V3 toLight = lightPos - p;
    const float d = std::sqrt (dot (toLight, toLight));
    Light out;
    out.l = toLight * (1.0f / d);
    out.v = normalise (cameraPos - p);
    out.h = normalise (out.l + out.v);
    out.intensity = std::pow (lightRef / d, 1.2f);
    return out;
}

// Horizontal offset towards the light per unit of height: where a shadow ray
// from p passes at a height dz above it.
inline void shadowStep (const Light& lt, float& sx, float& sy)
{
    sx = lt.l.x / lt.l.z;
    sy = lt.l.y / lt.l.z;
}

inline V3 shadeMatte (const Light& lt, V3 n, V3 albedo, float lit, float ao, float gloss, float glossPower)
{
    const float ndl = std::max (0.0f, dot (n, lt.l));
    const float ambient = 0.30f * ao * (0.75f + 0.25f * n.z);
    V3 c = albedo * (keyColour * (0.80f * ndl * lt.intensity * lit) + ambientColour * ambient);
    if (gloss > 0.0f)
    {
        const float s = gloss * std::pow (std::max (0.0f, dot (n, lt.h)), glossPower) * lt.intensity * lit;
        c = c + keyColour * s;
    }
    return c;
}
} // namespace lunavire::artwork
