/*
 * Builds two parameters into the layout the processor's state tree is made from: an amount float
 * using the shared range, default and percent label, and a bypass switch with the shared default.
 */
#include "parameters/ParameterLayout.h"

namespace lunavire
{
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    constexpr int versionHint = 1;

    auto amount = std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { ParameterIDs::amount, versionHint },
        ParameterRanges::amountName,
        ParameterRanges::amount(),
        ParameterRanges::amountDefault,
        juce::AudioParameterFloatAttributes().withLabel (ParameterRanges::amountLabel));

    auto bypass = std::make_unique<juce::AudioParameterBool> (
        juce::ParameterID { ParameterIDs::bypass, versionHint },
        ParameterRanges::bypassName,
        ParameterRanges::bypassDefault,
        juce::AudioParameterBoolAttributes());

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (std::move (amount), std::move (bypass));
    return layout;
}
} // namespace lunavire
