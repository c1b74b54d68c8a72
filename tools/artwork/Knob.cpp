#include "Knob.h"

#include "Geometry.h"
#include "Lighting.h"
#include "Noise.h"

namespace lunavire::artwork
{
V3 shadeKnob (float x, float y, float dx, float dy, float r, const SceneState& st)
{
    const float rx = r > 1e-4f ? dx / r : 0.0f, ry = r > 1e-4f ? dy / r : 0.0f;
    // Knob-local position (rotates with the indicator).
    const float lx = st.knobCos * dx + st.knobSin * dy;
    const float ly = -st.knobSin * dx + st.knobCos * dy;

    if (r < capRadius)
    {
        // Glossy white centre cap, slightly domed, with a rounded edge.
        const float domeTop = knobTop + 1.5f;
        float dzdr = -5.0f * r / (capRadius * capRadius);
        float z = domeTop + 2.5f * (1.0f - (r / capRadius) * (r / capRadius));
        if (r > capRadius - 2.5f)
        {
            const float t = (r - (capRadius - 2.5f)) / 2.5f;
            dzdr -= 1.8f * 6.0f * t * (1.0f - t) / 2.5f;
            z -= 1.8f * t * t * (3.0f - 2.0f * t);
        }
        const V3 p { x, y, z };
        const Light lt = lightAt (p);
        const V3 n = normalise ({ -rx * dzdr, -ry * dzdr, 1.0f });
        V3 c = shadeMatte (lt, n, { 0.84f, 0.84f, 0.82f }, 1.0f, 1.0f, 0.0f, 1.0f);
        const float ndh = std::max (0.0f, dot (n, lt.h));
        c = c + keyColour * ((0.9f * std::pow (ndh, 180.0f) + 0.10f * std::pow (ndh, 12.0f)) * lt.intensity);
        // Edge darkening where the dome turns away.
        c = c * (1.0f - 0.35f * smooth (capRadius - 2.0f, capRadius, r));
        return c;
    }

    const V3 p { x, y, knobTop };
    const Light lt = lightAt (p);

    // Turning marks: concentric grooves as a radial height field, their
    // contrast varying around the disc (that variation turns with the knob).
    const float r2 = std::sqrt (lx * lx + ly * ly);
    const float g1 = vnoise1 (r2 * 1.7f, 41), g2 = vnoise1 (r2 * 4.3f, 42), g3 = vnoise1 (r2 * 0.35f, 43);
    const Noise local = vnoise (lx * 0.06f + 50.0f, ly * 0.06f + 50.0f, 44);
    const Noise scratch = vnoise (lx * 0.9f + 7.0f, ly * 0.05f + 3.0f, 45);
    const float ringContrast = 0.8f + 0.25f * local.v;
    const float grain = (0.45f * g1 + 0.35f * g2 + 0.2f * g3) * ringContrast + 0.06f * scratch.v;

    // Chamfered edge.
    float slope = 0.0f;
    const float chamferIn = knobRadius - 4.0f;
    if (r > chamferIn)
        slope = smooth (chamferIn - 0.4f, chamferIn + 0.6f, r);
    const V3 n = normalise ({ rx * slope, ry * slope, 1.0f });

    // Kajiya-Kay style highlight along the circular grooves: the conic streak
    // stays put relative to the light as the knob turns.
    const V3 tangent { -ry, rx, 0.0f };
    const V3 tn = normalise (tangent - n * dot (tangent, n));
    const float th = dot (tn, lt.h);
    const float sin2TH = std::max (0.0f, 1.0f - th * th);
    const float streakSharp = std::pow (sin2TH, 150.0f);
    const float streakBroad = std::pow (sin2TH, 25.0f);

    const float ndl = std::max (0.0f, dot (n, lt.l));
    V3 metal { 0.40f, 0.41f, 0.43f };
    metal = metal * (1.0f + 0.03f * local.v);
    V3 c = metal * (0.18f + 0.45f * ndl * lt.intensity);
    c = c * (0.92f + 0.16f * grain);
    const float sparkle = std::max (0.0f, 0.6f + 1.1f * grain);
    c = c + V3 { 0.93f, 0.95f, 1.0f } * ((1.1f * streakSharp * sparkle + 0.40f * streakBroad * (0.8f + 0.4f * grain)) * lt.intensity);

    // The chamfer faces catch the light on the upper left, fall dark below right.
    if (slope > 0.0f)
    {
        const float ndh = std::max (0.0f, dot (n, lt.h));
        const V3 chamfer = metal * (0.10f + 0.55f * ndl * lt.intensity)
                         + V3 { 0.95f, 0.96f, 1.0f } * ((1.1f * std::pow (ndh, 24.0f) + 0.3f * std::pow (ndh, 3.0f)) * lt.intensity);
        c = mix (c, chamfer * (0.9f + 0.2f * grain), slope);
    }
    // Slight rounding at the very rim.
    c = c * (1.0f - 0.35f * smooth (knobRadius - 0.9f, knobRadius, r));

    // Centre cap shades the disc below right.
    {
        float sx, sy;
        shadowStep (lt, sx, sy);
        const float len = 4.0f;
        const float dseg = segmentDistance (dx, dy, dx + sx * len, dy + sy * len, 0.0f, 0.0f);
        const float shade = smooth (capRadius - 1.5f, capRadius + 2.5f, dseg);
        const float contact = 1.0f - 0.3f * std::exp (-(r - capRadius) / 2.0f);
        c = c * ((0.45f + 0.55f * shade) * contact);
    }

    // Indicator: a small dark pit near the rim.
    {
        const float ix = lx, iy = ly + indicatorDistance;
        const float di = std::sqrt (ix * ix + iy * iy);
        if (di < indicatorRadius + 1.0f)
        {
            const float cover = smooth (indicatorRadius + 0.25f, indicatorRadius - 0.25f, di);
            // Inner wall of the pit: dark on the lit side, lighter opposite.
            const float wx = st.knobCos * ix - st.knobSin * iy, wy = st.knobSin * ix + st.knobCos * iy;
            const float wl = di > 1e-4f ? (wx * lt.l.x + wy * lt.l.y) / di : 0.0f;
            const float wall = smooth (indicatorRadius - 1.4f, indicatorRadius, di);
            V3 pit = V3 { 0.03f, 0.03f, 0.032f } * (0.7f + 0.5f * ndl);
            pit = pit + V3 { 0.10f, 0.10f, 0.10f } * (wall * clamp01 (wl * 1.5f));
            c = mix (c, pit * lt.intensity, cover);
        }
    }
    return c;
}
} // namespace lunavire::artwork
