/*
 * A reference version of the enhancer chain, used to check the plug-in's output bit for bit.
 * prepare sets up the oversampler, a highpass state-variable filter and four linear ramps, then
 * snaps the ramps to the targets for the starting amount. process upsamples the buffer and runs
 * each oversampled frame through the filter, a tanh drive, the wet mix and the output gain. It
 * then downsamples back into the same buffer. setControls only retargets the ramps, so prepare
 * must run before process.
 */
#pragma once

#include "dsp/EnhancerChain.h"

#include <juce_dsp/juce_dsp.h>

namespace lunavire::test
{
// The chain written out step by step with the framework's classes: no guard,
// no block splitting, the cutoff applied on every frame. The plug-in's
// optimised chain must match it bit for bit on finite input.
class NaiveChain
{
public:
    void prepare (double sampleRate, int blockSize, int numChannels, float amountPercent, bool bypassed)
    {
        oversampler.reset();
        oversampler.initProcessing ((size_t) blockSize);
        // The ramps and the filter run at the oversampled rate, not the host rate.
        rate = sampleRate * (double) oversampler.getOversamplingFactor();
        filter.setType (juce::dsp::StateVariableTPTFilterType::highpass);
        filter.prepare ({ rate, (juce::uint32) (2 * blockSize), (juce::uint32) numChannels });
        filter.setResonance (EnhancerChain::resonance);

        for (auto* r : ramps())
            r->reset ((int) std::floor ((double) ControlMapping::rampSeconds * rate));

        setControls (amountPercent, bypassed);

        // The ramps start at zero after reset, so without this snap the first block would glide up
        // from zero instead of starting at the chosen amount.
        for (auto* r : ramps())
            r->setCurrentAndTargetValue (r->getTargetValue());

        // This sets the cutoff once, so the filter's coefficients already match before the first
        // frame.
        filter.setCutoffFrequency (cutoff.getCurrentValue());
    }

    void setControls (float amountPercent, bool bypassed)
    {
        const auto t = ControlMapping::targetsFor (amountPercent, bypassed);
        cutoff.setTargetValue (t.cutoff);
        drive.setTargetValue (t.drive);
        wet.setTargetValue (t.wet);
        gain.setTargetValue (t.outputGain);
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        juce::ScopedNoDenormals noDenormals;
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampler.processSamplesUp (block);
        // No more channels are touched than the buffer holds, even if the oversampler carries
        // more.
        const auto channels = juce::jmin (up.getNumChannels(), (size_t) buffer.getNumChannels());

        for (size_t n = 0; n < up.getNumSamples(); ++n)
        {
            // All four ramps advance once per oversampled frame and are shared by every channel.
            const float fc = cutoff.getNextValue();
            const float d = drive.getNextValue();
            const float w = wet.getNextValue();
            const float k = gain.getNextValue();
            filter.setCutoffFrequency (fc);

            for (size_t c = 0; c < channels; ++c)
            {
                const float x = up.getSample ((int) c, (int) n);
                const float y = filter.processSample ((int) c, x);
                // The filtered signal is saturated as tanh(y·d)/d, scaled by w and added to the
                // dry x, then the sum is scaled by k. With w = 0 and k = 1, as when bypassed, the
                // output equals x.
                up.setSample ((int) c, (int) n, ((std::tanh (y * d) / d) * w + x) * k);
            }
        }

        oversampler.processSamplesDown (block);
    }

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    std::array<Ramp*, 4> ramps() { return { &cutoff, &drive, &wet, &gain }; }

    EnhancerChain::Oversampler oversampler = EnhancerChain::makeOversampler();
    juce::dsp::StateVariableTPTFilter<float> filter;
    Ramp cutoff, drive, wet, gain;
    double rate = 0.0;
};
} // namespace lunavire::test
