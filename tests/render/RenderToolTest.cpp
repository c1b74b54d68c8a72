// Runs the built lunavire-render on files written here and checks what it
// leaves behind: the samples, the file format, and nothing at all on errors.

#include "support/AudioFiles.h"
#include "support/ProcessorHarness.h"
#include "support/UniqueFolder.h"

#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>
#include <ebur128.h>
#include <sndfile.h>
#include <soxr.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The test's environment is passed to each spawned tool through environ.
extern char** environ;

namespace
{
using namespace lunavire::test;

// A table's case shows as its name where tests are listed, not as its bytes.
template <typename Case, typename = decltype (std::declval<const Case&>().name)>
std::ostream& operator<< (std::ostream& os, const Case& c)
{
    // The template only takes part in overload resolution for types that have a name member, so
    // every case table here prints by its name.
    return os << c.name;
}

// The result of one tool run: its exit code and what it wrote to standard error.
struct ToolRun
{
    // Stays -1 when the spawn or the wait fails; a signal shows as 128 plus its number.
    int exitCode = -1;
    juce::String errors;
};

// What the processor makes of `input` in this process, with `extraZeros`
// of silence after it.
juce::AudioBuffer<float> processLocally (const juce::AudioBuffer<float>& input, double rate, float amount, bool bypass,
                                         int blockSize, int extraZeros = 0)
{
    // One harness per call, with as many channels as the input.
    ProcessorHarness harness (input.getNumChannels());
    // Amount and bypass are set before prepare, so they hold from the first sample with no ramp.
    harness.setAmount (amount);
    harness.setBypass (bypass);
    harness.prepare (rate, blockSize);

    // Silent samples appended after the input flush the latency's tail, for example the aligned
    // render's last samples.
    juce::AudioBuffer<float> buffer (input.getNumChannels(), input.getNumSamples() + extraZeros);
    buffer.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    // Processed in blocks of the given size, as the tool is asked to.
    harness.process (buffer, blockSize);
    return buffer;
}

// The latency a stereo processor reports when prepared at this rate with 512-sample blocks.
int latencyAt (double rate)
{
    ProcessorHarness harness;
    harness.prepare (rate, 512);
    return harness.processor.getLatencySamples();
}

// The tool's command line as posix_spawn takes it: strings that live as
// long as this, and the null-terminated array of pointers into them.
struct CommandLine
{
    // posix_spawn needs a null-terminated array of char pointers whose strings outlive the call.
    explicit CommandLine (const juce::StringArray& args)
    {
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        // Pointers are taken only after every string is stored, so growing storage cannot move
        // them, and storage is never changed after.
        for (auto& a : storage)
            pointers.push_back (a.data());
        // The null entry that ends argv.
        pointers.push_back (nullptr);
    }

    char* const* argv() const noexcept { return pointers.data(); }

    std::vector<std::string> storage;
    std::vector<char*> pointers;
};

struct RenderTool : ::testing::Test
{
    void SetUp() override
    {
        // Both unique folders must exist before any case writes into them.
        ASSERT_TRUE (dir.isDirectory() && scratch.isDirectory());
    }

    void TearDown() override
    {
        // MNT_DETACH unmounts even when the mount is still busy; afterwards the test folder gets
        // mode 0755 again, before the members are destroyed.
        for (const auto& mountPoint : mounts)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
        ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
    }

    // No input: the feeder writes nothing and closes the pipe, so a tool reading standard input
    // sees end of file; the collected standard output is dropped.
    ToolRun render (const juce::StringArray& args)
    {
        juce::MemoryBlock noInput, output;
        return renderPiped (args, noInput, output);
    }

    // Runs the tool with `input` fed through a pipe (or from the file
    // `stdinFile`) and its standard output collected from a pipe (or written
    // to the file `stdoutFile`).
    ToolRun renderPiped (const juce::StringArray& args, const juce::MemoryBlock& input, juce::MemoryBlock& output,
                         const juce::File& stdinFile = {}, const juce::File& stdoutFile = {})
    {
        // Standard error goes to a file in scratch, truncated on each run and read back once the
        // tool has ended.
        const auto errorFile = scratch.getChildFile ("stderr.txt");
        juce::StringArray all { LUNAVIRE_RENDER_PATH };
        all.addArray (args);
        const CommandLine command (all);

        int in[2], out[2];
        // O_CLOEXEC keeps both pipes out of the child except where dup2 places an end on
        // descriptor 0 or 1; if either pipe fails, the run returns with exit code -1.
        if (::pipe2 (in, O_CLOEXEC) != 0 || ::pipe2 (out, O_CLOEXEC) != 0)
            return {};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // An empty File means the pipe, anything else is opened as the child's descriptor 0.
        if (stdinFile == juce::File())
            posix_spawn_file_actions_adddup2 (&actions, in[0], 0);
        else
            posix_spawn_file_actions_addopen (&actions, 0, stdinFile.getFullPathName().toRawUTF8(), O_RDONLY, 0);
        // Likewise for descriptor 1: the pipe, or a file created or truncated with mode 0644.
        if (stdoutFile == juce::File())
            posix_spawn_file_actions_adddup2 (&actions, out[1], 1);
        else
            posix_spawn_file_actions_addopen (&actions, 1, stdoutFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Descriptor 2 always goes to the error file.
        posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        // On failure, spawned is non-zero, so waitpid is never called and the exit code stays -1.
        const int spawned = posix_spawn (&pid, command.argv()[0], &actions, nullptr, command.argv(), environ);
        posix_spawn_file_actions_destroy (&actions);
        ::close (in[0]);
        ::close (out[1]);

        // Writing the input on its own thread while this thread drains standard output keeps
        // either pipe from filling up and stalling both sides.
        std::thread feeder ([&]
        {
            const auto* data = static_cast<const char*> (input.getData());
            size_t done = 0;
            // With a file on standard input the loop does nothing and the write end is closed at
            // once.
            while (stdinFile == juce::File() && done < input.getSize())
            {
                const auto n = ::write (in[1], data + done, input.getSize() - done);
                // A failed or zero-length write ends feeding.
                if (n <= 0)
                    break;
                done += (size_t) n;
            }
            ::close (in[1]);
        });
        char chunk[65536];
        // Reads to end of file, which comes once no process holds the write end; the parent's copy
        // of out[1] is closed before this.
        for (ssize_t n; (n = ::read (out[0], chunk, sizeof (chunk))) > 0;)
            output.append (chunk, (size_t) n);
        ::close (out[0]);
        // Joined before waiting, so the thread never touches in[1] after the run.
        feeder.join();

        ToolRun run;
        int status = 0;
        if (spawned == 0 && ::waitpid (pid, &status, 0) == pid)
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        // The error text is loaded whether or not the tool ran.
        run.errors = errorFile.loadFileAsString();
        return run;
    }

    // Mounts a tmpfs; an empty File if this machine does not allow it.
    juce::File mountTmpfs (const juce::String& name, const char* options, unsigned long flags)
    {
        // The mount point is created under the test folder; mounting needs privileges, and an
        // empty File lets the caller skip.
        auto point = dir.getChildFile (name);
        point.createDirectory();
        if (::mount ("tmpfs", point.getFullPathName().toRawUTF8(), "tmpfs", flags, options) != 0)
            return {};
        // Recorded only when mounted, so TearDown detaches only real mounts.
        mounts.push_back (point);
        return point;
    }

    // Every file under the test folder, with its contents.
    std::map<juce::String, juce::MemoryBlock> snapshot() const
    {
        std::map<juce::String, juce::MemoryBlock> files;
        // Recursive, files and folders alike, hidden ones included; compared by size, the map
        // shows added files, and by content, changed ones.
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        {
            juce::MemoryBlock data;
            entry.getFile().loadFileAsData (data);
            files[entry.getFile().getFullPathName()] = data;
        }
        return files;
    }

    // stderr goes to scratch, outside the watched folder.
    const UniqueFolder work { "lunavire-render-test" }, errors { "lunavire-render-stderr" };
    // The references are declared after the UniqueFolder members, so they bind to folders that
    // already exist.
    const juce::File& dir = work.folder;
    const juce::File& scratch = errors.folder;
    std::vector<juce::File> mounts;
};

//==============================================================================
struct FormatCase
{
    // The case's name, used as its test name.
    const char* name;
    int channels;
    double rate;
    const char* extension;
    // 32 in the table's float cases; 8, 16 or 24 for integer files.
    int bits;
    float amount;
    bool bypass;
    // Sent as --block only when not 512, so the cases at 512 rely on the tool's own block size
    // being 512.
    int block;
};

// The fixture with the spawn helpers, run once per FormatCase.
struct RendersLikeTheProcessor : RenderTool, ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (RendersLikeTheProcessor, SampleForSampleInTheInputsFormat)
{
    const auto& c = GetParam();
    // The extension picks the format for both writeAudio and the tool.
    const auto in = dir.getChildFile (juce::String ("in") + c.extension);
    const auto out = dir.getChildFile (juce::String ("out") + c.extension);
    // Quiet enough that amount 100 never clips a fixed-point file.
    writeAudio (in, makeNoise (c.channels, 20000, 7, 0.1f), c.rate, c.bits);

    // The amount as a plain number, for example "35".
    juce::StringArray args { in.getFullPathName(), out.getFullPathName(), "--amount", juce::String (c.amount) };
    if (c.bypass)
    {
        args.add ("--bypass");
    }
    if (c.block != 512)
        args.addArray ({ "--block", juce::String (c.block) });

    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    // The one summary line names input and output around " -> ".
    EXPECT_TRUE (run.errors.startsWith ("lunavire-render: ") && run.errors.contains (" -> ")) << run.errors;
    EXPECT_EQ (run.errors.trimEnd().indexOfChar ('\n'), -1) << "one summary line, no progress bar off a terminal";

    const auto input = readAudio (in);
    const auto output = readAudio (out);
    // Integer WAV samples of more than 16 bits come in the extensible format.
    const bool extensible = juce::String (c.extension) == ".wav" && ! input.isFloat && c.bits > 16;
    ASSERT_EQ (output.formatName, extensible ? juce::String ("WAVEX (Microsoft)") : input.formatName);
    EXPECT_EQ (output.sampleRate, c.rate);
    EXPECT_EQ (output.bits, c.bits);
    EXPECT_EQ (output.isFloat, input.isFloat);
    ASSERT_EQ (output.samples.getNumChannels(), c.channels);
    ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());

    // Expected from the samples as read back from the input, so integer files are compared after
    // their own quantisation.
    const auto expected = processLocally (input.samples, c.rate, c.amount, c.bypass, c.block);
    if (input.isFloat)
    {
        // Float output must match bit for bit.
        EXPECT_TRUE (bitIdentical (output.samples, expected));
    }
    else
    {
        // Integer output within one step of its scale plus a margin: 2^-15 for 16 bits, 2^-23 for
        // 24.
        EXPECT_LE (maxAbsDifference (output.samples, expected), std::ldexp (1.0f, 1 - c.bits) * 1.001f);
    }

