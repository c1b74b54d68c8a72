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
    return std::less<> {} (a, b + length) && std::less<> {} (b, a + length);
}
} // namespace

Lv2Plugin::Lv2Plugin (double rate, int maxBlockLength, const LV2_URID_Map* mapFeature)
    : sampleRate (rate),
      blockLength (std::clamp (maxBlockLength, 1, largestBlockLength)),
      map (mapFeature)
{
    // Prepared now, so the latency is known before activation, as hosts ask.
    prepare();
}

void Lv2Plugin::prepare()
{
    enhancer.prepare (sampleRate, blockLength, numChannels, controls.amount(), controls.bypassed());
    scratch.assign (static_cast<size_t> (numChannels * blockLength), 0.0f);
    prepared = true;
}

void Lv2Plugin::connect (std::uint32_t port, void* data) noexcept
{
    if (port < numPorts)
        ports[port] = data;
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
    const auto value = [this] (Port port, float fallback)
    {
        const auto* data = static_cast<const float*> (ports[port]);
        return data != nullptr ? *data : fallback;
    };

    // After a record from an earlier version, the ports' values at that time
    // are not changes: the restored values stand until the host moves a port.
    if (restorePending.exchange (false, std::memory_order_acquire))
    {
        controls.restore (restoredAmount, restoredBypass);
        for (auto port : { amount, bypass })
            controls.markSeen (port, value (port, std::nanf ("")));
    }

    for (auto port : { amount, bypass, enabled })
        if (ports[port] != nullptr)
            controls.update (port, value (port, 0.0f));

    enhancer.setControls (controls.amount(), controls.bypassed());
}

void Lv2Plugin::processSlice (const std::array<const float*, numChannels>& inputs,
                              const std::array<float*, numChannels>& outputs, int length) noexcept
{
    // An output on another channel's input would overwrite that input before
    // it is read; then the audio is worked on in the plug-in's own memory.
    bool crossed = false;
    for (size_t out = 0; out < outputs.size(); ++out)
        for (size_t in = 0; in < inputs.size(); ++in)
            crossed = crossed || (in != out && overlaps (outputs[out], inputs[in], length));

    if (! crossed)
    {
        for (size_t c = 0; c < outputs.size(); ++c)
            if (inputs[c] != outputs[c])
                std::memmove (outputs[c], inputs[c], static_cast<size_t> (length) * sizeof (float));
        enhancer.process (outputs.data(), numChannels, length);
        return;
    }

    std::array<float*, numChannels> work {};
    for (size_t c = 0; c < work.size(); ++c)
    {
        work[c] = scratch.data() + c * static_cast<size_t> (blockLength);
        std::memcpy (work[c], inputs[c], static_cast<size_t> (length) * sizeof (float));
    }
    enhancer.process (work.data(), numChannels, length);
    for (size_t c = 0; c < work.size(); ++c)
        std::memcpy (outputs[c], work[c], static_cast<size_t> (length) * sizeof (float));
}

void Lv2Plugin::run (std::uint32_t frames) noexcept
{
    readControls();

    const std::array<const float*, numChannels> inputs { static_cast<const float*> (ports[audioIn1]),
                                                         static_cast<const float*> (ports[audioIn2]) };
    const std::array<float*, numChannels> outputs { static_cast<float*> (ports[audioOut1]),
                                                    static_cast<float*> (ports[audioOut2]) };
    const bool connected = std::none_of (inputs.begin(), inputs.end(), [] (auto* p) { return p == nullptr; })
                        && std::none_of (outputs.begin(), outputs.end(), [] (auto* p) { return p == nullptr; });

    if (prepared && connected)
    {
        for (std::uint32_t done = 0; done < frames;)
        {
            const auto length = std::min<std::uint32_t> (frames - done, static_cast<std::uint32_t> (blockLength));
            std::array<const float*, numChannels> in {};
            std::array<float*, numChannels> out {};
            for (size_t c = 0; c < in.size(); ++c)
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
        for (auto* out : outputs)
            std::fill (out, out + frames, 0.0f);
    }

    if (auto* latencyPort = static_cast<float*> (ports[latency]))
        *latencyPort = static_cast<float> (enhancer.getLatencySamples());
}

LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function, LV2_State_Handle)
{
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const auto* data = retrieve (handle, map->map (map->handle, legacyStateKey), &size, &type, &flags);
    if (data == nullptr)
        return LV2_STATE_SUCCESS;
    if (type != map->map (map->handle, LV2_ATOM__String))
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock record;
    const auto* text = static_cast<const char*> (data);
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
    restoredBypass = storedBypass ? (std::isnan (*storedBypass) ? ParameterRanges::bypassDefault : *storedBypass >= 0.5f)
                                  : controls.bypassed();
    restorePending.store (true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}
} // namespace lunavire::lv2
