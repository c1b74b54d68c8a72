/*
 * Turns lunavire-render's command line into RenderOptions, and options back into arguments. parse
 * reads argv as UTF-8, splits options from file names, checks each value against the parameter and
 * format limits, then checks how options combine and whether the run renders one IN to one OUT or
 * many inputs into --out-dir. Every error goes through fail, which adds the tool name and hands
 * the message to juce::ConsoleApplication::fail, so parsing stops there. renderArguments writes
 * the per-render options in forms parse accepts, leaving out files, --out-dir, --jobs and --plot.
 */
#include "ArgumentParser.h"

#include "parameters/ParameterRanges.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace lunavire::render
{
namespace
{
// Strict decimal parsing: the whole text must be the number.
std::optional<double> parseNumber (const juce::String& text)
{
    // Leading or trailing whitespace rejects the text, so " 2" fails instead of being trimmed.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty() || trimmed != text)
        return std::nullopt;

    const auto utf8 = trimmed.toStdString();
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod (utf8.c_str(), &end);
    // strtod also takes "inf", "nan" and hex; only plain finite decimals count.
    if (errno != 0 || end != utf8.c_str() + utf8.size() || ! std::isfinite (value)
        || trimmed.containsAnyOf ("xXnNiI"))
        return std::nullopt;
    return value;
}

std::optional<int> parseInteger (const juce::String& text)
{
    // Digits only, so signs fail; at most nine digits keeps the value below 10^9, inside int.
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
        return std::nullopt;
    return text.getIntValue();
}
} // namespace

juce::File ArgumentParser::defaultPlugin()
{
    // /proc/self/exe, not argv[0]: the tool may be started through PATH or a link.
    const auto exeDir = juce::File ("/proc/self/exe").getLinkedTarget().getParentDirectory();
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);

    // Beside the tool (the release archive), the prefix it is installed in
    // (/usr/bin and /usr/lib/vst3 in the Debian package), the build tree,
    // then the standard VST3 folders.
    const juce::File candidates[] {
        exeDir.getChildFile ("Lunavire.vst3"),
        exeDir.getChildFile ("../lib/vst3/Lunavire.vst3"),
        juce::File (LUNAVIRE_DEFAULT_VST3_PATH),
        home.getChildFile (".vst3/Lunavire.vst3"),
        juce::File ("/usr/local/lib/vst3/Lunavire.vst3"),
        juce::File ("/usr/lib/vst3/Lunavire.vst3"),
    };
    for (const auto& candidate : candidates)
        if (candidate.isDirectory())
            return candidate;
    // The ~/.vst3 path is returned even when it does not exist.
    return home.getChildFile (".vst3/Lunavire.vst3");
}

juce::String ArgumentParser::usage()
{
    // The amount range, the block limits and the default plug-in path are filled in at run time
    // from the same sources parse checks against.
    return "usage: lunavire-render [options] IN OUT --amount PERCENT\n"
           "       lunavire-render --out-dir DIR [options] IN... --amount PERCENT\n"
           "  IN, OUT               WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus; MP3 as input;\n"
           "                        OUT's extension picks its format (.wav .rf64 .aif .aiff\n"
           "                        .flac .ogg .opus) unless -t does; - is a WAV stream on\n"
           "                        stdin or stdout; /dev/null renders and discards.\n"
           "                        An existing OUT is replaced once the render succeeds.\n"
           "  --amount PERCENT      " + juce::String (ParameterRanges::amount().start) + " to "
         + juce::String (ParameterRanges::amount().end) + "\n"
           "  --bypass              switch on the plug-in's bypass\n"
           "  --compensate-latency  line the output up with the input, same length\n"
           "  -t, --type FORMAT     write FORMAT whatever the name: wav, rf64, aiff, flac,\n"
           "                        ogg, opus (with --out-dir: the outputs' extension too)\n"
           "  --float               write 32-bit float samples (WAV, RF64, AIFF)\n"
           "  --bits N              write N-bit integer samples (8, 16, 24 or 32)\n"
           "  --rate HZ             convert the output to this sample rate (libsoxr)\n"
           "  --gain DB             gain after the plug-in, -96 to 24 dB\n"
           "  --match-loudness      gain the output to the input's integrated loudness\n"
           "                        (reads the input twice: a pipe is first copied to a\n"
           "                        temporary file). A render that would clip integer\n"
           "                        samples fails and writes nothing; --float keeps them.\n"
           "  --block N             processing block size, 1 to " + juce::String (RenderOptions::maxBlockSize)
         + " (default " + juce::String (RenderOptions::defaultBlockSize) + ")\n"
           "  --out-dir DIR         render every IN to DIR under its own name\n"
           "  -j, --jobs N          files rendered at once (default: one per core)\n"
           "  -n, --no-clobber      never replace an existing output\n"
           "  -q, --quiet           no progress, notes or summary; errors only\n"
           "  --plot FILE.png       spectra of input and output and the plug-in's response\n"
           "  --plugin PATH         the Lunavire.vst3 bundle to use (default: "
         + defaultPlugin().getFullPathName() + ")\n"
           "  --version             the version, then exit\n"
           "  --                    what follows are file names, even if they start with -\n";
}

