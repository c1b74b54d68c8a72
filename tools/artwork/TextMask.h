#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace lunavire::artwork
{
// Coverage masks for text, rasterised by JUCE at a fixed scale in window space.
struct TextMask
{
    float x0 = 0, y0 = 0, scale = 8.0f;
    int w = 0, h = 0;
    std::vector<float> data;

    // Text fitted into a box: scaled so its outline fills the height (or the width,
    // whichever is tighter) and centred in the box.
    static TextMask fromText (juce::Typeface::Ptr typeface, const juce::String& text, float tracking,
                              juce::Rectangle<float> box);

    float at (float x, float y) const
    {
        const float fx = (x - x0) * scale - 0.5f, fy = (y - y0) * scale - 0.5f;
        if (fx < 0.0f || fy < 0.0f || fx >= static_cast<float> (w - 1) || fy >= static_cast<float> (h - 1))
            return 0.0f;
        const auto ix = static_cast<int> (fx), iy = static_cast<int> (fy);
        const float tx = fx - static_cast<float> (ix), ty = fy - static_cast<float> (iy);
        const float* p = data.data() + iy * w + ix;
        return (p[0] * (1 - tx) + p[1] * tx) * (1 - ty) + (p[w] * (1 - tx) + p[w + 1] * tx) * ty;
    }
};
} // namespace lunavire::artwork
