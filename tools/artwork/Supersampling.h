#pragma once

#include "RgbImage.h"
#include "Scene.h"

#include <vector>

namespace lunavire::artwork
{
// Fixed jittered grid.
struct Pattern
{
    std::vector<float> ox, oy;
};

Pattern makePattern (int n);

// The faceplate's pixels and their scale in window units.
constexpr int faceW = 1040, faceH = 1291;
constexpr float faceSX = 0.5f, faceSY = 646.0f / 1291.0f;

// The knob filmstrip: frames of the square around the knob.
constexpr int frameSize = 440, frameCols = 16, frameRows = 8, frameCount = 128;
constexpr float frameX0 = 150.0f, frameY0 = 213.0f, frameScale = 217.0f / 440.0f;

// Renders pixels [xBegin, xEnd) x [yBegin, yEnd) of a faceplate image.
void renderFaceplate (RgbImage& img, const Scene& scene, const SceneState& st, const Pattern& pat,
                      int xBegin, int xEnd, int yBegin, int yEnd);

void renderStrip (RgbImage& strip, const Scene& scene, const Pattern& pat);
} // namespace lunavire::artwork
