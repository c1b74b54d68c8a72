// lunavire-plots OUTDIR [--plugin PATH]: the README's figures, drawn with the
// render tool's plot code from the built Lunavire.vst3.

#include "HostedPlugin.h"
#include "LongTermSpectrum.h"
#include "ResponseMeasurement.h"
#include "SpectrumPlot.h"

#include <juce_events/juce_events.h>

#include <cstdio>

namespace
{
using namespace lunavire::render;

// The same rate drives the hosted plugin, the test signal and the plots' frequency axes.
constexpr double rate = 48000.0;

// Draws one gain curve per amount, from 0 to 100 % in steps of 25, on a single panel; the five
// colours pair with the amounts in order.
bool responseByAmount (const juce::File& bundle, const juce::File& file, juce::String& error)
{
    SpectrumPlot::Panel panel { "Magnitude response by amount", "Gain (dB)", {}, std::nullopt };
    const juce::Colour colours[] = { juce::Colour (0xff7a7a7a), juce::Colour (0xff4a6fa5), juce::Colour (0xff2e8b57),
                                     juce::Colour (0xffd98c1e), juce::Colour (0xffc0392b) };
    int index = 0;
    for (float amount : { 0.0f, 25.0f, 50.0f, 75.0f, 100.0f })
    {
        const auto gain = ResponseMeasurement::measure (bundle, { rate, 512, 2, amount, false }, error);
        // The first failed measurement stops the figure; whatever measure put in error reaches
        // main.
        if (! gain)
            return false;
        panel.curves.push_back ({ "amount " + juce::String ((int) amount) + " %", colours[index++], *gain, SpectrumPlot::Reduce::mean });
    }

    // The plot's size matches the measurement's FFT, so each curve's bins line up with the axis.
    SpectrumPlot plot (rate, 1 << ResponseMeasurement::fftOrder);
    plot.addPanel (std::move (panel));
    return SpectrumPlot::writePng (plot.draw (1200, 600), file, error);
}

bool sineHarmonics (const juce::File& bundle, const juce::File& file, juce::String& error)
{
    auto plugin = HostedPlugin::load (bundle, { rate, 512, 1, 100.0f, false }, error);
    if (plugin == nullptr)
        return false;

    // -3 dBFS at 6 kHz, four seconds.
    juce::AudioBuffer<float> sine (1, 4 * (int) rate);
    // -3 dB is a gain of about 0.708.
    const float level = juce::Decibels::decibelsToGain (-3.0f);
    for (int n = 0; n < sine.getNumSamples(); ++n)
        sine.setSample (0, n, level * (float) std::sin (juce::MathConstants<double>::twoPi * 6000.0 * n / rate));

    const auto output = plugin->renderAligned (sine);
    // Input and output go through the same FFT order, so their bins are the same frequencies and
    // the two curves compare directly.
    LongTermSpectrum in (ResponseMeasurement::fftOrder, 1), out (ResponseMeasurement::fftOrder, 1);
    in.push (sine, 0, sine.getNumSamples());
    out.push (output, 0, output.getNumSamples());

    SpectrumPlot::Panel panel { "6 kHz sine at -3 dBFS, amount 100 %", "Level (dBFS)",
                                { { "input", juce::Colour (0xff4a6fa5), in.getDecibels() },
                                  { "output", juce::Colour (0xffd9541e), out.getDecibels() } },
                                std::nullopt };
    panel.range = SpectrumPlot::levelRange (panel.curves, 160.0f);

    // The harmonics are all above the tone.
    SpectrumPlot plot (rate, 1 << ResponseMeasurement::fftOrder, 1000.0);
    plot.addPanel (std::move (panel));
    return SpectrumPlot::writePng (plot.draw (1200, 600), file, error);
}
} // namespace

int main (int argc, char** argv)
{
    // Kept alive for the whole of main, so JUCE is set up before any plugin is loaded or plot
    // drawn.
    juce::ScopedJuceInitialiser_GUI juce;

    // Only "OUTDIR" or "OUTDIR --plugin PATH" is accepted; anything else exits with 2.
    if (argc != 2 && ! (argc == 4 && juce::String (argv[2]) == "--plugin"))
    {
        std::fprintf (stderr, "usage: lunavire-plots OUTDIR [--plugin PATH]\n");
        return 2;
    }

    const auto cwd = juce::File::getCurrentWorkingDirectory();
    const auto folder = cwd.getChildFile (argv[1]);
    // Both paths are resolved against the working directory, and an absolute path stays as given;
    // without --plugin the built-in default path is used.
    const auto bundle = argc == 4 ? cwd.getChildFile (argv[3]) : juce::File (LUNAVIRE_DEFAULT_VST3_PATH);

    juce::String error;
    // The steps run in order and the first failure stops the rest; only a failure to create the
    // folder leaves error empty, which selects the message below.
    if (! folder.createDirectory() || ! responseByAmount (bundle, folder.getChildFile ("response-by-amount.png"), error)
        || ! sineHarmonics (bundle, folder.getChildFile ("harmonics-6k.png"), error))
    {
        std::fprintf (stderr, "lunavire-plots: %s\n", error.isEmpty() ? "cannot create the folder" : error.toRawUTF8());
        return 1;
    }
    return 0;
}
