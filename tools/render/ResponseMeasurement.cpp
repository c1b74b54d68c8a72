/*
 * Measures the plug-in's magnitude response: a freshly loaded instance renders 2^18 frames of
 * seeded noise, both signals go into long-term spectra of the same FFT order, and the result is
 * output minus input in dB, bin by bin.
 */
#include "ResponseMeasurement.h"

#include "LongTermSpectrum.h"
#include "WhiteNoise.h"

namespace lunavire::render
{
std::optional<std::vector<float>> ResponseMeasurement::measure (const juce::File& bundle, HostedPlugin::Settings settings,
                                                                juce::String& error)
{
    auto plugin = HostedPlugin::load (bundle, settings, error);
    if (plugin == nullptr)
        return std::nullopt;

    const int length = 1 << 18;
    // A fixed seed gives the same noise on every run, so measurements can be compared.
    const auto noise = makeNoise (settings.numChannels, length, 20260101, 0.05f);

    const auto output = plugin->renderAligned (noise);

    LongTermSpectrum in (fftOrder, settings.numChannels), out (fftOrder, settings.numChannels);
    in.push (noise, 0, length);
    out.push (output, 0, length);

    auto gain = out.getDecibels();
    const auto reference = in.getDecibels();
    for (size_t k = 0; k < gain.size(); ++k)
        gain[k] -= reference[k];
    return gain;
}
} // namespace lunavire::render
