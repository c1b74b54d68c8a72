/*
 * Snaps the host's percentage into the range, converts it to a normalised value clamped to 0..1,
 * then converts and snaps it back.
 */
#include "parameters/ParameterRanges.h"

namespace lunavire
{
float ParameterRanges::amountFromHost (float percent) noexcept
{
    const auto range = amount();
    const auto normalised = range.convertTo0to1 (range.snapToLegalValue (percent));
    return range.snapToLegalValue (range.convertFrom0to1 (juce::jlimit (0.0f, 1.0f, normalised)));
}
} // namespace lunavire
