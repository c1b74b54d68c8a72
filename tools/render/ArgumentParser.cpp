#include "ArgumentParser.h"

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
    return home.getChildFile (".vst3/Lunavire.vst3");
}

juce::String ArgumentParser::usage()
{
    return "usage: lunavire-render IN OUT --amount PERCENT [--bypass] [--compensate-latency]\n"
           "                       [--float | --bits N] [--rate HZ] [--gain DB | --match-loudness]\n"
           "                       [--block N] [--plot FILE.png] [--plugin PATH]\n"
           "       lunavire-render --out-dir DIR IN... --amount PERCENT [-j N] [options]\n"
           "  IN, OUT               WAV, RF64, AIFF, FLAC, Ogg Vorbis, Opus; MP3 as input;\n"
           "                        OUT's extension picks its format (.wav .rf64 .aif .aiff\n"
           "                        .flac .ogg .opus); - is a WAV stream on stdin or stdout\n"
           "  --amount PERCENT      0 to 100\n"
           "  --bypass              switch on the plug-in's bypass\n"
           "  --compensate-latency  line the output up with the input, same length\n"
           "  --float               write 32-bit float samples (WAV, RF64, AIFF)\n"
           "  --bits N              write N-bit integer samples (8, 16, 24 or 32)\n"
           "  --rate HZ             convert the output to this sample rate (libsoxr)\n"
           "  --gain DB             gain after the plug-in, -96 to 24 dB\n"
           "  --match-loudness      gain the output to the input's integrated loudness\n"
           "                        A render that would clip integer samples fails and\n"
           "                        writes nothing; --gain or --float keep every sample.\n"
           "  --block N             processing block size, 1 to 65536 (default 512)\n"
           "  --out-dir DIR         render every IN to DIR under its own name\n"
           "  -j, --jobs N          files rendered at once (default: one per core)\n"
           "  --plot FILE.png       spectra of input and output and the plug-in's response\n"
           "  --plugin PATH         the Lunavire.vst3 bundle to use (default: "
         + defaultPlugin().getFullPathName() + ")\n";
}

juce::StringArray ArgumentParser::renderArguments (const RenderOptions& o)
{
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
    if (o.gainDecibels != 0.0f)
        args.add ("--gain=" + juce::String (o.gainDecibels, 6));
    return args;
}

void ArgumentParser::fail (const juce::String& message)
{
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

    for (int i = 0; i < args.size(); ++i)
    {
        const auto arg = args[i];
        const auto takesValue = arg.isLongOption ("--amount") || arg.isLongOption ("--block")
                             || arg.isLongOption ("--plot") || arg.isLongOption ("--plugin")
                             || arg.isLongOption ("--bits") || arg.isLongOption ("--gain") || arg.isLongOption ("--rate")
                             || arg.isLongOption ("--out-dir") || arg.isLongOption ("--jobs") || arg.text == "-j";
        const auto hasInlineValue = arg.text.startsWith ("--") && arg.text.containsChar ('=');

        if (hasInlineValue && ! takesValue)
            fail (arg.text.upToFirstOccurrenceOf ("=", false, false) + " takes no value");

        juce::String value;
        if (hasInlineValue)
            value = arg.getLongOptionValue();
        else if (takesValue && i + 1 < args.size())
            value = args[++i].text;
        else if (takesValue)
            fail (arg.text + " needs a value");

        if (arg.text == "--help" || arg.text == "-h")
        {
            options.showHelp = true;
            return options;
        }

        if (arg.isLongOption ("--amount"))
        {
            const auto number = parseNumber (value);
            if (! number || *number < 0.0 || *number > 100.0)
                fail ("--amount must be a number from 0 to 100, not '" + value + "'");
            options.amountPercent = (float) *number;
            amountGiven = true;
        }
        else if (arg.isLongOption ("--block"))
        {
            const auto number = parseInteger (value);
            if (! number || *number < 1 || *number > 65536)
                fail ("--block must be a whole number from 1 to 65536, not '" + value + "'");
            options.blockSize = *number;
        }
        else if (arg.isLongOption ("--plot"))
        {
            if (value.isEmpty())
                fail ("--plot needs a file name");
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
            if (! number || (*number != 8 && *number != 16 && *number != 24 && *number != 32))
                fail ("--bits must be 8, 16, 24 or 32, not '" + value + "'");
            options.bits = *number;
        }
        else if (arg.isLongOption ("--rate"))
        {
            const auto number = parseInteger (value);
            if (! number || *number < 8000 || *number > 384000)
                fail ("--rate must be a sample rate from 8000 to 384000 Hz, not '" + value + "'");
            options.sampleRate = *number;
        }
        else if (arg.isLongOption ("--gain"))
        {
            // Negative values look like options, so "--gain -3" is read as a value here.
            const auto number = parseNumber (value);
            if (! number || *number < -96.0 || *number > 24.0)
                fail ("--gain must be a number of decibels from -96 to 24, not '" + value + "'");
            options.gainDecibels = (float) *number;
        }
        else if (arg.isLongOption ("--out-dir"))
        {
            if (value.isEmpty())
                fail ("--out-dir needs a folder");
            options.outDir = cwd.getChildFile (value);
        }
        else if (arg.isLongOption ("--jobs") || arg.text == "-j")
        {
            const auto number = parseInteger (value);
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
        else if (arg.isOption() && arg.text != "-")
            fail ("unknown option " + arg.text);
        else
            files.add (arg.text);
    }

    if (! amountGiven)
        fail ("--amount is required (0 to 100)");
    if (options.floatSamples && options.bits != 0)
        fail ("--float and --bits exclude each other");
    if (options.matchLoudness && options.gainDecibels != 0.0f)
        fail ("--match-loudness and --gain exclude each other");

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
    if (files.size() < 2)
        fail ("needs an input and an output file (--help for usage)");
    if (files.size() > 2)
        fail ("too many file names: " + files.joinIntoString (" ") + " (for many inputs use --out-dir DIR)");

    options.inputName = files[0];
    options.outputName = files[1];
    options.input = cwd.getChildFile (files[0]);
    options.output = cwd.getChildFile (files[1]);
    return options;
}
} // namespace lunavire::render
