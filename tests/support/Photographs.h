#pragma once

#include "LunavireResources.h"
#include "editor/LunavireEditor.h"
#include "support/ImageCompare.h"

namespace lunavire::test
{
// A faceplate chosen by what it shows, independently of the editor's choice.
inline juce::Image faceplate (bool lampLit)
{
    return lampLit ? juce::ImageCache::getFromMemory (BinaryData::faceplate_bypassed_jpg, BinaryData::faceplate_bypassed_jpgSize)
                   : juce::ImageCache::getFromMemory (BinaryData::faceplate_active_jpg, BinaryData::faceplate_active_jpgSize);
}

// The faceplate as the editor draws it into a window of the given size.
inline juce::Image windowFaceplate (bool lampLit, int w = LunavireEditor::width, int h = LunavireEditor::height)
{
    const auto image = faceplate (lampLit);
    return scaled (image, image.getBounds(), w, h);
}

// One frame of the knob's strip drawn at the given size.
inline juce::Image filmstripFrame (int frame, int size)
{
    constexpr int side = FilmstripKnob::frameSize, perRow = FilmstripKnob::framesPerRow;
    return scaled (FilmstripKnob::embeddedFilmstrip(), { side * (frame % perRow), side * (frame / perRow), side, side }, size, size);
}

// Window areas where only the faceplate shows: above the knob and below it.
inline juce::Rectangle<int> bandAboveKnob()
{
    return { 0, 0, LunavireEditor::width, LunavireEditor::knobBounds().getY() };
}

inline juce::Rectangle<int> areaBelowKnob()
{
    const auto top = LunavireEditor::knobBounds().getBottom();
    return { 0, top, LunavireEditor::width, LunavireEditor::height - top };
}
} // namespace lunavire::test
