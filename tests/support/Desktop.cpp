/*
 * Implements Desktop on Xlib over its own display connection. Impl opens the connection when it is
 * built and records the windows made by createWindow, so the destructor can destroy them before it
 * closes the connection. Input methods send synthetic pointer and key events through XTEST and
 * flush them so the server gets them at once, while capture and windowsNamed read back from the
 * root window. The error counting and the display preparation are static and apply to the whole
 * process, with no Desktop instance needed. Callers check isAvailable first, because the other
 * methods use the connection as it is.
 */
#include "support/Desktop.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

namespace lunavire::test
{
struct Desktop::Impl
{
    // With no name given, the display comes from the DISPLAY environment variable; the result is
    // null when no server can be reached.
    Display* display = XOpenDisplay (nullptr);
    std::vector<Window> windows;
};

Desktop::Desktop() : impl (std::make_unique<Impl>()) {}

Desktop::~Desktop()
{
    if (impl->display == nullptr)
        return;
    for (const auto w : impl->windows)
        XDestroyWindow (impl->display, w);
    XCloseDisplay (impl->display);
}

bool Desktop::isAvailable() const noexcept { return impl->display != nullptr; }

namespace
{
// These are atomics because the handler can run on whichever thread's connection reports an error.
std::atomic<int> errors { 0 }, lastRequest { 0 };

int countError (Display*, XErrorEvent* event)
{
    ++errors;
    // Each error overwrites this value, so only the latest failed request is kept.
    lastRequest = event->request_code;
    return 0;
}
} // namespace

void Desktop::countErrors()
{
    // Replaces the process-wide handler, and the previous handler is not put back.
    XSetErrorHandler (countError);
}

int Desktop::errorCount() { return errors.load(); }
int Desktop::lastFailedRequest() { return lastRequest.load(); }

void Desktop::prepareDisplayWithoutWindowManager()
{
    // Opened on the first call and never closed, so this connection lasts until the process exits.
    static Display* keepAlive = XOpenDisplay (nullptr);
    if (keepAlive == nullptr)
        return;

    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE",
                              "_MOTIF_WM_HINTS", "_NET_FRAME_EXTENTS", "_NET_WM_ICON", "_NET_WM_NAME" })
        XInternAtom (keepAlive, name, False);

    // Waits until the server has handled every request above.
    XSync (keepAlive, False);
}

juce::Image Desktop::capture (juce::Rectangle<int> area)
{
    auto* display = impl->display;
    // Makes sure earlier requests, such as mapping or drawing, are finished before the pixels are
    // read.
    XSync (display, False);
    XImage* shot = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                              (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap);
    juce::Image image (juce::Image::RGB, area.getWidth(), area.getHeight(), false);
    // If XGetImage fails, the image comes back without any pixel written.
    if (shot == nullptr)
        return image;

    for (int y = 0; y < area.getHeight(); ++y)
        for (int x = 0; x < area.getWidth(); ++x)
        {
            const auto pixel = XGetPixel (shot, x, y);
            // Reads red from bits 16–23, green from bits 8–15 and blue from bits 0–7. For example,
            // 0x336699 becomes (0x33, 0x66, 0x99).
            image.setPixelAt (x, y, juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff),
                                                  (juce::uint8) (pixel & 0xff)));
        }

    XDestroyImage (shot);
    return image;
}

void Desktop::moveTo (juce::Point<int> p)
{
    // A screen of -1 makes XTest move the pointer on the current screen.
    XTestFakeMotionEvent (impl->display, -1, p.x, p.y, CurrentTime);
    XFlush (impl->display);
}

void Desktop::press()
{
    // Button 1 is the primary mouse button.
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
    // The pauses keep the motion, the press and the release apart as separate events for the
    // window that receives them.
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
        // Integer steps: from (0, 0) to (100, 0) in 3 steps gives x = 33, 66 and then 100, so the
        // last step always lands on the target. With 0 steps the press and the release both happen
        // at from.
        moveTo (from + (to - from) * i / steps);
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    release();
}

std::vector<std::pair<unsigned long, juce::Rectangle<int>>> Desktop::windowsNamed (const char* name)
{
    auto* display = impl->display;
    std::vector<std::pair<unsigned long, juce::Rectangle<int>>> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;

    // Only direct children of the root window are searched.
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
        return found;

    for (unsigned int i = 0; i < count; ++i)
    {
        // The title may be stored as UTF8_STRING, which XFetchName refuses.
        XTextProperty title {};
        XWindowAttributes attributes;
        if (XGetWMName (display, children[i], &title) != 0 && title.value != nullptr)
        {
            // For an 8-bit property, nitems is the length in bytes, so a title that is not
            // null-terminated is still read correctly.
            const std::string text (reinterpret_cast<const char*> (title.value), title.nitems);
            // The window must be viewable. Its x and y are relative to its parent, which is the
            // root here, so they are screen coordinates.
            if (text == name && XGetWindowAttributes (display, children[i], &attributes) != 0
                && attributes.map_state == IsViewable)
                found.emplace_back (children[i], juce::Rectangle<int> (attributes.x, attributes.y, attributes.width, attributes.height));
            // The title is freed whether or not it matched.
            XFree (title.value);
        }
    }

    if (children != nullptr)
        XFree (children);
    return found;
}

unsigned long Desktop::createWindow (juce::Rectangle<int> area)
{
    auto* display = impl->display;
    const auto w = XCreateSimpleWindow (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                        (unsigned) area.getWidth(), (unsigned) area.getHeight(), 0, 0, 0);
    XMapWindow (display, w);
    // Waits for the server, so the window is mapped before its id is returned.
    XSync (display, False);
    impl->windows.push_back (w);
    return w;
}

void Desktop::requestClose (unsigned long window)
{
    auto* display = impl->display;
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom (display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // This is the window manager's close message: WM_PROTOCOLS with WM_DELETE_WINDOW in the first
    // data word and a timestamp in the second.
    event.xclient.data.l[0] = (long) XInternAtom (display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    // Sent straight to the window with an empty event mask, so only the client that owns the
    // window receives it.
    XSendEvent (display, window, False, NoEventMask, &event);
    XFlush (display);
}

void Desktop::keyDown (const char* keySymbol)
{
    // keySymbol is an X keysym name, turned into whatever keycode the server currently maps to it.
    XTestFakeKeyEvent (impl->display, XKeysymToKeycode (impl->display, XStringToKeysym (keySymbol)), True, CurrentTime);
    XFlush (impl->display);
}

void Desktop::keyUp (const char* keySymbol)
{
    XTestFakeKeyEvent (impl->display, XKeysymToKeycode (impl->display, XStringToKeysym (keySymbol)), False, CurrentTime);
    XFlush (impl->display);
}
} // namespace lunavire::test
