// The standalone application on a machine without an audio device.

#include "editor/LunavireEditor.h"
#include "support/Desktop.h"
#include "support/ImageCompare.h"
#include "support/MessageThread.h"
#include "support/UniqueFolder.h"

#include <gtest/gtest.h>

namespace
{
using namespace lunavire;
using namespace lunavire::test;

TEST (Standalone, StartsWithoutAnAudioDeviceShowsTheEditorAndQuitsCleanly)
{
    Desktop desktop;
    ASSERT_TRUE (desktop.isAvailable());

    // A home of its own, so its settings file is never another run's.
    const UniqueFolder folder ("lunavire-standalone");
    const auto& home = folder.folder;
    ASSERT_TRUE (home.isDirectory());

    juce::ChildProcess app;
    ASSERT_TRUE (app.start ({ "/usr/bin/env", "HOME=" + home.getFullPathName(),
                              "XDG_CONFIG_HOME=" + home.getChildFile (".config").getFullPathName(), LUNAVIRE_STANDALONE_PATH },
                            juce::ChildProcess::wantStdOut));

    // The window appears small and then takes the editor's size, showing the
    // faceplate: the off-white panel fills its lower part.
    std::vector<std::pair<unsigned long, juce::Rectangle<int>>> windows;
    juce::Image shot;
    const bool shown = eventually ([&]
    {
        windows = desktop.windowsNamed ("Lunavire");
        if (windows.size() != 1)
            return false;
        const auto area = windows[0].second;
        if (area.getWidth() < LunavireEditor::width || area.getHeight() < LunavireEditor::height)
            return false;
        shot = desktop.capture (area);
        return shot.getPixelAt (20, area.getHeight() - 20).getBrightness() > 0.6f;
    }, 15000);

    if (shot.isValid())
        savePng (shot, juce::File (LUNAVIRE_SCREENSHOT_DIR).getChildFile ("standalone.png"));
    EXPECT_TRUE (shown) << windows.size() << " windows named Lunavire"
                        << (windows.size() == 1 ? ", area " + windows[0].second.toString() : juce::String());

    if (windows.size() == 1)
    {
        desktop.requestClose (windows[0].first);
        EXPECT_TRUE (app.waitForProcessToFinish (10000));
        EXPECT_EQ (app.getExitCode(), 0u);
    }
    if (app.isRunning())
        app.kill();
}
} // namespace
