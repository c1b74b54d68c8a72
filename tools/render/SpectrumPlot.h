#pragma once

#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

namespace lunavire::render
{
// Panels of per-bin dB curves over a log frequency axis up to Nyquist, stacked
// vertically and drawn into an image. Legends sit in the title row, where they
// never hide a curve.
class SpectrumPlot
{
public:
    // How the bins under one pixel column become one value: the loudest keeps
    // tones at their level; the mean smooths measured responses.
    enum class Reduce
    {
        peak,
        mean
    };

    struct Curve
    {
        juce::String label;
        juce::Colour colour;
        std::vector<float> decibels; // bins 0 .. fftSize / 2
        Reduce reduce = Reduce::peak;
    };

    struct Panel
    {
        juce::String title, axisLabel;
        std::vector<Curve> curves;
        std::optional<juce::Range<float>> range; // automatic when empty
    };

    SpectrumPlot (double sampleRate, int fftSize, double lowestHz = 20.0);

    void addPanel (Panel panel) { panels.push_back (std::move (panel)); }

    juce::Image draw (int width, int height) const;

    // A level axis `span` dB deep, its top on a 10 dB line at or above both
    // 0 dBFS and the loudest bin.
    static juce::Range<float> levelRange (const std::vector<Curve>& curves, float span);

    // Writes a PNG through a temporary file; nothing is left on failure.
    static bool writePng (const juce::Image& image, const juce::File& file, juce::String& error);

private:
    void drawPanel (juce::Graphics& g, const Panel& panel, juce::Rectangle<int> area) const;
    float valueAt (const Curve& curve, double lowHz, double highHz) const;
    static juce::Range<float> autoRange (const Panel& panel);

    double sampleRate, binHz, lowestHz;
    std::vector<Panel> panels;
};
} // namespace lunavire::render
