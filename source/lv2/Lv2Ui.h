#pragma once

#include "lv2/Lv2Plugin.h"

#include <lv2/ui/ui.h>

#include <thread>

namespace juce::detail
{
class HostDrivenEventLoop;
}

namespace lunavire::lv2
{
// The editor in the host's window. A control moved in the editor reaches the
// host through its write function, as a port value, so the host's control,
// its automation recording and its session follow; the host's own port
// changes reach the editor through the plug-in, which it reads directly.
class Lv2Ui final : private juce::AudioProcessorListener
{
public:
    Lv2Ui (Lv2Plugin& plugin, void* parentWindow, LV2UI_Write_Function write, LV2UI_Controller controller,
           const LV2UI_Resize* resize, const LV2UI_Touch* touch);
    ~Lv2Ui() override;

    LV2UI_Widget getWidget() const;
    void idle();

private:
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

    // The port of a parameter the window itself moved, or numPorts.
    Port userPortFor (int index) const;
    void sendTouch (int index, bool grabbed);
    // The user's own changes: made on the UI thread, not applied from the host.
    bool fromUser() const noexcept { return std::this_thread::get_id() == uiThread && ! plugin.isApplyingHostValues(); }

    juce::SharedResourcePointer<juce::detail::HostDrivenEventLoop> eventLoop;
    Lv2Plugin& plugin;
    juce::AudioProcessor& processor;
    const LV2UI_Write_Function write;
    const LV2UI_Controller controller;
    const LV2UI_Touch* const touch;
    const std::thread::id uiThread = std::this_thread::get_id();
    std::unique_ptr<juce::AudioProcessorEditor> editor;

    JUCE_DECLARE_NON_COPYABLE (Lv2Ui)
};
} // namespace lunavire::lv2
