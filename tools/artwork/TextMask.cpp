/*
 * Lays out the text at a 100-unit font height, fits its outline into the box by the tighter of the
 * two scales and centres it, then rasterises it into a single-channel image covering the box plus
 * a 2-unit margin at mask.scale pixels per unit. The coverage is copied out as 0–1 floats, row by
 * row, for TextMask::at to sample bilinearly.
 */
#include "TextMask.h"

namespace lunavire::artwork
{
TextMask TextMask::fromText (juce::Typeface::Ptr typeface, const juce::String& text, float tracking,
                             juce::Rectangle<float> box)
{
    const juce::Font font (juce::FontOptions {}.withTypeface (typeface).withHeight (100.0f).withKerningFactor (tracking));
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    juce::Path path;
    glyphs.createPath (path);
    const auto bounds = path.getBounds();
    // For a 200×50 outline and a 100×50 box, s is min(0.5, 1) = 0.5, so the text fills the width.
    const float s = std::min (box.getWidth() / bounds.getWidth(), box.getHeight() / bounds.getHeight());
    const auto placed = box.withSizeKeepingCentre (bounds.getWidth() * s, bounds.getHeight() * s);
    path.applyTransform (juce::AffineTransform::translation (-bounds.getX(), -bounds.getY())
                             .scaled (s)
                             .translated (placed.getX(), placed.getY()));

    TextMask mask;
    mask.x0 = box.getX() - 2.0f;
    mask.y0 = box.getY() - 2.0f;
    mask.w = static_cast<int> ((box.getWidth() + 4.0f) * mask.scale);
    mask.h = static_cast<int> ((box.getHeight() + 4.0f) * mask.scale);
    juce::Image image (juce::Image::SingleChannel, mask.w, mask.h, true, juce::SoftwareImageType());
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.fillPath (path, juce::AffineTransform::translation (-mask.x0, -mask.y0).scaled (mask.scale));
    }
    const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
    mask.data.resize (static_cast<size_t> (mask.w * mask.h));
    for (int y = 0; y < mask.h; ++y)
        for (int x = 0; x < mask.w; ++x)
            mask.data[static_cast<size_t> (y * mask.w + x)] = *bitmap.getPixelPointer (x, y) / 255.0f;
    return mask;
}
} // namespace lunavire::artwork
