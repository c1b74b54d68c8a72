#pragma once

#include "dsp/ControlMapping.h"

#include <juce_dsp/juce_dsp.h>

namespace lunavire
{
// The enhancer: 2x polyphase-IIR oversampling around a ramped high-pass band
// that is saturated, scaled back and added to the dry signal.
// Not thread-safe: prepare and process must never overlap.
class EnhancerChain
{
public:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    static constexpr int maxChannels = 2;
    static constexpr float resonance = 0.6f;

    EnhancerChain();

    // Sizes every buffer for blocks of up to maximumBlockSize host samples and
    // clears all audio state. The ramps get their new length but keep their
    // values until snapToTargets(). Without a positive, finite rate the chain
    // stays unprepared and passes audio through.
    void prepare (double hostSampleRate, int maximumBlockSize, int numChannels);

    void setTargets (const ControlTargets& targets) noexcept;

    // Makes every ramp jump to its target and applies the cutoff.
    void snapToTargets() noexcept;

    // In place. Does nothing before prepare(). Blocks longer than the prepared
    // size are processed in pieces; channels beyond the second are left alone.
    void process (juce::dsp::AudioBlock<float> block) noexcept;

    // Clears the oversampler and filter state; ramps and targets stay.
    void clearAudioState() noexcept;

    // What the audio is delayed by: nothing while unprepared audio passes through.
    float getLatencyInSamples() const noexcept { return isPrepared() ? oversampler.getLatencyInSamples() : 0.0f; }
    static int roundLatency (double latencyInSamples) noexcept;

    double getOversampledRate() const noexcept { return oversampledRate; }
    bool isPrepared() const noexcept { return preparedBlockSize > 0; }

    const Ramp& getCutoffRamp() const noexcept { return smoothedCutoff; }
    const Ramp& getDriveRamp() const noexcept { return smoothedDrive; }
    const Ramp& getWetRamp() const noexcept { return smoothedWet; }
    const Ramp& getOutputGainRamp() const noexcept { return smoothedOutputGain; }

private:
    void processChunk (juce::dsp::AudioBlock<float>& chunk) noexcept;
    void processSteady (juce::dsp::AudioBlock<float>& up, size_t numChannels) noexcept;
    void processRamping (juce::dsp::AudioBlock<float>& up, size_t numChannels) noexcept;
    void applyCutoff (float cutoff) noexcept;

    juce::dsp::Oversampling<float> oversampler;
    juce::dsp::StateVariableTPTFilter<float> highPass;
    Ramp smoothedCutoff, smoothedDrive, smoothedWet, smoothedOutputGain;
    double oversampledRate = 88200.0;

    int preparedBlockSize = 0;
    size_t filterChannels = 0;
};
} // namespace lunavire
