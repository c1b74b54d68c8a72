#pragma once

#include "ArgumentParser.h"

#include <functional>

namespace lunavire::render
{
// Streams a file through the hosted plug-in into a new file, optionally
// drawing the plot. Either everything is written or nothing is.
class FileRenderer
{
public:
    using Progress = std::function<void (double fraction)>;

    explicit FileRenderer (RenderOptions renderOptions) : options (std::move (renderOptions)) {}

    // Returns false with a one-line `error`. `notes` collects remarks that are
    // not errors, such as a bit depth the output format cannot store;
    // `summary` says what was written.
    bool run (juce::String& error, juce::StringArray& notes, juce::String& summary, const Progress& progress = {});

private:
    bool checkPaths (juce::String& error) const;

    RenderOptions options;
};
} // namespace lunavire::render
