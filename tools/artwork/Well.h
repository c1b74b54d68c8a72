#pragma once

#include "SceneState.h"
#include "VectorMaths.h"

namespace lunavire::artwork
{
// The dished well around the knob, and the knob in it when st.knob is set.
V3 shadeWell (float x, float y, const SceneState& st);
} // namespace lunavire::artwork
