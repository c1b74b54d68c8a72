// Runs the built lunavire-render on files written here and checks what it
// leaves behind: the samples, the file format, and nothing at all on errors.

#include "support/ProcessorHarness.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
using namespace lunavire::test;

struct ToolRun
{
    int exitCode = -1;
    juce::String errors;
};

struct AudioFile
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
    int bits = 0;
    bool isFloat = false;
    juce::String formatName;
};

juce::AudioFormatManager& formats()
{
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

void writeAudio (const juce::File& file, const juce::AudioBuffer<float>& samples, double rate, int bits)
{
    file.deleteFile();
    auto* format = formats().findFormatForFileExtension (file.getFileExtension());
    ASSERT_NE (format, nullptr) << file.getFileName();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format->createWriterFor (stream.get(), rate, (unsigned int) samples.getNumChannels(), bits, {}, 0));
    ASSERT_NE (writer, nullptr) << file.getFileName() << " " << bits << " bits";
    stream.release();
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (samples, 0, samples.getNumSamples()));
}

AudioFile readAudio (const juce::File& file)
{
    AudioFile result;
    std::unique_ptr<juce::AudioFormatReader> reader (formats().createReaderFor (file));
    if (reader == nullptr)
        return result;
    result.samples.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&result.samples, 0, (int) reader->lengthInSamples, 0, true, true);
    result.sampleRate = reader->sampleRate;
    result.bits = (int) reader->bitsPerSample;
    result.isFloat = reader->usesFloatingPointData;
    result.formatName = reader->getFormatName();
    return result;
}

// What the processor makes of `input` in this process, with `extraZeros`
// of silence after it.
juce::AudioBuffer<float> processLocally (const juce::AudioBuffer<float>& input, double rate, float amount, bool bypass,
                                         int blockSize, int extraZeros = 0)
{
    ProcessorHarness harness (input.getNumChannels());
    harness.setAmount (amount);
    harness.setBypass (bypass);
    harness.prepare (rate, blockSize);

    juce::AudioBuffer<float> buffer (input.getNumChannels(), input.getNumSamples() + extraZeros);
    buffer.clear();
    for (int c = 0; c < input.getNumChannels(); ++c)
        buffer.copyFrom (c, 0, input, c, 0, input.getNumSamples());
    harness.process (buffer, blockSize);
    return buffer;
}

int latencyAt (double rate)
{
    ProcessorHarness harness;
    harness.prepare (rate, 512);
    return harness.processor.getLatencySamples();
}

// ctest runs test processes side by side: mkdtemp makes each folder unique
// by construction, where a name picked by checking for absence is not.
juce::File makeUniqueFolder (const char* prefix)
{
    auto path = juce::File::getSpecialLocation (juce::File::tempDirectory)
                    .getChildFile (juce::String (prefix) + "-XXXXXX").getFullPathName().toStdString();
    return ::mkdtemp (path.data()) != nullptr ? juce::File (path) : juce::File();
}

struct RenderTool : ::testing::Test
{
    void SetUp() override
    {
        dir = makeUniqueFolder ("lunavire-render-test");
        scratch = makeUniqueFolder ("lunavire-render-stderr");
        ASSERT_TRUE (dir.isDirectory() && scratch.isDirectory());
    }

    void TearDown() override
    {
        for (const auto& mountPoint : mounts)
            ::umount2 (mountPoint.getFullPathName().toRawUTF8(), MNT_DETACH);
        ::chmod (dir.getFullPathName().toRawUTF8(), 0755);
        dir.deleteRecursively();
        scratch.deleteRecursively();
    }

    ToolRun render (const juce::StringArray& args)
    {
        const auto errorFile = scratch.getChildFile ("stderr.txt");

        std::vector<std::string> storage { LUNAVIRE_RENDER_PATH };
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, errorFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = 0;
        const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy (&actions);

        ToolRun run;
        int status = 0;
        if (spawned == 0 && ::waitpid (pid, &status, 0) == pid)
            run.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
        run.errors = errorFile.loadFileAsString();
        return run;
    }

