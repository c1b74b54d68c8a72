// Wraps the JUCE processor as one LV2 instance. Construction creates and prepares the processor,
// and connect stores the host's buffer pointers. Each run reads the control ports into the two
// parameters, copies the inputs into the outputs, processes them in place in slices of the
// prepared length, and reports the latency. Activation and deactivation pair prepareToPlay with
// releaseResources, tracked by the prepared flag. Saving stores nothing; restoring reads only a
// base64 record under an older key, after which the ports' present values count as already seen.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "lv2/Lv2Plugin.h"

#include "parameters/ParameterLayout.h"

#include <juce_audio_plugin_client/detail/juce_CreatePluginFilter.h>
#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>

#include <lv2/atom/atom.h>

#include <algorithm>
#include <cstring>

namespace lunavire::lv2
{
namespace
{
// The key under which earlier versions kept the processor's record, base64.
constexpr const char* legacyStateKey = "urn:quorel:lunavire:StateString";

juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const char* id)
{
    // Searches linearly by parameter ID. A missing ID asserts in debug builds and yields null,
    // which readControls and setFromHost both check for.
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p); ranged != nullptr && ranged->paramID == id)
            return ranged;
    jassertfalse;
    return nullptr;
}

void setFromHost (juce::RangedAudioParameter* parameter, float normalised) noexcept
{
    // A value the parameter already holds is not set again, so the host is not notified of a
    // non-change.
    if (parameter != nullptr && ! juce::exactlyEqual (parameter->getValue(), normalised))
        parameter->setValueNotifyingHost (normalised);
}
} // namespace

// The announced maximum is clamped to 1..8192: 0 or a negative value becomes 1, and 16384 becomes
// 8192, with longer runs sliced.
Lv2Plugin::Lv2Plugin (double rate, int maxBlockLength, const LV2_URID_Map* mapFeature)
    : processor (juce::createPluginFilterOfType (juce::AudioProcessor::wrapperType_LV2)),
      amountParameter (findParameter (*processor, ParameterIDs::amount)),
      bypassParameter (findParameter (*processor, ParameterIDs::bypass)),
      sampleRate (rate),
      blockLength (std::clamp (maxBlockLength, 1, largestBlockLength)),
      map (mapFeature)
{
    // All buses are enabled before prepare, so the processor is prepared for its full channel
    // layout.
    processor->enableAllBuses();
    // Prepared now, so the latency is known before activation, as hosts ask.
    prepare();
}

Lv2Plugin::~Lv2Plugin()
{
    // Guarded so a deactivation followed by destruction does not release twice.
    if (prepared)
        processor->releaseResources();
}

void Lv2Plugin::prepare()
{
    // The rate and block size are set before prepareToPlay, so the processor's own getters already
    // return them during preparation.
    processor->setRateAndBufferSizeDetails (sampleRate, blockLength);
    processor->prepareToPlay (sampleRate, blockLength);
    prepared = true;
}

void Lv2Plugin::connect (std::uint32_t port, void* data) noexcept
{
    // Indices past the last port are ignored.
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
    processor->releaseResources();
    prepared = false;
}

void Lv2Plugin::readControls() noexcept
{
    // A port acts when its value changes; NaN from a broken host is ignored.
    const auto changed = [this] (Port port, float& last, float& value)
    {
        const auto* data = static_cast<const float*> (ports[port]);
        // A last value of NaN never compares equal, so the host's first value always acts. With
        // last at 50, a port at 50 returns false; a port at 60 stores 60 and returns true.
        if (data == nullptr || std::isnan (*data) || juce::exactlyEqual (*data, last))
            return false;
        value = last = *data;
        return true;
    };

    // After a record from an earlier version, the ports' values at that time
    // are not changes: the restored values stand until the host moves a port.
    if (keepRestoredValues.exchange (false))
        for (auto [port, last] : { std::pair { amount, &lastAmount }, std::pair { bypass, &lastBypass } })
            if (const auto* data = static_cast<const float*> (ports[port]))
                *last = *data;

    // Marks this thread while host values are applied, so a listener on the same thread (the
    // window, on a host that runs both there) can tell them from the user's. The empty id
    // afterwards clears the mark.
    applyingThread = std::this_thread::get_id();
    float value = 0.0f;
    // The amount port holds a plain value, which convertTo0to1 maps into the parameter's
    // normalised range.
    if (changed (amount, lastAmount, value) && amountParameter != nullptr)
        setFromHost (amountParameter, amountParameter->convertTo0to1 (value));
    // Bypass is on above 0.5. Enabled is the inverse, so enabled 0 bypasses. Enabled is read after
    // bypass, so when both changed in one run, enabled decides.
    if (changed (bypass, lastBypass, value))
        setFromHost (bypassParameter, value > 0.5f ? 1.0f : 0.0f);
    if (changed (enabled, lastEnabled, value))
        setFromHost (bypassParameter, value > 0.5f ? 0.0f : 1.0f);
    applyingThread = std::thread::id();
}

