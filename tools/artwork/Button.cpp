#include "Button.h"

#include "Geometry.h"
#include "Lighting.h"
#include "Noise.h"

namespace lunavire::artwork
{
V3 shadeButton (float x, float y, const SceneState& st, bool& handled)
{
    handled = false;
    const float px = x - buttonX, py = y - buttonY;
    const float sdHole = sdRoundBox (px, py, holeHalf, holeCorner);
    if (sdHole > 0.0f)
        return {};
    handled = true;

    const float sdCap = sdRoundBox (px, py, capHalf, capCorner);
    const float capTop = st.buttonRaised ? 6.0f : -1.0f;
    const V3 p { x, y, capTop };
    const Light lt = lightAt (p);
    float sx, sy;
    shadowStep (lt, sx, sy);

    if (sdCap > 0.0f)
    {
        // The gap around the cap: dark, only a little light reaches in.
        // Its outer wall, lit on the side facing the light, shows near the panel edge.
        const float across = clamp01 (-sdHole / (holeHalf - capHalf));
        const float wallLight = clamp01 (-(px * lt.l.x + py * lt.l.y) / std::sqrt (px * px + py * py) * 1.4f);
        const V3 gap { 0.05f, 0.05f, 0.052f };
        return gap * ((1.0f - 0.6f * across) * (0.6f + 1.2f * wallLight * (1.0f - across))) * lt.intensity;
    }

    // Rounded cap edge: normal follows the distance field's gradient.
    const float e = 0.05f;
    const float gx = (sdRoundBox (px + e, py, capHalf, capCorner) - sdRoundBox (px - e, py, capHalf, capCorner)) / (2 * e);
    const float gy = (sdRoundBox (px, py + e, capHalf, capCorner) - sdRoundBox (px, py - e, capHalf, capCorner)) / (2 * e);
    const float edgeWidth = st.buttonRaised ? 4.5f : 2.5f;
    const float t = clamp01 (1.0f + sdCap / edgeWidth); // 0 inside, 1 at the edge
    const float slope = (st.buttonRaised ? 2.6f : 1.2f) * t * t;
    // A very shallow dish in the top.
    const float dish = 0.0016f;
    V3 n = normalise ({ gx * slope + px * dish, gy * slope + py * dish, 1.0f });
    const Noise g = vnoise (x * 3.1f, y * 3.1f, 31);
    n = normalise ({ n.x - 0.02f * g.dx, n.y - 0.02f * g.dy, n.z });

    float lit = 1.0f, ao = 1.0f;
    if (! st.buttonRaised)
    {
        // Sunk below the panel: the opening's upper-left edge shades the cap.
        const float sd = sdRoundBox (px + sx * 1.0f, py + sy * 1.0f, holeHalf, holeCorner);
        lit *= smooth (0.6f, -1.2f, sd);
        ao *= 0.82f - 0.25f * std::exp (sdCap / 2.0f);
    }
    const V3 albedo { 0.58f, 0.575f, 0.55f };
    return shadeMatte (lt, n, albedo, lit, ao, st.buttonRaised ? 0.16f : 0.08f, 18.0f);
}
} // namespace lunavire::artwork
