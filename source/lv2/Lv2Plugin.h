#pragma once

#include "lv2/Lv2Ports.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <thread>

namespace juce::detail
{
class MessageThread;
}

namespace lunavire::lv2
{
// One LV2 instance of the processor. The host owns the two controls as
// control ports: each run reads them, and a port that changed moves its
// parameter. The host's enabled port switches bypass as well; whichever of
// the two changed last wins. Calls longer than the prepared block are
// processed in slices of it, so a host may run any number of frames.
class Lv2Plugin
{
public:
    // Used when the host announces no maximum block length.
    static constexpr int fallbackBlockLength = 1024;
    // A larger announced maximum is sliced rather than prepared for.
    static constexpr int largestBlockLength = 8192;

    // The URID map is optional: hosts that offer none get no state.
    Lv2Plugin (double sampleRate, int maxBlockLength, const LV2_URID_Map* map);
    ~Lv2Plugin();

    void connect (std::uint32_t port, void* data) noexcept;
    void activate();
    void run (std::uint32_t frames) noexcept;
    void deactivate();

    // The controls live in the host's ports, so there is nothing else to
    // save; a record written by earlier versions, which kept the controls in
    // the plug-in's state, is still restored.
    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    juce::AudioProcessor& getProcessor() noexcept { return *processor; }

    // True while this thread applies the host's port values to the
    // parameters: changes the host made itself, which a window must not send
    // back as the user's (a host may run the plug-in on its UI thread).
    bool isApplyingHostValues() const noexcept { return applyingThread.load() == std::this_thread::get_id(); }

private:
    void readControls() noexcept;
    void prepare();

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::detail::MessageThread> messageThread;
    std::unique_ptr<juce::AudioProcessor> processor;
    juce::RangedAudioParameter* amountParameter = nullptr;
    juce::RangedAudioParameter* bypassParameter = nullptr;
    const double sampleRate;
    const int blockLength;
    const LV2_URID_Map* const map;
    bool prepared = false;

    std::array<void*, numPorts> ports {};
    // The port values last acted on. The host's first values are taken as
    // they are; enabled starts as a running plug-in, so a host that leaves it
    // alone never undoes the bypass control.
    float lastAmount = std::numeric_limits<float>::quiet_NaN();
    float lastBypass = std::numeric_limits<float>::quiet_NaN();
    float lastEnabled = 1.0f;
    std::atomic<bool> keepRestoredValues { false };
    std::atomic<std::thread::id> applyingThread {};
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE (Lv2Plugin)
};
} // namespace lunavire::lv2
