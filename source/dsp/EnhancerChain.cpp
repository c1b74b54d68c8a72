#include "dsp/EnhancerChain.h"

#include "dsp/SaturatingMix.h"

#include <algorithm>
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

// A ramp's next n values, stepping exactly as n calls would. The ramp is
// worked on as a local copy, which stays in registers while the array is written.
template <typename Ramp>
void writeRamp (Ramp& ramp, float* out, size_t n) noexcept
{
    auto local = ramp;
    size_t i = 0;

    for (; i < n && local.isSmoothing(); ++i)
        out[i] = local.getNextValue();

    std::fill (out + i, out + n, local.getTargetValue());
    ramp = local;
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

void EnhancerChain::prepare (const juce::dsp::ProcessSpec& setup)
{
    const auto hostSampleRate = setup.sampleRate;
    const auto maximumBlockSize = static_cast<int> (setup.maximumBlockSize);
    const auto numChannels = static_cast<int> (setup.numChannels);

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
    bandFilter.reset();
    steadyCutoff = -1.0f;

    const auto frames = static_cast<size_t> (blockSize) * oversampler.getOversamplingFactor();
    band.assign (frames * static_cast<size_t> (maxChannels), 0.0f);
    for (auto* perFrame : { &cutoffs, &drive, &wet, &gain })
        perFrame->assign (frames, 0.0f);
    coefficients.assign (frames, {});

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
}

int EnhancerChain::roundLatency (double latencyInSamples) noexcept
{
    return static_cast<int> (std::round (latencyInSamples));
}

void EnhancerChain::clearAudioState() noexcept
{
    oversampler.reset();
    bandFilter.reset();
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

    const auto numFrames = up.getNumSamples();
    float* samples[] = { up.getChannelPointer (0), numChannels > 1 ? up.getChannelPointer (1) : nullptr };
    float* bands[] = { band.data(), band.data() + numFrames };

    if (steady)
        processSteady (samples, bands, numChannels, numFrames);
    else
        processRamping (samples, bands, numChannels, numFrames);

    oversampler.processSamplesDown (chunk);

    // A NaN or inf would otherwise live on in the IIR states until the next prepare.
    if (containsNonFinite (chunk))
        clearAudioState();
}

void EnhancerChain::updateSteadyCoefficients() noexcept
{
    const float cutoff = smoothedCutoff.getTargetValue();

    if (! juce::exactlyEqual (cutoff, steadyCutoff))
    {
        steadyCoefficients = bandFilter.coefficientsFor (cutoff, oversampledRate);
        steadyCutoff = cutoff;
    }
}

void EnhancerChain::processSteady (float* const* samples, float* const* bands, size_t numChannels, size_t numFrames) noexcept
{
    updateSteadyCoefficients();
    bandFilter.process (samples, bands, numChannels, numFrames, steadyCoefficients);

    for (size_t c = 0; c < numChannels; ++c)
        SaturatingMix::process (samples[c], bands[c], samples[c], numFrames, smoothedDrive.getTargetValue(),
                                smoothedWet.getTargetValue(), smoothedOutputGain.getTargetValue());
}

void EnhancerChain::processRamping (float* const* samples, float* const* bands, size_t numChannels, size_t numFrames) noexcept
{
    // The ramps written out frame by frame; coefficients per frame only while
    // the cutoff moves (a bypass switch moves just the wet level and gain).
    if (smoothedCutoff.isSmoothing())
    {
        writeRamp (smoothedCutoff, cutoffs.data(), numFrames);
        bandFilter.coefficientsFor (cutoffs.data(), coefficients.data(), numFrames, oversampledRate);
        bandFilter.process (samples, bands, numChannels, numFrames, coefficients.data());
        steadyCutoff = -1.0f;
    }
    else
    {
        updateSteadyCoefficients();
        bandFilter.process (samples, bands, numChannels, numFrames, steadyCoefficients);
    }

    writeRamp (smoothedDrive, drive.data(), numFrames);
    writeRamp (smoothedWet, wet.data(), numFrames);
    writeRamp (smoothedOutputGain, gain.data(), numFrames);

    for (size_t c = 0; c < numChannels; ++c)
        SaturatingMix::process (samples[c], bands[c], samples[c], numFrames, drive.data(), wet.data(), gain.data());
}
} // namespace lunavire
