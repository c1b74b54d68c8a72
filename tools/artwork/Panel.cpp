/*
 * Shades one pixel of the painted panel. It starts from the grain normal and mottled albedo, then
 * lowers lit and ao below and above the band, bends the normal over an embossed emblem, gathers
 * ink coverage from the scale and caption, and adds the raised button's shadow. Paint and ink are
 * each shaded by shadeMatte under the same lit and ao, and ink is mixed over paint by its
 * coverage.
 */
#include "Panel.h"

#include "Lighting.h"

namespace lunavire::artwork
{
namespace
{
// Faint embossed crescent near the bottom edge.
inline float emblemHeight (float x, float y)
{
    const float d1 = std::sqrt ((x - 260.0f) * (x - 260.0f) + (y - 615.0f) * (y - 615.0f)) - 9.0f;
    const float d2 = std::sqrt ((x - 264.5f) * (x - 264.5f) + (y - 611.5f) * (y - 611.5f)) - 8.0f;
    // max(d1, -d2) keeps points inside the first circle but outside the offset second one, leaving
    // a crescent.
    const float sd = std::max (d1, -d2);
    // Height 0.5 inside, 0 outside, ramped over about 1.8 px of signed distance.
    return 0.5f * smooth (0.9f, -0.9f, sd);
}
} // namespace

V3 shadePanel (float x, float y, const TextMask& caption, const SceneState& st)
{
    const V3 p { x, y, 0.0f };
    const Light lt = lightAt (p);
    V3 n = panelNormal (x, y);
    V3 albedo = panelAlbedo (x, y);
    float lit = 1.0f, ao = 1.0f;

    // The raised band: shadow and occlusion just below it, a touch above it.
    if (y > bandBottom)
    {
        float sx, sy;
        shadowStep (lt, sx, sy);
        // Steps towards the light by the band's height; the light lies towards negative y, so qy <
        // y, and pixels whose qy falls above bandBottom go into shadow.
        const float qy = y + sy * bandHeight;
        lit *= smooth (bandBottom - 1.2f, bandBottom + 1.2f, qy);
        // Contact darkening, 35% at the band's lower edge, falling off over about 3 px.
        ao *= 1.0f - 0.35f * std::exp (-(y - bandBottom) / 3.0f);
    }
    else if (y < bandTop)
        ao *= 1.0f - 0.15f * std::exp (-(bandTop - y) / 2.0f);

    // Emblem.
    if (std::fabs (x - 260.0f) < 14.0f && std::fabs (y - 615.0f) < 14.0f)
    {
        const float e = 0.15f;
        // Central differences give the emblem height gradient; the normal tilts against it, scaled
        // by 0.35.
        const float hx = (emblemHeight (x + e, y) - emblemHeight (x - e, y)) / (2 * e);
        const float hy = (emblemHeight (x, y + e) - emblemHeight (x, y - e)) / (2 * e);
        n = normalise ({ n.x - 0.35f * hx, n.y - 0.35f * hy, n.z });
        albedo = albedo * (1.0f - 0.02f * emblemHeight (x, y));
    }

    // Dead-flat printed ink for the scale and the caption.
    float ink = dotsCoverage (x, y);
    ink = std::max (ink, caption.at (x, y));

    // Button shadow, held inside its own square so the two states differ nowhere else.
    if (st.buttonRaised && x > 231.0f && x < 303.0f && y > 502.0f && y < 574.0f)
    {
        float sx, sy;
        shadowStep (lt, sx, sy);
        const float capHeight = 6.0f;
        // Shifts by the cap's 6 px height towards the light: where that point lies inside the cap,
        // the cap blocks the light.
        const float sd = sdRoundBox (x + sx * capHeight - buttonX, y + sy * capHeight - buttonY, capHalf, capCorner);
        const float sdHere = sdRoundBox (x - buttonX, y - buttonY, capHalf, capCorner);
        // Fades the shadow out between 7 and 11 px from the cap, well inside the 36 px
        // half-square, so raised and lowered renders differ only here.
        const float fence = smooth (11.0f, 7.0f, sdHere);
        lit *= 1.0f - fence * (1.0f - smooth (-2.5f, 3.5f, sd));
        ao *= 1.0f - fence * 0.45f * std::exp (-std::max (0.0f, sdHere) / 3.0f);
    }

    V3 c = shadeMatte (lt, n, albedo, lit, ao, 0.05f, 12.0f);
    if (ink > 0.0f)
    {
        const V3 inkC = shadeMatte (lt, n, { 0.045f, 0.045f, 0.047f }, lit, ao, 0.08f, 30.0f);
        c = mix (c, inkC, ink);
    }
    return c;
}
} // namespace lunavire::artwork
