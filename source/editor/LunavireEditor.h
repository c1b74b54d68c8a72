#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
class LunavireProcessor;

class LunavireEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int width = 520;
    static constexpr int height = 646;

    explicit LunavireEditor (LunavireProcessor& owner);
    ~LunavireEditor() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LunavireEditor)
};
} // namespace lunavire
