// The window binary's one entry point. The window needs the host's parent
// window and idle calls, and nothing of the plug-in instance.

#include "lv2/ui/Lv2Ui.h"

#include <lv2/core/lv2_util.h>

#include <cstring>

namespace
{
using lunavire::lv2::Lv2Ui;

// Each handle comes from instantiate below, which returns an Lv2Ui.
Lv2Ui* ui (LV2UI_Handle h) { return static_cast<Lv2Ui*> (h); }
} // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2UI_Descriptor* lv2ui_descriptor (uint32_t index)
{
    static const LV2UI_Descriptor descriptor {
        LUNAVIRE_LV2_URI ":UI",
        [] (const LV2UI_Descriptor*, const char* pluginUri, const char*, LV2UI_Write_Function write, LV2UI_Controller controller,
            LV2UI_Widget* widget, const LV2_Feature* const* features) -> LV2UI_Handle
        {
            void* parent = nullptr;
            const LV2UI_Resize* resize = nullptr;
            const LV2UI_Touch* touch = nullptr;
            // The parent window is required, while resize and touch are optional and stay null
            // when absent.
            lv2_features_query (features,
                                LV2_UI__parent, &parent, true,
                                LV2_UI__resize, &resize, false,
                                LV2_UI__touch, &touch, false,
                                static_cast<const char*> (nullptr));
            // Any missing piece makes instantiation fail with a null handle, rather than producing
            // an object that cannot show itself or write.
            if (parent == nullptr || write == nullptr || widget == nullptr || pluginUri == nullptr)
                return nullptr;
            // One window for both plug-ins, whose control ports follow their audio ports.
            const lunavire::lv2::PortLayout layout { std::strcmp (pluginUri, LUNAVIRE_LV2_MONO_URI) == 0 ? 1 : 2 };
            // The mono plug-in's URI selects one channel, and any other URI gets the stereo
            // layout.
            auto* result = new Lv2Ui (layout, parent, write, controller, resize, touch);
            *widget = result->getWidget();
            return result;
        },
        [] (LV2UI_Handle h) { delete ui (h); },
        [] (LV2UI_Handle h, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
        { ui (h)->portEvent (port, size, format, buffer); },
        [] (const char* uri) -> const void*
        {
            // The host's idle call pumps the window's events, and returning 0 tells the host the
            // window stays open.
            static const LV2UI_Idle_Interface idle { [] (LV2UI_Handle h) { ui (h)->idle(); return 0; } };
            return std::strcmp (uri, LV2_UI__idleInterface) == 0 ? &idle : nullptr;
        }
    };
    // Only index 0 names a window.
    return index == 0 ? &descriptor : nullptr;
}
