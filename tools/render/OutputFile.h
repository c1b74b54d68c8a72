#pragma once

#include "ArgumentParser.h"
#include "AudioMetadata.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

struct sf_private_tag; // libsndfile's SNDFILE

namespace lunavire::render
{
class SafeOutputFile;

// The kind of file to write: container and sample encoding.
struct OutputFormat
{
    int code = 0;       // libsndfile's format code
    int bits = 0;       // integer bits, 0 for float or lossy samples
    juce::String name;  // "24-bit FLAC", "32-bit float WAV", "Ogg Vorbis"
    bool storesFloat = false;

    bool isInteger() const noexcept { return bits > 0; }
    int bytesPerSample() const noexcept;

    // From the output's extension ("-" is a WAV stream), the input's
    // encoding and the options; notes say where the input's depth could not
    // be kept.
    static bool choose (const RenderOptions& options, int inputFormat, double sampleRate, int channels,
                        OutputFormat& result, juce::StringArray& notes, juce::String& error);
    // Only the container (--type, or the extension), to fail early on names
    // we cannot write.
    static bool isWritable (const RenderOptions& options, juce::String& error);
};

// Writes rendered audio through libsndfile, into a hidden file renamed into
// place on success (SafeOutputFile) or as a WAV stream on standard output.
// Integer samples are rounded here, not by libsndfile (which scales by
// 2^(n-1) - 1 and would change every sample of a plain copy), and every
// sample beyond full scale is counted.
class OutputFile
{
public:
    // `frames` is the length to put in a stream's header, -1 if unknown.
    // The input's metadata goes in where the format holds it.
    static std::unique_ptr<OutputFile> create (const RenderOptions& options, const OutputFormat& format, double sampleRate,
                                               int channels, juce::int64 frames, const AudioMetadata& metadata,
                                               juce::String& error);
    ~OutputFile();

    // Standard output, or an existing file that is no regular file (a device
    // such as /dev/null, a named pipe): written as a WAV stream, in place.
    static bool isStreamTarget (const RenderOptions& options);

    bool write (const juce::AudioBuffer<float>& buffer, int start, int num, juce::String& error);

    // Closes the file; a file is renamed into place unless `keep` is false.
    bool finish (bool keep, juce::String& error);

    juce::int64 getClippedSamples() const noexcept { return clipped; }
    bool isStream() const noexcept { return safe == nullptr; }
    const juce::String& getDisplayName() const noexcept { return displayName; }

private:
    struct Descriptor;
    OutputFile();

    OutputFormat format;
    juce::String displayName;
    std::unique_ptr<SafeOutputFile> safe;
    std::unique_ptr<Descriptor> descriptor;
    sf_private_tag* file = nullptr;
    int channels = 0;
    juce::int64 clipped = 0, written = 0, headerOffset = -1;
    bool lengthInHeader = false;
    std::vector<float> floats;
    std::vector<int> integers;

    JUCE_DECLARE_NON_COPYABLE (OutputFile)
};
} // namespace lunavire::render
