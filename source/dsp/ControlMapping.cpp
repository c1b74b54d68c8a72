#include "dsp/ControlMapping.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace lunavire
{
ControlTargets ControlMapping::targetsFor (float normalisedAmount, bool bypassed) noexcept
{
    // jlimit would let NaN through; an unordered compare maps it to 0.
    const float a = normalisedAmount > 0.0f ? juce::jmin (normalisedAmount, 1.0f) : 0.0f;

    ControlTargets t;
    t.cutoff = maxCutoffHz * std::pow (minCutoffRatio, a);
    t.drive = juce::Decibels::decibelsToGain (maxDriveDb * a);
    t.wet = bypassed ? 0.0f : maxWet * std::pow (a, wetExponent);
    t.outputGain = bypassed ? juce::Decibels::decibelsToGain (0.0f)
                            : juce::Decibels::decibelsToGain (a + a);
    return t;
}
} // namespace lunavire
