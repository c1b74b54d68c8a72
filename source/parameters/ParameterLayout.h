#pragma once

#include "parameters/ParameterRanges.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace lunavire
{
// Index order here is the parameter order hosts see: amount first, bypass second.
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
} // namespace lunavire
