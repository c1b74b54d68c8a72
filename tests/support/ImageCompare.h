/*
 * Helpers for screenshot checks. meanDifference scores two images pixel by pixel over an area,
 * scaled redraws part of an image at a new size with high-quality resampling, and savePng writes
 * an image to disk.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace lunavire::test
{
// Mean absolute difference per channel (0..255) between two images over an area.
inline double meanDifference (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    double total = 0.0;
    const juce::Image::BitmapData da (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db (b, juce::Image::BitmapData::readOnly);

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto ca = da.getPixelColour (x, y), cb = db.getPixelColour (x, y);
            total += std::abs ((int) ca.getRed() - (int) cb.getRed()) + std::abs ((int) ca.getGreen() - (int) cb.getGreen())
                   + std::abs ((int) ca.getBlue() - (int) cb.getBlue());
        }

    // Each pixel adds three channel differences, so the sum is divided by three times the pixel
    // count. Example: in a 10 × 10 area where every pixel is off by 30 in red only, 3000 / 300 =
    // 10.
    return total / (3.0 * area.getWidth() * area.getHeight());
}

// An image drawn into a w x h canvas the way the editor draws it.
inline juce::Image scaled (const juce::Image& source, juce::Rectangle<int> sourceArea, int w, int h)
{
    // The canvas is cleared and has no alpha, so any transparency in the source ends up over
    // black.
    juce::Image out (juce::Image::RGB, w, h, true);
    juce::Graphics g (out);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    // Stretches the chosen source area over the whole w × h canvas.
    g.drawImage (source, 0, 0, w, h, sourceArea.getX(), sourceArea.getY(), sourceArea.getWidth(), sourceArea.getHeight(), false);
    return out;
}

inline void savePng (const juce::Image& image, const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    // FileOutputStream writes at the end of an existing file, so the old file is deleted first to
    // keep the PNG from being appended to it.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
}
} // namespace lunavire::test