    // Mounts a tmpfs; an empty File if this machine does not allow it.
    juce::File mountTmpfs (const juce::String& name, const char* options, unsigned long flags)
    {
        auto point = dir.getChildFile (name);
        point.createDirectory();
        if (::mount ("tmpfs", point.getFullPathName().toRawUTF8(), "tmpfs", flags, options) != 0)
            return {};
        mounts.push_back (point);
        return point;
    }

    // Every file under the test folder, with its contents.
    std::map<juce::String, juce::MemoryBlock> snapshot() const
    {
        std::map<juce::String, juce::MemoryBlock> files;
        for (const auto& entry : juce::RangedDirectoryIterator (dir, true, "*", juce::File::findFilesAndDirectories))
        {
            juce::MemoryBlock data;
            entry.getFile().loadFileAsData (data);
            files[entry.getFile().getFullPathName()] = data;
        }
        return files;
    }

    juce::File dir, scratch; // stderr goes to scratch, outside the watched folder
    std::vector<juce::File> mounts;
};

//==============================================================================
struct FormatCase
{
    const char* name;
    int channels;
    double rate;
    const char* extension;
    int bits;
    float amount;
    bool bypass;
    int block;
};

struct RendersLikeTheProcessor : RenderTool, ::testing::WithParamInterface<FormatCase>
{
};

TEST_P (RendersLikeTheProcessor, SampleForSampleInTheInputsFormat)
{
    const auto& c = GetParam();
    const auto in = dir.getChildFile (juce::String ("in") + c.extension);
    const auto out = dir.getChildFile (juce::String ("out") + c.extension);
    // Quiet enough that amount 100 never clips a fixed-point file.
    writeAudio (in, makeNoise (c.channels, 20000, 7, 0.1f), c.rate, c.bits);

    juce::StringArray args { in.getFullPathName(), out.getFullPathName(), "--amount", juce::String (c.amount) };
    if (c.bypass)
    {
        args.add ("--bypass");
    }
    if (c.block != 512)
        args.addArray ({ "--block", juce::String (c.block) });

    const auto run = render (args);
    ASSERT_EQ (run.exitCode, 0) << run.errors;
    EXPECT_EQ (run.errors, "") << "quiet when stderr is not a terminal";

    const auto input = readAudio (in);
    const auto output = readAudio (out);
    ASSERT_EQ (output.formatName, input.formatName);
    EXPECT_EQ (output.sampleRate, c.rate);
    EXPECT_EQ (output.bits, c.bits);
    EXPECT_EQ (output.isFloat, input.isFloat);
    ASSERT_EQ (output.samples.getNumChannels(), c.channels);
    ASSERT_EQ (output.samples.getNumSamples(), input.samples.getNumSamples());

    const auto expected = processLocally (input.samples, c.rate, c.amount, c.bypass, c.block);
    if (input.isFloat)
    {
        EXPECT_TRUE (bitIdentical (output.samples, expected));
    }
    else
    {
        EXPECT_LE (maxAbsDifference (output.samples, expected), std::ldexp (1.0f, 1 - c.bits) * 1.001f);
    }

    if (! c.bypass)
    {
        EXPECT_GT (maxAbsDifference (output.samples, input.samples), 0.01f) << "the render must not be a copy";
    }
}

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
                       FormatCase { "MonoFlac24", 1, 96000.0, ".flac", 24, 35.0f, false, 1 }),
    [] (const auto& test) { return std::string (test.param.name); });

//==============================================================================
TEST_F (RenderTool, CompensatedRenderIsThePlainRenderShiftedByTheLatency)
{
    constexpr double rate = 48000.0;
    const int latency = latencyAt (rate);
    ASSERT_GT (latency, 0);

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
        ASSERT_EQ (alignedOut.getNumSamples(), length);
        ASSERT_EQ (plainOut.getNumSamples(), length);

        auto shifted = slice (plainOut, latency, juce::jmax (0, length - latency));
        auto head = slice (alignedOut, 0, juce::jmax (0, length - latency));
        EXPECT_TRUE (bitIdentical (head, shifted));

        // The tail comes from flushing zeros through the plug-in.
        auto expected = processLocally (readAudio (in).samples, rate, 80.0f, false, 512, latency);
        EXPECT_TRUE (bitIdentical (alignedOut, slice (expected, latency, length)));
    }
}

