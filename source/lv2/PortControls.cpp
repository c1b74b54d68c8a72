#include "lv2/PortControls.h"

#include "parameters/ParameterRanges.h"

#include <cmath>

namespace lunavire::lv2
{
PortControls::PortControls() noexcept
    : amountValue (ParameterRanges::amountDefault), bypassValue (ParameterRanges::bypassDefault)
{
}

float* PortControls::lastValueOf (Port port) noexcept
{
    return port == Port::amount ? &lastAmount
         : port == Port::bypass ? &lastBypass
         : port == Port::enabled ? &lastEnabled
         : nullptr;
}

bool PortControls::update (Port port, float value) noexcept
{
    auto* last = lastValueOf (port);
    if (last == nullptr || std::isnan (value) || juce::exactlyEqual (value, *last))
        return false;
    *last = value;

    if (port == Port::amount)
        amountValue = ParameterRanges::amountFromHost (value);
    else
        bypassValue = (port == Port::bypass) == (value > 0.5f);
    return true;
}

void PortControls::restore (float amountPercent, bool bypassed) noexcept
{
    amountValue = std::isnan (amountPercent) ? ParameterRanges::amountDefault : ParameterRanges::amountFromHost (amountPercent);
    bypassValue = bypassed;
}

void PortControls::markSeen (Port port, float value) noexcept
{
    if (auto* last = lastValueOf (port); last != nullptr && ! std::isnan (value))
        *last = value;
}
} // namespace lunavire::lv2
