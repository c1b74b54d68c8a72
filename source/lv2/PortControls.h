#pragma once

#include "lv2/Lv2Ports.h"

#include <limits>

namespace lunavire::lv2
{
// The host's control ports as the two controls, the same in the sound binary
// and the window. A port acts when its value changes (NaN from a broken host
// is ignored); a toggle is on above 0, as LV2 defines it. The bypass port and
// the host's enabled port both switch bypass; the later change wins. The
// host's first values are taken as they are, and enabled starts as running,
// so a host that leaves it alone never undoes the bypass port. The enabled
// port acts only once the host has set it on: hosts that treat it as a plain
// control and leave it at 0 (ecasound, GStreamer) never bypass through it.
class PortControls
{
public:
    PortControls() noexcept;

    // True if the port's value moved a control.
    bool update (Control control, float value) noexcept;

    // After a record of an earlier version: these controls stand, and the
    // ports' present values count as seen, until the host moves a port.
    void restore (float amountPercent, bool bypassed) noexcept;
    void markSeen (Control control, float value) noexcept;

    // Snapped to the amount's step, as a parameter holds it.
    float amount() const noexcept { return amountValue; }
    bool bypassed() const noexcept { return bypassValue; }

private:
    float* lastValueOf (Control control) noexcept;

    float lastAmount = std::numeric_limits<float>::quiet_NaN();
    float lastBypass = std::numeric_limits<float>::quiet_NaN();
    float lastEnabled = 1.0f;
    bool enabledDriven = false;
    float amountValue;
    bool bypassValue;
};
} // namespace lunavire::lv2
