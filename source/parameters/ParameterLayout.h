#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
namespace ParameterIDs
{
inline constexpr const char* amount = "amount";
inline constexpr const char* bypass = "bypass";
} // namespace ParameterIDs

// Index order here is the parameter order hosts see: amount first, bypass second.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace lunavire
