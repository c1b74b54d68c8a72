#pragma once

#include "dsp/EnhancerChain.h"

namespace lunavire
{
// The enhancer as every format drives it: the two controls, mapped to the
// chain's ramp targets, and the chain run in place. The VST3's processor and
// the LV2 plug-in both go through here, so the two cannot drift apart.
class Enhancer
{
public:
    // Sizes the chain for blocks of up to maxBlockSize frames and starts it
    // from silence at these controls. Allocates; never on the audio thread.
    void prepare (double sampleRate, int maxBlockSize, int numChannels, float amountPercent, bool bypassed);

    // The controls from the next frame on; a move ramps.
    void setControls (float amountPercent, bool bypassed) noexcept;

    // In place, any number of frames; channels beyond the chain's are left alone.
    void process (float* const* channels, int numChannels, int numFrames) noexcept;

    int getLatencySamples() const noexcept { return EnhancerChain::roundLatency (chain.getLatencyInSamples()); }

private:
    EnhancerChain chain;
};
} // namespace lunavire
