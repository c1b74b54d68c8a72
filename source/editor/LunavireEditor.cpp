#include "editor/LunavireEditor.h"

#include "plugin/LunavireProcessor.h"

namespace lunavire
{
LunavireEditor::LunavireEditor (LunavireProcessor& owner)
    : juce::AudioProcessorEditor (owner)
{
    setSize (width, height);
}

LunavireEditor::~LunavireEditor() = default;

void LunavireEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xffe8e4dc));
}
} // namespace lunavire
