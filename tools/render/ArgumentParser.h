#pragma once

#include <juce_core/juce_core.h>

namespace lunavire::render
{
struct RenderOptions
{
    // The --block range and the size used when none is given.
    static constexpr int defaultBlockSize = 512, maxBlockSize = 65536;

    // As given; "-" is standard input or output.
    juce::String inputName, outputName;
    juce::File input, output, plot, plugin;
    float amountPercent = 0.0f;
    bool bypass = false;
    bool compensateLatency = false;
    int blockSize = defaultBlockSize;
    // Output samples: 0 keeps the input's depth where the format stores it.
    int bits = 0;
    bool floatSamples = false;
    int sampleRate = 0; // 0 keeps the input's rate
    float gainDecibels = 0.0f;
    bool matchLoudness = false;
    bool showHelp = false, showVersion = false;
    // Progress, notes and summaries left out; errors still go to stderr.
    bool quiet = false;
    // An existing output is refused rather than replaced.
    bool noClobber = false;
    // The output format by name (wav, rf64, aiff, flac, ogg, opus); empty:
    // from the output's extension.
    juce::String type;

    // Many files: each input to outDir under its own name, `jobs` at a time.
    bool isBatch() const noexcept { return outDir != juce::File(); }
    juce::StringArray inputs;
    juce::File outDir;
    int jobs = 0; // 0: one per processor core
    // Progress as "progress FRACTION" lines on stderr, for the batch parent.
    bool progressLines = false;
};

// Turns the command line into options; any malformed or missing value is an
// error, never a silent default. Errors end the tool through
// juce::ConsoleApplication::fail, so run it inside invokeCatchingFailures.
class ArgumentParser
{
public:
    // The range --gain accepts, in dB.
    static constexpr double minGainDecibels = -96.0, maxGainDecibels = 24.0;

    static juce::String usage();

    // The first Lunavire.vst3 found where a release or the build puts it.
    static juce::File defaultPlugin();

    static RenderOptions parse (int argc, char** argv);

    // The file extension that stands for a --type.
    static juce::String extensionForType (const juce::String& type);

    // The options that shape one render, as arguments for another run.
    static juce::StringArray renderArguments (const RenderOptions& options);

    // One line on stderr, "lunavire-render: message", and exit code 1.
    [[noreturn]] static void fail (const juce::String& message);
};
} // namespace lunavire::render
