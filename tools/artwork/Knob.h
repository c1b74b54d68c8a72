#pragma once

#include "SceneState.h"
#include "VectorMaths.h"

namespace lunavire::artwork
{
// Turned-aluminium knob with a glossy centre cap and an indicator pit;
// (dx, dy) and r are relative to the well's centre.
V3 shadeKnob (float x, float y, float dx, float dy, float r, const SceneState& st);
} // namespace lunavire::artwork
