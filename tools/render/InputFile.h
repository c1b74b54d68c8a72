#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE
struct SF_INFO;

namespace lunavire::render
{
// An audio file (or a WAV stream on standard input) read through libsndfile,
// refusing to hand out made-up samples: libsndfile quietly shortens a file
// whose data ends early, so the header's own length is checked against it.
class InputFile
{
public:
    // `name` "-" reads standard input.
    static std::unique_ptr<InputFile> open (const juce::String& name, const juce::File& file, juce::String& error);
    ~InputFile();

    // -1 when reading a stream whose length is not known in advance.
    juce::int64 getLength() const noexcept { return length; }
    // The length, or a guess at it where it is not known (for progress only).
    juce::int64 getLengthForProgress() const noexcept { return length >= 0 ? length : guessedLength; }
    int getNumChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    // libsndfile's format code (container and encoding).
    int getFormat() const noexcept { return format; }
    const juce::String& getDisplayName() const noexcept { return displayName; }

    // Reads up to `num` frames into the front of `buffer`; returns how many,
    // fewer only at the end of the data, or -1 with `error` if the data ends
    // before the header says.
    int read (juce::AudioBuffer<float>& buffer, int num, juce::String& error);

private:
    InputFile() = default;
    bool checkDeclaredLength (const juce::File& path, juce::String& error);
    // Opens the file as a stream fed through a pipe by a thread of its own.
    sf_private_tag* openThroughPipe (const juce::File& path, SF_INFO& info);

    sf_private_tag* file = nullptr;
    juce::String displayName;
    juce::int64 length = -1, guessedLength = -1, position = 0;
    int channels = 0, format = 0;
    double sampleRate = 0.0;
    std::vector<float> interleaved;
    std::thread feeder;
    int pipeEnd = -1;
    std::atomic<bool> feedFailed { false };

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};
} // namespace lunavire::render
