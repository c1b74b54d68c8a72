#pragma once

#include "dsp/EnhancerChain.h"
#include "support/ReferenceTargets.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <utility>

namespace lunavire::test
{
// The tests' one model of the enhancer: the chain as its definition reads, in
// double precision, run on the framework's up-sampled signal and handed back
// to the framework's down-sampler. The plug-in is judged by its distance from
// this model (within 1e-6 at full scale), not by equal bits: its tanh is a
// rational approximation and its filter is regrouped, so only a bound holds.
// The ramps are single-precision linear ramps by definition, so the model
// steps them in float exactly as described; everything else runs in double.
class ChainModel
{
public:
    void prepare (double sampleRate, int blockSize, double amountPercent, bool bypassed)
    {
        oversampler.reset();
        oversampler.initProcessing ((size_t) blockSize);
        rate = 2.0 * sampleRate;
        state = {};
        for (auto* r : ramps())
            r->reset ((int) std::floor (0.05 * rate));
        sounded = false;
        setControls (amountPercent, bypassed);
    }

    // Ramps over 50 ms once audio has run; before that, where the audio starts.
    void setControls (double amountPercent, bool bypassed)
    {
        const auto t = ReferenceTargets::at (amountPercent, bypassed);
        cutoff.setTarget (t.cutoff);
        drive.setTarget (t.drive);
        wet.setTarget (t.wet);
        gain.setTarget (t.gain);

        if (! sounded)
            for (auto* r : ramps())
                r->snap();
    }

    void process (juce::AudioBuffer<float>& buffer)
    {
        if (buffer.getNumSamples() == 0)
            return;

        sounded = true;
        juce::dsp::AudioBlock<float> block (buffer);
        auto up = oversampler.processSamplesUp (block);
        const double r2 = 1.0 / 0.6;

        for (size_t n = 0; n < up.getNumSamples(); ++n)
        {
            const double fc = cutoff.next(), d = drive.next(), w = wet.next(), k = gain.next();
            const double g = std::tan (juce::MathConstants<double>::pi * fc / rate);
            const double h = 1.0 / (1.0 + r2 * g + g * g);

            for (int c = 0; c < buffer.getNumChannels(); ++c)
            {
                auto& [s1, s2] = state[(size_t) c];
                const double x = up.getSample (c, (int) n);
                const double y = h * (x - (r2 + g) * s1 - s2);
                const double b = g * y + s1;
                const double l = g * b + s2;
                s1 = g * y + b;
                s2 = g * b + l;
                up.setSample (c, (int) n, (float) ((x + w * std::tanh (d * y) / d) * k));
            }
        }

        oversampler.processSamplesDown (block);
    }

    // A single-precision linear ramp as the framework's SmoothedValue steps it.
    class FloatRamp
    {
    public:
        void reset (int steps) { length = steps; left = 0; value = target; }
        void snap() { value = target; left = 0; }

        void setTarget (double v)
        {
            const auto f = (float) v;
            if (juce::approximatelyEqual (f, target))
                return;
            target = f;
            if (length == 0) { value = f; return; }
            left = length;
            step = (f - value) / (float) length;
        }

        double next()
        {
            if (left <= 0)
                return target;
            --left;
            value = left == 0 ? target : value + step;
            return value;
        }

        float value = 0, target = 0, step = 0;
        int left = 0, length = 0;
    };

    std::array<FloatRamp*, 4> ramps() { return { &cutoff, &drive, &wet, &gain }; }

    FloatRamp cutoff, drive, wet, gain;

private:
    EnhancerChain::Oversampler oversampler = EnhancerChain::makeOversampler();
    std::array<std::pair<double, double>, 2> state {};
    double rate = 0;
    bool sounded = false;
};
} // namespace lunavire::test
