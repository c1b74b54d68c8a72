#pragma once

#include <juce_dsp/juce_dsp.h>

#include <vector>

namespace lunavire::render
{
// Welch average: Hann-windowed frames with half overlap, power averaged over
// frames and channels, fed a block at a time so files need not fit in memory.
class LongTermSpectrum
{
public:
    LongTermSpectrum (int fftOrder, int numChannels);

    void push (const juce::AudioBuffer<float>& buffer, int start, int num);

    // Level per bin 0 .. size/2 in dB, scaled so that a full-scale sine peaks
    // at 0 dB. A short remainder is analysed zero-padded if nothing else was.
    std::vector<float> getDecibels();

    int getSize() const noexcept { return fft.getSize(); }

private:
    void analyseFrame();

    juce::dsp::FFT fft;
    std::vector<float> window, scratch;
    std::vector<std::vector<float>> pending;
    std::vector<double> power;
    int filled = 0, frames = 0;
    double scale = 1.0;
};
} // namespace lunavire::render
