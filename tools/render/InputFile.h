#pragma once

#include "AudioMetadata.h"
#include "InputSpool.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <memory>
#include <string>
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
    // `name` "-" reads standard input. An input that cannot be read twice
    // (standard input, a pipe, a device) is streamed where its format allows
    // and otherwise copied once into an unnamed temporary file; `spool`, when
    // given, is such a copy made before, read in its place.
    static std::unique_ptr<InputFile> open (const juce::String& name, const juce::File& file, juce::String& error,
                                            const InputSpool* spool = nullptr);
    ~InputFile();

    // -1 when reading a stream whose length is not known in advance.
    juce::int64 getLength() const noexcept { return length; }
    // A stream's length as its header declares it, where that is a length and
    // not a writer's placeholder; -1 otherwise. Not checked against the data.
    juce::int64 getDeclaredLength() const noexcept { return length >= 0 ? length : declaredLength; }
    // The length, or a guess at it where it is not known (for progress only).
    juce::int64 getLengthForProgress() const noexcept { return length >= 0 ? length : guessedLength; }
    int getNumChannels() const noexcept { return channels; }
    double getSampleRate() const noexcept { return sampleRate; }
    // libsndfile's format code (container and encoding).
    int getFormat() const noexcept { return format; }
    const juce::String& getDisplayName() const noexcept { return displayName; }
    const AudioMetadata& getMetadata() const noexcept { return metadata; }
    // Bytes copied to a temporary file to be read, 0 if none were.
    juce::int64 getSpooledBytes() const noexcept { return ownSpool != nullptr ? ownSpool->getBytes() : 0; }
    // Samples read so far that were NaN or infinite, read as silence.
    juce::int64 getNonFiniteSamples() const noexcept { return nonFinite; }

    // Reads up to `num` frames into the front of `buffer`; returns how many,
    // fewer only at the end of the data, or -1 with `error` if the data ends
    // before the header says.
    int read (juce::AudioBuffer<float>& buffer, int num, juce::String& error);

private:
    InputFile() = default;
    bool checkDeclaredLength (const juce::File& path, juce::String& error);
    // Opens `source` (after `prefix`, bytes already read from it) as a
    // stream fed through a pipe by a thread of its own, which closes the
    // source if it owns it.
    sf_private_tag* openThroughPipe (int source, bool ownsSource, std::string prefix, SF_INFO& info);

    sf_private_tag* file = nullptr;
    juce::String displayName;
    juce::int64 length = -1, guessedLength = -1, declaredLength = -1, position = 0, nonFinite = 0;
    int channels = 0, format = 0;
    double sampleRate = 0.0;
    std::vector<float> interleaved;
    std::thread feeder;
    int pipeEnd = -1;
    std::atomic<bool> feedFailed { false };
    std::unique_ptr<InputSpool> ownSpool;
    AudioMetadata metadata;

    JUCE_DECLARE_NON_COPYABLE (InputFile)
};
} // namespace lunavire::render
