#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <future>
#include <memory>
#include <vector>

namespace lunavire::render
{
// Integrated loudness (EBU R128 / ITU-R BS.1770, LUFS) and true peak (dBTP)
// of a signal fed in pieces, measured by libebur128. A mono signal counts as
// one channel (one loudspeaker), as BS.1770 weighs it. Measuring the true
// peak (four times oversampled) costs more than rendering, so each piece is
// measured on a thread of its own while the caller renders the next one.
class LoudnessMeter
{
public:
    // The true peak costs four times the rest; leave it out where unused.
    LoudnessMeter (int channels, double sampleRate, bool measureTruePeak = true);
    ~LoudnessMeter();

    // Copies the samples; the measurement runs on while the caller goes on.
    void add (const juce::AudioBuffer<float>& buffer, int start, int num);

    // -inf for a signal below the measurement's absolute gate (-70 LUFS).
    double getIntegratedLufs();
    double getTruePeakDecibels();

    static juce::String describe (double decibels, const char* unit);

private:
    struct State; // libebur128's state, an unnamed struct it cannot forward-declare
    std::unique_ptr<State> state;
    int channels;
    std::vector<float> interleaved;
    std::future<void> pending;
};
} // namespace lunavire::render
