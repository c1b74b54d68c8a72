#include "Resampler.h"

#include <soxr.h>

#include <cmath>
#include <vector>

namespace lunavire::render
{
Resampler::Resampler (double inputRate, double outputRate, int numChannels)
    : ratio (outputRate / inputRate), channels (numChannels)
{
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    resampler = soxr_create (inputRate, outputRate, (unsigned) numChannels, &error, &io, &quality, nullptr);
    if (error != nullptr && resampler != nullptr)
    {
        soxr_delete (resampler);
        resampler = nullptr;
    }
}

Resampler::~Resampler()
{
    if (resampler != nullptr)
        soxr_delete (resampler);
}

int Resampler::process (const juce::AudioBuffer<float>& in, int start, int num, bool last, juce::AudioBuffer<float>& out,
                        juce::String& error)
{
    consumed += num;
    // What the whole stream so far may give; the end trims or pads to it.
    const auto due = (juce::int64) std::llround ((double) consumed * ratio);
    const int room = (int) std::ceil (num * ratio) + 1024;
    if (out.getNumSamples() < room || out.getNumChannels() != channels)
        out.setSize (channels, room, false, false, true);

    std::vector<const float*> inputs ((size_t) channels);
    std::vector<float*> outputs ((size_t) channels);
    int written = 0, taken = 0;

    // Input first, then (at the end) the flush, until nothing more comes.
    for (bool flushing = false;;)
    {
        if (out.getNumSamples() - written < 1024)
            out.setSize (channels, out.getNumSamples() * 2, true, false, true);
        static const float nothing = 0.0f; // a null input would mean the end
        for (int c = 0; c < channels; ++c)
        {
            inputs[(size_t) c] = taken < num ? in.getReadPointer (c, start + taken) : &nothing;
            outputs[(size_t) c] = out.getWritePointer (c, written);
        }
        size_t inDone = 0, outDone = 0;
        if (const auto failure = soxr_process (resampler, flushing ? nullptr : inputs.data(), flushing ? 0 : (size_t) (num - taken),
                                               &inDone, outputs.data(), (size_t) (out.getNumSamples() - written), &outDone))
        {
            error = "cannot convert the sample rate: " + juce::String (failure);
            return -1;
        }
        taken += (int) inDone;
        written += (int) outDone;

        if (taken < num)
        {
            // With room for output, libsoxr takes some input or gives some
            // output every call; neither means it will never finish.
            if (inDone == 0 && outDone == 0)
            {
                error = "cannot convert the sample rate: the converter stopped taking input";
                return -1;
            }
            continue;
        }
        if (! last)
            break;
        if (! flushing)
            flushing = true;
        else if (outDone == 0)
            break;
    }

    // The stream's length is round(input × ratio): hold back what goes past
    // it, fill the end with silence if the flush fell short.
    written = (int) juce::jmin ((juce::int64) written, due - produced);
    if (last && produced + written < due)
    {
        const int missing = (int) (due - produced - written);
        if (out.getNumSamples() < written + missing)
            out.setSize (channels, written + missing, true, false, true);
        out.clear (written, missing);
        written += missing;
    }
    produced += written;
    return written;
}
} // namespace lunavire::render
