#pragma once

#include "editor/FilmstripKnob.h"
#include "editor/PanelButton.h"
#include "editor/PopupLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
class LunavireProcessor;

// The plug-in window: a faceplate photograph with the knob and the bypass
// button over the places where the photograph shows them.
class LunavireEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int width = 520;
    static constexpr int height = 646;

    // The photographs the window is drawn from; an image without pixels draws nothing.
    struct Artwork
    {
        juce::Image processingFaceplate, bypassedFaceplate, knobFilmstrip;

        // The photographs compiled into the module, decoded once per process and shared.
        static Artwork embedded();
    };

    explicit LunavireEditor (LunavireProcessor& owner, Artwork artwork = Artwork::embedded());
    ~LunavireEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // Window rectangles of the two controls, rounded from their design values.
    static juce::Rectangle<int> knobBounds();
    static juce::Rectangle<int> buttonBounds();

    FilmstripKnob& getKnob() noexcept { return amountKnob; }
    PanelButton& getBypassButton() noexcept { return bypassButton; }

private:
    PopupLookAndFeel popupLookAndFeel;
    juce::Image processingFaceplate;
    juce::Image bypassedFaceplate;
    FilmstripKnob amountKnob;
    PanelButton bypassButton;
    juce::AudioProcessorValueTreeState::SliderAttachment amountAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment bypassAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LunavireEditor)
};
} // namespace lunavire
