#pragma once

#include "SceneState.h"
#include "VectorMaths.h"

namespace lunavire::artwork
{
// Square push-button: cap in a rounded opening in the panel. `handled` is
// false outside the opening.
V3 shadeButton (float x, float y, const SceneState& st, bool& handled);
} // namespace lunavire::artwork
