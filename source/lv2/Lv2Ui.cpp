// Embeds the processor's editor in the host's parent window and reports the user's edits back as
// control-port writes and touch gestures. The class listens to the processor's parameters. Each
// callback first checks that it runs on the thread that built the UI and that the plug-in is not
// applying host values, so host-driven changes are not echoed back. JUCE's pending events run only
// when the host calls idle.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "lv2/Lv2Ui.h"

#include "parameters/ParameterLayout.h"

#include <juce_audio_plugin_client/detail/juce_LinuxMessageThread.h>
#include <juce_audio_plugin_client/detail/juce_PluginUtilities.h>

namespace lunavire::lv2
{
Lv2Ui::Lv2Ui (Lv2Plugin& owner, void* parentWindow, LV2UI_Write_Function writeFunction, LV2UI_Controller hostController,
              const LV2UI_Resize* resize, const LV2UI_Touch* touchFeature)
    : plugin (owner),
      processor (owner.getProcessor()),
      write (writeFunction),
      controller (hostController),
      touch (touchFeature),
      editor (processor.createEditorIfNeeded())
{
    if (editor == nullptr)
        return;

    // The editor is kept hidden while it gets its native window under the host's parent, then
    // shown.
    editor->setVisible (false);
    editor->addToDesktop (juce::detail::PluginUtilities::getDesktopFlags (*editor), parentWindow);
    editor->setVisible (true);
    // The host learns the editor's size only if it offers the resize feature.
    if (resize != nullptr && resize->ui_resize != nullptr)
        resize->ui_resize (resize->handle, editor->getWidth(), editor->getHeight());
    // Listening starts only once the editor is in place, and the destructor stops it before the
    // editor goes.
    processor.addListener (this);
}

Lv2Ui::~Lv2Ui()
{
    processor.removeListener (this);
    if (editor != nullptr)
    {
        // The processor is told before the editor is destroyed, so it drops its pointer to it.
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

Port Lv2Ui::userPortFor (int index) const
{
    // Anything but the window's own change leaves at once, before any lookup.
    if (! fromUser())
        return numPorts;
    // Array's index operator returns null for an index out of range, and the cast of null stays
    // null.
    const auto* parameter = dynamic_cast<const juce::AudioProcessorParameterWithID*> (processor.getParameters()[index]);
    if (parameter == nullptr)
        return numPorts;
    if (parameter->paramID == ParameterIDs::amount)
        return amount;
    if (parameter->paramID == ParameterIDs::bypass)
        return bypass;
    return numPorts;
}

// Changes the plug-in makes from the host's ports are already the host's;
// only the window's own changes are written.
void Lv2Ui::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value)
{
    const auto port = userPortFor (index);
    if (port == numPorts)
        return;

    const auto* parameter = dynamic_cast<const juce::RangedAudioParameter*> (processor.getParameters()[index]);
    // The normalised value maps back through the parameter's range to the plain value the host's
    // port holds, the reverse of readControls.
    float portValue = parameter != nullptr ? parameter->convertFrom0to1 (value) : value;
    if (port == bypass)
        portValue = value >= 0.5f ? 1.0f : 0.0f;
    // Format 0 is LV2's plain float port protocol, which needs exactly sizeof (float).
    write (controller, port, sizeof (float), 0, &portValue);
}

void Lv2Ui::sendTouch (int index, bool grabbed)
{
    // A gesture is sent only for a user-moved control, and only when the host offers the touch
    // feature.
    if (const auto port = userPortFor (index); touch != nullptr && port != numPorts)
        touch->touch (touch->handle, port, grabbed);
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
