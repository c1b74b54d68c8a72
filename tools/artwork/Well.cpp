/*
 * Shades the dished well around the knob. wellProfile gives the height and slope from lip to
 * floor, and the slope tilts the panel normal; paint blends graphite into the panel albedo across
 * the edge. Shadow tests check the floor against the rim and, when the knob is shown, against the
 * knob's cast shadow, before the dots are laid over as ink. Points inside knobRadius go to
 * shadeKnob instead when st.knob is set.
 */
#include "Well.h"

#include "Knob.h"
#include "Lighting.h"
#include "Panel.h"

namespace lunavire::artwork
{
namespace
{
inline float wellProfile (float r, float& dzdr)
{
    // Rounded lip into a dish-like wall and a flat floor.
    const float r0 = wellRadius + 2.0f, r1 = wellRadius - 7.0f;
    if (r >= r0)
    {
        dzdr = 0.0f;
        return 0.0f;
    }
    if (r <= r1)
    {
        dzdr = 0.0f;
        return -wellDepth;
    }
    // t runs from 0 at the lip r0 to 1 at the floor edge r1; depth follows smoothstep and dzdr is
    // its derivative, peaking mid-wall at 1.5·wellDepth/9.
    const float t = (r0 - r) / (r0 - r1);
    dzdr = wellDepth * 6.0f * t * (1.0f - t) / (r0 - r1);
    return -wellDepth * t * t * (3.0f - 2.0f * t);
}
} // namespace

V3 shadeWell (float x, float y, const SceneState& st)
{
    const float dx = x - wellX, dy = y - wellY;
    const float r = std::sqrt (dx * dx + dy * dy);
    if (st.knob && r < knobRadius)
        return shadeKnob (x, y, dx, dy, r, st);

    float dzdr;
    const float z = wellProfile (r, dzdr);
    const float rx = dx / r, ry = dy / r;
    const V3 p { x, y, z };
    const Light lt = lightAt (p);
    V3 n = panelNormal (x, y);
    n = normalise ({ n.x + rx * dzdr, n.y + ry * dzdr, n.z });

    const float paint = smooth (wellRadius - 0.5f, wellRadius + 1.5f, r);
    const V3 graphite { 0.17f, 0.17f, 0.175f };
    V3 albedo = mix (graphite * (1.0f + 0.5f * (panelAlbedo (x, y).x - 0.8f)), panelAlbedo (x, y), paint);

    float sx, sy;
    shadowStep (lt, sx, sy);
    float lit = 1.0f, ao = 1.0f;
    if (z < 0.0f)
    {
        // The rim shades the floor on the side nearest the light.
        const float qx = dx + sx * (-z), qy = dy + sy * (-z);
        const float dq = std::sqrt (qx * qx + qy * qy);
        lit *= smooth (wellRadius + 1.2f, wellRadius - 1.8f, dq);
        ao *= 1.0f - 0.45f * std::exp (-std::max (0.0f, (wellRadius - 7.0f) - r) / 5.0f) * (-z / wellDepth);
    }
    if (st.knob)
    {
        // Knob occludes the floor: a soft cast shadow and contact darkening.
        const float len = knobTop - z;
        const float qx = dx + sx * len, qy = dy + sy * len;
        // The shadow test sweeps a segment from the point up to knob height; where it passes
        // within knobRadius of the axis the floor is shaded, with a penumbra that widens by 0.3
        // per unit of height.
        const float dseg = segmentDistance (dx, dy, qx, qy, 0.0f, 0.0f);
        const float w = 1.0f + 0.3f * len;
        lit *= smooth (knobRadius - w, knobRadius + w, dseg);
        ao *= 1.0f - 0.55f * std::exp (-(r - knobRadius) / 4.0f);
    }

    V3 c = shadeMatte (lt, n, albedo, lit, ao, 0.06f, 16.0f);
    const float ink = dotsCoverage (x, y);
    if (ink > 0.0f)
        c = mix (c, shadeMatte (lt, n, { 0.045f, 0.045f, 0.047f }, lit, ao, 0.08f, 30.0f), ink);
    return c;
}
} // namespace lunavire::artwork
