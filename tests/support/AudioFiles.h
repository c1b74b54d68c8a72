/*
 * Writes and reads audio files through libsndfile. sndfileFormatFor picks the container from the
 * file extension and the sample encoding from a bit depth. writeAudio interleaves a JUCE buffer
 * and writes it out, and readAudio splits a file back into an AudioFile with its rate, depth,
 * float flag and format name. Write failures are reported as gtest assertions, which return from
 * the calling function. A file that cannot be opened for reading gives an empty AudioFile.
 */
#pragma once

// Audio files for fixtures and outputs, written and read with libsndfile, the
// library the render tool uses, so every format it takes can be made here.

#include <juce_core/juce_core.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <gtest/gtest.h>
#include <sndfile.h>

#include <vector>

namespace lunavire::test
{
// bits stays 0 for encodings not listed in readAudio's switch, and everything stays empty when the
// file could not be opened.
struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String formatName;
};

// libsndfile's code for a file name's extension; `bits` 32 is float.
inline int sndfileFormatFor (const juce::File& file, int bits)
{
    const auto ext = file.getFileExtension().toLowerCase();
    // At 8 bits, WAV and RF64 use unsigned samples and the other containers signed ones. Any depth
    // other than 8, 16, 24 or 64, including 32, is written as float.
    const int depth = bits == 8 ? (ext == ".wav" || ext == ".rf64" ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8)
                    : bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24
                    : bits == 64 ? SF_FORMAT_DOUBLE : SF_FORMAT_FLOAT;
    if (ext == ".wav") return SF_FORMAT_WAV | depth;
    if (ext == ".rf64") return SF_FORMAT_RF64 | depth;
    if (ext == ".aif" || ext == ".aiff") return SF_FORMAT_AIFF | depth;
    if (ext == ".flac") return SF_FORMAT_FLAC | depth;
    // Ogg, Opus and MP3 ignore the depth. An unknown extension gives 0, which sf_open refuses, so
    // the assertion in writeAudio fails.
    if (ext == ".ogg") return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    if (ext == ".opus") return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    if (ext == ".mp3") return SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    return 0;
}

// `bits` 32 means float samples, as in the tool's --float.
inline void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits)
{
    // Deleting first means a failed write cannot leave an older file in place for a reader to
    // find.
    file.deleteFile();
    SF_INFO info {};
    info.samplerate = (int) rate;
    info.channels = samples.getNumChannels();
    info.format = sndfileFormatFor (file, bits);
    auto* out = sf_open (file.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
    ASSERT_NE (out, nullptr) << file.getFileName() << " " << bits << " bits: " << sf_strerror (nullptr);
    // Samples are stored frame by frame: sample i of channel c goes at i × channels + c. For
    // example, frame 3 of the right channel in stereo goes at index 7.
    std::vector<float> interleaved ((size_t) (samples.getNumSamples() * info.channels));
    for (int i = 0; i < samples.getNumSamples(); ++i)
        for (int c = 0; c < info.channels; ++c)
            interleaved[(size_t) (i * info.channels + c)] = samples.getSample (c, i);
    EXPECT_EQ (sf_writef_float (out, interleaved.data(), samples.getNumSamples()), samples.getNumSamples());
    ASSERT_EQ (sf_close (out), 0);
}

inline AudioFile readAudio (const juce::File& file)
{
    AudioFile result;
    SF_INFO info {};
    auto* in = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (in == nullptr)
        return result;
    std::vector<float> interleaved ((size_t) (info.frames * info.channels));
    const auto got = sf_readf_float (in, interleaved.data(), info.frames);
    // The buffer is sized to the frames actually read, which may be fewer than the file declares.
    result.samples.setSize (info.channels, (int) got);
    for (int i = 0; i < (int) got; ++i)
        for (int c = 0; c < info.channels; ++c)
            result.samples.setSample (c, i, interleaved[(size_t) (i * info.channels + c)]);
    sf_close (in);

    result.sampleRate = info.samplerate;
    switch (info.format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: result.bits = 8; break;
        case SF_FORMAT_PCM_16: result.bits = 16; break;
        case SF_FORMAT_PCM_24: result.bits = 24; break;
        // 32-bit integer and float both report 32, so isFloat is what tells them apart.
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: result.bits = 32; break;
        case SF_FORMAT_DOUBLE: result.bits = 64; break;
        default: break;
    }
    result.isFloat = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT || (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE;
    SF_FORMAT_INFO major {};
    major.format = info.format & SF_FORMAT_TYPEMASK;
    // With no file handle, this query looks up the name of the container format alone.
    sf_command (nullptr, SFC_GET_FORMAT_INFO, &major, sizeof (major));
    result.formatName = major.name;
    return result;
}
} // namespace lunavire::test
