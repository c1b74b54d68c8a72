#include "dsp/EnhancerChain.h"

#include <cmath>
#include <cstring>

namespace lunavire
{
namespace
{
bool containsNonFinite (const juce::dsp::AudioBlock<float>& block) noexcept
{
    // Exponent bits all set means inf or NaN; an integer OR-reduction
    // vectorises and costs next to nothing per block.
    constexpr std::uint32_t exponentMask = 0x7f800000u;
    std::uint32_t found = 0;

    for (size_t c = 0; c < block.getNumChannels(); ++c)
    {
        const auto* samples = block.getChannelPointer (c);

        for (size_t i = 0; i < block.getNumSamples(); ++i)
        {
            std::uint32_t bits;
            std::memcpy (&bits, samples + i, sizeof (bits));
            found |= static_cast<std::uint32_t> ((bits & exponentMask) == exponentMask);
        }
    }

    return found != 0;
}

inline float shape (float x, float y, float drive, float wet, float gain) noexcept
{
    return ((std::tanh (y * drive) / drive) * wet + x) * gain;
}
} // namespace

EnhancerChain::Oversampler EnhancerChain::makeOversampler (size_t numChannels)
{
    // Two times, half-band polyphase IIR at maximum quality, fractional latency.
    return Oversampler (numChannels, 1, Oversampler::filterHalfBandPolyphaseIIR, true, false);
}

EnhancerChain::EnhancerChain()
    : oversampler (makeOversampler())
{
}

void EnhancerChain::prepare (const juce::dsp::ProcessSpec& spec)
{
    const auto hostSampleRate = spec.sampleRate;
    const auto maximumBlockSize = static_cast<int> (spec.maximumBlockSize);
    const auto numChannels = static_cast<int> (spec.numChannels);

    // A host that reports no usable rate gets its audio back untouched rather
    // than filter coefficients full of NaN.
    if (! (std::isfinite (hostSampleRate) && hostSampleRate > 0.0))
    {
        preparedBlockSize = 0;
        return;
    }

    const auto blockSize = juce::jmax (1, maximumBlockSize);

    oversampler.reset();
    oversampler.initProcessing (static_cast<size_t> (blockSize));
    oversampledRate = hostSampleRate * static_cast<double> (oversampler.getOversamplingFactor());

    filterChannels = static_cast<size_t> (juce::jlimit (1, maxChannels, numChannels));
    highPass.setType (juce::dsp::StateVariableTPTFilterType::highpass);
    highPass.prepare ({ oversampledRate, static_cast<juce::uint32> (2 * blockSize),
                        static_cast<juce::uint32> (filterChannels) });
    highPass.setResonance (resonance);

    const auto rampLength = std::floor (static_cast<double> (ControlMapping::rampSeconds) * oversampledRate);

    for (auto* ramp : { &smoothedCutoff, &smoothedDrive, &smoothedWet, &smoothedOutputGain })
        ramp->reset (static_cast<int> (rampLength));

    preparedBlockSize = blockSize;
}

void EnhancerChain::setTargets (const ControlTargets& targets) noexcept
{
    smoothedCutoff.setTargetValue (targets.cutoff);
    smoothedDrive.setTargetValue (targets.drive);
    smoothedWet.setTargetValue (targets.wet);
    smoothedOutputGain.setTargetValue (targets.outputGain);
}

void EnhancerChain::reset() noexcept
{
    clearAudioState();

    for (auto* ramp : { &smoothedCutoff, &smoothedDrive, &smoothedWet, &smoothedOutputGain })
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());

    highPass.setCutoffFrequency (smoothedCutoff.getCurrentValue());
}

int EnhancerChain::roundLatency (double latencyInSamples) noexcept
{
    return static_cast<int> (std::round (latencyInSamples));
}

void EnhancerChain::clearAudioState() noexcept
{
    oversampler.reset();
    highPass.reset();
}

