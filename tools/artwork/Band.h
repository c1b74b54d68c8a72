#pragma once

#include "SceneState.h"
#include "TextMask.h"
#include "VectorMaths.h"

namespace lunavire::artwork
{
// Brushed aluminium band with the printed wordmark and the status lamp.
V3 shadeBand (float x, float y, const TextMask& wordmark, const SceneState& st);
} // namespace lunavire::artwork
