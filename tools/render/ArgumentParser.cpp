#include "ArgumentParser.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace lunavire::render
{
juce::String ArgumentParser::usage()
{
    return "usage: lunavire-render IN OUT --amount PERCENT [--bypass] [--compensate-latency]\n"
           "                       [--block N] [--plot FILE.png] [--plugin PATH]\n"
           "  IN, OUT               WAV, AIFF or FLAC; OUT's extension picks its format\n"
           "  --amount PERCENT      0 to 100\n"
           "  --bypass              switch on the plug-in's bypass\n"
           "  --compensate-latency  line the output up with the input, same length\n"
           "  --block N             processing block size, 1 to 65536 (default 512)\n"
           "  --plot FILE.png       spectra of input and output and the plug-in's response\n"
           "  --plugin PATH         the Lunavire.vst3 bundle to use\n";
}

std::optional<double> ArgumentParser::parseNumber (const juce::String& text)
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

std::optional<int> ArgumentParser::parseInteger (const juce::String& text)
{
    if (text.isEmpty() || ! text.containsOnly ("0123456789") || text.length() > 9)
        return std::nullopt;
    return text.getIntValue();
}

std::optional<RenderOptions> ArgumentParser::parse (const juce::StringArray& args, juce::String& error)
{
    RenderOptions options;
    options.plugin = juce::File (LUNAVIRE_DEFAULT_VST3_PATH);
    juce::StringArray positional;
    bool amountGiven = false;

    for (int i = 0; i < args.size(); ++i)
    {
        auto arg = args[i];
        juce::String value;
        bool hasInlineValue = false;

        if (arg.startsWith ("--") && arg.contains ("="))
        {
            value = arg.fromFirstOccurrenceOf ("=", false, false);
            arg = arg.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        const auto takesValue = arg == "--amount" || arg == "--block" || arg == "--plot" || arg == "--plugin";

        if (hasInlineValue && ! takesValue)
        {
            error = arg + " takes no value";
            return std::nullopt;
        }

        if (takesValue && ! hasInlineValue)
        {
            if (i + 1 >= args.size())
            {
                error = arg + " needs a value";
                return std::nullopt;
            }
            value = args[++i];
        }

        const auto cwd = juce::File::getCurrentWorkingDirectory();

        if (arg == "--help" || arg == "-h")
        {
            options.showHelp = true;
            return options;
        }
        else if (arg == "--amount")
        {
            const auto number = parseNumber (value);
            if (! number || *number < 0.0 || *number > 100.0)
            {
                error = "--amount must be a number from 0 to 100, not '" + value + "'";
                return std::nullopt;
            }
            options.amountPercent = (float) *number;
            amountGiven = true;
        }
        else if (arg == "--block")
        {
            const auto number = parseInteger (value);
            if (! number || *number < 1 || *number > 65536)
            {
                error = "--block must be a whole number from 1 to 65536, not '" + value + "'";
                return std::nullopt;
            }
            options.blockSize = *number;
        }
        else if (arg == "--plot")
        {
            if (value.isEmpty())
            {
                error = "--plot needs a file name";
                return std::nullopt;
            }
            options.plot = cwd.getChildFile (value);
        }
        else if (arg == "--plugin")
        {
            if (value.isEmpty())
            {
                error = "--plugin needs a path";
                return std::nullopt;
            }
            options.plugin = cwd.getChildFile (value);
        }
        else if (arg == "--bypass")
            options.bypass = true;
        else if (arg == "--compensate-latency")
            options.compensateLatency = true;
        else if (arg.startsWith ("-") && arg != "-")
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
        else
            positional.add (arg);
    }

    if (positional.size() != 2)
    {
        error = positional.size() < 2 ? "needs an input and an output file (--help for usage)"
                                      : "too many file names: " + positional.joinIntoString (" ");
        return std::nullopt;
    }

    if (! amountGiven)
    {
        error = "--amount is required (0 to 100)";
        return std::nullopt;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    options.input = cwd.getChildFile (positional[0]);
    options.output = cwd.getChildFile (positional[1]);
    return options;
}
} // namespace lunavire::render
