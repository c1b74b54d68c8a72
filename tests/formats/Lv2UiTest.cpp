// The LV2 editor as an LV2 host shows it: embedded in a window of the host's,
// driven by the host's idle calls on its own thread, with real mouse input.
// What the user does reaches the host through the write function, as port
// values, with touch gestures around them, so the host's controls, automation
// recording and session follow the editor.

#include "editor/FilmstripKnob.h"
#include "editor/LunavireEditor.h"
#include "support/Desktop.h"
#include "support/ImageCompare.h"
#include "support/Lv2Host.h"
#include "support/Photographs.h"
#include "support/TestSignals.h"

#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// The port indices the editor's write function uses; applyWrites sends every port other than
// amountPort to the host's "bypass" control.
constexpr std::uint32_t amountPort = 4, bypassPort = 5;
// Screen position of the parent window. Every capture and every mouse event is offset by it, so
// editor-local points become screen points, as in origin + button.
const juce::Point<int> origin { 60, 60 };

// Loads the UI library directly, not through the host's UI support. It instantiates the UI inside
// a real parent window and records each port write and each touch in the order they arrive.
struct Lv2Ui : ::testing::Test
{
    void SetUp() override
    {
        // A failed ASSERT here ends SetUp early, but TearDown still runs; its null checks cover a
        // partly built fixture.
        ASSERT_TRUE (desktop.isAvailable()) << "needs an X display";
        ASSERT_TRUE (host.isLoaded());
        parent = desktop.createWindow ({ origin.x, origin.y, LunavireEditor::width, LunavireEditor::height });

        // RTLD_LOCAL keeps the UI library's symbols out of the global namespace, so later-loaded
        // libraries cannot bind to them.
        library = dlopen ((host.bundlePath() + "/libLunavire.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (library, nullptr) << dlerror();
        auto* entry = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor"));
        ASSERT_NE (entry, nullptr);
        // Index 0 is taken as the editor's UI; a null result means the library offers no UI at
        // that index.
        descriptor = entry (0);
        ASSERT_NE (descriptor, nullptr);
        // Without the idle interface nothing would drive the UI: pumpUntil calls idle on this
        // thread in place of a host loop.
        idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
        ASSERT_NE (idle, nullptr);

        // Captureless lambdas convert to the plain function pointers LV2 expects, so the fixture
        // reaches itself through the handle. Touches are kept as (port, grabbed) pairs so tests
        // can compare whole gestures.
        touch = { this, [] (LV2UI_Feature_Handle self, uint32_t port, bool grabbed)
                  { static_cast<Lv2Ui*> (self)->touches.push_back ({ port, grabbed }); } };
        // Instance access hands the UI the running plug-in instance's handle from lilv.
        const LV2_Feature instanceAccess { LV2_INSTANCE_ACCESS_URI, lilv_instance_get_handle (host.getInstance()) };
        // The parent feature carries the X window id packed into the pointer.
        const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (parent) };
        const LV2_Feature touchFeature { LV2_UI__touch, &touch };
        // LV2 feature arrays end with a null entry.
        const LV2_Feature* features[] { &instanceAccess, &parentFeature, &touchFeature, nullptr };
        LV2UI_Widget widget = nullptr;
        ui = descriptor->instantiate (descriptor, LUNAVIRE_LV2_URI, host.bundlePath().c_str(),
                                      [] (LV2UI_Controller self, uint32_t port, uint32_t size, uint32_t protocol, const void* data)
                                      {
                                          // In this void lambda a failed ASSERT only returns from
                                          // the callback; the failure is still recorded. Protocol
                                          // 0 is a plain float control value, so the size must be
                                          // one float.
                                          ASSERT_EQ (protocol, 0u);
                                          ASSERT_EQ (size, sizeof (float));
                                          static_cast<Lv2Ui*> (const_cast<void*> (self))->writes.push_back ({ port, *static_cast<const float*> (data) });
                                      },
                                      this, &widget, features);
        ASSERT_NE (ui, nullptr);
        ASSERT_NE (widget, nullptr);
        // Drawn once the band shows brushed metal rather than an empty window.
        ASSERT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (true), bandAboveKnob()) < 20.0; }));
    }

    void TearDown() override
    {
        // cleanup lives in the loaded library, so it runs before dlclose.
        if (ui != nullptr)
            descriptor->cleanup (ui);
        if (library != nullptr)
            dlclose (library);
    }

    // The host's UI loop: idle calls on this thread, as hosts make them.
    template <typename Fn>
    bool pumpUntil (Fn&& condition, int timeoutMilliseconds = 8000)
    {
        // The deadline is checked only after condition, so a condition met on the last round still
        // counts. With the default 8000 ms and 10 ms sleeps there are at most about 800 rounds.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMilliseconds);
        for (;;)
        {
            // Idle runs before each check, so the condition always sees the result of at least one
            // idle call.
            idle->idle (ui);
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
    }

    void pumpFor (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        // The extra 1000 ms keeps the timeout from ending the pumping before end passes; the
        // result is ignored because only the pumping matters.
        pumpUntil ([&] { return std::chrono::steady_clock::now() > end; }, milliseconds + 1000);
    }

    // Captures the screen area where the parent sits, so the image shows whatever is on top there.
    juce::Image window() { return desktop.capture ({ origin.x, origin.y, LunavireEditor::width, LunavireEditor::height }); }

    // The host applies what the editor wrote, as it does before its next run.
    void applyWrites()
    {
        // Writes are replayed in order, so the last write to a port sets the host's value.
        for (const auto& [port, value] : writes)
            host.setControl (port == amountPort ? "amount" : "bypass", value);
    }

    // Returns one port's values in the order they were written.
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
    unsigned long parent = 0;
    void* library = nullptr;
    const LV2UI_Descriptor* descriptor = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2UI_Touch touch {};
    LV2UI_Handle ui = nullptr;
    // Filled by the write function and cleared by tests to examine a later action on its own.
    std::vector<std::pair<std::uint32_t, float>> writes;
    std::vector<std::pair<std::uint32_t, bool>> touches;
};

