// Opens the built plug-in's editor through JUCE's VST3 hosting in a real
// window under X, and checks what a user sees and does, with real mouse input.

#include "HostedPlugin.h"
#include "support/Desktop.h"
#include "support/MessageThread.h"
#include "support/Photographs.h"

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// Top-left of the editor on screen; window() captures from here and onScreen() adds it to
// editor-local points, so it must match the position set in open().
const juce::Point<int> origin { 40, 40 };
const auto knobArea = LunavireEditor::knobBounds();
const auto buttonArea = LunavireEditor::buttonBounds();

// LUNAVIRE_SCREENSHOT_DIR comes from the build; every savePng below writes its picture into this
// folder.
juce::File screenshotDir() { return juce::File (LUNAVIRE_SCREENSHOT_DIR); }

// Counts the gestures and value changes a host sees for one parameter.
struct GestureCounter final : juce::AudioProcessorParameter::Listener
{
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }
    // Atomic because the listener callbacks arrive on the message thread while the test thread
    // reads the counts.
    std::atomic<int> begins { 0 }, ends { 0 }, changes { 0 };
};

struct HostedEditor : ::testing::Test
{
    void SetUp() override
    {
        // Without an X display the test stops here, before any plug-in is loaded.
        ASSERT_TRUE (desktop.isAvailable()) << "needs an X display";
        juce::String error;
        onMessageThread ([&] { plugin = render::HostedPlugin::load (juce::File (LUNAVIRE_VST3_PATH), {}, error); });
        ASSERT_NE (plugin, nullptr) << error;
        // Borrowed from plugin and valid only until TearDown resets it; the fixture never deletes
        // it.
        instance = &plugin->getInstance();
    }

    void TearDown() override
    {
        // The editor is destroyed before the instance that created it, so it never outlives its
        // processor.
        close();
        onMessageThread ([this] { plugin.reset(); });
    }

    void open()
    {
        onMessageThread ([this]
        {
            // If the instance gives no editor, the lambda returns early and the ASSERT_NE after it
            // fails the test.
            editor.reset (instance->createEditorIfNeeded());
            if (editor == nullptr)
                return;
            editor->setTopLeftPosition (origin);
            // Style flags of 0 give a bare window, so a capture at origin starts at the editor's
            // own top-left pixel.
            editor->addToDesktop (0);
            editor->setVisible (true);
        });
        ASSERT_NE (editor, nullptr);
        // Drawn once the band shows brushed metal rather than an empty window.
        ASSERT_TRUE (eventually ([this] { return meanDifference (window(), windowFaceplate (true), bandAboveKnob()) < 20.0; }));
        settle (300);
    }

    void close()
    {
        onMessageThread ([this] { editor.reset(); });
    }

    // Set on the message thread and back; what follows waits for its effect.
    void setParameter (int index, float value)
    {
        onMessageThread ([&] { instance->getParameters()[index]->setValueNotifyingHost (value); });
    }

    float parameter (int index)
    {
        return onMessageThread ([&] { return instance->getParameters()[index]->getValue(); });
    }

    // Captures exactly the unscaled editor size; the scale test captures its own scaled rectangles
    // instead.
    juce::Image window() { return desktop.capture ({ origin.x, origin.y, LunavireEditor::width, LunavireEditor::height }); }
    juce::Point<int> onScreen (juce::Point<int> p) const { return origin + p; }

