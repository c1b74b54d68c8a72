/*
 * Turns raw control-port values into the amount and bypass settings. It remembers the last value
 * seen on each port, so only changes act. Construction starts from the parameter defaults. After
 * an older saved record, restore sets both settings and markSeen records the ports' present values
 * without acting on them.
 */
#include "lv2/PortControls.h"

#include "parameters/ParameterRanges.h"

#include <cmath>

namespace lunavire::lv2
{
PortControls::PortControls() noexcept
    : amountValue (ParameterRanges::amountDefault), bypassValue (ParameterRanges::bypassDefault)
{
}

float* PortControls::lastValueOf (Control control) noexcept
{
    return control == Control::amount ? &lastAmount
         : control == Control::bypass ? &lastBypass
         : control == Control::enabled ? &lastEnabled
         : nullptr;
}

bool PortControls::update (Control control, float value) noexcept
{
    auto* last = lastValueOf (control);
    if (last == nullptr || std::isnan (value) || juce::exactlyEqual (value, *last))
    {
        // An unchanged enabled value above 0 still arms the port. A host that holds enabled at its
        // starting 1 therefore arms it on its first run.
        enabledDriven = enabledDriven || (control == Control::enabled && value > 0.0f);
        return false;
    }
    *last = value;

    if (control == Control::amount)
    {
        amountValue = ParameterRanges::amountFromHost (value);
        return true;
    }
    if (control == Control::enabled)
    {
        enabledDriven = enabledDriven || value > 0.0f;
        // An enabled change to 0 before the port has ever been above 0 is remembered but leaves
        // bypass alone.
        if (! enabledDriven)
            return false;
    }
    // Bypass port 1 gives true == true, so bypassed. Enabled 0 gives false == false, so bypassed.
    // Enabled 1 gives false == true, so running.
    bypassValue = (control == Control::bypass) == (value > 0.0f);
    return true;
}

void PortControls::restore (float amountPercent, bool bypassed) noexcept
{
    // A NaN amount from the record falls back to the default.
    amountValue = std::isnan (amountPercent) ? ParameterRanges::amountDefault : ParameterRanges::amountFromHost (amountPercent);
    bypassValue = bypassed;
}

void PortControls::markSeen (Control control, float value) noexcept
{
    if (auto* last = lastValueOf (control); last != nullptr && ! std::isnan (value))
        *last = value;
}
} // namespace lunavire::lv2
