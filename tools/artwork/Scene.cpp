/*
 * Picks the surface that owns a window point: the wordmark band by its rows, then the well disc
 * widened by a 2-unit margin, then the button, and the panel wherever the button leaves the point
 * unhandled; a vignette then scales the colour.
 */
#include "Scene.h"

#include "Band.h"
#include "Button.h"
#include "Geometry.h"
#include "Panel.h"
#include "Well.h"

namespace lunavire::artwork
{
V3 Scene::shade (float x, float y, const SceneState& st) const
{
    V3 c;
    if (y >= bandTop && y <= bandBottom)
        c = shadeBand (x, y, wordmark, st);
    else
    {
        const float dx = x - wellX, dy = y - wellY;
        bool handled = false;
        if (dx * dx + dy * dy < (wellRadius + 2.0f) * (wellRadius + 2.0f))
            c = shadeWell (x, y, st);
        else
        {
            c = shadeButton (x, y, st, handled);
            if (! handled)
                c = shadePanel (x, y, caption, st);
        }
    }

    // Lens falloff.
    const float vx = (x - 250.0f) / 330.0f, vy = (y - 300.0f) / 420.0f;
    // The falloff darkens by 30% at most: vig is 1 near (250, 300) and 0.7 once vx² + vy² passes
    // 1.4.
    const float vig = 1.0f - 0.30f * smooth (0.15f, 1.4f, vx * vx + vy * vy);
    return c * vig;
}
} // namespace lunavire::artwork
