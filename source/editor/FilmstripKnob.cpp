/*
 * Draws the knob by picking one square frame out of a grid photograph. The slider's value becomes
 * a proportion of its range, the proportion becomes a frame index, and the index becomes a column
 * and row in a grid sixteen frames wide. The constructor sets up vertical-drag rotation, no text
 * box, and a whole-number value pop-up with a percent sign.
 */
#include "editor/FilmstripKnob.h"

#include "LunavireResources.h"

namespace lunavire
{
juce::Image FilmstripKnob::embeddedFilmstrip()
{
    return juce::ImageCache::getFromMemory (BinaryData::knob_strip_jpg, BinaryData::knob_strip_jpgSize);
}

FilmstripKnob::FilmstripKnob (juce::Image strip)
    : juce::Slider (juce::Slider::RotaryVerticalDrag, juce::Slider::NoTextBox),
      filmstrip (std::move (strip))
{
    setMouseDragSensitivity (dragSensitivity);
    setPopupDisplayEnabled (true, true, nullptr, 2000);
    setNumDecimalPlacesToDisplay (0);
    setTextValueSuffix ("%");
}

FilmstripKnob::~FilmstripKnob() = default;

int FilmstripKnob::frameForProportion (float proportion) noexcept
{
    // Rounds to the nearest of frames 0..127 and clamps, so a proportion outside 0..1 shows an end
    // frame. For example, 0.25 gives 31.75, which rounds to frame 32.
    return juce::jlimit (0, numFrames - 1, juce::roundToInt (proportion * static_cast<float> (numFrames - 1)));
}

void FilmstripKnob::paint (juce::Graphics& g)
{
    if (filmstrip.isNull())
        return;

    const auto frame = frameForProportion (static_cast<float> (valueToProportionOfLength (getValue())));
    // Frame 37 sits in column 37 % 16 = 5 and row 37 / 16 = 2, so its source square starts at x =
    // 2200, y = 880.
    const auto sourceX = frameSize * (frame % framesPerRow);
    const auto sourceY = frameSize * (frame / framesPerRow);

    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (filmstrip, 0, 0, getWidth(), getHeight(), sourceX, sourceY, frameSize, frameSize, false);
}
} // namespace lunavire
