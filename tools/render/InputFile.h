#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace lunavire::render
{
// An audio file opened for reading that refuses to hand out made-up samples:
// JUCE's readers fill missing data with silence, so a truncated file would
// otherwise render "successfully".
class InputFile
{
public:
    static std::unique_ptr<InputFile> open (const juce::File& file, juce::AudioFormatManager& formats, juce::String& error);

    juce::AudioFormatReader& getReader() noexcept { return *reader; }
    juce::int64 getLength() const noexcept { return reader->lengthInSamples; }
    int getNumChannels() const noexcept { return (int) reader->numChannels; }
    double getSampleRate() const noexcept { return reader->sampleRate; }
    int getBitsPerSample() const noexcept { return (int) reader->bitsPerSample; }

    // Reads samples [start, start + num) into the front of `buffer`.
    bool read (juce::AudioBuffer<float>& buffer, juce::int64 start, int num, juce::String& error);

private:
    class ShortReadDetector;

    InputFile() = default;
    static bool flacDecodesCompletely (const juce::File& file, juce::String& error);

    juce::File file;
    std::unique_ptr<juce::AudioFormatReader> reader;
    ShortReadDetector* detector = nullptr; // owned by the reader; null for FLAC
};
} // namespace lunavire::render
