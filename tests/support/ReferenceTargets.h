#pragma once

#include <algorithm>
#include <cmath>

namespace lunavire::test
{
// The control curves written out independently of the plug-in, in double
// precision: the values the chain ramps towards for an amount and bypass.
struct ReferenceTargets
{
    double cutoff, drive, wet, gain;

    static ReferenceTargets at (double amountPercent, bool bypassed)
    {
        const double a = std::clamp (amountPercent / 100.0, 0.0, 1.0);
        return { 4500.0 * std::pow (1600.0 / 4500.0, a),
                 std::pow (10.0, 12.0 * a / 20.0),
                 bypassed ? 0.0 : 0.9 * std::pow (a, 1.4),
                 bypassed ? 1.0 : std::pow (10.0, 2.0 * a / 20.0) };
    }
};
} // namespace lunavire::test
