#pragma once

#include <juce_core/juce_core.h>

namespace lunavire
{
namespace ParameterIDs
{
inline constexpr const char* amount = "amount";
inline constexpr const char* bypass = "bypass";
} // namespace ParameterIDs

// The two controls' ranges and defaults, written once for the processor, the
// LV2 plug-in and its window. Needs nothing but the core module, so the LV2
// sound binary carries no parameter classes.
struct ParameterRanges
{
    static constexpr const char* amountName = "Amount";
    static constexpr const char* amountLabel = "%";
    static constexpr float amountDefault = 0.0f;
    static constexpr const char* bypassName = "Bypass";
    static constexpr bool bypassDefault = false;

    static juce::NormalisableRange<float> amount() { return { 0.0f, 100.0f, 0.01f, 1.0f, false }; }

    // The amount a parameter of this range holds once a host has set it to
    // this percentage: snapped to the step, through the normalised value the
    // host speaks, exactly as the framework's parameter stores it.
    static float amountFromHost (float percent) noexcept;
};
} // namespace lunavire
