/*
 * Hosts one LV2 instance of the enhancer. The constructor prepares it at once, and connect records
 * the host's audio and control buffers. Each run reads the control ports into the shared
 * PortControls, processes the frames in slices no longer than the prepared block, and reports
 * latency. restore only parks the stored controls and raises an atomic flag, and the next run
 * takes them over. Deactivation just clears the prepared flag, and activation prepares again.
 */
#include "lv2/plugin/Lv2Plugin.h"

#include "parameters/ParameterRanges.h"
#include "state/StateRecord.h"

#include <lv2/atom/atom.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

namespace lunavire::lv2
{
namespace
{
// The key under which earlier versions kept the processor's record, base64.
constexpr const char* legacyStateKey = "urn:quorel:lunavire:StateString";

bool overlaps (const float* a, const float* b, int length) noexcept
{
    // The half-open ranges [a, a+length) and [b, b+length) meet only when each starts before the
    // other ends, and std::less orders even pointers into unrelated buffers. With b = a + length
    // the second test fails, so adjacent buffers do not count as overlapping.
    return std::less<> {} (a, b + length) && std::less<> {} (b, a + length);
}
} // namespace

// The announced maximum is clamped to 1..largestBlockLength, so 16384 becomes 8192 and run then
// works in slices of 8192 frames.
Lv2Plugin::Lv2Plugin (PortLayout portLayout, double rate, int maxBlockLength, const LV2_URID_Map* mapFeature)
    : layout (portLayout),
      sampleRate (rate),
      blockLength (std::clamp (maxBlockLength, 1, largestBlockLength)),
      map (mapFeature)
{
    // Prepared now, so the latency is known before activation, as hosts ask.
    prepare();
}

void Lv2Plugin::prepare()
{
    enhancer.prepare (sampleRate, blockLength, layout.numChannels, controls.amount(), controls.bypassed());
    // This holds one blockLength-long strip per channel, zeroed: stereo at 1024 frames gives 2048
    // floats, with channel 1 starting at offset 1024.
    scratch.assign (static_cast<size_t> (layout.numChannels * blockLength), 0.0f);
    prepared = true;
}

void Lv2Plugin::connect (std::uint32_t port, void* data) noexcept
{
    // A port matching neither an audio nor a control port of the layout is ignored. A null pointer
    // disconnects a port, and run then writes no audio.
    for (int c = 0; c < layout.numChannels; ++c)
    {
        if (port == layout.audioIn (c))
            inputs[(size_t) c] = static_cast<const float*> (data);
        if (port == layout.audioOut (c))
            outputs[(size_t) c] = static_cast<float*> (data);
    }
    if (layout.isControl (port))
        controlPorts[static_cast<size_t> (layout.controlAt (port))] = static_cast<float*> (data);
}

void Lv2Plugin::activate()
{
    // After a deactivation, the chain starts again from silence.
    if (! prepared)
        prepare();
}

void Lv2Plugin::deactivate()
{
    prepared = false;
}

void Lv2Plugin::readControls() noexcept
{
    const auto port = [this] (Control control) { return controlPorts[static_cast<size_t> (control)]; };

    // After a record from an earlier version, the ports' values at that time
    // are not changes: the restored values stand until the host moves a port.
    if (restorePending.exchange (false, std::memory_order_acquire))
    {
        // The acquire exchange pairs with the release store in restore, so both restored values
        // are complete when read here. Clearing the flag in the same step takes each record over
        // exactly once.
        controls.restore (restoredAmount, restoredBypass);
        for (auto control : { Control::amount, Control::bypass })
            if (const auto* data = port (control))
                controls.markSeen (control, *data);
    }

    // A port left unconnected is skipped, so its control keeps the value it had before.
    for (auto control : { Control::amount, Control::bypass, Control::enabled })
        if (const auto* data = port (control))
            controls.update (control, *data);

    enhancer.setControls (controls.amount(), controls.bypassed());
}

void Lv2Plugin::processSlice (const Inputs& in, const Outputs& out, int length) noexcept
{
    const auto channels = static_cast<size_t> (layout.numChannels);
    const auto bytes = static_cast<size_t> (length) * sizeof (float);

    // An output on another channel's input would overwrite that input before
    // it is read; then the audio is worked on in the plug-in's own memory.
    bool crossed = false;
    for (size_t o = 0; o < channels; ++o)
        for (size_t i = 0; i < channels; ++i)
            crossed = crossed || (i != o && overlaps (out[o], in[i], length));

    if (! crossed)
    {
        // When a channel's input and output share one buffer, the audio is already in place.
        // Otherwise memmove copies the input even where the two partly overlap.
        for (size_t c = 0; c < channels; ++c)
            if (in[c] != out[c])
                std::memmove (out[c], in[c], bytes);
        enhancer.process (out.data(), layout.numChannels, length);
        return;
    }

    // Every input is copied out before any output is written, so a crossed buffer is read before
    // it is overwritten.
    Outputs work {};
    for (size_t c = 0; c < channels; ++c)
    {
        work[c] = scratch.data() + c * static_cast<size_t> (blockLength);
        std::memcpy (work[c], in[c], bytes);
    }
    enhancer.process (work.data(), layout.numChannels, length);
    for (size_t c = 0; c < channels; ++c)
        std::memcpy (out[c], work[c], bytes);
}

void Lv2Plugin::run (std::uint32_t frames) noexcept
{
    readControls();

    const auto channels = static_cast<size_t> (layout.numChannels);
    bool connected = true;
    for (size_t c = 0; c < channels; ++c)
        connected = connected && inputs[c] != nullptr && outputs[c] != nullptr;

    // For example, 20000 frames with blockLength 8192 run as slices of 8192, 8192 and 3616, each
    // offset by the frames already done.
    if (prepared && connected)
    {
        for (std::uint32_t done = 0; done < frames;)
        {
            const auto length = std::min<std::uint32_t> (frames - done, static_cast<std::uint32_t> (blockLength));
            Inputs in {};
            Outputs out {};
            for (size_t c = 0; c < channels; ++c)
            {
                in[c] = inputs[c] + done;
                out[c] = outputs[c] + done;
            }
            processSlice (in, out, static_cast<int> (length));
            done += length;
        }
    }
    else if (connected)
    {
        // Run while deactivated, against the rules: silence, never stale memory.
        for (size_t c = 0; c < channels; ++c)
            std::fill (outputs[c], outputs[c] + frames, 0.0f);
    }

    // The latency port is written on every run, even when the audio ports are unconnected.
    if (auto* latencyPort = controlPorts[static_cast<size_t> (Control::latency)])
        *latencyPort = static_cast<float> (enhancer.getLatencySamples());
}

LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function, LV2_State_Handle)
{
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    // Without a URID map, neither the key nor the string type can be looked up.
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const auto* data = retrieve (handle, map->map (map->handle, legacyStateKey), &size, &type, &flags);
    // No value under the key means there is nothing to restore, and the controls stay as they are.
    if (data == nullptr)
        return LV2_STATE_SUCCESS;
    if (type != map->map (map->handle, LV2_ATOM__String))
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock record;
    const auto* text = static_cast<const char*> (data);
    // strnlen keeps the read within size when the string has no terminator.
    if (! record.fromBase64Encoding (juce::String::fromUTF8 (text, static_cast<int> (strnlen (text, size)))))
        return LV2_STATE_ERR_UNKNOWN;

    // Anything unreadable is ignored and the present controls kept, as the
    // processor does; a control the record leaves out keeps its value.
    const auto state = StateRecord::read (record.getData(), static_cast<int> (record.getSize()));
    if (state == nullptr)
        return LV2_STATE_SUCCESS;
    const auto storedAmount = StateRecord::value (*state, ParameterIDs::amount);
    const auto storedBypass = StateRecord::value (*state, ParameterIDs::bypass);
    restoredAmount = storedAmount ? *storedAmount : controls.amount();
    // A stored bypass counts as on from 0.5 up, so 0.7 restores as bypassed.
    restoredBypass = storedBypass ? (std::isnan (*storedBypass) ? ParameterRanges::bypassDefault : *storedBypass >= 0.5f)
                                  : controls.bypassed();
    restorePending.store (true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}
} // namespace lunavire::lv2
