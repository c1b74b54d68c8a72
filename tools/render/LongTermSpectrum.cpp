/*
 * Averages the power spectrum of audio over its whole length. push gathers each channel into
 * FFT-sized frames that overlap by half. analyseFrame applies a Hann window to every channel's
 * frame and adds each bin's squared magnitude. getDecibels averages over frames and channels and
 * converts the result to decibels.
 */
#include "LongTermSpectrum.h"

namespace lunavire::render
{
LongTermSpectrum::LongTermSpectrum (int fftOrder, int numChannels)
    : fft (fftOrder),
      window ((size_t) fft.getSize()),
      scratch ((size_t) fft.getSize() * 2),
      pending ((size_t) numChannels, std::vector<float> ((size_t) fft.getSize(), 0.0f)),
      power ((size_t) fft.getSize() / 2 + 1, 0.0)
{
    juce::dsp::WindowingFunction<float>::fillWindowingTables (window.data(), window.size(),
                                                              juce::dsp::WindowingFunction<float>::hann, false);
    double sum = 0.0;
    for (auto w : window)
        sum += w;
    // Corrects for the window's gain so a sine reads about its own amplitude; a Hann window of
    // size N sums to about N/2.
    scale = 2.0 / sum;
}

void LongTermSpectrum::push (const juce::AudioBuffer<float>& buffer, int start, int num)
{
    const int size = getSize();
    while (num > 0)
    {
        const int n = juce::jmin (num, size - filled);
        for (size_t c = 0; c < pending.size(); ++c)
            std::copy_n (buffer.getReadPointer (juce::jmin ((int) c, buffer.getNumChannels() - 1), start), n,
                         pending[c].begin() + filled);
        filled += n;
        start += n;
        num -= n;

        // With size 4096, each frame after the first adds 2048 new samples.
        if (filled == size)
        {
            analyseFrame();
            for (auto& channel : pending)
                std::copy (channel.begin() + size / 2, channel.end(), channel.begin());
            filled = size / 2;
        }
    }
}

void LongTermSpectrum::analyseFrame()
{
    for (auto& channel : pending)
    {
        // The transform works in place on twice the size and leaves data past the window, so
        // scratch is zeroed each time.
        std::fill (scratch.begin(), scratch.end(), 0.0f);
        for (size_t i = 0; i < window.size(); ++i)
            scratch[i] = channel[i] * window[i];
        fft.performFrequencyOnlyForwardTransform (scratch.data(), true);
        for (size_t k = 0; k < power.size(); ++k)
            power[k] += (double) scratch[k] * scratch[k];
    }
    ++frames;
}

std::vector<float> LongTermSpectrum::getDecibels()
{
    // Input shorter than one frame is padded with zeros and analysed once.
    if (frames == 0 && filled > 0)
    {
        for (auto& channel : pending)
            std::fill (channel.begin() + filled, channel.end(), 0.0f);
        analyseFrame();
    }

    std::vector<float> db (power.size());
    // Count is at least 1 so nothing divides by zero; 1e-30 floors empty bins near -300 dB.
    const double count = juce::jmax (1.0, (double) frames * (double) pending.size());
    for (size_t k = 0; k < power.size(); ++k)
        db[k] = (float) (10.0 * std::log10 (power[k] / count * scale * scale + 1.0e-30));
    return db;
}
} // namespace lunavire::render
