#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace lunavire::render
{
struct RenderOptions
{
    juce::File input, output, plot, plugin;
    float amountPercent = 0.0f;
    bool bypass = false;
    bool compensateLatency = false;
    int blockSize = 512;
    bool showHelp = false;
};

// Turns the command line into options; any malformed or missing value is an
// error, never a silent default.
class ArgumentParser
{
public:
    static juce::String usage();

    // Returns the options, or nullopt with `error` set.
    static std::optional<RenderOptions> parse (const juce::StringArray& args, juce::String& error);

    // Strict decimal parsing: the whole text must be the number.
    static std::optional<double> parseNumber (const juce::String& text);
    static std::optional<int> parseInteger (const juce::String& text);
};
} // namespace lunavire::render
