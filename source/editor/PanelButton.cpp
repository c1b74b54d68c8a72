#include "editor/PanelButton.h"

namespace lunavire
{
PanelButton::PanelButton()
    : juce::Button ("Bypass")
{
    setClickingTogglesState (true);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void PanelButton::paintButton (juce::Graphics&, bool, bool)
{
    // The faceplate photograph under the button shows its state.
}
} // namespace lunavire
