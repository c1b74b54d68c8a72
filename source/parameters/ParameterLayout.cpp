#include "parameters/ParameterLayout.h"

namespace lunavire
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    constexpr int versionHint = 1;

    auto amount = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ParameterIDs::amount, versionHint },
        "Amount",
        juce::NormalisableRange<float> (0.0f, 100.0f, 0.01f, 1.0f, false),
        0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("%"));

    auto bypass = std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParameterIDs::bypass, versionHint },
        "Bypass",
        false,
        juce::AudioParameterBoolAttributes());

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::move (amount), std::move (bypass));
    return layout;
}
} // namespace lunavire
