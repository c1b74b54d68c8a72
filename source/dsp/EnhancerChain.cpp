#include "dsp/EnhancerChain.h"

#include "dsp/SaturatingMix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace lunavire
{
namespace
{
// A finite sample's magnitude bits above this are beyond maxInputLevel; NaN
// and infinities have every exponent bit set, so they are beyond it too.
constexpr std::uint32_t maxInputBits = 0x5f800000u;   // 2^64, EnhancerChain::maxInputLevel

void limitInput (float* samples, size_t n) noexcept
{
    // An integer OR-reduction vectorises and costs next to nothing per block;
    // only a block that needs it is rewritten.
    std::uint32_t beyond = 0;
    for (size_t i = 0; i < n; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, samples + i, sizeof (bits));
        beyond |= static_cast<std::uint32_t> ((bits & 0x7fffffffu) > maxInputBits);
    }

    if (beyond == 0)
        return;

    constexpr auto limit = EnhancerChain::maxInputLevel;
    for (size_t i = 0; i < n; ++i)
        samples[i] = std::isfinite (samples[i]) ? juce::jlimit (-limit, limit, samples[i]) : 0.0f;
}

// A ramp's values for as long as it moves within the next n frames, stepping
// exactly as that many calls would; returns how many it wrote. The ramp is
// worked on as a local copy, which stays in registers while the array is written.
template <typename Ramp>
size_t writeRamp (Ramp& ramp, float* out, size_t n) noexcept
{
    auto local = ramp;
    size_t i = 0;

    for (; i < n && local.isSmoothing(); ++i)
        out[i] = local.getNextValue();

    ramp = local;
    return i;
}

// Channel pointers moved on by a number of frames.
struct Offset
{
    Offset (float* const* channels, size_t frames) noexcept : pointers { channels[0] + frames, channels[1] + frames } {}
    operator float* const*() const noexcept { return pointers; }
    float* pointers[2];
};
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
    bandFilter.prepare (oversampledRate);

    const auto frames = static_cast<size_t> (blockSize) * oversampler.getOversamplingFactor();
    band.assign (frames * static_cast<size_t> (maxChannels), 0.0f);
    for (auto* perFrame : { &cutoffs, &drive, &wet, &gain })
        perFrame->assign (frames, 0.0f);
    coefficients.assign (frames, {});

    const auto rampLength = std::floor (static_cast<double> (ControlMapping::rampSeconds) * oversampledRate);

    for (auto* ramp : ramps())
        ramp->reset (static_cast<int> (rampLength));

    preparedBlockSize = blockSize;
    soundedSinceReset = false;
}

void EnhancerChain::setTargets (const ControlTargets& targets) noexcept
{
    smoothedCutoff.setTargetValue (targets.cutoff);
    smoothedDrive.setTargetValue (targets.drive);
    smoothedWet.setTargetValue (targets.wet);
    smoothedOutputGain.setTargetValue (targets.outputGain);

    if (! soundedSinceReset)
        for (auto* ramp : ramps())
            ramp->setCurrentAndTargetValue (ramp->getTargetValue());
}

void EnhancerChain::reset() noexcept
{
    oversampler.reset();
    bandFilter.reset();
    soundedSinceReset = false;

    for (auto* ramp : ramps())
        ramp->setCurrentAndTargetValue (ramp->getTargetValue());
}

int EnhancerChain::roundLatency (double latencyInSamples) noexcept
{
    return static_cast<int> (std::round (latencyInSamples));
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

    soundedSinceReset = true;
}

void EnhancerChain::processChunk (juce::dsp::AudioBlock<float>& chunk) noexcept
{
    for (size_t c = 0; c < chunk.getNumChannels(); ++c)
        limitInput (chunk.getChannelPointer (c), chunk.getNumSamples());

    auto up = oversampler.processSamplesUp (chunk);
    const auto numChannels = juce::jmin (up.getNumChannels(), filterChannels);
    const auto numFrames = up.getNumSamples();
    float* samples[] = { up.getChannelPointer (0), numChannels > 1 ? up.getChannelPointer (1) : up.getChannelPointer (0) };
    float* bands[] = { band.data(), band.data() + numFrames };

    filter (samples, bands, numChannels, numFrames);
    mix (samples, bands, numChannels, numFrames);

    oversampler.processSamplesDown (chunk);
}

// Per-frame coefficients while the cutoff ramps, the filter's fixed path from
// the frame the ramp ends (a bypass switch moves just the wet level and gain).
void EnhancerChain::filter (float* const* samples, float* const* bands, size_t numChannels, size_t numFrames) noexcept
{
    const auto moving = writeRamp (smoothedCutoff, cutoffs.data(), numFrames);

    if (moving > 0)
    {
        bandFilter.coefficientsFor (cutoffs.data(), coefficients.data(), moving);
        bandFilter.process (samples, bands, numChannels, moving, coefficients.data());
    }

    bandFilter.process (Offset (samples, moving), Offset (bands, moving), numChannels, numFrames - moving,
                        smoothedCutoff.getTargetValue());
}

// Per-frame controls while any of the three ramps, fixed ones from the frame
// the last of them ends.
void EnhancerChain::mix (float* const* samples, float* const* bands, size_t numChannels, size_t numFrames) noexcept
{
    const std::pair<Ramp*, float*> controls[] = { { &smoothedDrive, drive.data() }, { &smoothedWet, wet.data() },
                                                  { &smoothedOutputGain, gain.data() } };
    size_t written[3], moving = 0;
    for (size_t r = 0; r < 3; ++r)
    {
        written[r] = writeRamp (*controls[r].first, controls[r].second, numFrames);
        moving = juce::jmax (moving, written[r]);
    }

    for (size_t r = 0; r < 3; ++r)
        std::fill (controls[r].second + written[r], controls[r].second + moving, controls[r].first->getTargetValue());

    for (size_t c = 0; c < numChannels; ++c)
    {
        SaturatingMix::process (samples[c], bands[c], samples[c], moving, drive.data(), wet.data(), gain.data());
        SaturatingMix::process (samples[c] + moving, bands[c] + moving, samples[c] + moving, numFrames - moving,
                                smoothedDrive.getTargetValue(), smoothedWet.getTargetValue(),
                                smoothedOutputGain.getTargetValue());
    }
}
} // namespace lunavire