TEST_F (Lv2Ui, AClickOnTheButtonWritesTheBypassPortAndTheHostsValueHolds)
{
    const auto button = LunavireEditor::buttonBounds().getCentre();
    desktop.click (origin + button);
    // Waits for the release touch as well as the write, so the whole gesture can be compared.
    ASSERT_TRUE (pumpUntil ([this] { return ! writesTo (bypassPort).empty() && touches.size() >= 2; }));
    EXPECT_EQ (writesTo (bypassPort), std::vector<float> { 1.0f });
    EXPECT_TRUE (writesTo (amountPort).empty());
    // Grab and release surround the single write; a second grab or any other port would fail the
    // comparison.
    const std::vector<std::pair<std::uint32_t, bool>> gesture { { bypassPort, true }, { bypassPort, false } };
    EXPECT_EQ (touches, gesture);

    // The host's value, now 1, keeps the plug-in bypassed: it plays what an
    // instance bypassed by the host's port plays.
    applyWrites();
    // The same noise feeds both renders. The only difference between them is whether bypass came
    // from the editor's write or was set directly on the port.
    const auto input = makeNoise (2, 8 * Lv2Host::block, 2);
    auto audio = input;
    host.render (audio, { { 0, "amount", 100.0f } });
    Lv2Host bypassedByPort (LUNAVIRE_LV2_DIR);
    auto expected = input;
    bypassedByPort.render (expected, { { 0, "amount", 100.0f }, { 0, "bypass", 1.0f } });
    EXPECT_TRUE (bitIdentical (audio, expected)) << "largest difference " << maxAbsDifference (audio, expected);
    // A tighter threshold than SetUp's 20: the faceplate must match the bypassed image closely.
    EXPECT_TRUE (pumpUntil ([this] { return meanDifference (window(), windowFaceplate (false), bandAboveKnob()) < 1.0; }))
        << "the bypassed faceplate";

    // Only writes are cleared; touches keep the first click's gesture.
    writes.clear();
    desktop.click (origin + button);
    ASSERT_TRUE (pumpUntil ([this] { return ! writesTo (bypassPort).empty(); }));
    EXPECT_EQ (writesTo (bypassPort), std::vector<float> { 0.0f });
}

TEST_F (Lv2Ui, DraggingTheKnobWritesAmountInPercentWithinOneGesture)
{
    const auto centre = LunavireEditor::knobBounds().getCentre();
    // An upward drag of half dragSensitivity should move the amount from its default 0 to about
    // 50, which implies that dragSensitivity pixels spans the full 0–100 range.
    desktop.drag (origin + centre, origin + centre - juce::Point<int> (0, FilmstripKnob::dragSensitivity / 2), 15);
    // The drag is finished once the last touch recorded is a release.
    ASSERT_TRUE (pumpUntil ([this] { return ! touches.empty() && ! touches.back().second; }));
    // Further pumping lets any write that arrives after the release be caught.
    pumpFor (200);

    const auto values = writesTo (amountPort);
    ASSERT_FALSE (values.empty());
    // The values must be non-decreasing; equal neighbours pass.
    EXPECT_TRUE (std::is_sorted (values.begin(), values.end())) << "an upward drag only raises the amount";
    EXPECT_NEAR (values.back(), 50.0f, 1.0f) << "percent, as the port's range";
    const std::vector<std::pair<std::uint32_t, bool>> gesture { { amountPort, true }, { amountPort, false } };
    EXPECT_EQ (touches, gesture);

    // Values the host sets itself are not echoed back as the user's.
    writes.clear();
    // render runs the plug-in so the host's new value reaches the UI. The 500 ms of pumping then
    // shows whether the UI writes it back.
    host.setControl ("amount", 20.0f);
    auto audio = makeNoise (2, 2 * Lv2Host::block, 3);
    host.render (audio, {});
    pumpFor (500);
    EXPECT_TRUE (writes.empty());
}
} // namespace