    if (! c.bypass)
    {
        // Not checked when bypassed.
        EXPECT_GT (maxAbsDifference (output.samples, input.samples), 0.01f) << "the render must not be a copy";
    }
}

// Tests are named after the cases, so a failing file format shows in the test's name.
INSTANTIATE_TEST_SUITE_P (
    Files, RendersLikeTheProcessor,
    ::testing::Values (FormatCase { "MonoWavFloat", 1, 48000.0, ".wav", 32, 35.0f, false, 512 },
                       FormatCase { "StereoWavFloat", 2, 48000.0, ".wav", 32, 100.0f, false, 512 },
                       FormatCase { "MonoWavFloatBypassed", 1, 48000.0, ".wav", 32, 35.0f, true, 512 },
                       FormatCase { "StereoWavFloatBypassed", 2, 44100.0, ".wav", 32, 100.0f, true, 512 },
                       FormatCase { "StereoWavFloatOddBlock", 2, 96000.0, ".wav", 32, 65.0f, false, 100 },
                       FormatCase { "StereoWav16", 2, 44100.0, ".wav", 16, 100.0f, false, 512 },
                       FormatCase { "MonoWav24", 1, 96000.0, ".wav", 24, 35.0f, false, 512 },
                       FormatCase { "StereoAiff16", 2, 48000.0, ".aiff", 16, 65.0f, false, 512 },
                       FormatCase { "MonoAif24", 1, 44100.0, ".aif", 24, 65.0f, false, 512 },
                       FormatCase { "StereoFlac16", 2, 44100.0, ".flac", 16, 100.0f, false, 512 },
                       FormatCase { "MonoFlac24", 1, 96000.0, ".flac", 24, 35.0f, false, 1 },
                       FormatCase { "StereoRf64_24", 2, 48000.0, ".rf64", 24, 65.0f, false, 512 },
                       FormatCase { "StereoAiffFloat", 2, 44100.0, ".aiff", 32, 100.0f, false, 512 },
                       FormatCase { "MonoWav8", 1, 22050.0, ".wav", 8, 65.0f, false, 512 },
                       FormatCase { "StereoFlac8", 2, 48000.0, ".flac", 8, 35.0f, false, 512 }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// Full-scale material at amount 100 goes over full scale: an integer output
// must refuse (naming how many samples and the peak) unless a gain or float
// samples keep every one of them.
struct HotCase
{
    // The case's name, used as its test name.
    const char* name;
    const char* inExtension;
    int inBits;
    const char* outExtension;
    // Extra arguments such as --float, --bits or --gain.
    std::vector<const char*> extra;
    // Whether the tool must succeed or refuse.
    bool succeeds;
    int outBits;   // 32 with outFloat for float output; 0 for lossy output
    bool outFloat;
    // The gain applied to the expected samples, to match --gain.
    float gainDb;
};

struct HotInput : RenderTool, ::testing::WithParamInterface<HotCase>
{
};

// Samples that cannot be stored in `bits`-bit integers.
int countClipped (const juce::AudioBuffer<float>& buffer, int bits)
{
    // For 16 bits the scale is 32768: a sample rounded above 32767 or below -32768 cannot be
    // stored, so 1.0 already counts.
    const double scale = std::ldexp (1.0, bits - 1);
    int count = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // Rounded in the current rounding mode, to nearest by default.
            const double v = std::nearbyint ((double) buffer.getSample (c, i) * scale);
            count += v > scale - 1.0 || v < -scale ? 1 : 0;
        }
    return count;
}

TEST_P (HotInput, IsRefusedOrKeptWhole)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile (juce::String ("hot") + c.inExtension);
    const auto out = dir.getChildFile (juce::String ("out") + c.outExtension);
    writeAudio (in, makeNoise (2, 24000, 21, 0.944f), rate, c.inBits); // peaks at -0.5 dBFS

    juce::StringArray args { in.getFullPathName(), out.getFullPathName(), "--amount", "100" };
    for (const auto* a : c.extra)
        args.add (a);
    // Taken before the run, to show a refusal writes nothing.
    const auto before = snapshot();
    const auto run = render (args);

    // The tool's work recomputed at amount 100 with 512-sample blocks, from the input as read
    // back.
    auto expected = processLocally (readAudio (in).samples, rate, 100.0f, false, 512);
    // If the fixture stayed under full scale, no case here would test clipping.
    ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 1.0f) << "the fixture must go over full scale";
    // The gain goes on before counting and comparing, as the tool applies it before writing.
    expected.applyGain (juce::Decibels::decibelsToGain (c.gainDb));

    if (! c.succeeds)
    {
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.errors.trimEnd().indexOfChar ('\n'), -1) << run.errors;
        // The count must be exactly the number of expected samples that do not fit outBits, for
        // example 24 for a float WAV refused as FLAC.
        EXPECT_TRUE (run.errors.contains ("would clip " + juce::String (countClipped (expected, c.outBits)) + " samples"))
            << run.errors;
        // The message also gives the peak above full scale and advises a negative --gain.
        EXPECT_TRUE (run.errors.contains ("peak +")) << run.errors;
        EXPECT_TRUE (run.errors.contains ("--gain -")) << run.errors;
        // Refusal leaves the folder with as many files as before.
        EXPECT_EQ (snapshot().size(), before.size()) << "nothing may be written";
        return;
    }

    ASSERT_EQ (run.exitCode, 0) << run.errors;
    const auto output = readAudio (out);
    EXPECT_EQ (output.bits, c.outBits);
    EXPECT_EQ (output.isFloat, c.outFloat);
    ASSERT_EQ (output.samples.getNumSamples(), expected.getNumSamples());
    if (c.outFloat)
    {
        // Float output keeps samples above 1 exactly.
        EXPECT_TRUE (bitIdentical (output.samples, expected)) << "float keeps the samples above full scale";
        EXPECT_TRUE (run.errors.contains ("above full scale")) << run.errors;
    }
    else if (c.outBits > 0)
    {
        // Integer output after --gain within one step of its scale.
        EXPECT_LE (maxAbsDifference (output.samples, expected), std::ldexp (1.0f, 1 - c.outBits) * 1.001f);
    }
    else
    {
        // outBits 0 marks a lossy output, for which only the message is checked.
        EXPECT_TRUE (run.errors.contains ("above full scale")) << "a lossy file keeps the peaks and says so: " << run.errors;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Files, HotInput,
    ::testing::Values (HotCase { "Wav24Refused", ".wav", 24, ".wav", {}, false, 24, false, 0.0f },
                       HotCase { "Wav16Refused", ".wav", 16, ".wav", {}, false, 16, false, 0.0f },
                       HotCase { "Rf64_16Refused", ".rf64", 16, ".rf64", {}, false, 16, false, 0.0f },
                       HotCase { "Aiff24Refused", ".aiff", 24, ".aiff", {}, false, 24, false, 0.0f },
                       HotCase { "Flac16Refused", ".flac", 16, ".flac", {}, false, 16, false, 0.0f },
                       HotCase { "FloatWavIntoFlacRefused", ".wav", 32, ".flac", {}, false, 24, false, 0.0f },
                       HotCase { "Wav24AsFloat", ".wav", 24, ".wav", { "--float" }, true, 32, true, 0.0f },
                       HotCase { "Aiff16AsFloat", ".aiff", 16, ".aiff", { "--float" }, true, 32, true, 0.0f },
                       HotCase { "FloatWavStaysFloat", ".wav", 32, ".wav", {}, true, 32, true, 0.0f },
                       HotCase { "Flac24WithGain", ".flac", 24, ".flac", { "--gain", "-12" }, true, 24, false, -12.0f },
                       HotCase { "Wav24To16WithGain", ".wav", 24, ".wav", { "--bits", "16", "--gain=-12" }, true, 16, false, -12.0f },
                       HotCase { "Wav24ToVorbis", ".wav", 24, ".ogg", {}, true, 0, false, 0.0f },
                       HotCase { "Wav24ToOpus", ".wav", 24, ".opus", {}, true, 0, false, 0.0f }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
// The compressed formats: decoded input renders exactly like the processor on
// the decoded samples, and compressed output is a whole, readable file.
struct LossyCase
{
    // A lossy format on one side of the render, WAV or FLAC on the other.
    const char* name;
    const char* inExtension;
    const char* outExtension;
};

struct LossyFormats : RenderTool, ::testing::WithParamInterface<LossyCase>
{
};

TEST_P (LossyFormats, RenderWholeFiles)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile (juce::String ("in") + c.inExtension);
    const auto out = dir.getChildFile (juce::String ("out") + c.outExtension);
    // Quiet noise at 48 kHz.
    writeAudio (in, makeNoise (2, 30000, 17, 0.1f), rate, 24);
    // Read back through the decoder, so the expected render starts from the samples the tool
    // decodes.
    const auto input = readAudio (in);
    ASSERT_GT (input.samples.getNumSamples(), 0);

    const auto run = render ({ in.getFullPathName(), out.getFullPathName(), "--amount", "65" });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    const auto output = readAudio (out);
    EXPECT_EQ (output.sampleRate, rate);
    ASSERT_EQ (output.samples.getNumChannels(), 2);
    // The decoded length must come through unchanged.
    ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());

    const auto expected = processLocally (input.samples, rate, 65.0f, false, 512);
    // Float outputs must match bit for bit; a lossy output is only checked to hold audio, with an
    // RMS above 0.01.
    if (output.isFloat)
        EXPECT_TRUE (bitIdentical (output.samples, expected));
    else
        EXPECT_GT (output.samples.getRMSLevel (0, 0, output.samples.getNumSamples()), 0.01f);
}

