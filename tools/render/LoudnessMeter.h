#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace lunavire::render
{
// Integrated loudness (EBU R128 / ITU-R BS.1770, LUFS) and true peak (dBTP)
// of a signal fed in pieces, measured by libebur128. A mono signal counts as
// one channel (one loudspeaker), as BS.1770 weighs it.
class LoudnessMeter
{
public:
    LoudnessMeter (int channels, double sampleRate);
    ~LoudnessMeter();

    void add (const juce::AudioBuffer<float>& buffer, int start, int num);

    // -inf for a signal below the measurement's absolute gate (-70 LUFS).
    double getIntegratedLufs() const;
    double getTruePeakDecibels() const;

    static juce::String describe (double decibels, const char* unit);

private:
    struct State; // libebur128's state, an unnamed struct it cannot forward-declare
    std::unique_ptr<State> state;
    int channels;
    std::vector<float> interleaved;
};
} // namespace lunavire::render
