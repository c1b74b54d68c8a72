#pragma once

namespace lunavire::artwork
{
// What differs between the rendered images.
struct SceneState
{
    bool lampLit = false;
    bool buttonRaised = false;
    bool knob = false;
    float knobSin = 0, knobCos = 1; // indicator angle, clockwise from straight up
};
} // namespace lunavire::artwork
