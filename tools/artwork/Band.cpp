#include "Band.h"

#include "Geometry.h"
#include "Lighting.h"
#include "Noise.h"

namespace lunavire::artwork
{
V3 shadeBand (float x, float y, const TextMask& wordmark, const SceneState& st)
{
    // Rounded bevels top and bottom; the profile tilts the normal.
    float tilt = 0.0f; // dz/dy
    const float bevel = 3.0f;
    if (y < bandTop + bevel)
    {
        const float t = (y - bandTop) / bevel;
        tilt = -(1.0f - t) * 1.6f; // faces up, towards the light
    }
    else if (y > bandBottom - bevel)
    {
        const float t = (bandBottom - y) / bevel;
        tilt = (1.0f - t) * 1.6f;
    }

    // Brushing: long horizontal streaks at several scales.
    const Noise s1 = vnoise (x * 0.035f, y * 2.2f, 21);
    const Noise s2 = vnoise (x * 0.09f, y * 5.5f, 22);
    const Noise s3 = vnoise (x * 0.012f, y * 0.9f, 23);
    const float grain = 0.5f * s1.v + 0.3f * s2.v + 0.2f * s3.v;
    const float gy = 0.004f * s1.dy * 2.2f + 0.002f * s2.dy * 5.5f;

    const V3 p { x, y, bandHeight };
    const Light lt = lightAt (p);
    const V3 n = normalise ({ 0.0f, -(tilt + gy), 1.0f });

    // Brushed metal smears the softbox reflection across the grain: a broad
    // sheen that varies along x, shaped by the streaks.
    const float sheenX = 0.55f * std::exp (-std::pow ((x - 170.0f) / 120.0f, 2.0f))
                       + 0.22f * std::exp (-std::pow ((x - 430.0f) / 90.0f, 2.0f)) + 0.18f;
    const float aniso = std::pow (std::max (0.0f, 1.0f - lt.h.x * lt.h.x), 40.0f);
    const float streak = 1.0f + 0.55f * grain;
    float facing = clamp01 (dot (n, lt.l) * 1.2f);
    V3 base = V3 { 0.50f, 0.51f, 0.53f } * (0.35f + 0.65f * facing) * lt.intensity;
    V3 c = base * (0.9f + 0.25f * grain) + V3 { 0.95f, 0.96f, 1.0f } * (sheenX * aniso * streak * lt.intensity * facing);

    // Bevel highlight on the top edge, darker lower edge.
    if (tilt < 0.0f)
        c = c + V3 { 1.0f, 1.0f, 1.0f } * (0.5f * std::pow (-tilt / 1.6f, 1.5f) * lt.intensity);

    // Printed wordmark.
    const float ink = wordmark.at (x, y);
    if (ink > 0.0f)
    {
        const V3 inkC = shadeMatte (lt, n, { 0.018f, 0.018f, 0.021f }, 1.0f, 1.0f, 0.10f, 40.0f);
        c = mix (c, inkC, ink);
    }

    // Status lamp with a chrome bezel.
    const float dx = x - lampX, dy = y - lampY;
    const float d = std::sqrt (dx * dx + dy * dy);
    if (d < 30.0f)
    {
        const float rx = d > 1e-4f ? dx / d : 0.0f, ry = d > 1e-4f ? dy / d : 0.0f;
        if (d < lampRadius)
        {
            // Domed lens.
            const float q = d / lampRadius;
            const float slope = 1.2f * q;
            const V3 ln = normalise ({ rx * slope, ry * slope, 1.0f });
            const float gloss = std::pow (std::max (0.0f, dot (ln, lt.h)), 120.0f) * 1.6f;
            if (st.lampLit)
            {
                const float core = std::exp (-q * q * 2.2f);
                V3 glow = V3 { 1.0f, 0.40f, 0.06f } * (0.9f + 0.9f * core) + V3 { 0.6f, 0.5f, 0.25f } * (core * core);
                c = glow + V3 { 1, 1, 1 } * (gloss * 0.6f);
            }
            else
            {
                const V3 amber { 0.16f, 0.065f, 0.012f };
                const float ndl = std::max (0.0f, dot (ln, lt.l));
                V3 body = amber * (0.35f + 0.5f * ndl);
                // Light entering the lens pools at the side away from it.
                const float pool = clamp01 (0.5f + 0.5f * (rx * 0.6f + ry * 0.7f)) * smooth (1.0f, 0.5f, q);
                body = body + V3 { 0.22f, 0.09f, 0.015f } * (pool * pool);
                c = body + V3 { 1, 1, 1 } * gloss;
            }
            // Seat of the lens in the bezel.
            c = c * (1.0f - 0.6f * smooth (0.82f, 1.0f, q));
        }
        else if (d < bezelRadius)
        {
            // Toroidal chrome ring: reflects a bright sky above left, a dark floor below.
            const float t = (d - lampRadius) / (bezelRadius - lampRadius) * 2.0f - 1.0f;
            const float slope = 1.8f * t;
            const V3 bn = normalise ({ rx * slope, ry * slope, 1.0f });
            const V3 refl = bn * (2.0f * dot (bn, lt.v)) - lt.v;
            const float sky = smooth (-0.4f, 0.5f, -(refl.x * 0.55f + refl.y * 0.8f));
            V3 chrome = V3 { 0.08f, 0.085f, 0.09f } + V3 { 0.85f, 0.87f, 0.9f } * sky;
            chrome = chrome + V3 { 1, 1, 1 } * (1.2f * std::pow (std::max (0.0f, dot (bn, lt.h)), 200.0f));
            c = chrome * lt.intensity;
        }
        else
        {
            // The bezel stands a little proud: a soft shadow below right.
            float sx, sy;
            shadowStep (lt, sx, sy);
            const float qx = dx + sx * 2.0f, qy = dy + sy * 2.0f;
            const float dq = std::sqrt (qx * qx + qy * qy);
            c = c * (1.0f - 0.45f * smooth (bezelRadius + 2.0f, bezelRadius - 1.0f, dq));
        }

        if (st.lampLit && d >= lampRadius)
        {
            const float fade = smooth (30.0f, 20.0f, d);
            const float halo = std::exp (-(d - lampRadius) / 5.0f) * 0.9f + std::exp (-(d - lampRadius) / 1.5f) * 0.6f;
            c = c + V3 { 1.0f, 0.42f, 0.08f } * (halo * fade);
        }
    }
    return c;
}
} // namespace lunavire::artwork
