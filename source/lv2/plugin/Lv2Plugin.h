#pragma once

#include "dsp/Enhancer.h"
#include "lv2/Lv2Ports.h"
#include "lv2/PortControls.h"

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <vector>

namespace lunavire::lv2
{
// One LV2 instance: the enhancer driven straight from the host's ports. The
// host owns the two controls as control ports, which each run reads; no
// parameter objects, no listeners, no message thread. Calls longer than the
// prepared block are processed in slices of it, so a host may run any number
// of frames, and any input may share any output's buffer.
class Lv2Plugin
{
public:
    // Used when the host announces no maximum block length.
    static constexpr int fallbackBlockLength = 1024;
    // A larger announced maximum is sliced rather than prepared for.
    static constexpr int largestBlockLength = 8192;

    // The URID map is optional: hosts that offer none get no state.
    Lv2Plugin (PortLayout layout, double sampleRate, int maxBlockLength, const LV2_URID_Map* map);

    void connect (std::uint32_t port, void* data) noexcept;
    void activate();
    void run (std::uint32_t frames) noexcept;
    void deactivate();

    // The controls live in the host's ports, so there is nothing else to
    // save; a record written by earlier versions, which kept the controls in
    // the plug-in's state, is still restored.
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

private:
    void prepare();
    void readControls() noexcept;
    using Inputs = std::array<const float*, PortLayout::maxChannels>;
    using Outputs = std::array<float*, PortLayout::maxChannels>;
    void processSlice (const Inputs& inputs, const Outputs& outputs, int length) noexcept;

    const PortLayout layout;
    Enhancer enhancer;
    const double sampleRate;
    const int blockLength;
    const LV2_URID_Map* const map;
    bool prepared = false;

    Inputs inputs {};
    Outputs outputs {};
    std::array<float*, static_cast<size_t> (Control::count)> controlPorts {};
    PortControls controls;
    // A restored record's controls, taken over by the next run.
    std::atomic<bool> restorePending { false };
    float restoredAmount = 0.0f;
    bool restoredBypass = false;
    // Where the audio is worked on when an output shares another channel's input.
    std::vector<float> scratch;
};
} // namespace lunavire::lv2
