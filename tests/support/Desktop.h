#pragma once

#include <juce_graphics/juce_graphics.h>

#include <memory>
#include <vector>

namespace lunavire::test
{
// The X display as a user sees it: screenshots of what is on screen and real
// mouse input through the XTEST extension, independent of JUCE's own windowing.
class Desktop
{
public:
    Desktop();
    ~Desktop();

    bool isAvailable() const noexcept;

    // A bare X server has no window manager, so the atoms a manager would
    // create are missing and JUCE's windows fail on them. Creates them and
    // keeps a connection open so the server does not reset.
    static void prepareDisplayWithoutWindowManager();

    // X errors on any of this process's connections are counted from here on,
    // instead of ending the process as Xlib's default handler (which many
    // hosts keep) does. The count and the last failed request's code.
    static void countErrors();
    static int errorCount();
    static int lastFailedRequest();

    // Pixels currently on screen inside the given screen rectangle.
    juce::Image capture (juce::Rectangle<int> area);

    void moveTo (juce::Point<int> screenPosition);
    void press();
    void release();
    void click (juce::Point<int> screenPosition);
    void drag (juce::Point<int> from, juce::Point<int> to, int steps);
    // Top-level windows whose title is exactly the given name, with their screen areas.
    std::vector<std::pair<unsigned long, juce::Rectangle<int>>> windowsNamed (const char* name);

    // A plain mapped window, as a host makes to hold a plug-in's editor;
    // destroyed with the Desktop.
    unsigned long createWindow (juce::Rectangle<int> screenArea);

    // What a window manager's close button sends.
    void requestClose (unsigned long window);

    void keyDown (const char* keySymbol);
    void keyUp (const char* keySymbol);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;
};
} // namespace lunavire::test
