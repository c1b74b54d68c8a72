#include "support/Desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <thread>

namespace lunavire::test
{
struct Desktop::Impl
{
    Display* display = XOpenDisplay (nullptr);
};

Desktop::Desktop() : impl (std::make_unique<Impl>()) {}

Desktop::~Desktop()
{
    if (impl->display != nullptr)
        XCloseDisplay (impl->display);
}

bool Desktop::isAvailable() const noexcept { return impl->display != nullptr; }

void Desktop::prepareDisplayWithoutWindowManager()
{
    static Display* keepAlive = XOpenDisplay (nullptr);
    if (keepAlive == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                              "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_ICON", "_NET_WM_NAME" })
        XInternAtom (keepAlive, name, False);

    XSync (keepAlive, False);
}

juce::Image Desktop::capture (juce::Rectangle<int> area)
{
    auto* display = impl->display;
    XSync (display, False);
    XImage* shot = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                              (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    if (shot == nullptr)
        return image;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (shot, x, y);
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                  (juce::uint8) (pixel & 0xff)));
        }

    XDestroyImage (shot);
    return image;
}

void Desktop::moveTo (juce::Point<int> p)
{
    XTestFakeMotionEvent (impl->display, -1, p.x, p.y, CurrentTime);
    XFlush (impl->display);
}

void Desktop::press()
{
    XTestFakeButtonEvent (impl->display, 1, True, CurrentTime);
    XFlush (impl->display);
}

void Desktop::release()
{
    XTestFakeButtonEvent (impl->display, 1, False, CurrentTime);
    XFlush (impl->display);
}

void Desktop::click (juce::Point<int> p)
{
    moveTo (p);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    press();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    release();
}

void Desktop::drag (juce::Point<int> from, juce::Point<int> to, int steps)
{
    moveTo (from);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    press();
    for (int i = 1; i <= steps; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        moveTo (from + (to - from) * i / steps);
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    release();
}

void Desktop::keyDown (const char* keySymbol)
{
    XTestFakeKeyEvent (impl->display, XKeysymToKeycode (impl->display, XStringToKeysym (keySymbol)), True, CurrentTime);
    XFlush (impl->display);
}

void Desktop::keyUp (const char* keySymbol)
{
    XTestFakeKeyEvent (impl->display, XKeysymToKeycode (impl->display, XStringToKeysym (keySymbol)), False, CurrentTime);
    XFlush (impl->display);
}
} // namespace lunavire::test
