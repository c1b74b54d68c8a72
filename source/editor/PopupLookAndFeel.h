#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lunavire
{
// The knob's value pop-up: a flat light-yellow box with black 15 px text,
// always below the knob, without shadow or arrow.
class PopupLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    PopupLookAndFeel();

    void drawBubble (juce::Graphics&, juce::BubbleComponent&, const juce::Point<float>& tip,
                     const juce::Rectangle<float>& body) override;
    void setComponentEffectForBubbleComponent (juce::BubbleComponent&) override;
    juce::Font getSliderPopupFont (juce::Slider&) override;
    int getSliderPopupPlacement (juce::Slider&) override;
};
} // namespace lunavire
