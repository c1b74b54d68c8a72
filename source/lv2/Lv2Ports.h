#pragma once

#include <cstdint>

namespace lunavire::lv2
{
// Port indices as the bundle's Turtle declares them; one list for the plug-in
// and its window.
enum Port : std::uint32_t
{
    audioIn1,
    audioIn2,
    audioOut1,
    audioOut2,
    amount,
    bypass,
    enabled,
    latency,
    freeWheeling,
    numPorts
};

inline constexpr int numChannels = 2;
} // namespace lunavire::lv2
