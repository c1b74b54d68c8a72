// The LV2 window as a host shows it: loaded from its own binary, embedded in a
// window of the host's on an X server without a window manager, driven by the
// host's idle calls, with no access to the plug-in instance. Every value
// reaches it as a port event; what the user does reaches the host through the
// write function, with touch gestures around it, and values the host set are
// never written back.

#include "editor/FilmstripKnob.h"
#include "editor/LunavireEditor.h"
#include "support/Desktop.h"
#include "support/ImageCompare.h"
#include "support/Lv2Host.h"
#include "support/Photographs.h"
#include "support/TestSignals.h"

#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

constexpr std::uint32_t amountPort = 4, bypassPort = 5;
const juce::Point<int> origin { 60, 60 };

struct Lv2Ui : ::testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (desktop.isAvailable()) << "needs an X display";
        ASSERT_TRUE (host.isLoaded());
        Desktop::countErrors();
        errorsBefore = Desktop::errorCount();
        parent = desktop.createWindow ({ origin.x, origin.y, LunavireEditor::width, LunavireEditor::height });

        library = dlopen ((host.bundlePath() + "/" LUNAVIRE_LV2_UI_BINARY).c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        auto* entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor"));
        ASSERT_NE (entry, nullptr);
        descriptor = entry (0);
        ASSERT_NE (descriptor, nullptr);
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);

        // No instance access: only the parent window and touch.
        touch = { this, [] (LV2UI_Feature_Handle self, uint32_t port, bool grabbed)
                  { static_cast<Lv2Ui*> (self)->touches.push_back ({ port, grabbed }); } };
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        const LV2_Feature* features[] { &parentFeature, &touchFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        ui = descriptor->instantiate (descriptor, LUNAVIRE_LV2_URI, host.bundlePath().c_str(),
                                      [] (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
                                      {
                                          ASSERT_EQ (protocol, 0u);
                                          ASSERT_EQ (size, sizeof (float));
                                          static_cast<Lv2Ui*> (const_cast<void*> (self))->writes.push_back ({ port, *static_cast<const float*> (data) });
                                      },
                                      this, &widget, features);
        ASSERT_NE (ui, nullptr);
        ASSERT_NE (widget, nullptr);

        // As hosts do when they open a window: every control port's value.
        for (const auto* symbol : { "amount", "bypass", "enabled" })
            portEvent (portIndex (symbol), host.control (symbol));
        // Drawn once the band shows brushed metal rather than an empty window.
        ASSERT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (true), bandAboveKnob()) < 20.0; }));
    }

    void TearDown() override
    {
        if (ui != nullptr)
            descriptor->cleanup (ui);
        if (library != nullptr)
            dlclose (library);
        EXPECT_EQ (Desktop::errorCount(), errorsBefore) << "X errors on a display without a window manager; the last for request "
                                                        << Desktop::lastFailedRequest();
    }

    std::uint32_t portIndex (const char* symbol) const
    {
        auto* node = lilv_new_string (host.getWorld(), symbol);
        const auto* port = lilv_plugin_get_port_by_symbol (host.getPlugin(), node);
        lilv_node_free (node);
        return port != nullptr ? lilv_port_get_index (host.getPlugin(), port) : UINT32_MAX;
    }

    void portEvent (std::uint32_t port, float value) { descriptor->port_event (ui, port, sizeof (float), 0, &value); }

    // The host's UI loop: idle calls on this thread, as hosts make them.
    template <typename Fn>
    bool pumpUntil (Fn&& condition, int timeoutMilliseconds = 8000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
        for (;;)
        {
            idle->idle (ui);
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    juce::Image window() { return desktop.capture ({ origin.x, origin.y, LunavireEditor::width, LunavireEditor::height }); }

    bool knobShows (float proportion)
    {
        const auto knobArea = LunavireEditor::knobBounds();
        const auto frame = filmstripFrame (FilmstripKnob::frameForProportion (proportion), knobArea.getWidth());
        return meanDifference (desktop.capture (knobArea + origin), frame, frame.getBounds()) < 1.0;
    }

    // The host applies what the window wrote, as it does before its next run.
    void applyWrites()
    {
        for (const auto& [port, value] : writes)
            host.setControl (port == amountPort ? "amount" : "bypass", value);
    }

    std::vector<float> writesTo (std::uint32_t port) const
    {
        std::vector<float> values;
        for (const auto& [p, v] : writes)
            if (p == port)
                values.push_back (v);
        return values;
    }

    Desktop desktop;
    Lv2Host host { LUNAVIRE_LV2_DIR };
    int errorsBefore = 0;
    unsigned long parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Touch touch {};
    LV2UI_Handle ui = nullptr;
    std::vector<std::pair<std::uint32_t, float>> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
};

TEST_F (Lv2Ui, ThePortsAreTheWindowsOnlySource)
{
    EXPECT_EQ (portIndex ("amount"), amountPort);
    EXPECT_EQ (portIndex ("bypass"), bypassPort);

    portEvent (amountPort, 80.0f);
    portEvent (bypassPort, 1.0f);
    EXPECT_TRUE (pumpUntil ([this] { return knobShows (0.8f); })) << "the knob at 80 %";
    EXPECT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (false), bandAboveKnob()) < 1.0; }))
        << "the bypassed faceplate";
    if (const char* folder = std::getenv ("LUNAVIRE_SCREENSHOT_DIR"))
        savePng (window(), juce::File (folder).getChildFile ("lv2-window-port-events.png"));

    // The host's own bypass switch shows too; its values are never sent back.
    portEvent (bypassPort, 0.0f);
    portEvent (portIndex ("enabled"), 0.0f);
    EXPECT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (false), bandAboveKnob()) < 1.0; }));
    portEvent (portIndex ("enabled"), 1.0f);
    EXPECT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (true), bandAboveKnob()) < 1.0; }));
    EXPECT_TRUE (writes.empty());
    EXPECT_TRUE (touches.empty());
}