juce::String ArgumentParser::extensionForType (const juce::String& type)
{
    // aiff maps to .aif; any other type is its own extension, so flac gives .flac.
    return type == "aiff" ? ".aif" : "." + type;
}

juce::StringArray ArgumentParser::renderArguments (const RenderOptions& o)
{
    // --amount, --block and --plugin are always written, the amount and gain with six decimal
    // places; the rest appear only when set.
    juce::StringArray args { "--amount", juce::String (o.amountPercent, 6), "--block", juce::String (o.blockSize),
                             "--plugin", o.plugin.getFullPathName() };
    if (o.bypass)
        args.add ("--bypass");
    if (o.compensateLatency)
        args.add ("--compensate-latency");
    if (o.floatSamples)
        args.add ("--float");
    if (o.bits != 0)
        args.addArray ({ "--bits", juce::String (o.bits) });
    if (o.sampleRate != 0)
        args.addArray ({ "--rate", juce::String (o.sampleRate) });
    if (o.matchLoudness)
        args.add ("--match-loudness");
    if (! juce::exactlyEqual (o.gainDecibels, 0.0f))
        args.add ("--gain=" + juce::String (o.gainDecibels, 6));
    if (o.type.isNotEmpty())
        args.add ("--type=" + o.type);
    if (o.quiet)
        args.add ("--quiet");
    if (o.noClobber)
        args.add ("--no-clobber");
    return args;
}

void ArgumentParser::fail (const juce::String& message)
{
    // Each CR or LF becomes a space, so the message stays on one line.
    juce::ConsoleApplication::fail ("lunavire-render: " + message.replaceCharacters ("\r\n", "  "));
}

