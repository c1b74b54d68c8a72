#pragma once

#include "SceneState.h"
#include "TextMask.h"
#include "VectorMaths.h"

namespace lunavire::artwork
{
// The faceplate as a continuous function of window coordinates.
struct Scene
{
    TextMask wordmark, caption;

    // Linear colour at (x, y), lens falloff included.
    V3 shade (float x, float y, const SceneState& st) const;
};
} // namespace lunavire::artwork
