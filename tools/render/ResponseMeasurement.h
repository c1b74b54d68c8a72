#pragma once

#include "HostedPlugin.h"

#include <optional>
#include <vector>

namespace lunavire::render
{
// The plug-in's magnitude response, measured on a fresh instance: the output
// spectrum of white noise over the noise's own spectrum. The noise is quiet
// (about -31 dBFS RMS) so the saturator stays nearly linear.
class ResponseMeasurement
{
public:
    static constexpr int fftOrder = 13;

    // Gain in dB per FFT bin, or nullopt with `error` set.
    static std::optional<std::vector<float>> measure (const juce::File& bundle, HostedPlugin::Settings settings,
                                                      juce::String& error);
};
} // namespace lunavire::render
