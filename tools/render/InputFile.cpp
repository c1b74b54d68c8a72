#include "InputFile.h"

#include <FLAC/stream_decoder.h>

namespace lunavire::render
{
// Remembers whether the reader ever asked for bytes the file does not have.
class InputFile::ShortReadDetector final : public juce::InputStream
{
public:
    explicit ShortReadDetector (std::unique_ptr<juce::InputStream> s) : source (std::move (s)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

    int read (void* dest, int bytes) override
    {
        const auto got = source->read (dest, bytes);
        if (got < bytes)
            shortRead = true;
        return got;
    }

    bool shortRead = false;

private:
    std::unique_ptr<juce::InputStream> source;
};

std::unique_ptr<InputFile> InputFile::open (const juce::File& file, juce::AudioFormatManager& formats, juce::String& error)
{
    const auto name = file.getFullPathName();

    if (! file.existsAsFile())
    {
        error = file.isDirectory() ? name + " is a folder, not an audio file" : "cannot find " + name;
        return nullptr;
    }

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (stream->failedToOpen())
    {
        error = "cannot read " + name + ": " + stream->getStatus().getErrorMessage();
        return nullptr;
    }

    std::unique_ptr<InputFile> result (new InputFile());
    result->file = file;
    auto detector = std::make_unique<ShortReadDetector> (std::move (stream));
    auto* rawDetector = detector.get();
    result->reader.reset (formats.createReaderFor (std::move (detector)));

    if (result->reader == nullptr)
    {
        error = name + " is not a readable WAV, AIFF or FLAC file";
        return nullptr;
    }

    result->detector = rawDetector;
    result->detector->shortRead = false; // header parsing may probe past the end

    const auto channels = result->getNumChannels();
    if (channels != 1 && channels != 2)
    {
        error = name + " has " + juce::String (channels) + " channels; only mono and stereo are supported";
        return nullptr;
    }

    if (result->getSampleRate() <= 0.0 || result->getLength() < 0)
    {
        error = name + " has no valid sample rate or length";
        return nullptr;
    }

    // libFLAC reads in large chunks, so short reads mean nothing there: decode
    // it once and compare with the length its header promises.
    if (result->reader->getFormatName().containsIgnoreCase ("flac"))
    {
        if (! flacDecodesCompletely (file, error))
            return nullptr;
        result->detector = nullptr;
    }

    return result;
}

bool InputFile::read (juce::AudioBuffer<float>& buffer, juce::int64 start, int num, juce::String& error)
{
    if (! reader->read (&buffer, 0, num, start, true, true) || (detector != nullptr && detector->shortRead))
    {
        error = file.getFullPathName() + " is truncated or damaged (ends before its header says)";
        return false;
    }
    return true;
}

namespace
{
struct FlacCheck
{
    FLAC__uint64 expected = 0, decoded = 0;
    bool decodeError = false;
};

FLAC__StreamDecoderWriteStatus onFrame (const FLAC__StreamDecoder*, const FLAC__Frame* frame, const FLAC__int32* const[], void* data)
{
    static_cast<FlacCheck*> (data)->decoded += frame->header.blocksize;
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void onMetadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata, void* data)
{
    if (metadata->type == FLAC__METADATA_TYPE_STREAMINFO)
        static_cast<FlacCheck*> (data)->expected = metadata->data.stream_info.total_samples;
}

void onError (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* data)
{
    static_cast<FlacCheck*> (data)->decodeError = true;
}
} // namespace

bool InputFile::flacDecodesCompletely (const juce::File& flacFile, juce::String& error)
{
    FlacCheck check;
    auto* decoder = FLAC__stream_decoder_new();
    if (decoder == nullptr)
    {
        error = "out of memory";
        return false;
    }

    FLAC__stream_decoder_set_md5_checking (decoder, true);
    bool ok = FLAC__stream_decoder_init_file (decoder, flacFile.getFullPathName().toRawUTF8(), onFrame, onMetadata,
                                              onError, &check)
              == FLAC__STREAM_DECODER_INIT_STATUS_OK;
    ok = ok && FLAC__stream_decoder_process_until_end_of_stream (decoder);
    ok = ok && FLAC__stream_decoder_get_state (decoder) == FLAC__STREAM_DECODER_END_OF_STREAM;
    // finish() reports a checksum mismatch when the file carries one.
    ok = FLAC__stream_decoder_finish (decoder) && ok;
    FLAC__stream_decoder_delete (decoder);

    if (! ok || check.decodeError || (check.expected != 0 && check.decoded != check.expected))
    {
        error = flacFile.getFullPathName() + " is truncated or damaged (FLAC data does not decode completely)";
        return false;
    }
    return true;
}
} // namespace lunavire::render
