/*
 * Builds the plug-in window from three photographs: a faceplate for each bypass state, drawn
 * stretched over the whole window, and the knob's filmstrip. The knob and the invisible bypass
 * toggle are attached to the processor's parameter state, so moving either sets its parameter and
 * parameter changes move them. A change of the toggle's state repaints the window, which is how
 * the faceplate swaps. Both controls sit at fixed rectangles taken from the photograph's design
 * coordinates.
 */
#include "editor/LunavireEditor.h"

#include "LunavireResources.h"
#include "parameters/ParameterLayout.h"
#include "plugin/LunavireProcessor.h"

namespace lunavire
{
namespace
{
juce::Rectangle<int> rounded (float x, float y, float w, float h)
{
    return { juce::roundToInt (x), juce::roundToInt (y), juce::roundToInt (w), juce::roundToInt (h) };
}
} // namespace

LunavireEditor::Artwork LunavireEditor::Artwork::embedded()
{
    // Named by what each photograph shows, not by when it is shown.
    return { juce::ImageCache::getFromMemory (BinaryData::faceplate_bypassed_jpg, BinaryData::faceplate_bypassed_jpgSize),
             juce::ImageCache::getFromMemory (BinaryData::faceplate_active_jpg, BinaryData::faceplate_active_jpgSize),
             FilmstripKnob::embeddedFilmstrip() };
}

LunavireEditor::LunavireEditor (LunavireProcessor& owner, Artwork artwork)
    : juce::AudioProcessorEditor (owner),
      processingFaceplate (std::move (artwork.processingFaceplate)),
      bypassedFaceplate (std::move (artwork.bypassedFaceplate)),
      amountKnob (std::move (artwork.knobFilmstrip)),
      amountAttachment (owner.apvts, ParameterIDs::amount, amountKnob),
      bypassAttachment (owner.apvts, ParameterIDs::bypass, bypassButton)
{
    // The pop-up look-and-feel is a member, and the destructor detaches it from the knob before
    // any member is destroyed.
    amountKnob.setLookAndFeel (&popupLookAndFeel);
    // Double-click returns the slider to 0 in the value units the attachment gives it.
    amountKnob.setDoubleClickReturnValue (true, 0.0);
    addAndMakeVisible (amountKnob);

    // The button paints nothing itself, so the window has to repaint to show the other faceplate
    // when the button's state changes.
    bypassButton.onStateChange = [this] { repaint(); };
    addAndMakeVisible (bypassButton);

    setSize (width, height);
}

LunavireEditor::~LunavireEditor()
{
    amountKnob.setLookAndFeel (nullptr);
}

// Design values in the 520 by 646 window. For example, the knob's x of 149.971 rounds to 150 and
// its 217.257 size rounds to 217.
juce::Rectangle<int> LunavireEditor::knobBounds() { return rounded (149.971f, 213.009f, 217.257f, 217.257f); }
juce::Rectangle<int> LunavireEditor::buttonBounds() { return rounded (231.002f, 501.509f, 71.864f, 71.864f); }

void LunavireEditor::paint (juce::Graphics& g)
{
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);

    // The bypassed photograph is chosen while the toggle is on. If that image is null, the window
    // paints nothing.
    const auto& faceplate = bypassButton.getToggleState() ? bypassedFaceplate : processingFaceplate;
    if (faceplate.isNull())
        return;

    g.drawImage (faceplate, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit, false);
}

void LunavireEditor::resized()
{
    amountKnob.setBounds (knobBounds());
    bypassButton.setBounds (buttonBounds());
}
} // namespace lunavire
