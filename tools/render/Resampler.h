#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

struct soxr;

namespace lunavire::render
{
// Converts a stream of rendered audio to another sample rate with libsoxr
// (very high quality, linear phase). The output keeps the input's timing and
// ends with exactly round(input frames × ratio) frames.
class Resampler
{
public:
    Resampler (double inputRate, double outputRate, int channels);
    ~Resampler();

    bool isValid() const noexcept { return resampler != nullptr; }

    // Resamples `num` frames of `in` from `start` into the front of `out`
    // (grown as needed); returns the frames written there, or -1 with
    // `error` if libsoxr fails or stops taking input. `last` marks the end of
    // the input: everything still held comes out.
    int process (const juce::AudioBuffer<float>& in, int start, int num, bool last, juce::AudioBuffer<float>& out,
                 juce::String& error);

private:
    soxr* resampler = nullptr;
    double ratio;
    int channels;
    juce::int64 consumed = 0, produced = 0;

    JUCE_DECLARE_NON_COPYABLE (Resampler)
};
} // namespace lunavire::render
