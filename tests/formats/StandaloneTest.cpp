// The standalone application on a machine without an audio device.

#include "support/Desktop.h"
#include "support/ImageCompare.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace lunavire::test;

TEST (Standalone, StartsWithoutAnAudioDeviceShowsTheEditorAndQuitsCleanly)
{
    Desktop desktop;
    ASSERT_TRUE (desktop.isAvailable());

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (LUNAVIRE_STANDALONE_PATH, juce::ChildProcess::wantStdOut));

    std::vector<std::pair<unsigned long, juce::Rectangle<int>>> windows;
    for (int i = 0; i < 100 && windows.empty(); ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (100));
        windows = desktop.windowsNamed ("Lunavire");
    }
    ASSERT_EQ (windows.size(), 1u) << "no window appeared";

    // The window appears small and then takes the editor's size.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    windows = desktop.windowsNamed ("Lunavire");
    ASSERT_EQ (windows.size(), 1u);
    const auto area = windows[0].second;
    EXPECT_GE (area.getWidth(), 520);
    EXPECT_GE (area.getHeight(), 646);
    const auto shot = desktop.capture (area);
    savePng (shot, juce::File (LUNAVIRE_SCREENSHOT_DIR).getChildFile ("standalone.png"));

    // The faceplate is there: the off-white panel fills the lower part of the window.
    const auto panel = shot.getPixelAt (20, area.getHeight() - 20);
    EXPECT_GT (panel.getBrightness(), 0.6f);

    desktop.requestClose (windows[0].first);
    EXPECT_TRUE (app.waitForProcessToFinish (10000));
    EXPECT_EQ (app.getExitCode(), 0u);
    if (app.isRunning())
        app.kill();
}
} // namespace
