#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lunavire
{
// A rotary slider drawn as one of 128 photographed knob positions.
class FilmstripKnob final : public juce::Slider
{
public:
    static constexpr int numFrames = 128;
    static constexpr int frameSize = 440;
    static constexpr int framesPerRow = 16;
    static constexpr int dragSensitivity = 300;   // pixels for the whole range

    FilmstripKnob();
    ~FilmstripKnob() override;

    void paint (juce::Graphics&) override;

    // The frame shown for a position 0..1 along the range.
    static int frameForProportion (float proportion) noexcept;

    // For tests: the decoded artwork, and the failure path of a knob without it.
    const juce::Image& getFilmstrip() const noexcept { return filmstrip; }
    void setFilmstrip (juce::Image image) { filmstrip = std::move (image); repaint(); }

private:
    juce::Image filmstrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripKnob)
};
} // namespace lunavire
