#pragma once

#include "dsp/BandFilter.h"
#include "dsp/ControlMapping.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace lunavire
{
// The enhancer: 2x polyphase-IIR oversampling around a ramped high-pass band
// that is saturated, scaled back and added to the dry signal. Shaped like the
// framework's own processors: prepare, reset, process. Each oversampled chunk
// is filtered with the channels side by side in SIMD lanes (the recursion is
// serial in time), then saturated and mixed for the whole chunk in SIMD lanes.
// The output never depends on how the host splits the audio into blocks: a
// ramp hands over to the fixed paths on the frame it ends, wherever that falls.
// Not thread-safe: prepare and process must never overlap.
class EnhancerChain
{
public:
    using Oversampler = juce::dsp::Oversampling<float>;

    static constexpr int maxChannels = 2;
    static constexpr float resonance = 0.6f;
    static constexpr float maxInputLevel = 0x1p64f;   // far above any signal, far below overflow

    // The oversampler the chain runs in, and the one to compare it with.
    static Oversampler makeOversampler (size_t numChannels = maxChannels);

    EnhancerChain();

    // Sizes every buffer for blocks of up to setup.maximumBlockSize host samples
    // and clears all audio state; the ramps take their new length. Without a
    // positive, finite rate the chain stays unprepared and passes audio through.
    void prepare (const juce::dsp::ProcessSpec& setup);

    // Clears the oversampler and filter state and moves every ramp to its
    // target at once: the next block starts fresh at the current controls.
    void reset() noexcept;

    // The ramps move to these over ControlMapping::rampSeconds from here on.
    // Until the first audio after prepare or reset they jump to them instead:
    // a value that arrives before anything has sounded (a restored session, a
    // host's flush of its controls) is where the audio starts, not a knob move.
    void setTargets (const ControlTargets& targets) noexcept;

    // In place. Does nothing before prepare(). Blocks longer than the prepared
    // size are processed in pieces; channels beyond the second are left alone.
    // NaN and infinities are taken as silence and finite samples limited to
    // maxInputLevel before any filter sees them, so no state can overflow: a
    // fault lasts as long as its samples and never reaches the other channel.
    // The soft bypass is a target like any other, so a bypassed context is
    // processed too and the latency never changes.
    void process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept;

    // What the audio is delayed by: nothing while unprepared audio passes through.
    float getLatencyInSamples() const noexcept { return isPrepared() ? oversampler.getLatencyInSamples() : 0.0f; }
    static int roundLatency (double latencyInSamples) noexcept;

    double getOversampledRate() const noexcept { return oversampledRate; }
    bool isPrepared() const noexcept { return preparedBlockSize > 0; }

    // Where the ramps are now; read-only, for tests and meters.
    struct Snapshot
    {
        ControlTargets current;
        bool ramping;
    };

    Snapshot getSnapshot() const noexcept;

private:
    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    std::array<Ramp*, 4> ramps() noexcept { return { &smoothedCutoff, &smoothedDrive, &smoothedWet, &smoothedOutputGain }; }
    void processChunk (juce::dsp::AudioBlock<float>& chunk) noexcept;
    // The oversampled chunk's channels in place, through the band filter into
    // the band buffers and back through the saturating mix.
    void filter (float* const* samples, float* const* bands, size_t numChannels, size_t numFrames) noexcept;
    void mix (float* const* samples, float* const* bands, size_t numChannels, size_t numFrames) noexcept;

    Oversampler oversampler;
    BandFilter bandFilter { resonance };
    Ramp smoothedCutoff, smoothedDrive, smoothedWet, smoothedOutputGain;
    double oversampledRate = 88200.0;

    // Per oversampled frame of a chunk: the band of each channel, and while the
    // ramps move, the cutoff, the filter coefficients and the saturator's controls.
    std::vector<float> band, cutoffs, drive, wet, gain;
    std::vector<BandFilter::Coefficients> coefficients;

    int preparedBlockSize = 0;
    size_t filterChannels = 0;
    bool soundedSinceReset = false;
};
} // namespace lunavire