RenderOptions ArgumentParser::parse (int argc, char** argv)
{
    // Added as given: ArgumentList's own constructors trim, unquote and drop
    // empty arguments, and read argv as ASCII rather than UTF-8.
    juce::ArgumentList args ("lunavire-render", juce::StringArray());
    for (int i = 1; i < argc; ++i)
        args.arguments.add ({ juce::String::fromUTF8 (argv[i]) });

    RenderOptions options;
    options.plugin = defaultPlugin();
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    juce::StringArray files;
    bool amountGiven = false;

    // Options as sox, ffmpeg and coreutils users expect: --name VALUE or
    // --name=VALUE, a short option's value apart or attached (-j 2, -j2), and
    // -- before names that start with a dash.
    static const juce::StringArray valued { "--amount", "--block", "--plot", "--plugin", "--bits", "--gain", "--rate",
                                            "--out-dir", "--jobs", "-j", "--type", "-t" };
    // Flags take no value; a dash-led argument in neither list is an error.
    static const juce::StringArray flags { "--help", "-h", "--version", "--bypass", "--compensate-latency", "--float",
                                           "--match-loudness", "--quiet", "-q", "--no-clobber", "-n", "--progress-lines" };
    bool optionsEnded = false;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto text = args[i].text;
        // A lone - is a file name (standard input or output), as is anything without a leading
        // dash and anything after --.
        if (optionsEnded || text == "-" || ! text.startsWith ("-"))
        {
            files.add (text);
            continue;
        }
        if (text == "--")
        {
            optionsEnded = true;
            continue;
        }

        juce::String name = text, value;
        bool attached = false;
        if (text.startsWith ("--") && text.containsChar ('='))
        {
            // Splits at the first =, so --plot=a=b.png gives the value a=b.png.
            name = text.upToFirstOccurrenceOf ("=", false, false);
            value = text.fromFirstOccurrenceOf ("=", false, false);
            attached = true;
        }
        else if (! text.startsWith ("--") && text.length() > 2 && valued.contains (text.substring (0, 2)))
        {
            // A short valued option with its value glued on: -j2 gives -j and 2, while -q2 is not
            // split, since -q takes no value, and fails as unknown.
            name = text.substring (0, 2);
            value = text.substring (2);
            attached = true;
        }

        if (! valued.contains (name) && ! flags.contains (name))
            fail ("unknown option " + text);
        // Catches forms such as --quiet=1.
        if (attached && ! valued.contains (name))
            fail (name + " takes no value");
        if (valued.contains (name) && ! attached)
        {
            // The next argument is taken as the value whatever it looks like: --plot --quiet sets
            // the plot name to --quiet, which then fails the .png check.
            if (i + 1 >= args.size())
                fail (name + " needs a value");
            value = args[++i].text;
        }
        // Only the name goes into arg, so the option checks below never see the value.
        const juce::ArgumentList::Argument arg { name };

        // Help and version return at once, so options after them go unchecked; earlier bad ones
        // have already failed.
        if (name == "--help" || name == "-h")
        {
            options.showHelp = true;
            return options;
        }
        if (name == "--version")
        {
            options.showVersion = true;
            return options;
        }

        if (arg.isLongOption ("--amount"))
        {
            const auto number = parseNumber (value);
            const auto range = ParameterRanges::amount();
            // Both ends of the range are inclusive.
            if (! number || *number < range.start || *number > range.end)
                fail ("--amount must be a number from " + juce::String (range.start) + " to " + juce::String (range.end)
                      + ", not '" + value + "'");
            // Stored as float once it has passed the check against the range.
            options.amountPercent = (float) *number;
            amountGiven = true;
        }
        else if (arg.isLongOption ("--block"))
        {
            const auto number = parseInteger (value);
            if (! number || *number < 1 || *number > RenderOptions::maxBlockSize)
                fail ("--block must be a whole number from 1 to " + juce::String (RenderOptions::maxBlockSize) + ", not '" + value + "'");
            options.blockSize = *number;
        }
        else if (arg.isLongOption ("--plot"))
        {
            if (value.isEmpty())
                fail ("--plot needs a file name");
            if (! value.endsWithIgnoreCase (".png"))
                fail ("--plot writes a PNG image; give it a name ending in .png, not '" + value + "'");
            // Relative names resolve against the working directory; an absolute path is taken as
            // it is.
            options.plot = cwd.getChildFile (value);
        }
        else if (arg.isLongOption ("--plugin"))
        {
            if (value.isEmpty())
                fail ("--plugin needs a path");
            options.plugin = cwd.getChildFile (value);
        }
        else if (arg.isLongOption ("--bits"))
        {
            const auto number = parseInteger (value);
            // Only the four standard integer widths pass.
            if (! number || (*number != 8 && *number != 16 && *number != 24 && *number != 32))
                fail ("--bits must be 8, 16, 24 or 32, not '" + value + "'");
            options.bits = *number;
        }
        else if (arg.isLongOption ("--rate"))
        {
            const auto number = parseInteger (value);
            // Leading zeros pass: 044100 reads as 44100.
            if (! number || *number < 8000 || *number > 384000)
                fail ("--rate must be a sample rate from 8000 to 384000 Hz, not '" + value + "'");
            options.sampleRate = *number;
        }
        else if (arg.isLongOption ("--gain"))
        {
            // Negative values look like options, so "--gain -3" is read as a value here.
            const auto number = parseNumber (value);
            // Bounds print as whole numbers in the message.
            if (! number || *number < minGainDecibels || *number > maxGainDecibels)
                fail ("--gain must be a number of decibels from " + juce::String ((int) minGainDecibels) + " to "
                      + juce::String ((int) maxGainDecibels) + ", not '" + value + "'");
            options.gainDecibels = (float) *number;
        }
        else if (arg.isLongOption ("--out-dir"))
        {
            if (value.isEmpty())
                fail ("--out-dir needs a folder");
            options.outDir = cwd.getChildFile (value);
        }
        else if (arg.isLongOption ("--type") || arg.text == "-t")
        {
            static const juce::StringArray types { "wav", "rf64", "aiff", "flac", "ogg", "opus" };
            // Case-insensitive, and aif counts as aiff, so -t AIF gives aiff; mp3 gets its own
            // message because it is accepted as input.
            const auto type = value.toLowerCase() == "aif" ? juce::String ("aiff") : value.toLowerCase();
            if (type == "mp3")
                fail ("MP3 is read but not written; --type must be one of " + types.joinIntoString (", "));
            if (! types.contains (type))
                fail ("--type must be one of " + types.joinIntoString (", ") + ", not '" + value + "'");
            options.type = type;
        }
        else if (arg.isLongOption ("--jobs") || arg.text == "-j")
        {
            const auto number = parseInteger (value);
            // A given -j is always 1 to 256, so a jobs of 0 marks it as not given, which the
            // single-file check below relies on.
            if (! number || *number < 1 || *number > 256)
                fail ("-j must be a whole number from 1 to 256, not '" + value + "'");
            options.jobs = *number;
        }
        else if (arg.text == "--progress-lines")
            options.progressLines = true;
        else if (arg.text == "--float")
            options.floatSamples = true;
        else if (arg.text == "--match-loudness")
            options.matchLoudness = true;
        else if (arg.text == "--bypass")
            options.bypass = true;
        else if (arg.text == "--compensate-latency")
            options.compensateLatency = true;
        else if (arg.text == "--quiet" || arg.text == "-q")
            options.quiet = true;
        else if (arg.text == "--no-clobber" || arg.text == "-n")
            options.noClobber = true;
    }

    // Checked after the loop, so --amount may come anywhere on the line.
    if (! amountGiven)
        fail ("--amount is required (" + juce::String (ParameterRanges::amount().start) + " to "
              + juce::String (ParameterRanges::amount().end) + ")");
    // bits stays 0 unless given, since every accepted --bits is 8 to 32.
    if (options.floatSamples && options.bits != 0)
        fail ("--float and --bits exclude each other");
    // Compared exactly with 0, so --gain 0 together with --match-loudness is accepted.
    if (options.matchLoudness && ! juce::exactlyEqual (options.gainDecibels, 0.0f))
        fail ("--match-loudness and --gain exclude each other");

    // Batch runs take every file name as an input and skip the IN/OUT checks below.
    if (options.isBatch())
    {
        if (files.isEmpty())
            fail ("--out-dir needs input files (--help for usage)");
        if (files.contains ("-"))
            fail ("standard input cannot be one of many inputs; render it alone: lunavire-render - OUT");
        if (options.plot != juce::File())
            fail ("--plot draws one render; leave it out with --out-dir");
        options.inputs = files;
        return options;
    }

    if (options.jobs != 0)
        fail ("-j applies to many files, with --out-dir");
    // Exactly two names are needed: IN, then OUT.
    if (files.size() < 2)
        fail ("needs an input and an output file (--help for usage)");
    if (files.size() > 2)
        fail ("too many file names: " + files.joinIntoString (" ") + " (for many inputs use --out-dir DIR)");

    // Only a trailing slash is checked here; a folder named without one is not caught by this
    // test.
    if (files[1] != "-" && files[1].endsWithChar ('/'))
        fail ("the output " + files[1] + " ends in /, so it names a folder; give a file name (or --out-dir for a folder)");
    // The names are kept as typed, such as -, beside the files resolved against the working
    // directory.
    options.inputName = files[0];
    options.outputName = files[1];
    options.input = cwd.getChildFile (files[0]);
    options.output = cwd.getChildFile (files[1]);
    return options;
}
} // namespace lunavire::render
