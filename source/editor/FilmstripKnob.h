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

    // The photographed strip compiled into the module, decoded once per
    // process and shared by every knob.
    static juce::Image embeddedFilmstrip();

    // A strip without pixels draws nothing.
    explicit FilmstripKnob (juce::Image filmstrip = embeddedFilmstrip());
    ~FilmstripKnob() override;

    void paint (juce::Graphics&) override;

    // The frame shown for a position 0..1 along the range.
    static int frameForProportion (float proportion) noexcept;

private:
    juce::Image filmstrip;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilmstripKnob)
};
} // namespace lunavire
