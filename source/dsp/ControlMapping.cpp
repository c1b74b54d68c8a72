/*
 * Turns the amount percentage and bypass switch into the chain's targets: normalise maps the
 * amount to a 0..1 fraction, and targetsFor derives all four targets from it.
 */
#include "dsp/ControlMapping.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>

namespace lunavire
{
float ControlMapping::normalise (float amountPercent) noexcept
{
    const float a = amountPercent * 0.01f;

    // jlimit would let NaN through; an unordered compare maps it to 0.
    return a > 0.0f ? juce::jmin (a, 1.0f) : 0.0f;
}

ControlTargets ControlMapping::targetsFor (float amountPercent, bool bypassed) noexcept
{
    const float a = normalise (amountPercent);

    ControlTargets t;
    // Falls geometrically from 4500 Hz at 0 % to 4500 * 1600/4500 = 1600 Hz at 100 %.
    t.cutoff = maxCutoffHz * std::pow (minCutoffRatio, a);
    t.drive = juce::Decibels::decibelsToGain (maxDriveDb * a);
    // At 50 %, 0.9 * 0.5^1.4 is about 0.34.
    t.wet = bypassed ? 0.0f : maxWet * std::pow (a, wetExponent);
    // Bypass mutes the band and holds unity gain, while cutoff and drive still follow the amount.
    t.outputGain = bypassed ? juce::Decibels::decibelsToGain (0.0f)
                            : juce::Decibels::decibelsToGain (maxOutputGainDb * a);
    return t;
}
} // namespace lunavire