void Lv2Plugin::run (std::uint32_t frames) noexcept
{
    // Freewheeling above 0.5 tells the processor it may run slower than real time.
    if (auto* freeWheelingPort = static_cast<const float*> (ports[freeWheeling]))
        processor->setNonRealtime (*freeWheelingPort > 0.5f);

    readControls();

    const std::array<const float*, numChannels> inputs { static_cast<const float*> (ports[audioIn1]),
                                                         static_cast<const float*> (ports[audioIn2]) };
    const std::array<float*, numChannels> outputs { static_cast<float*> (ports[audioOut1]),
                                                    static_cast<float*> (ports[audioOut2]) };
    // Audio is processed only when all four audio buffers are connected. Otherwise the outputs are
    // left untouched.
    const bool connected = std::none_of (inputs.begin(), inputs.end(), [] (auto* p) { return p == nullptr; })
                        && std::none_of (outputs.begin(), outputs.end(), [] (auto* p) { return p == nullptr; });

    if (prepared && connected)
    {
        for (std::uint32_t done = 0; done < frames;)
        {
            // For example, 3000 frames with a block length of 1024 run as slices of 1024, 1024 and
            // 952.
            const auto length = std::min<std::uint32_t> (frames - done, (std::uint32_t) blockLength);
            std::array<float*, numChannels> slice {};
            for (size_t c = 0; c < slice.size(); ++c)
            {
                // memmove, not memcpy, because input and output may overlap. Each slice is then
                // processed in place in the output buffer.
                slice[c] = outputs[c] + done;
                // In place is allowed: the host may give one buffer for both.
                if (inputs[c] + done != slice[c])
                    std::memmove (slice[c], inputs[c] + done, length * sizeof (float));
            }
            // The buffer refers to the output memory and does not own it.
            juce::AudioBuffer<float> view (slice.data(), numChannels, (int) length);
            // The MIDI buffer is a member that is never filled, so every block gets the same empty
            // one.
            processor->processBlock (view, midi);
            done += length;
        }
    }
    else if (connected)
    {
        // Run while deactivated, against the rules: silence, never stale memory.
        for (auto* out : outputs)
            std::fill (out, out + frames, 0.0f);
    }

    // The latency is written after processing, so it reflects any change made during this run.
    if (auto* latencyPort = static_cast<float*> (ports[latency]))
        *latencyPort = (float) processor->getLatencySamples();
}

// The controls live in the host's ports, so nothing is stored here and success is reported.
LV2_State_Status Lv2Plugin::save (LV2_State_Store_Function, LV2_State_Handle)
{
    return LV2_STATE_SUCCESS;
}

LV2_State_Status Lv2Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    // Without the URID map, neither the key nor the type can be looked up.
    if (map == nullptr)
        return LV2_STATE_ERR_NO_FEATURE;
    size_t size = 0;
    std::uint32_t type = 0, flags = 0;
    const auto* data = retrieve (handle, map->map (map->handle, legacyStateKey), &size, &type, &flags);
    // The absence of the older record is not an error.
    if (data == nullptr)
        return LV2_STATE_SUCCESS;
    if (type != map->map (map->handle, LV2_ATOM__String))
        return LV2_STATE_ERR_BAD_TYPE;

    juce::MemoryBlock record;
    // strnlen stops at the first NUL or at size, whichever comes first, so the text never reads
    // past the retrieved bytes. Text that is not valid base64 fails the restore.
    if (! record.fromBase64Encoding (juce::String::fromUTF8 (static_cast<const char*> (data), (int) strnlen (static_cast<const char*> (data), size))))
        return LV2_STATE_ERR_UNKNOWN;
    processor->setStateInformation (record.getData(), (int) record.getSize());
    // The next readControls takes the ports' current values as seen instead of letting them
    // override the restored parameters.
    keepRestoredValues = true;
    return LV2_STATE_SUCCESS;
}
} // namespace lunavire::lv2
