// Runs the processor's editor inside the host's parent window and mirrors two control ports in
// both directions. A port event updates the shared PortControls and sets the matching parameters
// while applyingHostValues is raised, and that flag makes the listener callbacks ignore those
// changes. A change the user makes is recorded in the controls, converted to the port's units and
// written to the host. Gestures become touch calls when the host offers that feature. idle lets
// the host's calls drive JUCE's pending events.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "lv2/ui/Lv2Ui.h"

#include "parameters/ParameterLayout.h"

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
#include <juce_audio_plugin_client/detail/juce_PluginUtilities.h>

#include <cstring>

namespace lunavire::lv2
{
Lv2Ui::Lv2Ui (PortLayout portLayout, void* parentWindow, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
              const LV2UI_Resize* resize, const LV2UI_Touch* touchFeature)
    : amountParameter (*processor.apvts.getParameter (ParameterIDs::amount)),
      bypassParameter (*processor.apvts.getParameter (ParameterIDs::bypass)),
      layout (portLayout),
      write (writeFunction),
      controller (hostController),
      touch (touchFeature),
      editor (processor.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;

    // The editor stays hidden while it is attached to the parent window and is shown afterwards.
    // The host is then told the editor's size if it offers resizing.
    editor->setVisible (false);
    editor->addToDesktop (juce::detail::PluginUtilities::getDesktopFlags (*editor), parentWindow);
    editor->setVisible (true);
    if (resize != nullptr && resize->ui_resize != nullptr)
        resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());
    // Listening starts only when an editor exists, so without one no user change is ever written.
    processor.addListener (this);
}

Lv2Ui::~Lv2Ui()
{
    processor.removeListener (this);
    if (editor != nullptr)
    {
        processor.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

LV2UI_Widget Lv2Ui::getWidget() const
{
    return editor != nullptr ? editor->getWindowHandle() : nullptr;
}

void Lv2Ui::idle()
{
    eventLoop->processPendingEvents();
}

void Lv2Ui::portEvent (std::uint32_t index, std::uint32_t size, std::uint32_t format, const void* buffer)
{
    // Control ports speak floats (format 0); anything else is not ours to read.
    if (format != 0 || size != sizeof (float) || buffer == nullptr || ! layout.isControl (index))
        return;
    float value;
    std::memcpy (&value, buffer, sizeof value);
    // An update that returns false stops here, so a value the window wrote itself and the host
    // echoed back is not applied again.
    if (! controls.update (layout.controlAt (index), value))
        return;

    // The host's value: shown, never sent back.
    const juce::ScopedValueSetter<bool> fromHost (applyingHostValues, true);
    const auto setIfChanged = [] (juce::RangedAudioParameter& parameter, float normalised)
    {
        // Setting an unchanged value would only notify listeners a second time.
        if (! juce::exactlyEqual (parameter.getValue(), normalised))
            parameter.setValueNotifyingHost (normalised);
    };
    setIfChanged (amountParameter, amountParameter.convertTo0to1 (controls.amount()));
    setIfChanged (bypassParameter, controls.bypassed() ? 1.0f : 0.0f);
}

std::optional<Control> Lv2Ui::userControlFor (int index) const
{
    if (applyingHostValues)
        return std::nullopt;
    if (index == amountParameter.getParameterIndex())
        return Control::amount;
    if (index == bypassParameter.getParameterIndex())
        return Control::bypass;
    return std::nullopt;
}

void Lv2Ui::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const auto control = userControlFor (index);
    if (! control)
        return;

    // Bypass is sent as 0 or 1, split at the 0.5 midpoint. Amount goes back to percent, so
    // normalised 0.25 writes 25.
    const float portValue = control == Control::bypass ? (value >= 0.5f ? 1.0f : 0.0f) : amountParameter.convertFrom0to1 (value);
    // What the host will send back is already what the window shows.
    controls.update (*control, portValue);
    write (controller, layout.index (*control), sizeof (float), 0, &portValue);
}

void Lv2Ui::sendTouch (int index, bool grabbed)
{
    if (const auto control = userControlFor (index); touch != nullptr && control)
        touch->touch (touch->handle, layout.index (*control), grabbed);
}

void Lv2Ui::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    sendTouch (index, true);
}

void Lv2Ui::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    sendTouch (index, false);
}
} // namespace lunavire::lv2
