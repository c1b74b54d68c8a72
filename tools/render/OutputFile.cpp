/*
 * Chooses how rendered audio is encoded and writes it through libsndfile, either to a hidden file
 * that SafeOutputFile puts into place or as a WAV stream to a descriptor. choose maps --type or
 * the extension to a container through containerFor, then to a libsndfile code, which
 * sf_format_check confirms. create opens the target; for a stream it writes a hand-built WAV
 * header itself and has libsndfile write raw samples after it, through Descriptor, which hides the
 * header's bytes behind a base offset. write interleaves each block and rounds integer samples,
 * and finish closes, patches a seekable stream's sizes and commits. The call order is create, then
 * write any number of times, then finish.
 */
#include "OutputFile.h"

#include "SafeOutputFile.h"

#include <sndfile.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lunavire::render
{
namespace
{
// mp3 is recognised only so that isWritable can give it its own message; none stands for an
// extension not in the table.
enum class Container { none, wav, rf64, aiff, flac, vorbis, opus, mp3 };

Container containerFor (const juce::String& outputName)
{
    if (outputName == "-")
        return Container::wav;
    // The extension is lower-cased first, so ".WAV" and ".Flac" match too.
    const auto ext = juce::File::createFileWithoutCheckingPath (outputName).getFileExtension().toLowerCase();
    if (ext == ".wav" || ext == ".wave") return Container::wav;
    if (ext == ".rf64") return Container::rf64;
    if (ext == ".aif" || ext == ".aiff" || ext == ".aifc") return Container::aiff;
    if (ext == ".flac") return Container::flac;
    if (ext == ".ogg" || ext == ".oga") return Container::vorbis;
    if (ext == ".opus") return Container::opus;
    if (ext == ".mp3") return Container::mp3;
    return Container::none;
}

// The container --type names, or else the output's extension; a stream
// (standard output, a device such as /dev/null, a pipe) is WAV by default.
Container containerFor (const RenderOptions& options)
{
    if (options.type.isEmpty())
        return OutputFile::isStreamTarget (options) ? Container::wav : containerFor (options.outputName);
    // A given type wins over the extension; putting "x" in front of the type's extension makes a
    // file name, so the same table decides, e.g. ".flac" gives "x.flac" and FLAC.
    return containerFor ("x" + ArgumentParser::extensionForType (options.type));
}

constexpr const char* writableExtensions = ".wav, .rf64, .aif, .aiff, .flac, .ogg or .opus";

// The input's sample depth: integer bits, -32 or -64 for float, 0 where the
// encoding has none (lossy, ADPCM).
int depthOf (int format)
{
    // Only the encoding bits count, so the input's container plays no part: a 16-bit FLAC and a
    // 16-bit WAV both give 16.
    switch (format & SF_FORMAT_SUBMASK)
    {
        case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: return 8;
        case SF_FORMAT_PCM_16: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW: case SF_FORMAT_ALAC_16: return 16;
        case SF_FORMAT_PCM_24: case SF_FORMAT_ALAC_20: case SF_FORMAT_ALAC_24: return 24;
        case SF_FORMAT_PCM_32: case SF_FORMAT_ALAC_32: return 32;
        case SF_FORMAT_FLOAT: return -32;
        case SF_FORMAT_DOUBLE: return -64;
        default: return 0;
    }
}

juce::String depthName (int depth)
{
    // For example 24 gives "24-bit" and -32 gives "32-bit float".
    return depth > 0 ? juce::String (depth) + "-bit" : juce::String (-depth) + "-bit float";
}

// A WAV stream's header. Integer samples of more than 16 bits use the
// extensible format, which readers expect beyond 16 bits; float samples carry the
// fmt chunk's extension size and a fact chunk. A length of -1 (unknown) gives
// the largest sizes, which readers take as "to the end". The offsets of the
// sizes are kept, to be filled in once the length is known.
struct WavHeader
{
    std::vector<unsigned char> bytes;
    std::vector<std::pair<size_t, juce::uint32>> sizes; // where, and the value
};

WavHeader wavHeader (const OutputFormat& format, int channels, int rate, juce::int64 frames)
{
    const int bytes = format.bytesPerSample();
    // More than two channels also take the extensible form here, even with 16-bit samples.
    const bool extensible = format.isInteger() && (format.bits > 16 || channels > 2);
    const bool isFloat = ! format.isInteger();
    const juce::uint32 fmtSize = extensible ? 40 : isFloat ? 18 : 16;
    // The bytes after "WAVE" other than the samples: two 8-byte chunk headers, the fmt body and a
    // 12-byte fact chunk for float. For 16-bit stereo PCM that is 8+16+8 = 32, so the RIFF size is
    // data+36; for float it is 46, and for the extensible form 56.
    const juce::uint32 extra = 8 + fmtSize + (isFloat ? 12 : 0) + 8;
    const auto dataBytes = (juce::uint64) juce::jmax<juce::int64> (frames, 0) * (juce::uint64) (channels * bytes);
    // The data size is capped so that adding extra and 4 still fits in 32 bits.
    const auto size32 = (juce::uint32) juce::jmin<juce::uint64> (dataBytes, 0xffffffffu - extra - 4);
    const bool unknown = frames < 0;

    WavHeader h;
    auto& b = h.bytes;
    b.reserve (128);
    const auto text = [&] (const char* t) { b.insert (b.end(), t, t + 4); };
    const auto put = [&] (juce::uint32 v, int n) { for (int i = 0; i < n; ++i) b.push_back ((unsigned char) (v >> (8 * i))); };
    // The offset is recorded before the 4 bytes go in, so finish can later overwrite exactly these
    // bytes with the real value.
    const auto size = [&] (juce::uint32 known)
    {
        h.sizes.push_back ({ b.size(), known });
        put (unknown ? 0xffffffffu : known, 4);
    };

    text ("RIFF");
    // The RIFF size counts everything after its own 8-byte chunk header: the 4 bytes of "WAVE"
    // plus every chunk.
    size (size32 + extra + 4);
    text ("WAVE");
    text ("fmt ");
    put (fmtSize, 4);
    // The format tag follows the same three cases as fmtSize.
    put (extensible ? 0xfffeu : isFloat ? 3u : 1u, 2);
    put ((juce::uint32) channels, 2);
    put ((juce::uint32) rate, 4);
    // Byte rate and block alignment: 48000 Hz stereo 16-bit gives 192000 bytes a second and 4
    // bytes a frame.
    put ((juce::uint32) (rate * channels * bytes), 4);
    put ((juce::uint32) (channels * bytes), 2);
    put ((juce::uint32) (bytes * 8), 2);
    if (extensible)
    {
        put (22, 2);                                           // the extension's size
        put ((juce::uint32) (bytes * 8), 2);                   // valid bits
        put (channels == 1 ? 0x4u : channels == 2 ? 0x3u : 0u, 4); // front centre; front left and right
        static const unsigned char pcm[] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                             0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        b.insert (b.end(), std::begin (pcm), std::end (pcm));
    }
    else if (isFloat)
    {
        // A plain float fmt chunk ends in a zero extension size, which makes its 18 bytes.
        put (0, 2);
    }
    if (isFloat)
    {
        text ("fact");
        put (4, 4);
        // The fact chunk's frame count is capped at 32 bits and recorded as a size, so finish
        // patches it with the others.
        size ((juce::uint32) juce::jmin<juce::uint64> ((juce::uint64) juce::jmax<juce::int64> (frames, 0), 0xffffffffu));
    }
    text ("data");
    // The data chunk's size comes last, so the samples that libsndfile writes follow the header
    // directly.
    size (size32);
    return h;
}
} // namespace

int OutputFormat::bytesPerSample() const noexcept
{
    // Integer bits divide into whole bytes (24 gives 3); float is 4 bytes unless the encoding is
    // double.
    return isInteger() ? bits / 8 : (code & SF_FORMAT_SUBMASK) == SF_FORMAT_DOUBLE ? 8 : 4;
}

bool OutputFormat::isWritable (const RenderOptions& options, juce::String& error)
{
    const auto container = containerFor (options);
    if (container == Container::mp3)
        error = "MP3 is read but not written; pick another output format (" + juce::String (writableExtensions)
                + ", or -t FORMAT)";
    else if (container == Container::none)
        error = "cannot tell the output format from " + juce::File::createFileWithoutCheckingPath (options.outputName).getFileName()
                + " (use " + writableExtensions + ", or -t FORMAT)";
    // The result is true only while error is empty, so the caller must pass an empty string.
    return error.isEmpty();
}

bool OutputFormat::choose (const RenderOptions& options, int inputFormat, double sampleRate, int channels,
                           OutputFormat& result, juce::StringArray& notes, juce::String& error)
{
    if (! isWritable (options, error))
        return false;

    const auto container = containerFor (options);
    // --float takes precedence over --bits and is expressed as -32; 0 means neither option was
    // given.
    const int asked = options.floatSamples ? -32 : options.bits;

    if (container == Container::vorbis || container == Container::opus)
    {
        const juce::String name = container == Container::vorbis ? "Ogg Vorbis" : "Opus";
        if (asked != 0)
        {
            error = name + " has no sample depth; --float and --bits apply to WAV, RF64, AIFF and FLAC";
            return false;
        }
        const int rate = (int) sampleRate;
        // The rate is compared after truncation to int, so 48000.0 passes and 44100 is refused.
        if (container == Container::opus && rate != 8000 && rate != 12000 && rate != 16000 && rate != 24000 && rate != 48000)
        {
            error = "Opus stores only 8, 12, 16, 24 or 48 kHz, not " + juce::String (sampleRate) + " Hz";
            return false;
        }
        result = { SF_FORMAT_OGG | (container == Container::vorbis ? SF_FORMAT_VORBIS : SF_FORMAT_OPUS), 0, name };
    }
    else
    {
        const juce::String name = container == Container::wav ? "WAV" : container == Container::rf64 ? "RF64"
                                : container == Container::aiff ? "AIFF" : "FLAC";
        const int input = depthOf (inputFormat);
        // A lossy input has no depth to keep: float keeps every decoded
        // sample, where the format has float.
        int depth = asked != 0 ? asked : input != 0 ? input : (container == Container::flac ? 24 : -32);
        if (asked == 0 && input == 0)
            notes.add ("note: the input is lossy and has no sample depth; writing "
                       + depthName (container == Container::flac ? 24 : -32) + " " + name);

        // FLAC takes neither float samples nor more than 24 bits; an asked depth is refused, while
        // an inherited one falls back to 24 with a note.
        if (container == Container::flac && (depth < 0 || depth > 24))
        {
            if (asked != 0)
            {
                error = "FLAC stores 8, 16 or 24-bit samples, not " + depthName (depth) + "; use --bits or a .wav";
                return false;
            }
            notes.add ("note: FLAC cannot store " + depthName (depth) + " samples; writing 24-bit");
            depth = 24;
        }

        int subtype = 0;
        switch (depth)
        {
            // 8-bit samples are signed in AIFF and FLAC and unsigned in WAV and RF64.
            case 8: subtype = (container == Container::aiff || container == Container::flac) ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_U8; break;
            case 16: subtype = SF_FORMAT_PCM_16; break;
            case 24: subtype = SF_FORMAT_PCM_24; break;
            case 32: subtype = SF_FORMAT_PCM_32; break;
            case -64: subtype = SF_FORMAT_DOUBLE; break;
            // The float depth -32 reaches this default.
            default: subtype = SF_FORMAT_FLOAT; break;
        }
        // Integer samples of more than 16 bits in the extensible WAV format,
        // which readers expect beyond 16 bits.
        const int major = container == Container::wav ? (depth > 16 ? SF_FORMAT_WAVEX : SF_FORMAT_WAV)
                        : container == Container::rf64 ? SF_FORMAT_RF64
                        : container == Container::aiff ? SF_FORMAT_AIFF : SF_FORMAT_FLAC;
        // The fourth field is set for every container but FLAC; a depth of -32 gets bits 0, so
        // isInteger is false for it.
        result = { major | subtype, depth > 0 ? depth : 0, depthName (depth) + " " + name, container != Container::flac };
    }

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = result.code;
    // libsndfile checks the complete code with the channel count and rate, which catches
    // combinations the checks above do not, such as more channels than the container holds.
    if (sf_format_check (&info) == SF_FALSE)
    {
        error = result.name + " cannot store " + juce::String (channels) + " channels at " + juce::String (sampleRate) + " Hz";
        return false;
    }
    return true;
}

//==============================================================================
// libsndfile's virtual I/O onto a descriptor: every failed write is recorded
// (an encoder's write error does not always reach the caller), and a stream
// on standard output shows libsndfile only the part after our header.
struct OutputFile::Descriptor
{
    // owned says whether this object opened fd and must close it; standard output is not closed.
    int fd = -1;
    // seekable is false for pipes and terminals; failed stays set after the first failed write, so
    // write and finish see it later.
    bool seekable = true, failed = false, owned = false;
    // base is the descriptor offset that libsndfile sees as 0, just after a stream's header;
    // position is libsndfile's own view of where it is.
    sf_count_t base = 0, position = 0;

    static Descriptor& of (void* user) { return *static_cast<Descriptor*> (user); }

    static sf_count_t length (void* user)
    {
        auto& d = of (user);
        struct stat st {};
        // A seekable target reports its size past the header; otherwise only what has gone through
        // position is known.
        return d.seekable && ::fstat (d.fd, &st) == 0 ? (sf_count_t) st.st_size - d.base : d.position;
    }

    static sf_count_t seek (sf_count_t offset, int whence, void* user)
    {
        auto& d = of (user);
        if (! d.seekable)
        {
            // Without seeking, only a seek to the current position can succeed: that covers
            // libsndfile's tell-style calls, and SEEK_END always fails.
            const auto target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? d.position + offset : -1;
            return target == d.position ? d.position : -1;
        }
        // Only SEEK_SET needs base added; the result goes back into libsndfile's view. With a
        // 44-byte header at offset 0, seek(0, SEEK_SET) moves to 44 and returns 0.
        const auto at = ::lseek (d.fd, whence == SEEK_SET ? d.base + offset : offset, whence);
        return at < 0 ? -1 : (d.position = at - d.base);
    }

    static sf_count_t read (void* ptr, sf_count_t count, void* user)
    {
        auto& d = of (user);
        sf_count_t done = 0;
        while (done < count)
        {
            // Calls interrupted by a signal are retried; end of file or an error ends the loop
            // with a short count.
            const auto n = ::read (d.fd, static_cast<char*> (ptr) + done, (size_t) (count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        d.position += done;
        return done;
    }

    static sf_count_t write (const void* ptr, sf_count_t count, void* user)
    {
        auto& d = of (user);
        sf_count_t done = 0;
        while (done < count)
        {
            const auto n = ::write (d.fd, static_cast<const char*> (ptr) + done, (size_t) (count - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
            {
                // A zero-byte write counts as a failure too, since otherwise the loop would never
                // end.
                d.failed = true;
                break;
            }
            done += n;
        }
        d.position += done;
        return done;
    }

    static sf_count_t tell (void* user) { return of (user).position; }
};

OutputFile::OutputFile() = default;

OutputFile::~OutputFile()
{
    // libsndfile may still write through the descriptor while it closes, so the file is closed
    // first.
    if (file != nullptr)
        sf_close (file);
    if ((safe != nullptr || descriptor->owned) && descriptor != nullptr && descriptor->fd >= 0)
        ::close (descriptor->fd);
}

std::unique_ptr<OutputFile> OutputFile::create (const RenderOptions& options, const OutputFormat& format, double sampleRate,
                                                int channels, juce::int64 frames, const AudioMetadata& metadata,
                                                juce::String& error)
{
    // The constructor is private, so create is the only way to get an OutputFile.
    std::unique_ptr<OutputFile> result (new OutputFile());
    result->format = format;
    result->channels = channels;
    result->descriptor = std::make_unique<Descriptor>();
    auto& d = *result->descriptor;

    SF_INFO info {};
    info.samplerate = (int) sampleRate;
    info.channels = channels;
    info.format = format.code;

    if (isStreamTarget (options))
    {
        // libsndfile writes no WAV to a pipe (it cannot seek back to the
        // header), so the header goes first, with the length when it is known,
        // and libsndfile writes the samples after it.
        const bool toStdout = options.outputName == "-";
        result->displayName = toStdout ? juce::String ("standard output") : options.output.getFullPathName();
        // The target is opened without creating or truncating it, because isStreamTarget has
        // already found it to exist.
        d.fd = toStdout ? STDOUT_FILENO : ::open (options.output.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
        d.owned = ! toStdout;
        if (d.fd < 0)
        {
            error = "cannot write " + result->displayName + ": " + juce::String (std::strerror (errno));
            return nullptr;
        }
        // lseek fails on a pipe or terminal, which makes the target non-seekable; a redirected
        // file reports its current offset, which need not be 0.
        const auto at = ::lseek (d.fd, 0, SEEK_CUR);
        d.seekable = at >= 0;
        const auto header = wavHeader (format, channels, (int) sampleRate, frames).bytes;
        // Only a seekable stream keeps the header's position, since only there can finish go back
        // and patch it.
        result->headerOffset = d.seekable ? at : -1;
        result->lengthInHeader = frames >= 0;
        if (Descriptor::write (header.data(), (sf_count_t) header.size(), &d) != (sf_count_t) header.size())
        {
            error = "cannot write to " + result->displayName + ": " + juce::String (std::strerror (errno));
            return nullptr;
        }
        // From here on libsndfile sees its offset 0 just after the header; position is reset
        // because the header write advanced it.
        d.base = d.seekable ? at + (sf_count_t) header.size() : 0;
        d.position = 0;
        // The samples are raw little-endian data, which places them as WAV expects right after our
        // own header.
        info.format = SF_FORMAT_RAW | (format.code & SF_FORMAT_SUBMASK) | SF_ENDIAN_LITTLE;
    }
    else
    {
        result->displayName = options.output.getFullPathName();
        // --no-clobber is passed inverted, as permission to replace an existing file.
        result->safe = std::make_unique<SafeOutputFile> (options.output, ! options.noClobber);
        if (! result->safe->create (error))
            return nullptr;
        d.fd = result->safe->openDescriptor();
        if (d.fd < 0)
        {
            error = "cannot write " + result->displayName + ": " + juce::String (std::strerror (errno));
            return nullptr;
        }
    }

    // A WAV header counts at most 4 GB; a longer file, or one of unknown
    // length, is written as RF64, which libsndfile turns back into a plain
    // WAV on closing when it stayed small enough.
    const auto bytesPerFrame = (juce::uint64) channels * (juce::uint64) format.bytesPerSample();
    // With stereo 24-bit (6 bytes a frame) the limit is about 715.8 million frames, roughly 4.1
    // hours at 48 kHz.
    const bool mayOutgrowWav = frames < 0 || (juce::uint64) frames * bytesPerFrame > 0xffffffffu - 4096;
    const auto major = format.code & SF_FORMAT_TYPEMASK;
    // Streams are left out: their header is already written and libsndfile writes them raw.
    const bool asRf64 = (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) && ! result->isStream() && mayOutgrowWav;
    if (asRf64)
        info.format = SF_FORMAT_RF64 | (format.code & SF_FORMAT_SUBMASK);

    SF_VIRTUAL_IO io { Descriptor::length, Descriptor::seek, Descriptor::read, Descriptor::write, Descriptor::tell };
    // libsndfile keeps the pointer to d, so the descriptor must outlive file; the destructor and
    // finish close file first.
    result->file = sf_open_virtual (&io, SFM_WRITE, &info, &d);
    if (result->file == nullptr)
    {
        error = "cannot write " + result->displayName + " as " + format.name + ": " + sf_strerror (nullptr);
        return nullptr;
    }
    if (asRf64)
        sf_command (result->file, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);

    // Where the format has no place for a field, libsndfile refuses it: it is left out.
    if (! result->isStream())
    {
        if (! metadata.broadcastInfo.empty())
        {
            // sf_command takes a non-const pointer, hence the copy.
            auto broadcast = metadata.broadcastInfo;
            sf_command (result->file, SFC_SET_BROADCAST_INFO, broadcast.data(), (int) broadcast.size());
        }
        // libsndfile refuses a field the format has no place for; the result is not checked, so
        // such fields are left out silently.
        for (const auto& [field, text] : metadata.strings)
            sf_set_string (result->file, field, text.toRawUTF8());
    }
    return result;
}

bool OutputFile::isStreamTarget (const RenderOptions& options)
{
    if (options.outputName == "-")
        return true;
    struct stat st {};
    return ::stat (options.output.getFullPathName().toRawUTF8(), &st) == 0 && ! S_ISREG (st.st_mode) && ! S_ISDIR (st.st_mode);
}

bool OutputFile::write (const juce::AudioBuffer<float>& buffer, int start, int num, juce::String& error)
{
    const auto samples = (size_t) (num * channels);
    sf_count_t done = 0;

    if (format.isInteger())
    {
        // Rounded to the nearest step of the target depth, then placed in the
        // top bits of an int, which libsndfile shifts down exactly.
        const double scale = std::ldexp (1.0, format.bits - 1);
        const double shift = std::ldexp (1.0, 32 - format.bits);
        integers.resize (samples);
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = buffer.getReadPointer (c, start);
            for (int i = 0; i < num; ++i)
            {
                double v = std::nearbyint ((double) in[i] * scale);
                // The range runs from -scale to scale-1, so +1.0 (32768 at 16 bits) is counted and
                // stored as 32767; NaN fails both tests and is stored as 0.
                if (! (v <= scale - 1.0 && v >= -scale)) // NaN counts too
                {
                    ++clipped;
                    v = v > 0.0 ? scale - 1.0 : (v < 0.0 ? -scale : 0.0);
                }
                integers[(size_t) (i * channels + c)] = (int) (v * shift);
            }
        }
        // The return value counts frames, not samples, as num does.
        done = sf_writef_int (file, integers.data(), num);
    }
    else
    {
        floats.resize (samples);
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = buffer.getReadPointer (c, start);
            for (int i = 0; i < num; ++i)
                floats[(size_t) (i * channels + c)] = in[i];
        }
        done = sf_writef_float (file, floats.data(), num);
    }

    // A partial write is still added, so the total matches what reached libsndfile.
    written += done;
    if (done != num || descriptor->failed)
    {
        error = "cannot write " + displayName + (isStream() ? juce::String() : juce::String (" (disk full?)"));
        return false;
    }
    return true;
}

bool OutputFile::finish (bool keep, juce::String& error)
{
    // The handle is cleared right away, so the destructor never closes it a second time.
    const bool closed = sf_close (file) == 0;
    file = nullptr;

    if (isStream())
    {
        // A redirected standard output can take the length after all.
        bool patched = true;
        // Patching is needed only where the header was written without a length, and possible only
        // where the descriptor can seek.
        if (! lengthInHeader && headerOffset >= 0)
        {
            // Only the sizes change.
            const auto header = wavHeader (format, channels, 0, written);
            for (const auto& [at, value] : header.sizes)
            {
                unsigned char le[4];
                for (int i = 0; i < 4; ++i)
                    le[i] = (unsigned char) (value >> (8 * i));
                // pwrite at absolute offsets leaves the descriptor's position alone; once a patch
                // fails, patched stays false.
                patched = patched && ::pwrite (descriptor->fd, le, 4, headerOffset + (off_t) at) == 4;
            }
        }
        const bool closedFd = ! descriptor->owned || ::close (descriptor->fd) == 0;
        if (descriptor->owned)
            descriptor->fd = -1;
        if (! closed || ! closedFd || descriptor->failed || ! patched)
        {
            error = "cannot write to " + displayName;
            return false;
        }
        return true;
    }

    // The descriptor from SafeOutputFile is closed here and marked closed, so the destructor
    // leaves it alone.
    const bool closedFd = ::close (descriptor->fd) == 0;
    descriptor->fd = -1;
    if (! closed || ! closedFd || descriptor->failed)
    {
        error = "cannot write " + displayName + " (disk full?)";
        return false;
    }
    // With keep false nothing is committed and the result is true.
    return ! keep || safe->commit (error);
}
} // namespace lunavire::render
