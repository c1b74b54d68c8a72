/*
 * Replaces four hooks of the default look-and-feel so the slider's value pop-up is a flat
 * light-yellow rectangle filling the bubble's body. Its text is black, in the default sans-serif
 * font at 15. The pop-up is always placed below the slider, with no drop-shadow effect.
 */
#include "editor/PopupLookAndFeel.h"

namespace lunavire
{
PopupLookAndFeel::PopupLookAndFeel()
{
    setColour (juce::TooltipWindow::textColourId, juce::Colours::black);
}

void PopupLookAndFeel::drawBubble (juce::Graphics& g, juce::BubbleComponent&, const juce::Point<float>&,
                                   const juce::Rectangle<float>& body)
{
    g.setColour (juce::Colours::lightyellow);
    g.fillRect (body);
}

void PopupLookAndFeel::setComponentEffectForBubbleComponent (juce::BubbleComponent& bubble)
{
    bubble.setComponentEffect (nullptr);
}

juce::Font PopupLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return juce::Font (juce::FontOptions (juce::Font::getDefaultSansSerifFontName(), 15.0f, juce::Font::plain));
}

int PopupLookAndFeel::getSliderPopupPlacement (juce::Slider&)
{
    return juce::BubbleComponent::below;
}
} // namespace lunavire
