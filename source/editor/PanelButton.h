#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace lunavire
{
// An invisible toggle over the push-button printed on the faceplate.
class PanelButton final : public juce::Button
{
public:
    PanelButton();

    void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
};
} // namespace lunavire