TEST_F (Lv2Ui, AClickOnTheButtonWritesTheBypassPortAndTheHostsValueHolds)
{
    const auto button = LunavireEditor::buttonBounds().getCentre();
    desktop.click (origin + button);
    ASSERT_TRUE (pumpUntil ([this] { return ! writesTo (bypassPort).empty() && touches.size() >= 2; }));
    EXPECT_EQ (writesTo (bypassPort), std::vector<float> { 1.0f });
    EXPECT_TRUE (writesTo (amountPort).empty());
    const std::vector<std::pair<std::uint32_t, bool>> gesture { { bypassPort, true }, { bypassPort, false } };
    EXPECT_EQ (touches, gesture);
    EXPECT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (false), bandAboveKnob()) < 1.0; }))
        << "the bypassed faceplate";

    // The host's value, now 1, keeps the plug-in bypassed: it plays what an
    // instance bypassed by the host's port plays. The host echoes it back.
    applyWrites();
    portEvent (bypassPort, 1.0f);
    const auto input = makeNoise (2, 8 * Lv2Host::block, 2);
    auto audio = input;
    host.render (audio, { { 0, "amount", 100.0f } });
    Lv2Host bypassedByPort (LUNAVIRE_LV2_DIR);
    auto expected = input;
    bypassedByPort.render (expected, { { 0, "amount", 100.0f }, { 0, "bypass", 1.0f } });
    EXPECT_TRUE (bitIdentical (audio, expected)) << "largest difference " << maxAbsDifference (audio, expected);

    writes.clear();
    desktop.click (origin + button);
    ASSERT_TRUE (pumpUntil ([this] { return ! writesTo (bypassPort).empty(); }));
    EXPECT_EQ (writesTo (bypassPort), std::vector<float> { 0.0f });
}

TEST_F (Lv2Ui, DraggingTheKnobWritesAmountInPercentWithinOneGesture)
{
    const auto centre = LunavireEditor::knobBounds().getCentre();
    desktop.drag (origin + centre, origin + centre - juce::Point<int> (0, FilmstripKnob::dragSensitivity / 2), 15);
    ASSERT_TRUE (pumpUntil ([this] { return ! touches.empty() && ! touches.back().second; }));

    const auto values = writesTo (amountPort);
    ASSERT_FALSE (values.empty());
    EXPECT_TRUE (std::is_sorted (values.begin(), values.end())) << "an upward drag only raises the amount";
    EXPECT_NEAR (values.back(), 50.0f, 1.0f) << "percent, as the port's range";
    const std::vector<std::pair<std::uint32_t, bool>> gesture { { amountPort, true }, { amountPort, false } };
    EXPECT_EQ (touches, gesture);

    // The host's echo of the last value, then a value the host sets itself:
    // shown, and neither written back.
    writes.clear();
    portEvent (amountPort, values.back());
    portEvent (amountPort, 20.0f);
    EXPECT_TRUE (pumpUntil ([this] { return knobShows (0.2f); })) << "the knob at the host's 20 %";
    EXPECT_TRUE (writes.empty());
}
} // namespace
