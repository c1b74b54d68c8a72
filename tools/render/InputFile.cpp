#include "InputFile.h"

#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <unistd.h>

namespace lunavire::render
{
namespace
{
// libmpg123, under libsndfile, prints its own warnings to stderr (for one,
// on every MP3 whose Xing header estimates the size); the tool's stderr
// carries only its own lines, so those go nowhere while it decodes.
class QuietStderr
{
public:
    QuietStderr()
    {
        std::fflush (stderr);
        saved = ::dup (STDERR_FILENO);
        const int null = ::open ("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved >= 0 && null >= 0)
            ::dup2 (null, STDERR_FILENO);
        if (null >= 0)
            ::close (null);
    }

    ~QuietStderr()
    {
        if (saved >= 0)
        {
            ::dup2 (saved, STDERR_FILENO);
            ::close (saved);
        }
    }

private:
    int saved = -1;
};

// Bytes per frame of the uncompressed encodings, whose data chunk size gives
// the frame count; 0 for everything else.
int bytesPerFrame (int format, int channels)
{
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: return channels;
        case SF_FORMAT_PCM_16: return 2 * channels;
        case SF_FORMAT_PCM_24: return 3 * channels;
        case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4 * channels;
        case SF_FORMAT_DOUBLE: return 8 * channels;
        default: return 0;
    }
}

// The size a chunk's header gives, as the file says it (libsndfile keeps the
// declared size there even where it shortened the data to what is present).
std::optional<juce::uint64> declaredChunkSize (SNDFILE* file, const char* id)
{
    SF_CHUNK_INFO wanted {};
    std::strncpy (wanted.id, id, sizeof (wanted.id) - 1);
    wanted.id_size = (unsigned) std::strlen (id);
    auto* it = sf_get_chunk_iterator (file, &wanted);
    SF_CHUNK_INFO found {};
    if (it == nullptr || sf_get_chunk_size (it, &found) != SF_ERR_NO_ERROR)
        return std::nullopt;
    return found.datalen;
}

// RF64 keeps its real sizes in the ds64 chunk: RIFF size, data size, frames.
std::optional<juce::uint64> rf64DataSize (SNDFILE* file)
{
    SF_CHUNK_INFO wanted {};
    std::strcpy (wanted.id, "ds64");
    wanted.id_size = 4;
    auto* it = sf_get_chunk_iterator (file, &wanted);
    SF_CHUNK_INFO found {};
    if (it == nullptr || sf_get_chunk_size (it, &found) != SF_ERR_NO_ERROR || found.datalen < 16)
        return std::nullopt;
    std::vector<unsigned char> data (found.datalen);
    found.data = data.data();
    if (sf_get_chunk_data (it, &found) != SF_ERR_NO_ERROR)
        return std::nullopt;
    juce::uint64 size = 0;
    for (int i = 7; i >= 0; --i)
        size = (size << 8) | data[(size_t) (8 + i)];
    return size;
}
} // namespace

namespace
{
// Formats libsndfile reads as a stream, front to back: WAV, RF64, AIFF, MP3.
bool isStreamable (const std::string& head)
{
    const auto startsWith = [&] (const char* magic) { return head.compare (0, std::strlen (magic), magic) == 0; };
    const bool mpegSync = head.size() >= 2 && (unsigned char) head[0] == 0xff && ((unsigned char) head[1] & 0xe0) == 0xe0;
    return startsWith ("RIFF") || startsWith ("RF64") || startsWith ("FORM") || startsWith ("ID3") || mpegSync;
}

std::string readHead (int fd, size_t wanted)
{
    std::string head;
    char data[16];
    while (head.size() < wanted)
    {
        const auto n = ::read (fd, data, wanted - head.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        head.append (data, (size_t) n);
    }
    return head;
}
} // namespace

std::unique_ptr<InputFile> InputFile::open (const juce::String& name, const juce::File& path, juce::String& error,
                                            const InputSpool* spool)
{
    const bool fromStdin = name == "-";
    std::unique_ptr<InputFile> result (new InputFile());
    result->displayName = fromStdin ? juce::String ("standard input") : path.getFullPathName();
    const auto& shown = result->displayName;

    if (spool == nullptr && ! fromStdin && ! path.exists())
    {
        error = "cannot find " + shown;
        return nullptr;
    }
    if (spool == nullptr && ! fromStdin && path.isDirectory())
    {
        error = shown + " is a folder, not an audio file";
        return nullptr;
    }
    if (spool == nullptr && ! fromStdin && ! path.hasReadAccess())
    {
        error = "cannot read " + shown + ": permission denied";
        return nullptr;
    }

    SF_INFO info {};
    QuietStderr quiet;
    const auto unreadable = [&]
    {
        error = shown + " is not a readable audio file (" + juce::String (sf_strerror (nullptr)).trimCharactersAtEnd (".")
                + "; WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus and MP3 are)";
        return nullptr;
    };

    // Read once, front to back: streamed where the format allows, otherwise
    // copied first, so that FLAC and Ogg on a pipe can be read too.
    bool streamed = false;
    juce::File readable = spool != nullptr ? juce::File (spool->getPath()) : path;
    if (spool == nullptr && InputSpool::isOneShot (name, path))
    {
        const int source = fromStdin ? STDIN_FILENO : ::open (path.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        if (source < 0)
        {
            error = "cannot read " + shown + ": " + juce::String (std::strerror (errno));
            return nullptr;
        }
        auto head = readHead (source, 4);
        if (isStreamable (head))
        {
            result->file = result->openThroughPipe (source, ! fromStdin, std::move (head), info);
            if (result->file == nullptr)
                return unreadable();
            streamed = true;
        }
        else
        {
            result->ownSpool = InputSpool::copy (source, head, shown, error);
            if (! fromStdin)
                ::close (source);
            if (result->ownSpool == nullptr)
                return nullptr;
            readable = juce::File (result->ownSpool->getPath());
        }
    }

    if (! streamed)
    {
        result->file = sf_open (readable.getFullPathName().toRawUTF8(), SFM_READ, &info);
        if (result->file == nullptr)
            return unreadable();
    }

    // libsndfile stops reading at the length it reports, and for an MP3 file
    // without a Xing or Info header that length is a guess from the first
    // frame's bit rate: the rest of the file would be dropped. Read through a
    // pipe, it takes the length from that header or else decodes to the end.
    if (! streamed && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
    {
        sf_close (result->file);
        result->guessedLength = info.frames;
        const int source = ::open (readable.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
        result->file = source >= 0 ? result->openThroughPipe (source, true, {}, info) : nullptr;
        if (result->file == nullptr)
        {
            error = "cannot read " + shown + ": " + sf_strerror (nullptr);
            return nullptr;
        }
        streamed = true;
    }

    // The broadcast extension and the text fields, to be written again.
    SF_BROADCAST_INFO broadcast {};
    if (sf_command (result->file, SFC_GET_BROADCAST_INFO, &broadcast, sizeof (broadcast)) == SF_TRUE)
        result->metadata.broadcastInfo.assign (reinterpret_cast<const char*> (&broadcast),
                                               reinterpret_cast<const char*> (&broadcast) + sizeof (broadcast));
    for (int field = SF_STR_FIRST; field <= SF_STR_LAST; ++field)
        if (const char* text = sf_get_string (result->file, field); text != nullptr && *text != 0)
            result->metadata.strings.push_back ({ field, juce::String::fromUTF8 (text) });

    result->channels = info.channels;
    result->sampleRate = (double) info.samplerate;
    result->format = info.format;

    if (info.channels != 1 && info.channels != 2)
    {
        error = shown + " has " + juce::String (info.channels) + " channels; only mono and stereo are supported";
        return nullptr;
    }
    if (info.samplerate <= 0 || info.frames < 0)
    {
        error = shown + " has no valid sample rate or length";
        return nullptr;
    }

    // A stream's header cannot hold its length (writers to a pipe leave it
    // unset or at a maximum), so a stream is read to its end.
    if (streamed && (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG)
    {
        // What writers to a pipe put there (0xFFFFFFFF, sox's 0x7FFFF000)
        // is no length; anything else a header declares is.
        const auto frameBytes = (juce::uint64) bytesPerFrame (info.format, info.channels);
        const auto bytes = (juce::uint64) info.frames * frameBytes;
        if (frameBytes > 0 && info.frames > 0 && info.frames != SF_COUNT_MAX && bytes < 0x7ffff000u - 4096)
            result->declaredLength = info.frames;
        return result;
    }

    result->length = info.frames == SF_COUNT_MAX && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG ? -1 : info.frames;
    if (! streamed && ! result->checkDeclaredLength (readable, error))
        return nullptr;
    return result;
}

bool InputFile::checkDeclaredLength (const juce::File& path, juce::String& error)
{
    const int major = format & SF_FORMAT_TYPEMASK;
    const auto truncated = [&] (const juce::String& why)
    {
        error = displayName + " is truncated or damaged (" + why + ")";
        return false;
    };

    // libsndfile reads an Ogg file's length from its last page; without the
    // end-of-stream mark it cannot tell it, and the stream was cut off.
    if (major == SF_FORMAT_OGG && length == SF_COUNT_MAX)
        return truncated ("the Ogg stream has no end");

    // For the chunked formats libsndfile trims the length to the bytes
    // present; the chunk's own size says what the header promised.
    const int frameBytes = bytesPerFrame (format, channels);
    std::optional<juce::uint64> declaredBytes;
    if (frameBytes > 0 && (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX))
        declaredBytes = declaredChunkSize (file, "data");
    else if (frameBytes > 0 && major == SF_FORMAT_AIFF)
        if (const auto ssnd = declaredChunkSize (file, "SSND"); ssnd && *ssnd >= 8)
            declaredBytes = *ssnd - 8; // offset and block size come first
    if (frameBytes > 0 && major == SF_FORMAT_RF64)
        declaredBytes = rf64DataSize (file);

    // A header that says "no samples" over a file of some size: libsndfile
    // would read nothing, and the samples there would vanish.
    if (declaredBytes && *declaredBytes == 0 && length == 0 && path.getSize() > 8192)
    {
        error = displayName + " says it holds no samples, yet it is " + juce::String (path.getSize())
                + " bytes long (a recording that was never finished?)";
        return false;
    }

    // What writers to a pipe leave there (0xFFFFFFFF, sox's 0x7FFFF000) is
    // no length, not a promise.
    if (declaredBytes && *declaredBytes != 0 && *declaredBytes != 0xffffffffu && *declaredBytes != 0x7ffff000u
        && (juce::int64) (*declaredBytes / (juce::uint64) frameBytes) > length)
        return truncated ("ends before its header says");
    return true;
}

sf_private_tag* InputFile::openThroughPipe (int source, bool ownsSource, std::string prefix, SF_INFO& info)
{
    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        if (ownsSource)
            ::close (source);
        return nullptr;
    }

    feeder = std::thread ([this, in = source, ownsSource, head = std::move (prefix), out = fds[1]]
    {
        // The reader may stop early; its closed end must fail the write here,
        // not end the process with SIGPIPE.
        sigset_t pipeSignal;
        sigemptyset (&pipeSignal);
        sigaddset (&pipeSignal, SIGPIPE);
        pthread_sigmask (SIG_BLOCK, &pipeSignal, nullptr);

        const auto writeAll = [out] (const char* data, ssize_t n)
        {
            for (ssize_t done = 0; done < n;)
            {
                const auto w = ::write (out, data + done, (size_t) (n - done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                done += w;
            }
            return true;
        };

        bool ok = writeAll (head.data(), (ssize_t) head.size());
        char data[65536];
        while (ok)
        {
            const auto n = ::read (in, data, sizeof (data));
            if (n == 0)
                break;
            if (n < 0 && errno == EINTR)
                continue;
            ok = n > 0 && writeAll (data, n);
        }
        if (! ok && errno != EPIPE)
            feedFailed = true;
        if (ownsSource)
            ::close (in);
        ::close (out);
    });

    pipeEnd = fds[0];
    info = {};
    return sf_open_fd (pipeEnd, SFM_READ, &info, SF_FALSE);
}

InputFile::~InputFile()
{
    if (file != nullptr)
        sf_close (file);
    if (pipeEnd >= 0)
        ::close (pipeEnd); // ends the feeder, should it still be writing
    if (feeder.joinable())
        feeder.join();
}

int InputFile::read (juce::AudioBuffer<float>& buffer, int num, juce::String& error)
{
    if (length >= 0)
        num = (int) juce::jmin ((juce::int64) num, length - position);
    interleaved.resize ((size_t) (num * channels));

    // A pipe may deliver less than asked before its end; keep reading so the
    // blocks the plug-in sees do not depend on how the data arrived.
    sf_count_t got = 0;
    std::optional<QuietStderr> quiet;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG)
        quiet.emplace();
    while (got < num)
    {
        const auto n = sf_readf_float (file, interleaved.data() + got * channels, num - got);
        if (n <= 0)
            break;
        got += n;
    }

    if (feedFailed)
    {
        error = "cannot read " + displayName;
        return -1;
    }
    if (sf_error (file) != SF_ERR_NO_ERROR || (length >= 0 && got < num))
    {
        error = displayName + " is truncated or damaged (fewer samples decode than its header says)";
        return -1;
    }

    // Where Ogg pages are lost in the middle, libsndfile fills the gap with
    // silence and says so only in its log.
    const bool atEnd = length >= 0 ? position + got >= length : got < num;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && atEnd)
    {
        char log[16384] {};
        sf_command (file, SFC_GET_LOG_INFO, log, sizeof (log) - 1);
        if (juce::String (log).contains ("a hole") || juce::String (log).contains ("Corrupted bitstream"))
        {
            error = displayName + " is damaged (Ogg pages are missing or corrupt)";
            return -1;
        }
    }

    // NaN and infinities carry no sound: read as silence and counted, so
    // neither the plug-in nor the meters ever see them.
    for (int c = 0; c < channels; ++c)
    {
        auto* out = buffer.getWritePointer (c);
        for (sf_count_t i = 0; i < got; ++i)
        {
            const float sample = interleaved[(size_t) (i * channels + c)];
            const bool finite = std::isfinite (sample);
            nonFinite += finite ? 0 : 1;
            out[i] = finite ? sample : 0.0f;
        }
    }
    position += got;
    return (int) got;
}
} // namespace lunavire::render