INSTANTIATE_TEST_SUITE_P (
    Files, LossyFormats,
    ::testing::Values (LossyCase { "VorbisToFloatWav", ".ogg", ".wav" },
                       LossyCase { "OpusToFloatWav", ".opus", ".wav" },
                       LossyCase { "Mp3ToFloatWav", ".mp3", ".wav" },
                       LossyCase { "WavToVorbis", ".wav", ".ogg" },
                       LossyCase { "FlacToOpus", ".flac", ".opus" }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST_F (RenderTool, CompensatedRenderIsThePlainRenderShiftedByTheLatency)
{
    constexpr double rate = 48000.0;
    // The render shifts by this many samples; with none, the test would say nothing.
    const int latency = latencyAt (rate);
    ASSERT_GT (latency, 0);

    // 30000 samples, and one sample shorter than the latency, where the shifted plain render is
    // empty.
    for (int length : { 30000, latency - 1 })
    {
        SCOPED_TRACE (length);
        const auto in = dir.getChildFile ("in.wav");
        const auto plain = dir.getChildFile ("plain.wav");
        const auto aligned = dir.getChildFile ("aligned.wav");
        writeAudio (in, makeNoise (2, length, 11, 0.25f), rate, 32);

        ASSERT_EQ (render ({ in.getFullPathName(), plain.getFullPathName(), "--amount", "80" }).exitCode, 0);
        const auto run = render ({ in.getFullPathName(), aligned.getFullPathName(), "--amount", "80", "--compensate-latency" });
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        auto plainOut = readAudio (plain).samples;
        auto alignedOut = readAudio (aligned).samples;
        // Compensation keeps the input's length.
        ASSERT_EQ (alignedOut.getNumSamples(), length);
        ASSERT_EQ (plainOut.getNumSamples(), length);

        // The plain render without its first latency samples, or nothing when the input is shorter
        // than the latency.
        auto shifted = slice (plainOut, latency, juce::jmax (0, length - latency));
        auto head = slice (alignedOut, 0, juce::jmax (0, length - latency));
        // Up to its last latency samples, the aligned render is the plain one moved earlier.
        EXPECT_TRUE (bitIdentical (head, shifted));

        // The tail comes from flushing zeros through the plug-in.
        auto expected = processLocally (readAudio (in).samples, rate, 80.0f, false, 512, latency);
        // The whole aligned render is the local render with latency zeros appended, from sample
        // latency on: for 30000 samples, samples latency to latency + 30000.
        EXPECT_TRUE (bitIdentical (alignedOut, slice (expected, latency, length)));
    }
}

TEST_F (RenderTool, PlotIsAPngOfTheExpectedSize)
{
    const auto in = dir.getChildFile ("in.flac");
    // A one-second sweep as 24-bit FLAC.
    writeAudio (in, makeSweep (2, 48000, 48000.0), 48000.0, 24);
    const auto plot = dir.getChildFile ("plot.png");

    // --plot names the PNG written next to the render.
    const auto run = render ({ in.getFullPathName(), dir.getChildFile ("out.flac").getFullPathName(), "--amount", "65",
                               "--plot", plot.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    juce::FileInputStream stream (plot);
    juce::PNGImageFormat png;
    // Checked as a PNG by its content, then read from the start again.
    ASSERT_TRUE (png.canUnderstand (stream));
    stream.setPosition (0);
    const auto image = png.decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    // The plot is 1200 by 700 pixels.
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 700);

    // Curves in their colours, not a blank canvas.
    std::set<juce::uint32> colours;
    // Every third pixel in each direction, 400 by 234 samples, must give more than 20 distinct
    // colours.
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 20u);
}

//==============================================================================
struct BadCase
{
    // The case's name, used as its test name.
    const char* name;
    const char* mentions; // a word the error message must contain
    // Prepares files in the folder and returns the arguments.
    std::function<juce::StringArray (RenderTool&, const juce::File& input)> setup;
};

struct RejectsBadInput : RenderTool, ::testing::WithParamInterface<BadCase>
{
};

// The usual arguments for a case; the amount is 50 unless the case tests the amount.
juce::StringArray withAmount (const juce::File& in, const juce::File& out, const juce::String& amount = "50")
{
    return { in.getFullPathName(), out.getFullPathName(), "--amount", amount };
}

// One second of stereo noise written in full and then cut to its first 60 %, so a 1000-byte file
// keeps 600; bits is 0 for lossy formats.
juce::File truncatedCopy (const juce::File& dir, const juce::String& extension, int bits)
{
    const auto full = dir.getChildFile ("full" + extension);
    writeAudio (full, makeNoise (2, 48000, 3, 0.25f), 48000.0, bits);
    juce::MemoryBlock data;
    full.loadFileAsData (data);
    // The full copy is removed, so only the cut file is left.
    full.deleteFile();
    const auto cut = dir.getChildFile ("cut" + extension);
    cut.replaceWithData (data.getData(), data.getSize() * 6 / 10);
    return cut;
}

// A file with 40 bytes flipped in its middle.
juce::File damagedCopy (const juce::File& dir, const juce::String& extension)
{
    // Two seconds of 16-bit stereo noise, damaged from 40 % into the file on.
    const auto file = dir.getChildFile ("damaged" + extension);
    writeAudio (file, makeNoise (2, 96000, 3, 0.25f), 48000.0, 16);
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    // XOR with a non-zero constant changes each of those 40 bytes.
    for (size_t i = data.getSize() * 4 / 10, end = i + 40; i < end; ++i)
        data[i] = (char) (data[i] ^ 0x5a);
    file.replaceWithData (data.getData(), data.getSize());
    return file;
}

TEST_P (RejectsBadInput, WithOneLineAndNothingWritten)
{
    const auto input = dir.getChildFile ("in.wav");
    // A valid tenth of a second, for the cases that only need a good input.
    writeAudio (input, makeNoise (2, 4800, 5, 0.25f), 48000.0, 16);
    const auto args = GetParam().setup (*this, input);
    // An empty argument list means the setup could not prepare its case.
    if (args.isEmpty())
        GTEST_SKIP() << "needs a mount this machine does not allow";

    const auto before = snapshot();
    const auto run = render (args);

    // Non-zero but below 128, so the tool exited instead of dying by a signal.
    EXPECT_NE (run.exitCode, 0);
    EXPECT_LT (run.exitCode, 128) << "must fail cleanly, not crash";
    EXPECT_TRUE (run.errors.startsWith ("lunavire-render: ")) << run.errors;
    EXPECT_TRUE (run.errors.endsWith ("\n")) << run.errors;
    // One line, ending in a newline.
    EXPECT_EQ (run.errors.trimEnd().indexOfChar ('\n'), -1) << run.errors;
    EXPECT_TRUE (run.errors.contains (GetParam().mentions)) << run.errors;

    const auto after = snapshot();
    // Same number of files, and each file from before is present with the same bytes, so a
    // replaced input or existing output shows too.
    EXPECT_EQ (before.size(), after.size()) << "no output or temporary file may be left";
    for (const auto& [path, data] : before)
        EXPECT_TRUE (after.count (path) && after.at (path) == data) << path << " changed";
}

INSTANTIATE_TEST_SUITE_P (
    Cases, RejectsBadInput,
    ::testing::Values (
        BadCase { "MissingInput", "cannot find", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (tool.dir.getChildFile ("absent.wav"), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "TruncatedWav", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".wav", 24), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "TruncatedAiff", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".aiff", 16), tool.dir.getChildFile ("out.aiff")); } },
        BadCase { "TruncatedFlac", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".flac", 16), tool.dir.getChildFile ("out.flac")); } },
        BadCase { "TruncatedRf64", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".rf64", 24), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "TruncatedVorbis", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".ogg", 0), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "TruncatedOpus", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".opus", 0), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "TruncatedMp3", "truncated", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (truncatedCopy (tool.dir, ".mp3", 0), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "DamagedOpus", "damaged", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (damagedCopy (tool.dir, ".opus"), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "DamagedFlac", "damaged", [] (RenderTool& tool, const juce::File&)
                  { return withAmount (damagedCopy (tool.dir, ".flac"), tool.dir.getChildFile ("out.wav")); } },
        BadCase { "RateOutOfRange", "--rate", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--rate", "1000" }); return a; } },
        BadCase { "RateWithPlot", "--plot", [] (RenderTool& tool, const juce::File& in)
                  {
                      // --rate and --plot together are refused.
                      auto a = withAmount (in, tool.dir.getChildFile ("out.wav"));
                      a.addArray ({ "--rate", "44100", "--plot", tool.dir.getChildFile ("p.png").getFullPathName() });
                      return a;
                  } },
        BadCase { "FloatIntoFlac", "FLAC stores", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.flac")); a.add ("--float"); return a; } },
        BadCase { "BitsIntoVorbis", "no sample depth", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.ogg")); a.addArray ({ "--bits", "16" }); return a; } },
        BadCase { "FloatAndBits", "exclude", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--float", "--bits", "24" }); return a; } },
        BadCase { "BitsNotADepth", "--bits", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--bits", "20" }); return a; } },
        BadCase { "GainTooHigh", "--gain", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--gain", "30" }); return a; } },
        BadCase { "OpusAt44k", "Opus stores only", [] (RenderTool& tool, const juce::File&)
                  {
                      // Opus holds only 48 kHz, so a 44.1 kHz input has no valid Opus output.
                      const auto cd = tool.dir.getChildFile ("cd.wav");
                      writeAudio (cd, makeNoise (2, 4410, 9, 0.25f), 44100.0, 16);
                      return withAmount (cd, tool.dir.getChildFile ("out.opus"));
                  } },
        BadCase { "MissingOutDir", "does not exist", [] (RenderTool& tool, const juce::File& in)
                  { return juce::StringArray { "--amount", "50", "--out-dir", tool.dir.getChildFile ("none").getFullPathName(), in.getFullPathName() }; } },
        BadCase { "OutDirNamesClash", "would both be written", [] (RenderTool& tool, const juce::File& in)
                  {
                      // Two inputs with the same file name in different folders would map to the
                      // same name in the output folder.
                      const auto sub = tool.dir.getChildFile ("sub");
                      sub.createDirectory();
                      in.copyFileTo (sub.getChildFile (in.getFileName()));
                      const auto out = tool.dir.getChildFile ("out");
                      out.createDirectory();
                      return juce::StringArray { "--amount", "50", "--out-dir", out.getFullPathName(), in.getFullPathName(),
                                                 sub.getChildFile (in.getFileName()).getFullPathName() };
                  } },
        BadCase { "NoClobberKeepsAnExistingOutput", "--no-clobber", [] (RenderTool& tool, const juce::File& in)
                  {
                      // The existing output must survive -n unchanged, as the snapshot checks.
                      tool.dir.getChildFile ("kept.wav").replaceWithText ("an earlier render");
                      auto a = withAmount (in, tool.dir.getChildFile ("kept.wav"));
                      a.add ("-n");
                      return a;
                  } },
        BadCase { "OutputEndsInASlash", "ends in /", [] (RenderTool& tool, const juce::File& in)
                  { return juce::StringArray { "--amount", "50", in.getFullPathName(), tool.dir.getFullPathName() + "/new/" }; } },
        BadCase { "PlotNotAPng", "PNG", [] (RenderTool& tool, const juce::File& in)
                  {
                      auto a = withAmount (in, tool.dir.getChildFile ("out.wav"));
                      a.addArray ({ "--plot", tool.dir.getChildFile ("x.jpg").getFullPathName() });
                      return a;
                  } },
        BadCase { "TypeUnknown", "--type", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "-t", "mp4" }); return a; } },
        BadCase { "ShortFlagWithAValue", "takes no value", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.add ("--quiet=yes"); return a; } },
        BadCase { "MatchLoudnessWithGain", "exclude", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--match-loudness", "--gain", "-3" }); return a; } },
        BadCase { "TextNamedWav", "not a readable", [] (RenderTool& tool, const juce::File&)
                  {
                      const auto text = tool.dir.getChildFile ("notes.wav");
                      text.replaceWithText ("RIFF? no, just some notes about a mix\n");
                      return withAmount (text, tool.dir.getChildFile ("out.wav"));
                  } },
        BadCase { "ThreeChannels", "3 channels", [] (RenderTool& tool, const juce::File&)
                  {
                      const auto three = tool.dir.getChildFile ("three.wav");
                      writeAudio (three, makeNoise (3, 4800, 9, 0.25f), 48000.0, 24);
                      return withAmount (three, tool.dir.getChildFile ("out.wav"));
                  } },
        BadCase { "OutputIsInput", "is the input", [] (RenderTool&, const juce::File& in) { return withAmount (in, in); } },
        BadCase { "OutputIsSymlinkToInput", "is the input", [] (RenderTool& tool, const juce::File& in)
                  {
                      const auto link = tool.dir.getChildFile ("link.wav");
                      // link.wav points at the input, so the output resolves to it.
                      in.createSymbolicLink (link, true);
                      return withAmount (in, link);
                  } },
        BadCase { "OutputIsHardLinkToInput", "is the input", [] (RenderTool& tool, const juce::File& in)
                  {
                      const auto link = tool.dir.getChildFile ("hard.wav");
                      // A hard link shares the input's inode, so comparing names or resolving
                      // links would not find the clash.
                      EXPECT_EQ (::link (in.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
                      return withAmount (in, link);
                  } },
        BadCase { "InputThroughSymlinkIsOutput", "is the input", [] (RenderTool& tool, const juce::File& in)
                  {
                      const auto link = tool.dir.getChildFile ("link.wav");
                      in.createSymbolicLink (link, true);
                      return withAmount (link, in);
                  } },
        BadCase { "UnwritableFolder", "cannot write to folder", [] (RenderTool& tool, const juce::File& in)
                  {
                      // Root writes anywhere, so make the folder truly read-only.
                      juce::File folder;
                      // Root ignores permission bits, so root gets a read-only tmpfs, and an empty
                      // File when mounting fails.
                      if (::geteuid() == 0)
                          folder = tool.mountTmpfs ("readonly", "size=64k", MS_RDONLY);
                      else
                      {
                          // Anyone else gets a folder of mode 0555.
                          folder = tool.dir.getChildFile ("readonly");
                          folder.createDirectory();
                          ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
                      }
                      // An empty list skips the case.
                      return folder == juce::File() ? juce::StringArray() : withAmount (in, folder.getChildFile ("out.wav"));
                  } },
        BadCase { "MissingOutputFolder", "does not exist", [] (RenderTool& tool, const juce::File& in)
                  { return withAmount (in, tool.dir.getChildFile ("nowhere/out.wav")); } },
        BadCase { "UnknownOutputFormat", "output format", [] (RenderTool& tool, const juce::File& in)
                  { return withAmount (in, tool.dir.getChildFile ("out.mp3")); } },
        BadCase { "AmountAbove100", "--amount", [] (RenderTool& tool, const juce::File& in) { return withAmount (in, tool.dir.getChildFile ("out.wav"), "100.5"); } },
        BadCase { "AmountNegative", "--amount", [] (RenderTool& tool, const juce::File& in) { return withAmount (in, tool.dir.getChildFile ("out.wav"), "-1"); } },
        BadCase { "AmountWithPercent", "--amount", [] (RenderTool& tool, const juce::File& in) { return withAmount (in, tool.dir.getChildFile ("out.wav"), "50%"); } },
        BadCase { "AmountNotANumber", "--amount", [] (RenderTool& tool, const juce::File& in) { return withAmount (in, tool.dir.getChildFile ("out.wav"), "nan"); } },
        BadCase { "AmountEmpty", "--amount", [] (RenderTool& tool, const juce::File& in) { return withAmount (in, tool.dir.getChildFile ("out.wav"), ""); } },
        BadCase { "AmountMissing", "--amount", [] (RenderTool& tool, const juce::File& in)
                  { return juce::StringArray { in.getFullPathName(), tool.dir.getChildFile ("out.wav").getFullPathName() }; } },
        BadCase { "BlockZero", "--block", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--block", "0" }); return a; } },
        BadCase { "BlockTooLarge", "--block", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--block", "65537" }); return a; } },
        BadCase { "BlockMalformed", "--block", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--block", "12x" }); return a; } },
        BadCase { "UnknownOption", "--wet", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.add ("--wet"); return a; } },
        BadCase { "MissingPlugin", "no VST3", [] (RenderTool& tool, const juce::File& in)
                  { auto a = withAmount (in, tool.dir.getChildFile ("out.wav")); a.addArray ({ "--plugin", tool.dir.getChildFile ("none.vst3").getFullPathName() }); return a; } }),
    [] (const auto& test) { return std::string (test.param.name); });

// Inputs that can be read only once (standard input, a named pipe,
// /dev/stdin, as process substitution gives) render what the same file
// renders, also with --match-loudness, which reads its input twice, and in
// formats libsndfile cannot read from a pipe (FLAC).
TEST_F (RenderTool, InputsReadOnlyOnceRenderAsTheirFilesDo)
{
    // The same noise, seed 61, as WAV and as FLAC.
    const auto wav = dir.getChildFile ("in.wav"), flac = dir.getChildFile ("in.flac");
    writeAudio (wav, makeNoise (2, 40000, 61, 0.2f), 48000.0, 24);
    writeAudio (flac, makeNoise (2, 40000, 61, 0.2f), 48000.0, 24);

    // The three ways to give the tool input that can be read only once.
    enum class Via { stdinPipe, devStdin, namedPipe };
    struct Case { const char* name; const juce::File* input; Via via; bool matchLoudness; };
    const Case cases[] = {
        { "WAV on standard input, --match-loudness", &wav, Via::stdinPipe, true },
        { "WAV through /dev/stdin, --match-loudness", &wav, Via::devStdin, true },
        { "WAV through a named pipe, --match-loudness", &wav, Via::namedPipe, true },
        { "FLAC on standard input", &flac, Via::stdinPipe, false },
        { "FLAC through a named pipe, --match-loudness", &flac, Via::namedPipe, true },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The file itself renders to expectedN.wav, the once-read stream to outN.wav, so the two
        // can be compared.
        const auto expected = dir.getChildFile ("expected" + juce::String (n) + ".wav");
        const auto out = dir.getChildFile ("out" + juce::String (n++) + ".wav");
        juce::StringArray extra { "--amount", "50" };
        if (c.matchLoudness)
            extra.add ("--match-loudness");
        auto args = extra;
        args.addArray ({ c.input->getFullPathName(), expected.getFullPathName() });
        // The reference render from the regular file must succeed first.
        ASSERT_EQ (render (args).exitCode, 0);

        juce::MemoryBlock bytes, ignored;
        c.input->loadFileAsData (bytes);
        ToolRun run;
        args = extra;
        if (c.via == Via::namedPipe)
        {
            const auto fifo = dir.getChildFile ("pipe" + juce::String (n) + ".wav");
            // A named pipe of mode 0600; opening it to write blocks until the tool opens it to
            // read, so the writing runs on its own thread.
            ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
            std::thread writer ([&]
            {
                const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);
                // Writes the whole file unless the open or a write fails.
                for (size_t done = 0; fd >= 0 && done < bytes.getSize();)
                {
                    const auto w = ::write (fd, static_cast<const char*> (bytes.getData()) + done, bytes.getSize() - done);
                    if (w <= 0)
                        break;
                    done += (size_t) w;
                }
                if (fd >= 0)
                    ::close (fd);
            });
            args.addArray ({ fifo.getFullPathName(), out.getFullPathName() });
            run = render (args);
            // The writer is joined once the tool has ended, and the pipe is removed before the
            // next case.
            writer.join();
            fifo.deleteFile();
        }
        else
        {
            // "-" is standard input; /dev/stdin is the path process substitution gives.
            args.addArray ({ c.via == Via::devStdin ? "/dev/stdin" : "-", out.getFullPathName() });
            run = renderPiped (args, bytes, ignored);
        }
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        // The tool says it made a temporary copy of the stream.
        EXPECT_TRUE (run.errors.contains ("temporary file")) << "the copy is said: " << run.errors;
        juce::MemoryBlock got, want;
        out.loadFileAsData (got);
        expected.loadFileAsData (want);
        // Byte for byte the same file as the render of the regular file.
        EXPECT_TRUE (got == want) << "differs from the render of the file itself";
    }
}

// The habits of sox, ffmpeg and coreutils users.
TEST_F (RenderTool, CommandLineConventions)
{
    const auto in = dir.getChildFile ("in.wav");
    writeAudio (in, makeNoise (2, 20000, 62, 0.2f), 48000.0, 16);
    const auto dash = dir.getChildFile ("-dash.wav");
    ASSERT_TRUE (in.copyFileTo (dash));
    // 251 letters plus ".wav" make 255 bytes, the longest name Linux file systems take.
    const auto longName = dir.getChildFile (juce::String::repeatedString ("a", 251) + ".wav");
    const auto existing = dir.getChildFile ("existing.wav");
    const auto outDir = dir.getChildFile ("batch");
    ASSERT_TRUE (outDir.createDirectory());
    const auto mp3 = dir.getChildFile ("song.mp3");
    // Bits 0 for MP3.
    writeAudio (mp3, makeNoise (2, 20000, 63, 0.2f), 48000.0, 0);

    // The working folder is the test's, so a relative name starting with a dash reaches it.
    const auto here = juce::File::getCurrentWorkingDirectory();
    // Restored after the loop.
    dir.setAsCurrentWorkingDirectory();

    struct Case
    {
        const char* name;
        juce::StringArray args;
        // Each case's check gets the run and the bytes on standard output.
        std::function<void (const ToolRun&, const juce::MemoryBlock& out)> check;
    };
    const Case cases[] = {
        { "-- before a name that starts with a dash", { "--amount", "50", "--", "-dash.wav", "from-dash.wav" },
          [&] (const ToolRun& r, const juce::MemoryBlock&) { EXPECT_EQ (r.exitCode, 0) << r.errors; EXPECT_TRUE (dir.getChildFile ("from-dash.wav").existsAsFile()); } },
        { "a short option's value attached: -j2", { "--amount", "50", "--out-dir", outDir.getFullPathName(), "-j2", in.getFullPathName() },
          [&] (const ToolRun& r, const juce::MemoryBlock&) { EXPECT_EQ (r.exitCode, 0) << r.errors; EXPECT_TRUE (outDir.getChildFile ("in.wav").existsAsFile()); } },
        { "--version", { "--version" },
          [&] (const ToolRun& r, const juce::MemoryBlock& out)
          {
              EXPECT_EQ (r.exitCode, 0);
              // --version prints on standard output, not standard error.
              EXPECT_EQ (out.toString().trim(), juce::String ("lunavire-render ") + LUNAVIRE_VERSION);
          } },
        { "-q says nothing on success", { "-q", "--amount", "50", in.getFullPathName(), dir.getChildFile ("quiet.wav").getFullPathName() },
          [&] (const ToolRun& r, const juce::MemoryBlock&) { EXPECT_EQ (r.exitCode, 0); EXPECT_TRUE (r.errors.isEmpty()) << r.errors; } },
        { "an existing output is replaced by default", { "--amount", "50", in.getFullPathName(), existing.getFullPathName() },
          [&] (const ToolRun& r, const juce::MemoryBlock&) { EXPECT_EQ (r.exitCode, 0) << r.errors; EXPECT_GT (existing.getSize(), 1000); } },
        { "/dev/null renders and discards", { "--amount", "50", in.getFullPathName(), "/dev/null" },
          [&] (const ToolRun& r, const juce::MemoryBlock&) { EXPECT_EQ (r.exitCode, 0) << r.errors; EXPECT_TRUE (r.errors.contains ("/dev/null")); } },
        { "an output name of 255 bytes", { "--amount", "50", in.getFullPathName(), longName.getFullPathName() },
          [&] (const ToolRun& r, const juce::MemoryBlock&) { EXPECT_EQ (r.exitCode, 0) << r.errors; EXPECT_TRUE (longName.existsAsFile()); } },
        { "-t picks the format whatever the name", { "--amount", "50", "-tflac", in.getFullPathName(), dir.getChildFile ("typed.out").getFullPathName() },
          [&] (const ToolRun& r, const juce::MemoryBlock&)
          {
              EXPECT_EQ (r.exitCode, 0) << r.errors;
              EXPECT_TRUE (readAudio (dir.getChildFile ("typed.out")).formatName.startsWith ("FLAC"));
          } },
        { "--type flac turns MP3s into FLAC files in a batch", { "--amount", "50", "--out-dir", outDir.getFullPathName(), "--type", "flac", mp3.getFullPathName() },
          [&] (const ToolRun& r, const juce::MemoryBlock&)
          {
              EXPECT_EQ (r.exitCode, 0) << r.errors;
              EXPECT_TRUE (readAudio (outDir.getChildFile ("song.flac")).formatName.startsWith ("FLAC"));
              EXPECT_TRUE (r.errors.contains ("lossy")) << "says what a lossy input becomes: " << r.errors;
          } },
    };
    // A 17-byte placeholder the render must replace; the check wants more than 1000 bytes.
    existing.replaceWithText ("an earlier render");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock none, out;
        // Through renderPiped, so standard output is collected for --version.
        c.check (renderPiped (c.args, none, out), out);
    }
    // Back to the working folder the test started in.
    here.setAsCurrentWorkingDirectory();
}

// A clipping render's advice is a command that works: followed, the render
// succeeds. --gain is never advised beyond its range or beside
// --match-loudness; --float is.
TEST_F (RenderTool, ClipAdviceIsACommandThatWorks)
{
    // A square wave just under full scale: the oversampling filters' ringing
    // takes its peaks past it, and matching loudness keeps the level.
    juce::AudioBuffer<float> square (2, 48000);
    // 24 samples up and 24 down: a 1 kHz square at 48 kHz, at 0.99.
    for (int i = 0; i < square.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            square.setSample (c, i, (i / 24) % 2 == 0 ? 0.99f : -0.99f);
    const auto quiet = dir.getChildFile ("square.wav");
    writeAudio (quiet, square, 48000.0, 32);
    // One absurd sample in a float file.
    auto absurd = makeNoise (2, 48000, 65, 0.2f);
    // Sample 100 of channel 0.
    absurd.setSample (0, 100, 1.0e30f);
    const auto huge = dir.getChildFile ("huge.wav");
    writeAudio (huge, absurd, 48000.0, 32);

    struct Case { const char* name; juce::StringArray args; bool mayAdviseGain; };
    const auto out = dir.getChildFile ("out.wav").getFullPathName();
    // Only the --match-loudness case may be advised a gain; for a sample of 1e30 the gain needed
    // would be out of range, so --float is advised.
    const Case cases[] = {
        { "--match-loudness", { "--amount", "30", "--match-loudness", "--bits", "16", quiet.getFullPathName(), out }, true },
        { "a sample of 1e30", { "--amount", "50", "--bits", "16", huge.getFullPathName(), out }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto run = render (c.args);
        // Exit code 1 for a refused clipping render.
        ASSERT_EQ (run.exitCode, 1) << run.errors;
        ASSERT_TRUE (run.errors.contains ("clip")) << run.errors;
        // The advice is what follows the last "; use " in the message.
        const auto advice = run.errors.fromLastOccurrenceOf ("; use ", false, false).trim();
        EXPECT_EQ (advice.contains ("--gain"), c.mayAdviseGain) << advice;

        // Followed as written: the --gain part in place of --match-loudness, or --float.
        auto args = c.args;
        if (advice.startsWith ("--gain"))
        {
            // The advised gain replaces --match-loudness, which cannot go with it.
            args.removeString ("--match-loudness");
            // The number after "--gain " up to the next space, for example "-4.2".
            args.addArray ({ "--gain", advice.fromFirstOccurrenceOf ("--gain ", false, false).upToFirstOccurrenceOf (" ", false, false) });
        }
        else
        {
            ASSERT_TRUE (advice.startsWith ("--float")) << advice;
            // removeString drops every entry equal to "--bits" or "16"; no other argument here is
            // "16".
            args.removeString ("--bits");
            args.removeString ("16");
            args.add ("--float");
        }
        const auto followed = render (args);
        // Following the advice as written must give exit code 0.
        EXPECT_EQ (followed.exitCode, 0) << args.joinIntoString (" ") << ": " << followed.errors;
    }
}

// NaN and infinities in the input are read as silence, counted per file, and
// left out of the input's peak and loudness.
TEST_F (RenderTool, NonFiniteSamplesAreCountedAndLeftOutOfThePeak)
{
    auto samples = makeNoise (2, 48000, 66, 0.2f);
    // One NaN and two infinities, three non-finite samples in all.
    samples.setSample (0, 10, std::numeric_limits<float>::quiet_NaN());
    samples.setSample (1, 20, std::numeric_limits<float>::infinity());
    samples.setSample (0, 30, -std::numeric_limits<float>::infinity());
    const auto in = dir.getChildFile ("odd.wav");
    writeAudio (in, samples, 48000.0, 32);

    const auto run = render (withAmount (in, dir.getChildFile ("out.wav")));
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    // The count is reported for the file.
    EXPECT_TRUE (run.errors.contains ("3 non-finite samples")) << run.errors;
    const auto summary = run.errors.fromFirstOccurrenceOf ("->", false, false);
    // Between the first and second arrows come the output's name and the input's figures, whose
    // peak must not read -inf.
    EXPECT_FALSE (summary.upToFirstOccurrenceOf ("->", false, false).contains ("-inf")) << "the input's peak: " << run.errors;
}

// The broadcast extension (bext) and the text fields go from input to output
// wherever both formats hold them: bext into WAV, the text into WAV and FLAC.
TEST_F (RenderTool, MetadataIsCarriedWhereTheFormatHoldsIt)
{
    const auto in = dir.getChildFile ("tagged.wav");
    {
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 2;
        // Written through libsndfile as 24-bit WAV, which can carry both bext and the text fields.
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
        auto* file = sf_open (in.getFullPathName().toRawUTF8(), SFM_WRITE, &info);
        ASSERT_NE (file, nullptr);
        SF_BROADCAST_INFO bext {};
        std::strcpy (bext.description, "Take 3, vocal booth");
        std::strcpy (bext.originator, "Quorel test");
        // 48000 × 60 samples, one minute at 48 kHz.
        bext.time_reference_low = 48000 * 60;
        ASSERT_EQ (sf_command (file, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)), SF_TRUE);
        sf_set_string (file, SF_STR_TITLE, "Air Test");
        sf_set_string (file, SF_STR_ARTIST, "Nobody in particular");
        const auto audio = makeNoise (2, 4800, 67, 0.2f);
        // sf_writef_float wants frames interleaved, left then right: 4800 frames make 9600 values.
        std::vector<float> interleaved (9600);
        for (int i = 0; i < 4800; ++i)
            for (int c = 0; c < 2; ++c)
                interleaved[(size_t) (2 * i + c)] = audio.getSample (c, i);
        sf_writef_float (file, interleaved.data(), 4800);
        sf_close (file);
    }

    // The same tagged input rendered to WAV and to FLAC.
    for (const auto* extension : { ".wav", ".flac" })
    {
        SCOPED_TRACE (extension);
        const auto out = dir.getChildFile (juce::String ("out") + extension);
        const auto run = render (withAmount (in, out));
        ASSERT_EQ (run.exitCode, 0) << run.errors;

        SF_INFO info {};
        auto* file = sf_open (out.getFullPathName().toRawUTF8(), SFM_READ, &info);
        ASSERT_NE (file, nullptr);
        EXPECT_STREQ (sf_get_string (file, SF_STR_TITLE), "Air Test");
        EXPECT_STREQ (sf_get_string (file, SF_STR_ARTIST), "Nobody in particular");
        SF_BROADCAST_INFO bext {};
        const bool hasBext = sf_command (file, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
        // bext is checked only for WAV; for FLAC, only the text fields.
        if (juce::String (extension) == ".wav")
        {
            EXPECT_TRUE (hasBext);
            EXPECT_STREQ (bext.description, "Take 3, vocal booth");
            EXPECT_EQ (bext.time_reference_low, 48000u * 60u);
        }
        sf_close (file);
    }
}

TEST_F (RenderTool, ManyFilesRenderInParallelAndAFailureIsNamed)
{
    constexpr double rate = 48000.0;
    const auto inputs = dir.getChildFile ("in");
    const auto outputs = dir.getChildFile ("out");
    ASSERT_TRUE (inputs.createDirectory() && outputs.createDirectory());

    // Four good inputs in three formats; d.wav is 32-bit float, the others 16-bit.
    const juce::StringArray good { "a.wav", "b.flac", "c.aiff", "d.wav" };
    std::map<juce::String, juce::AudioBuffer<float>> expected;
    int seed = 30;
    for (const auto& name : good)
    {
        const auto file = inputs.getChildFile (name);
        writeAudio (file, makeNoise (2, 20000, seed++, 0.1f), rate, name.endsWith ("d.wav") ? 32 : 16);
        // Expected from the samples as read back, amount 40, blocks of 512.
        expected[name] = processLocally (readAudio (file).samples, rate, 40.0f, false, 512);
    }
    // A truncated 24-bit WAV in the same folder.
    const auto cut = truncatedCopy (inputs, ".wav", 24);

    juce::StringArray args { "--amount", "40", "--out-dir", outputs.getFullPathName(), "-j", "2" };
    for (const auto& name : good)
        args.add (inputs.getChildFile (name).getFullPathName());
    // Placed before --out-dir, ahead of every good input.
    args.insert (2, cut.getFullPathName()); // the failure comes first; the rest still render
    const auto run = render (args);

    EXPECT_EQ (run.exitCode, 1);
    juce::StringArray lines;
    lines.addLines (run.errors.trimEnd());
    for (const auto& name : good)
    {
        // Each good file's summary starts with its input, " -> ", its output and " (".
        const auto summary = "lunavire-render: " + inputs.getChildFile (name).getFullPathName() + " -> "
                           + outputs.getChildFile (name).getFullPathName() + " (";
        EXPECT_TRUE (std::any_of (lines.begin(), lines.end(), [&] (const auto& l) { return l.startsWith (summary); }))
            << name << ": " << run.errors;
    }
    int summaries = 0;
    for (const auto& line : lines)
        summaries += line.contains (" -> ") ? 1 : 0;
    // Exactly four summaries: none for the failed file.
    EXPECT_EQ (summaries, good.size()) << run.errors;
    EXPECT_TRUE (run.errors.contains (cut.getFullPathName() + " is truncated")) << run.errors;
    // The last line gives the failures' count and names the failed file.
    EXPECT_TRUE (lines[lines.size() - 1] == "lunavire-render: 1 of 5 files failed: " + cut.getFullPathName()) << run.errors;

    EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles, "*"), good.size());
    // The same count with hidden files included, so no hidden temporary file is left.
    EXPECT_EQ (outputs.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), good.size()) << "no temporary file left";
    for (const auto& name : good)
    {
        SCOPED_TRACE (name);
        const auto output = readAudio (outputs.getChildFile (name));
        ASSERT_EQ (output.samples.getNumSamples(), expected[name].getNumSamples());
        // Float exact; 16-bit within one step, 2^-15.
        EXPECT_LE (maxAbsDifference (output.samples, expected[name]), output.isFloat ? 0.0f : std::ldexp (1.0f, -15) * 1.001f);
    }
}

// Renders stopped by a signal, whether they handle it (Ctrl-C, terminate) or
// not (a crash, a kill), leave nothing in the output folder, hidden files
// included. Each input is a named pipe holding a header and a little audio
// and then kept open, so the renders wait mid-file for as long as the test
// wants; the signal comes once every render has its output open.
TEST_F (RenderTool, AStoppedOrCrashedRenderLeavesNothingBehind)
{
    // The folder watched for leftover files.
    const auto outputs = dir.getChildFile ("out");
    ASSERT_TRUE (outputs.createDirectory());

    // A WAV stream's header (length unknown, as writers to a pipe leave it)
    // and some 16-bit stereo audio.
    juce::MemoryBlock head;
    {
        juce::MemoryOutputStream stream (head, false);
        stream.write ("RIFF", 4);
        // 0xFFFFFFFF in both size fields leaves the length unknown.
        stream.writeInt ((int) 0xffffffffu);
        stream.write ("WAVEfmt ", 8);
        stream.writeInt (16);
        stream.writeShort (1);
        stream.writeShort (2);
        stream.writeInt (48000);
        // 48000 × 4 bytes a second, for 16-bit stereo frames of 4 bytes.
        stream.writeInt (48000 * 4);
        stream.writeShort (4);
        stream.writeShort (16);
        stream.write ("data", 4);
        stream.writeInt ((int) 0xffffffffu);
        juce::Random random (3);
        // 96000 values in ±3000, one second of stereo audio after the header.
        for (int i = 0; i < 2 * 48000; ++i)
            stream.writeShort ((short) random.nextInt ({ -3000, 3000 }));
    }

    // The pipes' writers: each opens its pipe, writes the start and holds it
    // open until released.
    struct Feed
    {
        juce::File fifo;
        std::thread writer;
    };
    // Shared with every writer thread; they hold their pipes open until it turns true.
    std::atomic<bool> release { false };
    const auto feed = [&] (const juce::String& name)
    {
        Feed f { dir.getChildFile (name), {} };
        EXPECT_EQ (::mkfifo (f.fifo.getFullPathName().toRawUTF8(), 0600), 0);
        // The path is copied into the thread, while release and head are referenced, living until
        // the test ends.
        f.writer = std::thread ([&release, &head, path = f.fifo.getFullPathName().toStdString()]
        {
            // Blocks until the tool opens the pipe to read.
            const int fd = ::open (path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            ::signal (SIGPIPE, SIG_IGN);
            // The write's result is ignored; with SIGPIPE ignored, a render that has gone only
            // makes it fail.
            [[maybe_unused]] const auto n = ::write (fd, head.getData(), head.getSize());
            // Holding the pipe open keeps the render waiting mid-file until release.
            while (! release)
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            ::close (fd);
        });
        return f;
    };

    // The processes whose parent is `parent`.
    const auto childrenOf = [] (pid_t parent)
    {
        std::vector<pid_t> children;
        // Reads the PPid line from /proc/<pid>/status; an entry without a status file reads as
        // parent 0, which matches no spawned process.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
        {
            const auto status = entry.getFile().getChildFile ("status").loadFileAsString();
            const auto ppid = status.fromFirstOccurrenceOf ("PPid:", false, false).trim().getIntValue();
            if (ppid == parent)
                children.push_back (entry.getFile().getFileName().getIntValue());
        }
        return children;
    };
    // True once the process holds a file in the output folder open.
    const auto writing = [&outputs] (pid_t pid)
    {
        // Each descriptor in /proc/<pid>/fd is a link to the file it holds open.
        for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/" + juce::String (pid) + "/fd"), false, "*",
                                                                juce::File::findFiles | juce::File::findDirectories))
        {
            // One byte short of the buffer, so the zeroed buffer always ends the string.
            char target[4096] {};
            if (::readlink (entry.getFile().getFullPathName().toRawUTF8(), target, sizeof (target) - 1) > 0
                && juce::String (target).startsWith (outputs.getFullPathName() + "/"))
                return true;
        }
        return false;
    };
    // Not recursive, hidden files included.
    const auto everything = [&outputs] { return outputs.findChildFiles (juce::File::findFilesAndDirectories, false, "*"); };

    // wholeGroup signals the process group; oneChild signals only one render of a batch.
    struct Case { const char* name; int inputs; bool batch; int signal; bool wholeGroup; bool oneChild; };
    const Case cases[] = {
        { "one file, Ctrl-C", 1, false, SIGINT, true, false },
        { "one file, terminated", 1, false, SIGTERM, true, false },
        { "one file, crashed (SIGSEGV)", 1, false, SIGSEGV, false, false },
        { "one file, killed", 1, false, SIGKILL, false, false },
        { "two files side by side, Ctrl-C", 2, true, SIGINT, true, false },
        { "two files side by side, the batch alone killed", 2, true, SIGKILL, false, false },
        { "a batch whose render crashes (SIGSEGV)", 2, true, SIGSEGV, false, true },
        { "a batch whose render aborts (SIGABRT)", 2, true, SIGABRT, false, true },
        { "a batch whose render is killed", 2, true, SIGKILL, false, true },
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        release = false;
        std::vector<Feed> feeds;
        // argv[0] is the tool's path, passed to posix_spawn as the program too.
        juce::StringArray args { LUNAVIRE_RENDER_PATH, "--amount", "50" };
        if (c.batch)
            args.addArray ({ "--out-dir", outputs.getFullPathName(), "-j", "2" });
        for (int i = 0; i < c.inputs; ++i)
        {
            feeds.push_back (feed ("in" + juce::String (run) + "-" + juce::String (i) + ".wav"));
            args.add (feeds.back().fifo.getFullPathName());
        }
        // A single render writes one.wav in the folder.
        if (! c.batch)
            args.add (outputs.getChildFile ("one.wav").getFullPathName());
        ++run;
        const CommandLine command (args);

        // A group of its own, as a shell gives a job, with the signals' default
        // actions whatever this process was started with.
        posix_spawnattr_t attributes;
        posix_spawnattr_init (&attributes);
        // Process group 0 makes the tool its own group's leader, so kill(-pid) reaches it and its
        // renders but not the test.
        posix_spawnattr_setpgroup (&attributes, 0);
        sigset_t defaults, none;
        sigemptyset (&defaults);
        sigaddset (&defaults, c.signal);
        sigaddset (&defaults, SIGPIPE);
        sigemptyset (&none);
        // The tested signal and SIGPIPE go back to their default actions, and the empty mask
        // blocks nothing.
        posix_spawnattr_setsigdefault (&attributes, &defaults);
        posix_spawnattr_setsigmask (&attributes, &none);
        posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        // Standard error goes to the scratch file, outside the watched folder.
        posix_spawn_file_actions_addopen (&actions, 2, scratch.getChildFile ("stderr.txt").getFullPathName().toRawUTF8(),
                                          O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        ASSERT_EQ (posix_spawn (&pid, command.argv()[0], &actions, &attributes, command.argv(), environ), 0);
        posix_spawn_file_actions_destroy (&actions);
        posix_spawnattr_destroy (&attributes);

        // Every render has its output open: it is mid-file, waiting for input.
        std::vector<pid_t> renders;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        for (;;)
        {
            // A batch's renders are its child processes; a single render is the tool itself.
            renders = c.batch ? childrenOf (pid) : std::vector<pid_t> { pid };
            // Waits until every expected render has a file open in the folder, for at most 30
            // seconds.
            if ((int) renders.size() == c.inputs && std::all_of (renders.begin(), renders.end(), writing))
                break;
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the renders never started writing";
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        // While renders have files open there, the folder's listing must be empty, hidden files
        // included.
        EXPECT_TRUE (everything().isEmpty()) << "a render in progress shows a file: " << everything().getFirst().getFileName();

        // The first render of a batch for oneChild cases; otherwise the tool itself, or its whole
        // group for wholeGroup.
        const pid_t target = c.oneChild ? renders.front() : pid;
        ::kill (c.wholeGroup ? -pid : target, c.signal);
        if (c.oneChild)
        {
            // The other render ends once its input does; the batch then ends.
            int childStatus = 0;
            // Polls every 10 ms, for at most 3000 rounds, before the pipes are released.
            for (int i = 0; i < 3000 && ::kill (target, 0) == 0 && ::waitpid (target, &childStatus, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            // Ends the inputs, so the surviving render finishes its file and the batch can end.
            release = true;
        }

        int status = 0;
        ASSERT_EQ (::waitpid (pid, &status, 0), pid);
        // Releases the writers in every case, so each thread closes its pipe and can be joined.
        release = true;
        for (auto& f : feeds)
            f.writer.join();
        // AddressSanitizer catches a SIGSEGV and ends the process with an abort.
#if defined(__SANITIZE_ADDRESS__)
        const int ended = c.signal == SIGSEGV ? SIGABRT : c.signal;
#else
        const int ended = c.signal;
#endif
        if (c.oneChild)
        {
            // A batch whose render died exits with status 1.
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 1) << "status " << status;
            const auto said = scratch.getChildFile ("stderr.txt").loadFileAsString();
            // Its message names the render's signal.
            EXPECT_TRUE (said.contains ("crashed (signal " + juce::String (ended) + ")")) << said;
            // The other render finished and wrote its own file; nothing else is there.
            const auto left = everything();
            // Only the surviving render's output, under a visible name.
            ASSERT_EQ (left.size(), 1) << said;
            EXPECT_FALSE (left.getFirst().getFileName().startsWith ("."));
        }
        else
        {
            // Otherwise the tool dies by the signal it was sent.
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == ended) << "status " << status;
            // A batch's renders end on their own signal, maybe after the batch.
            for (int i = 0; i < 1000 && ! everything().isEmpty(); ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            EXPECT_TRUE (everything().isEmpty()) << "left behind: " << everything().getFirst().getFileName();
        }
        // The folder is emptied for the next case.
        for (const auto& f : everything())
            f.deleteRecursively();
        for (auto& f : feeds)
            f.fifo.deleteFile();
    }
}

// On a terminal, many files share one progress line, cleared before each
// file's own line, and nothing of it is left at the end.
TEST_F (RenderTool, ManyFilesShowOneProgressLineOnATerminal)
{
    const auto outputs = dir.getChildFile ("out");
    ASSERT_TRUE (outputs.createDirectory());
    // Three inputs, two renders at a time, in a batch.
    juce::StringArray args { LUNAVIRE_RENDER_PATH, "--amount", "40", "--out-dir", outputs.getFullPathName(), "-j", "2" };
    for (int i = 0; i < 3; ++i)
    {
        const auto file = dir.getChildFile ("in" + juce::String (i) + ".wav");
        // 200000 samples each, about four seconds at 48 kHz.
        writeAudio (file, makeNoise (2, 200000, 90 + i, 0.1f), 48000.0, 16);
        args.add (file.getFullPathName());
    }

    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
    const int master = ::posix_openpt (O_RDWR | O_NOCTTY);
    ASSERT_GE (master, 0);
    ASSERT_EQ (::grantpt (master), 0);
    ASSERT_EQ (::unlockpt (master), 0);
    const juce::String slave (::ptsname (master));

    const CommandLine command (args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Standard output goes to /dev/null and standard error to the terminal, so the tool sees a
    // terminal on standard error.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, slave.toRawUTF8(), O_RDWR | O_NOCTTY, 0);
    pid_t pid = 0;
    ASSERT_EQ (posix_spawn (&pid, command.argv()[0], &actions, nullptr, command.argv(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    std::string shown;
    char chunk[4096];
    for (ssize_t n; (n = ::read (master, chunk, sizeof (chunk))) > 0;) // EIO once the tool has closed the terminal
        shown.append (chunk, (size_t) n);
    ::close (master);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << shown;

    const juce::String text (shown);
    EXPECT_TRUE (text.contains ("3 files, ")) << "one line counts all files: " << text;
    juce::StringArray lines;
    lines.addTokens (text, "\n", "");
    lines.removeEmptyStrings();
    int summaries = 0;
    for (const auto& line : lines)
    {
        // The terminal ends lines with "\r\n"; a lone "\r" returns to the line's start.
        const auto trimmed = line.trimCharactersAtEnd ("\r");
        // What stays on screen is the text after the last lone carriage return.
        const auto visible = trimmed.containsChar ('\r') ? trimmed.fromLastOccurrenceOf ("\r", false, false) : trimmed;
        if (visible.contains (" -> "))
        {
            ++summaries;
            // "\x1b[K" erases to the end of the line, removing the progress before each summary.
            EXPECT_TRUE (visible.startsWith ("\x1b[Klunavire-render: ")) << "the progress line is cleared first: " << visible;
        }
    }
    EXPECT_EQ (summaries, 3) << text;
    // The output ends with the progress line erased or with a finished line.
    EXPECT_TRUE (text.trimEnd().endsWith ("\r\x1b[K") || text.endsWith ("\n")) << "no progress left behind";
}

// "-" reads a WAV stream from standard input and writes one to standard
// output, whose header has the length whenever it can be known.
TEST_F (RenderTool, PipesCarryWavStreams)
{
    constexpr double rate = 44100.0;
    const auto in = dir.getChildFile ("in.wav");
    // bits: the input's sample depth; pipeIn: input on standard input; out: "-" or a file;
    // stdoutFile: a file that standard output is redirected to.
    struct Case { const char* name; int bits; bool pipeIn; const char* out; const char* stdoutFile; };
    for (const auto& c : { Case { "float, pipe to pipe", 32, true, "-", nullptr },
                           Case { "16-bit, file to pipe", 16, false, "-", nullptr },
                           Case { "24-bit, pipe to FLAC file", 24, true, "out.flac", nullptr },
                           Case { "16-bit, pipe to WAV file of unknown length", 16, true, "out.wav", nullptr },
                           Case { "24-bit, pipe to redirected stdout", 24, true, "-", "redirected.wav" } })
    {
        SCOPED_TRACE (c.name);
        // Rewritten each case at that case's depth.
        writeAudio (in, makeNoise (2, 30000, 41, 0.2f), rate, c.bits);
        juce::MemoryBlock inBytes, outBytes;
        in.loadFileAsData (inBytes);

        // "-" writes to standard output; an empty File stands for it below.
        const auto outFile = juce::String (c.out) == "-" ? juce::File() : dir.getChildFile (c.out);
        const auto redirected = c.stdoutFile != nullptr ? dir.getChildFile (c.stdoutFile) : juce::File();
        // Without pipeIn the input is named as a file, and standard input is that file too, so
        // nothing is fed.
        const auto run = renderPiped ({ c.pipeIn ? "-" : in.getFullPathName(), outFile == juce::File() ? "-" : outFile.getFullPathName(),
                                        "--amount", "70" },
                                      inBytes, outBytes, c.pipeIn ? juce::File() : in, redirected);
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        EXPECT_EQ (run.errors.trimEnd().indexOfChar ('\n'), -1) << "only the summary on stderr: " << run.errors;

        auto written = outFile;
        if (written == juce::File())
        {
            // Output from a pipe is saved to from-pipe.wav; a redirected one is already in its
            // file.
            written = redirected != juce::File() ? redirected : dir.getChildFile ("from-pipe.wav");
            if (redirected == juce::File())
                written.replaceWithData (outBytes.getData(), outBytes.getSize());
        }
        juce::MemoryBlock bytes;
        written.loadFileAsData (bytes);
        if (outFile == juce::File())
        {
            // The data chunk's size: exact, a pipe's input declaring its length too.
            const auto* h = static_cast<const unsigned char*> (bytes.getData());
            // Chunks start after the 12-byte RIFF/WAVE header; each has a 4-byte id and a
            // little-endian 4-byte size, followed by its data.
            size_t at = 12;
            while (at + 8 <= bytes.getSize() && std::memcmp (h + at, "data", 4) != 0)
                at += 8 + ((size_t) h[at + 4] | (size_t) h[at + 5] << 8 | (size_t) h[at + 6] << 16 | (size_t) h[at + 7] << 24);
            ASSERT_LE (at + 8, bytes.getSize()) << "no data chunk";
            const auto dataSize = (juce::uint32) h[at + 4] | (juce::uint32) h[at + 5] << 8 | (juce::uint32) h[at + 6] << 16
                                | (juce::uint32) h[at + 7] << 24;
            // The data chunk's size must equal the bytes that follow: 30000 frames of 16-bit
            // stereo give 120000.
            EXPECT_EQ (dataSize, (juce::uint32) (bytes.getSize() - at - 8));
        }

        const auto input = readAudio (in);
        const auto output = readAudio (written);
        EXPECT_EQ (output.bits, c.bits);
        ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());
        const auto expected = processLocally (input.samples, rate, 70.0f, false, 512);
        // Float exact; integer within one step of its depth.
        EXPECT_LE (maxAbsDifference (output.samples, expected), c.bits == 32 ? 0.0f : std::ldexp (1.0f, 1 - c.bits) * 1.001f);
    }
}

//==============================================================================
// The loudness each render reports, from signals of known loudness: EBU Tech
// 3341's 1 kHz stereo sines (with its gating cases) and a true-peak case, a
// 12 kHz sine at 48 kHz sampled 45 degrees off its crests, whose samples
// stay 3 dB under its peak.
struct Segment
{
    // A stretch of sine at a fixed level in dBFS.
    double seconds, dbfs;
};

struct LoudnessCase
{
    const char* name;
    std::vector<Segment> segments;
    double frequency, phase;
    // NaN marks a figure the case does not check.
    double lufs, truePeak; // expected; NaN where not checked
};

struct KnownLoudness : RenderTool, ::testing::WithParamInterface<LoudnessCase>
{
};

struct Reported
{
    double inLufs, inTruePeak, outLufs, outTruePeak;
};

// "IN -> OUT (FORMAT): -23.0 LUFS, -23.0 dBTP -> -21.4 LUFS, -20.3 dBTP, ..."
Reported parseSummary (const juce::String& summary)
{
    // The figures follow the first "): ", input before " -> " and output after it.
    const auto figures = summary.fromFirstOccurrenceOf ("): ", false, false);
    const auto before = figures.upToFirstOccurrenceOf (" -> ", false, false);
    const auto after = figures.fromFirstOccurrenceOf (" -> ", false, false);
    const auto value = [] (const juce::String& text, const char* unit)
    {
        // For " dBTP" in "-23.0 LUFS, -23.0 dBTP", up to the unit gives "-23.0 LUFS, -23.0", and
        // after the last ", " gives "-23.0"; without a ", " the whole text is kept.
        const auto number = text.upToFirstOccurrenceOf (unit, false, false).fromLastOccurrenceOf (", ", false, false).trim();
        // "-inf" reads as negative infinity.
        return number.startsWith ("-inf") ? -INFINITY : number.getDoubleValue();
    };
    return { value (before, " LUFS"), value (before, " dBTP"), value (after, " LUFS"), value (after, " dBTP") };
}

TEST_P (KnownLoudness, IsReportedForInputAndOutput)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    int total = 0;
    // Each segment's length, rounded to samples: RelativeGate's 80 s make 3840000.
    for (const auto& s : c.segments)
        total += (int) std::lround (s.seconds * rate);
    juce::AudioBuffer<float> signal (2, total);
    int at = 0;
    for (const auto& s : c.segments)
        for (int i = 0, n = (int) std::lround (s.seconds * rate); i < n; ++i, ++at)
        {
            // Amplitude 10^(dBFS/20), the same on both channels, with the phase running on across
            // segments because it counts from sample at.
            const auto v = (float) (std::pow (10.0, s.dbfs / 20.0) * std::sin (2.0 * juce::MathConstants<double>::pi * c.frequency * at / rate + c.phase));
            signal.setSample (0, at, v);
            signal.setSample (1, at, v);
        }
    const auto in = dir.getChildFile ("in.wav");
    writeAudio (in, signal, rate, 32);

    // Bypassed, the output is the input delayed, so both reports must agree.
    const auto run = render ({ in.getFullPathName(), dir.getChildFile ("out.wav").getFullPathName(), "--amount", "50", "--bypass" });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    const auto reported = parseSummary (run.errors.trimEnd());
    if (! std::isnan (c.lufs))
    {
        EXPECT_NEAR (reported.inLufs, c.lufs, 0.1) << run.errors;
        EXPECT_NEAR (reported.outLufs, c.lufs, 0.1) << run.errors;
    }
    if (! std::isnan (c.truePeak))
    {
        // BS.1770's tolerance for true peak: +0.2 / -0.4 dB.
        EXPECT_GE (reported.inTruePeak, c.truePeak - 0.4) << run.errors;
        EXPECT_LE (reported.inTruePeak, c.truePeak + 0.2) << run.errors;
        // At 12 kHz and 48 kHz each cycle has four samples, and a 45-degree offset puts them at
        // sin 45°, 3 dB under the crest.
        EXPECT_GT (reported.inTruePeak - juce::Decibels::gainToDecibels (signal.getMagnitude (0, total)), 2.5)
            << "the samples stay 3 dB under the true peak";
    }
}

INSTANTIATE_TEST_SUITE_P (
    Signals, KnownLoudness,
    ::testing::Values (LoudnessCase { "Sine1kAtMinus23", { { 20.0, -23.0 } }, 1000.0, 0.0, -23.0, NAN },
                       LoudnessCase { "Sine1kAtMinus33", { { 20.0, -33.0 } }, 1000.0, 0.0, -33.0, NAN },
                       LoudnessCase { "RelativeGate", { { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 } }, 1000.0, 0.0, -23.0, NAN },
                       LoudnessCase { "AbsoluteAndRelativeGates",
                                      { { 10.0, -72.0 }, { 10.0, -36.0 }, { 60.0, -23.0 }, { 10.0, -36.0 }, { 10.0, -72.0 } }, 1000.0, 0.0, -23.0, NAN },
                       LoudnessCase { "LouderMiddle", { { 20.0, -26.0 }, { 20.1, -20.0 }, { 20.0, -26.0 } }, 1000.0, 0.0, -23.0, NAN },
                       LoudnessCase { "TruePeakBetweenSamples", { { 2.0, -6.0 } }, 12000.0, juce::MathConstants<double>::pi / 4.0, NAN, -6.0 }),
    [] (const auto& test) { return std::string (test.param.name); });

TEST_F (RenderTool, MatchLoudnessGivesTheOutputTheInputsLoudness)
{
    constexpr double rate = 48000.0;
    const auto in = dir.getChildFile ("in.wav");
    const auto out = dir.getChildFile ("out.wav");
    writeAudio (in, makeNoise (2, 5 * 48000, 51, 0.3f), rate, 24);

    const auto measure = [] (const juce::AudioBuffer<float>& b)
    {
        // libebur128's integrated loudness for stereo at 48 kHz, fed interleaved frames.
        auto* meter = ebur128_init (2, 48000, EBUR128_MODE_I);
        std::vector<float> frames ((size_t) b.getNumSamples() * 2);
        for (int i = 0; i < b.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                frames[(size_t) (2 * i + c)] = b.getSample (c, i);
        ebur128_add_frames_float (meter, frames.data(), (size_t) b.getNumSamples());
        double lufs = 0.0;
        ebur128_loudness_global (meter, &lufs);
        ebur128_destroy (&meter);
        return lufs;
    };

    // --float, so amount 100 is never refused for clipping.
    const auto plain = render ({ in.getFullPathName(), out.getFullPathName(), "--amount", "100", "--float" });
    ASSERT_EQ (plain.exitCode, 0) << plain.errors;
    // The loudness gained, in LU.
    const auto louder = measure (readAudio (out).samples) - measure (readAudio (in).samples);
    EXPECT_GT (louder, 1.0) << "the enhancer makes noise louder, so there is something to match";

    const auto run = render ({ in.getFullPathName(), out.getFullPathName(), "--amount", "100", "--match-loudness", "--float" });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    // The matched output within 0.05 LU of the input, measured here.
    EXPECT_NEAR (measure (readAudio (out).samples), measure (readAudio (in).samples), 0.05);
    const auto reported = parseSummary (run.errors.trimEnd());
    EXPECT_NEAR (reported.outLufs, reported.inLufs, 0.1) << run.errors;
    // The tool reports the negative gain it applied.
    EXPECT_TRUE (run.errors.contains ("gain -")) << run.errors;
}

// --rate converts the rendered output with libsoxr: the same as converting
// the plain render in one go, exactly round(length × ratio) frames long.
TEST_F (RenderTool, RateConvertsTheRenderedOutput)
{
    const auto in = dir.getChildFile ("in.wav");
    writeAudio (in, makeNoise (2, 30000, 61, 0.2f), 48000.0, 32);
    const auto plain = dir.getChildFile ("plain.wav"), converted = dir.getChildFile ("converted.wav");
    ASSERT_EQ (render ({ in.getFullPathName(), plain.getFullPathName(), "--amount", "60" }).exitCode, 0);
    const auto run = render ({ in.getFullPathName(), converted.getFullPathName(), "--amount", "60", "--rate", "44100" });
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    const auto rendered = readAudio (plain).samples;
    const auto output = readAudio (converted);
    EXPECT_EQ (output.sampleRate, 44100.0);
    ASSERT_EQ (output.samples.getNumSamples(), 27563); // 30000 × 44100 / 48000 = 27562.5

    // 64 frames of room past the expected length; setSize then cuts to 27563 and keeps the
    // content.
    juce::AudioBuffer<float> expected (2, 27563 + 64);
    expected.clear();
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_VHQ, 0);
    size_t done = 0;
    // One pass through libsoxr at very high quality on split float channels; a null result means
    // success.
    ASSERT_EQ (soxr_oneshot (48000.0, 44100.0, 2, rendered.getArrayOfReadPointers(), 30000, nullptr,
                             (soxr_out_t) expected.getArrayOfWritePointers(), 27563, &done, &io, &quality, nullptr), nullptr);
    // At least 27562 frames must come out.
    EXPECT_GE (done, 27562u);
    expected.setSize (2, 27563, true);
    // Within 1e-5 of the one-pass conversion.
    EXPECT_LT (maxAbsDifference (output.samples, expected), 1.0e-5f);

    // Opus takes 48 kHz only: a 44.1 kHz file gets there with --rate.
    const auto cd = dir.getChildFile ("cd.wav"), opus = dir.getChildFile ("cd.opus");
    // One second at 44.1 kHz becomes 48000 samples at 48 kHz.
    writeAudio (cd, makeNoise (2, 44100, 62, 0.2f), 44100.0, 16);
    const auto toOpus = render ({ cd.getFullPathName(), opus.getFullPathName(), "--amount", "60", "--rate", "48000" });
    ASSERT_EQ (toOpus.exitCode, 0) << toOpus.errors;
    EXPECT_EQ (readAudio (opus).sampleRate, 48000.0);
    EXPECT_EQ (readAudio (opus).samples.getNumSamples(), 48000);
}

// An MP3 file without the Xing or Info frame that states its length: only
// a guess at the length can be had before decoding, and the whole stream
// must still come out (every frame, 1152 samples each).
TEST_F (RenderTool, Mp3WithoutLengthHeaderRendersWhole)
{
    const auto mp3 = dir.getChildFile ("in.mp3");
    writeAudio (mp3, makeNoise (2, 96000, 71, 0.2f), 48000.0, 0);
    juce::MemoryBlock data;
    mp3.loadFileAsData (data);
    const auto* bytes = static_cast<const unsigned char*> (data.getData());
    ASSERT_TRUE (bytes[0] == 0xff && (bytes[1] & 0xfe) == 0xfa) << "an MPEG-1 layer III frame first";
    constexpr int kbps[] { 0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320 };
    constexpr int rates[] { 44100, 48000, 32000 };
    // The first frame's size from its header: bitrate index in the high four bits of byte 2, rate
    // index in the next two, the padding bit after; 128 kbps at 48 kHz without padding gives 384
    // bytes.
    const int frameBytes = 144000 * kbps[bytes[2] >> 4] / rates[(bytes[2] >> 2) & 3] + ((bytes[2] >> 1) & 1);
    // The length tag at byte 36 of the first frame, after the 4-byte header and 32 bytes of side
    // information.
    ASSERT_TRUE (juce::String::fromUTF8 ((const char*) bytes + 36, 4) == "Xing" || juce::String::fromUTF8 ((const char*) bytes + 36, 4) == "Info");
    // Dropping the whole first frame removes the tag and keeps every audio frame.
    mp3.replaceWithData (bytes + frameBytes, data.getSize() - (size_t) frameBytes);

    const auto out = dir.getChildFile ("out.wav");
    const auto run = render ({ mp3.getFullPathName(), out.getFullPathName(), "--amount", "50" });
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    const auto length = readAudio (out).samples.getNumSamples();
    EXPECT_GE (length, 96000);
    // Whole frames only: a multiple of 1152 samples.
    EXPECT_EQ (length % 1152, 0);
}

// A WAV file written to a pipe and saved keeps the size its writer put in
// the header for "unknown": 0xFFFFFFFF, or sox's 0x7FFFF000. Its data is
// whole, so it renders whole. A size of 0 over data (an unfinished
// recording) would give no samples, so it is refused.
TEST_F (RenderTool, StreamedWavHeadersAreNoPromise)
{
    const auto in = dir.getChildFile ("streamed.wav");
    for (const juce::uint32 size : { 0u, 0xffffffffu, 0x7ffff000u })
    {
        SCOPED_TRACE (size);
        writeAudio (in, makeNoise (2, 10000, 81, 0.2f), 48000.0, 16);
        juce::MemoryBlock data;
        in.loadFileAsData (data);
        // The data chunk's id at byte 36 means a 44-byte header, with the chunk's size at bytes 40
        // to 43.
        ASSERT_EQ (juce::String::fromUTF8 ((const char*) data.getData() + 36, 4), "data");
        for (int i = 0; i < 4; ++i)
            data[(size_t) (40 + i)] = (char) (size >> (8 * i));
        in.replaceWithData (data.getData(), data.getSize());

        const auto out = dir.getChildFile ("out.wav");
        const auto run = render ({ in.getFullPathName(), out.getFullPathName(), "--amount", "50" });
        if (size == 0)
        {
            EXPECT_EQ (run.exitCode, 1);
            EXPECT_TRUE (run.errors.contains ("says it holds no samples")) << run.errors;
            // The refusal leaves no output file.
            EXPECT_FALSE (out.exists());
            continue;
        }
        ASSERT_EQ (run.exitCode, 0) << run.errors;
        // Both unknown sizes give all 10000 samples.
        EXPECT_EQ (readAudio (out).samples.getNumSamples(), 10000);
    }
}

TEST_F (RenderTool, FullDiskFailsAndLeavesNothing)
{
    // A 64 KiB tmpfs; the input's 96000 16-bit stereo frames are 384000 bytes, too many for it.
    const auto small = mountTmpfs ("small", "size=64k", 0);
    if (small == juce::File())
        GTEST_SKIP() << "cannot mount a small tmpfs here";

    const auto in = dir.getChildFile ("in.wav");
    writeAudio (in, makeNoise (2, 96000, 4, 0.25f), 48000.0, 16);
    for (const auto* name : { "out.wav", "out.flac" })
    {
        SCOPED_TRACE (name);
        const auto run = render (withAmount (in, small.getChildFile (name)));
        EXPECT_NE (run.exitCode, 0);
        EXPECT_TRUE (run.errors.startsWith ("lunavire-render: ")) << run.errors;
        EXPECT_EQ (run.errors.trimEnd().indexOfChar ('\n'), -1) << run.errors;
        // Nothing may remain on the full disk, for WAV or FLAC.
        EXPECT_EQ (small.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    }
}
} // namespace
