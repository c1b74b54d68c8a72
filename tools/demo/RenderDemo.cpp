// Renders a generated drum-like burst plus a tone through the processor at
// three amounts, writes each result as a WAV file and prints what changed.

#include "plugin/LunavireProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <cstdio>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> makeTestSignal()
{
    // Two seconds of stereo at 48 kHz is 96000 samples; the fixed seed feeds the processor the
    // same noise on every run.
    const int length = static_cast<int> (sampleRate * 2.0);
    juce::AudioBuffer<float> signal (2, length);
    juce::Random random (1234);

    for (int n = 0; n < length; ++n)
    {
        const double t = n / sampleRate;
        // A hit every half second: noise with a fast decay, like a snare or hat.
        const double sinceHit = std::fmod (t, 0.5);
        // e^(-30·t) brings each burst down to about 5% within 0.1 s of its hit.
        const double burst = std::exp (-sinceHit * 30.0) * (random.nextFloat() * 2.0f - 1.0f) * 0.5;
        const double tone = 0.25 * std::sin (juce::MathConstants<double>::twoPi * 440.0 * t)
                          + 0.05 * std::sin (juce::MathConstants<double>::twoPi * 3520.0 * t);
        signal.setSample (0, n, static_cast<float> (burst + tone));
        // The right channel gets 90% of the burst, so the two channels differ.
        signal.setSample (1, n, static_cast<float> (0.9 * burst + tone));
    }

    return signal;
}

double energyAbove (const juce::AudioBuffer<float>& buffer, double cutoffHz)
{
    // order becomes the smallest power of two not below the length: 96000 samples give order 17, a
    // 131072-point FFT.
    int order = 1;
    while ((1 << order) < buffer.getNumSamples())
        ++order;

    juce::dsp::FFT fft (order);
    const int size = fft.getSize();
    double energy = 0.0;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        // The frequency-only transform needs 2·size floats; the part past the signal stays zero as
        // padding.
        std::vector<float> data (static_cast<size_t> (2 * size), 0.0f);
        std::copy_n (buffer.getReadPointer (c), buffer.getNumSamples(), data.begin());
        fft.performFrequencyOnlyForwardTransform (data.data());

        // Bin k stands for k·48000/size Hz, so with 131072 points the sum starts at bin 13654, the
        // first above 5 kHz; energy adds up over both channels.
        for (int bin = 0; bin <= size / 2; ++bin)
            if (bin * sampleRate / size > cutoffHz)
                energy += static_cast<double> (data[(size_t) bin]) * data[(size_t) bin];
    }

    return energy;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    // Removed first so the writer starts from an empty file.
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), sampleRate,
                             static_cast<unsigned int> (buffer.getNumChannels()), 24, {}, 0));
    return writer != nullptr && writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File outputDir = argc > 1 ? juce::File::getCurrentWorkingDirectory().getChildFile (argv[1])
                                          : juce::File::getCurrentWorkingDirectory().getChildFile ("demo");
    if (! outputDir.createDirectory())
    {
        std::fprintf (stderr, "lunavire-demo: cannot create %s\n", outputDir.getFullPathName().toRawUTF8());
        return 1;
    }

    const auto input = makeTestSignal();
    const double inputHighEnergy = energyAbove (input, 5000.0);

    if (! writeWav (outputDir.getChildFile ("input.wav"), input))
    {
        std::fprintf (stderr, "lunavire-demo: cannot write to %s\n", outputDir.getFullPathName().toRawUTF8());
        return 1;
    }

    std::printf ("%-8s %10s %10s %18s\n", "amount", "peak dBFS", "RMS dBFS", "above 5 kHz (dB)");

    for (const float amount : { 0.0f, 50.0f, 100.0f })
    {
        // A fresh processor for each amount, so no state carries over between renders.
        lunavire::LunavireProcessor processor;
        // Divided by 100 because setValueNotifyingHost takes a normalised 0–1 value.
        processor.apvts.getParameter ("amount")->setValueNotifyingHost (amount / 100.0f);
        processor.prepareToPlay (sampleRate, blockSize);

        auto output = input;
        juce::MidiBuffer midi;

        // Processes 512-sample views into output, so it changes in place; the last block holds
        // 96000 − 187·512 = 256 samples.
        for (int start = 0; start < output.getNumSamples(); start += blockSize)
        {
            const int length = juce::jmin (blockSize, output.getNumSamples() - start);
            juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start, length);
            processor.processBlock (block, midi);
        }

        float peak = 0.0f;
        double sumSquares = 0.0;
        for (int c = 0; c < output.getNumChannels(); ++c)
        {
            peak = juce::jmax (peak, output.getMagnitude (c, 0, output.getNumSamples()));
            for (int n = 0; n < output.getNumSamples(); ++n)
                sumSquares += static_cast<double> (output.getSample (c, n)) * output.getSample (c, n);
        }
        // RMS over the samples of both channels together.
        const double rms = std::sqrt (sumSquares / (output.getNumChannels() * output.getNumSamples()));
        // High-band energy relative to the input in dB: half the input's energy reads about -3.01.
        const double highChange = 10.0 * std::log10 (energyAbove (output, 5000.0) / inputHighEnergy);

        // Gives amount_0.wav, amount_50.wav and amount_100.wav.
        const auto name = "amount_" + juce::String (juce::roundToInt (amount)) + ".wav";
        if (! writeWav (outputDir.getChildFile (name), output))
        {
            std::fprintf (stderr, "lunavire-demo: cannot write %s\n", name.toRawUTF8());
            return 1;
        }

        std::printf ("%-8.0f %10.2f %10.2f %+18.2f   %s\n", amount,
                     juce::Decibels::gainToDecibels (peak), juce::Decibels::gainToDecibels (rms),
                     highChange, outputDir.getChildFile (name).getFullPathName().toRawUTF8());
    }

    return 0;
}