    Desktop desktop;
    std::unique_ptr<render::HostedPlugin> plugin;
    juce::AudioPluginInstance* instance = nullptr;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

TEST_F (HostedEditor, OpensAtItsSizeShowingTheFaceplateOfTheBypassState)
{
    const auto band = bandAboveKnob(), lower = areaBelowKnob();

    // Bypass is set before open(), so each pass checks the faceplate the editor shows as it opens,
    // not one it switches to.
    for (const bool bypassed : { false, true })
    {
        SCOPED_TRACE (bypassed ? "bypassed" : "processing");
        setParameter (1, bypassed ? 1.0f : 0.0f);
        open();
        EXPECT_EQ (onMessageThread ([this] { return editor->getBounds().withZeroOrigin(); }),
                   juce::Rectangle<int> (LunavireEditor::width, LunavireEditor::height));

        // windowFaceplate(true) is the processing look and windowFaceplate(false) the bypassed
        // one, matching the lamp checks further down.
        const auto expected = windowFaceplate (! bypassed), other = windowFaceplate (bypassed);
        EXPECT_TRUE (eventually ([&] { return meanDifference (window(), expected, band) < 1.0; }));
        const auto shot = window();
        savePng (shot, screenshotDir().getChildFile (bypassed ? "editor-bypassed.png" : "editor-processing.png"));
        EXPECT_LT (meanDifference (shot, expected, band), 1.0);
        EXPECT_LT (meanDifference (shot, expected, lower), 1.0);
        // The wrong faceplate must differ by at least 0.2 more than the right one, so a band that
        // both would pass does not count.
        EXPECT_GT (meanDifference (shot, other, band), meanDifference (shot, expected, band) + 0.2);
        close();
        settle (200);
    }
}

TEST_F (HostedEditor, KnobShowsTheFrameOfTheAmount)
{
    open();

    // Amounts are in percent and divided by 100 below; 0.39 and 0.40 sit either side of the step
    // from frame 0 to frame 1.
    for (const auto& [amount, frame] : { std::pair { 0.0f, 0 }, { 0.39f, 0 }, { 0.40f, 1 }, { 50.0f, 64 }, { 100.0f, 127 } })
    {
        SCOPED_TRACE (amount);
        setParameter (0, amount / 100.0f);

        int best = -1;
        double bestDifference = 1e9;
        EXPECT_TRUE (eventually ([&]
        {
            const auto knob = desktop.capture (knobArea + origin);
            // Reset on every attempt because eventually() reruns the lambda, so the failure
            // message reports the last capture only.
            best = -1;
            bestDifference = 1e9;
            const int last = FilmstripKnob::numFrames - 1;
            // Only frames within three of the expected one are tried, clamped to the strip; for
            // frame 0 that is 0 to 3, and for 127 it is 124 up to the last frame.
            for (int candidate = juce::jmax (0, frame - 3); candidate <= juce::jmin (last, frame + 3); ++candidate)
            {
                const auto d = meanDifference (knob, filmstripFrame (candidate, knobArea.getWidth()), knob.getBounds());
                if (d < bestDifference)
                    bestDifference = d, best = candidate;
            }
            return best == frame && bestDifference < 1.0;
        })) << "closest frame " << best << ", difference " << bestDifference;
        if (frame == 64)
            savePng (window(), screenshotDir().getChildFile ("editor-amount-50.png"));
    }
}

TEST_F (HostedEditor, DraggingUpThreeHundredPixelsGoesFromZeroToFull)
{
    open();
    GestureCounter gestures;
    onMessageThread ([&] { instance->getParameters()[0]->addListener (&gestures); });
    const auto centre = knobArea.getCentre();
    // dragSensitivity pixels cover the whole range, and subtracting the point moves the mouse up,
    // which raises the value.
    const juce::Point<int> fullRange (0, FilmstripKnob::dragSensitivity);
    desktop.drag (onScreen (centre), onScreen (centre - fullRange), 30);
    // This waits for the gesture end as well as the value, so the counts checked after the pause
    // come from a finished drag.
    EXPECT_TRUE (eventually ([&] { return juce::exactlyEqual (parameter (0), 1.0f) && gestures.ends.load() > 0; }));
    EXPECT_FLOAT_EQ (parameter (0), 1.0f);
    settle (400);
    EXPECT_EQ (gestures.begins.load(), 1) << "one drag, one gesture";
    EXPECT_EQ (gestures.ends.load(), 1);
    // More than five changes shows that the value followed the drag in steps rather than jumping
    // once.
    EXPECT_GT (gestures.changes.load(), 5);
    onMessageThread ([&] { instance->getParameters()[0]->removeListener (&gestures); });

    // Hovering shows the value in a light-yellow box under the knob.
    desktop.moveTo (onScreen (centre - juce::Point<int> (8, 1)));
    settle (100);
    // A second small move after the pause makes the knob see the mouse hovering, which brings up
    // the popup.
    desktop.moveTo (onScreen (centre - juce::Point<int> (6, 21)));
    auto yellowBelowKnob = [&]
    {
        // A strip 60 pixels tall under the knob, widened by 50 on each side, so that a popup wider
        // than the knob is still counted.
        const auto below = desktop.capture (knobArea.withY (knobArea.getBottom()).withHeight (60).expanded (50, 0) + origin);
        int yellow = 0;
        for (int y = 0; y < below.getHeight(); ++y)
            for (int x = 0; x < below.getWidth(); ++x)
                yellow += below.getPixelAt (x, y) == juce::Colours::lightyellow ? 1 : 0;
        return yellow;
    };
    EXPECT_TRUE (eventually ([&] { return yellowBelowKnob() > 100; }, 1800));
    savePng (window(), screenshotDir().getChildFile ("editor-popup.png"));

    // Further up keeps it at full; down by half the distance reaches half.
    desktop.drag (onScreen (centre), onScreen (centre + fullRange / 2), 15);
    // Stops waiting at the second gesture end or once the value is near half, and then settles
    // before the exact check.
    EXPECT_TRUE (eventually ([&] { return gestures.ends.load() >= 2 || std::abs (parameter (0) - 0.5f) < 0.01f; }));
    settle (300);
    EXPECT_NEAR (parameter (0), 0.5f, 0.01f);
}

TEST_F (HostedEditor, ClicksOnTheButtonSquareToggleBypassAndNothingElseDoes)
{
    open();
    // Each click below must toggle from a known state, so bypass has to start off.
    ASSERT_EQ (parameter (1), 0.0f);
    GestureCounter gestures;
    onMessageThread ([&] { instance->getParameters()[1]->addListener (&gestures); });

    const auto button = buttonArea.getCentre();
    desktop.click (onScreen (button.withY (buttonArea.getY() + 26)));     // the push-button
    EXPECT_TRUE (eventually ([&] { return juce::exactlyEqual (parameter (1), 1.0f) && gestures.ends.load() == 1; }));
    EXPECT_EQ (parameter (1), 1.0f);
    EXPECT_EQ (gestures.begins.load(), 1) << "one click, one gesture";
    EXPECT_EQ (gestures.ends.load(), 1);
    // The bypassed faceplate has to come back within 1.0 in the band above the knob.
    EXPECT_TRUE (eventually ([&] { return meanDifference (window(), windowFaceplate (false), bandAboveKnob()) < 1.0; }))
        << "lamp goes dark";

    desktop.click (onScreen (button.withY (buttonArea.getBottom() - 8)));     // its caption
    EXPECT_TRUE (eventually ([&] { return juce::exactlyEqual (parameter (1), 0.0f); }));

    desktop.click (onScreen ({ buttonArea.getX() / 2, button.y + 22 }));     // bare panel
    desktop.click (onScreen ({ buttonArea.getRight() + 17, button.y - 8 }));  // just right of the square
    settle (400);
    EXPECT_EQ (parameter (1), 0.0f);
    // Only the two clicks that toggled made gestures; the clicks on the bare panel and beside the
    // square made none.
    EXPECT_EQ (gestures.begins.load(), 2);
    onMessageThread ([&] { instance->getParameters()[1]->removeListener (&gestures); });
}

TEST_F (HostedEditor, FollowsAutomationWhileOpen)
{
    open();

    setParameter (0, 0.75f);
    // The expected picture comes from the knob's own mapping of 0.75 to a frame, so this test
    // holds whatever frame count the knob uses.
    const auto frame = filmstripFrame (FilmstripKnob::frameForProportion (0.75f), knobArea.getWidth());
    EXPECT_TRUE (eventually ([&] { return meanDifference (desktop.capture (knobArea + origin), frame, frame.getBounds()) < 1.0; }));

    // Automation has to switch the faceplate both ways while the editor is open, not only when it
    // opens.
    setParameter (1, 1.0f);
    EXPECT_TRUE (eventually ([&] { return meanDifference (window(), windowFaceplate (false), bandAboveKnob()) < 1.0; }));
    setParameter (1, 0.0f);
    EXPECT_TRUE (eventually ([&] { return meanDifference (window(), windowFaceplate (true), bandAboveKnob()) < 1.0; }));
}
} // namespace

