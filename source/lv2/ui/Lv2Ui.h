#pragma once

#include "lv2/Lv2Ports.h"
#include "lv2/PortControls.h"
#include "plugin/LunavireProcessor.h"

#include <lv2/ui/ui.h>

#include <optional>

namespace juce::detail
{
class HostDrivenEventLoop;
}

namespace lunavire::lv2
{
// The editor in the host's window, speaking to the sound only through the
// host's ports. Its own processor, which never processes, holds the two
// parameters the editor is attached to. The host's port values reach them
// through port events; a control the user moves reaches the host through the
// write function, inside touch gestures. Values the host set are never
// written back. Everything happens on the host's UI thread.
class Lv2Ui final : private juce::AudioProcessorListener
{
public:
    Lv2Ui (PortLayout layout, void* parentWindow, LV2UI_Write_Function write, LV2UI_Controller controller,
           const LV2UI_Resize* resize, const LV2UI_Touch* touch);
    ~Lv2Ui() override;

    LV2UI_Widget getWidget() const;
    void portEvent (std::uint32_t port, std::uint32_t size, std::uint32_t format, const void* buffer);
    void idle();

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The control a parameter the user moved is written to; none for the host's own changes.
    std::optional<Control> userControlFor (int index) const;
    void sendTouch (int index, bool grabbed);

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
    LunavireProcessor processor;
    juce::RangedAudioParameter& amountParameter;
    juce::RangedAudioParameter& bypassParameter;
    const PortLayout layout;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    PortControls controls;
    bool applyingHostValues = false;
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (Lv2Ui)
};
} // namespace lunavire::lv2
