#pragma once

#include <cstdint>

namespace lunavire::lv2
{
// The control ports, the same in every plug-in of the bundle, after its audio ports.
enum class Control : std::uint32_t
{
    amount,
    bypass,
    enabled,
    latency,
    freeWheeling,
    count
};

// The bundle's plug-ins, stereo and mono: the audio inputs, then the audio
// outputs, then the controls. One list for the plug-in and its window.
struct PortLayout
{
    static constexpr int maxChannels = 2;

    int numChannels;

    std::uint32_t audioIn (int channel) const noexcept { return static_cast<std::uint32_t> (channel); }
    std::uint32_t audioOut (int channel) const noexcept { return static_cast<std::uint32_t> (numChannels + channel); }
    std::uint32_t firstControl() const noexcept { return static_cast<std::uint32_t> (2 * numChannels); }
    std::uint32_t index (Control control) const noexcept { return firstControl() + static_cast<std::uint32_t> (control); }
    std::uint32_t numPorts() const noexcept { return index (Control::count); }

    bool isControl (std::uint32_t port) const noexcept { return port >= firstControl() && port < numPorts(); }
    Control controlAt (std::uint32_t port) const noexcept { return static_cast<Control> (port - firstControl()); }
};
} // namespace lunavire::lv2