EnhancerChain::Snapshot EnhancerChain::getSnapshot() const noexcept
{
    return { { smoothedCutoff.getCurrentValue(), smoothedDrive.getCurrentValue(),
               smoothedWet.getCurrentValue(), smoothedOutputGain.getCurrentValue() },
             smoothedCutoff.isSmoothing() || smoothedDrive.isSmoothing()
                 || smoothedWet.isSmoothing() || smoothedOutputGain.isSmoothing() };
}

void EnhancerChain::process (const juce::dsp::ProcessContextReplacing<float>& context) noexcept
{
    auto& block = context.getOutputBlock();

    if (! isPrepared() || block.getNumSamples() == 0)
        return;

    juce::ScopedNoDenormals noDenormals;

    auto channels = block.getSubsetChannelBlock (0, juce::jmin (block.getNumChannels(), static_cast<size_t> (maxChannels)));
    const auto total = channels.getNumSamples();
    const auto piece = static_cast<size_t> (preparedBlockSize);

    for (size_t start = 0; start < total; start += piece)
    {
        auto chunk = channels.getSubBlock (start, juce::jmin (piece, total - start));
        processChunk (chunk);
    }
}

void EnhancerChain::processChunk (juce::dsp::AudioBlock<float>& chunk) noexcept
{
    auto up = oversampler.processSamplesUp (chunk);
    const auto numChannels = juce::jmin (up.getNumChannels(), filterChannels);

    const bool steady = ! (smoothedCutoff.isSmoothing() || smoothedDrive.isSmoothing()
                           || smoothedWet.isSmoothing() || smoothedOutputGain.isSmoothing());

    if (steady)
        processSteady (up, numChannels);
    else
        processRamping (up, numChannels);

    oversampler.processSamplesDown (chunk);

    // A NaN or inf would otherwise live on in the IIR states until the next prepare.
    if (containsNonFinite (chunk))
        clearAudioState();
}

void EnhancerChain::applyCutoff (float cutoff) noexcept
{
    // Same cutoff, same rate, same resonance: the coefficients would come out
    // identical, so the tangent is only worth computing when the cutoff moves.
    if (! juce::exactlyEqual (cutoff, highPass.getCutoffFrequency()))
        highPass.setCutoffFrequency (cutoff);
}

void EnhancerChain::processSteady (juce::dsp::AudioBlock<float>& up, size_t numChannels) noexcept
{
    // With no ramp moving, getNextValue() would return the targets unchanged
    // on every frame, so the frames of each channel can run back to back.
    const float cutoff = smoothedCutoff.getTargetValue();
    const float drive = smoothedDrive.getTargetValue();
    const float wet = smoothedWet.getTargetValue();
    const float gain = smoothedOutputGain.getTargetValue();
    applyCutoff (cutoff);

    const auto numFrames = up.getNumSamples();

    for (size_t c = 0; c < numChannels; ++c)
    {
        auto* samples = up.getChannelPointer (c);
        const auto channel = static_cast<int> (c);

        for (size_t n = 0; n < numFrames; ++n)
        {
            const float x = samples[n];
            const float y = highPass.processSample (channel, x);
            samples[n] = shape (x, y, drive, wet, gain);
        }
    }
}

void EnhancerChain::processRamping (juce::dsp::AudioBlock<float>& up, size_t numChannels) noexcept
{
    const auto numFrames = up.getNumSamples();

    for (size_t n = 0; n < numFrames; ++n)
    {
        const float cutoff = smoothedCutoff.getNextValue();
        const float drive = smoothedDrive.getNextValue();
        const float wet = smoothedWet.getNextValue();
        const float gain = smoothedOutputGain.getNextValue();
        applyCutoff (cutoff);

        for (size_t c = 0; c < numChannels; ++c)
        {
            auto* samples = up.getChannelPointer (c);
            const float x = samples[n];
            const float y = highPass.processSample (static_cast<int> (c), x);
            samples[n] = shape (x, y, drive, wet, gain);
        }
    }
}
} // namespace lunavire