namespace
{
using namespace lunavire;
using namespace lunavire::test;

// The host asks the view for a content scale, as on high-resolution screens:
// the window takes the scaled size and the photographs are drawn from their
// full resolution, so they stay sharp.
TEST_F (HostedEditor, ScalesSharplyWithTheHostsContentScale)
{
    open();

    // The last pass returns the scale to 1.0, and each pass checks that the new scale replaces the
    // previous one.
    for (const float scale : { 1.5f, 2.0f, 1.0f })
    {
        SCOPED_TRACE (scale);
        onMessageThread ([&] { editor->setScaleFactor (scale); });
        const int w = juce::roundToInt (LunavireEditor::width * scale), h = juce::roundToInt (LunavireEditor::height * scale);
        const auto sharp = windowFaceplate (true, w, h);
        // The band is scaled into window pixels so it covers the same part of the larger picture.
        const auto band = (bandAboveKnob().toFloat() * scale).toNearestInt();
        EXPECT_TRUE (eventually ([&] { return meanDifference (desktop.capture ({ origin.x, origin.y, w, h }), sharp, band) < 1.5; }));

        // Size is taken from bounds minus position, and each side may be a pixel off from the
        // rounded w and h.
        const auto size = onMessageThread ([this] { return editor->getBounds().getBottomRight() - editor->getPosition(); });
        EXPECT_NEAR (size.x, w, 1);
        EXPECT_NEAR (size.y, h, 1);

        const auto shot = desktop.capture ({ origin.x, origin.y, w, h });
        savePng (shot, screenshotDir().getChildFile ("editor-scale-" + juce::String (scale, 1) + ".png"));

        // Against the photograph drawn straight from its full resolution, and
        // against the window-sized picture blown up, which is what blur looks like.
        const auto windowSized = windowFaceplate (true);
        const auto blurred = scaled (windowSized, windowSized.getBounds(), w, h);
        EXPECT_LT (meanDifference (shot, sharp, band), 1.5);
        if (scale > 1.0f)
        {
            // Only above 1.0 is the upscaled picture different from the sharp one, so only there
            // can blur be told apart.
            EXPECT_LT (meanDifference (shot, sharp, band), meanDifference (shot, blurred, band));
        }
    }
}
} // namespace
