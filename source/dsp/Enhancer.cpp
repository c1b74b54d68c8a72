/*
 * Forwards the host's calls to the chain, turning the two controls into targets and raw channel
 * pointers into a block processed in place.
 */
#include "dsp/Enhancer.h"

namespace lunavire
{
void Enhancer::prepare (double sampleRate, int maxBlockSize, int numChannels, float amountPercent, bool bypassed)
{
    // A negative block size becomes 0, which the chain raises to 1; the channel count is at least
    // 1.
    chain.prepare ({ sampleRate, static_cast<juce::uint32> (juce::jmax (0, maxBlockSize)),
                     static_cast<juce::uint32> (juce::jmax (1, numChannels)) });
    // The targets come before reset, so reset starts every ramp at them instead of ramping from
    // old values.
    setControls (amountPercent, bypassed);
    chain.reset();
}

void Enhancer::setControls (float amountPercent, bool bypassed) noexcept
{
    chain.setTargets (ControlMapping::targetsFor (amountPercent, bypassed));
}

void Enhancer::process (float* const* channels, int numChannels, int numFrames) noexcept
{
    // Zero or negative counts return before any block is built from them.
    if (numChannels <= 0 || numFrames <= 0)
        return;
    juce::dsp::AudioBlock<float> block (channels, static_cast<size_t> (numChannels), static_cast<size_t> (numFrames));
    chain.process (juce::dsp::ProcessContextReplacing<float> (block));
}
} // namespace lunavire