TEST_F (RenderTool, PlotIsAPngOfTheExpectedSize)
{
    const auto in = dir.getChildFile ("in.flac");
    writeAudio (in, makeSweep (2, 48000, 48000.0), 48000.0, 24);
    const auto plot = dir.getChildFile ("plot.png");

    const auto run = render ({ in.getFullPathName(), dir.getChildFile ("out.flac").getFullPathName(), "--amount", "65",
                               "--plot", plot.getFullPathName() });
    ASSERT_EQ (run.exitCode, 0) << run.errors;

    juce::FileInputStream stream (plot);
    juce::PNGImageFormat png;
    ASSERT_TRUE (png.canUnderstand (stream));
    stream.setPosition (0);
    const auto image = png.decodeImage (stream);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1200);
    EXPECT_EQ (image.getHeight(), 700);

    // Curves in their colours, not a blank canvas.
    std::set<juce::uint32> colours;
    for (int y = 0; y < image.getHeight(); y += 3)
        for (int x = 0; x < image.getWidth(); x += 3)
            colours.insert (image.getPixelAt (x, y).getARGB());
    EXPECT_GT (colours.size(), 20u);
}

//==============================================================================
struct BadCase
{
    const char* name;
    const char* mentions; // a word the error message must contain
    // Prepares files in the folder and returns the arguments.
    std::function<juce::StringArray (RenderTool&, const juce::File& input)> setup;
};

struct RejectsBadInput : RenderTool, ::testing::WithParamInterface<BadCase>
{
};

juce::StringArray withAmount (const juce::File& in, const juce::File& out, const juce::String& amount = "50")
{
    return { in.getFullPathName(), out.getFullPathName(), "--amount", amount };
}

juce::File truncatedCopy (const juce::File& dir, const juce::String& extension, int bits)
{
    const auto full = dir.getChildFile ("full" + extension);
    writeAudio (full, makeNoise (2, 48000, 3, 0.25f), 48000.0, bits);
    juce::MemoryBlock data;
    full.loadFileAsData (data);
    full.deleteFile();
    const auto cut = dir.getChildFile ("cut" + extension);
    cut.replaceWithData (data.getData(), data.getSize() * 6 / 10);
    return cut;
}

TEST_P (RejectsBadInput, WithOneLineAndNothingWritten)
{
    const auto input = dir.getChildFile ("in.wav");
    writeAudio (input, makeNoise (2, 4800, 5, 0.25f), 48000.0, 16);
    const auto args = GetParam().setup (*this, input);
    if (args.isEmpty())
        GTEST_SKIP() << "needs a mount this machine does not allow";

    const auto before = snapshot();
    const auto run = render (args);

    EXPECT_NE (run.exitCode, 0);
    EXPECT_LT (run.exitCode, 128) << "must fail cleanly, not crash";
    EXPECT_TRUE (run.errors.startsWith ("lunavire-render: ")) << run.errors;
    EXPECT_TRUE (run.errors.endsWith ("\n")) << run.errors;
    EXPECT_EQ (run.errors.trimEnd().indexOfChar ('\n'), -1) << run.errors;
    EXPECT_TRUE (run.errors.contains (GetParam().mentions)) << run.errors;

    const auto after = snapshot();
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
                      in.createSymbolicLink (link, true);
                      return withAmount (in, link);
                  } },
        BadCase { "OutputIsHardLinkToInput", "is the input", [] (RenderTool& tool, const juce::File& in)
                  {
                      const auto link = tool.dir.getChildFile ("hard.wav");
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
                      if (::geteuid() == 0)
                          folder = tool.mountTmpfs ("readonly", "size=64k", MS_RDONLY);
                      else
                      {
                          folder = tool.dir.getChildFile ("readonly");
                          folder.createDirectory();
                          ::chmod (folder.getFullPathName().toRawUTF8(), 0555);
                      }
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

TEST_F (RenderTool, FullDiskFailsAndLeavesNothing)
{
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
        EXPECT_EQ (small.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 0);
    }
}
} // namespace
