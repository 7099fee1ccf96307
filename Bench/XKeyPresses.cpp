#include "XKeyPresses.h"

#include <juce_core/juce_core.h>

// Kept apart from JUCE code: Xlib's macros (None, KeyPress, Bool) clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <chrono>
#include <thread>

namespace benchkeys
{
namespace
{
void sleepUntilMs (double ms)
{
    for (;;)
    {
        const auto left = ms - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
            return;
        // The last stretch is spun: a sleep overshoots by up to a scheduler tick.
        if (left > 1.5)
            std::this_thread::sleep_for (std::chrono::microseconds ((long long) ((left - 1.0) * 1000.0)));
    }
}
int ignoreXError (Display*, XErrorEvent*) { return 0; }
} // namespace

void prepareXlibAsTheAppDoes()
{
    static const bool done = []
    {
        XInitThreads();
        XSetErrorHandler (ignoreXError);
        return true;
    }();
    juce::ignoreUnused (done);
}

std::vector<double> pressDownRepeatedly (int count, double firstMs, double intervalMs, double holdMs,
                                         const std::function<void (int)>& beforePress)
{
    std::vector<double> sent;
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return sent;
    int event = 0, error = 0, major = 0, minor = 0;
    const auto code = XKeysymToKeycode (display, XK_Down);
    if (! XTestQueryExtension (display, &event, &error, &major, &minor) || code == 0)
    {
        XCloseDisplay (display);
        return sent;
    }
    sent.reserve ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        const double at = firstMs + i * intervalMs;
        // Well before the press, so that the call's work is over when it is sent.
        sleepUntilMs (at - 5.0);
        if (beforePress)
            beforePress (i);
        sleepUntilMs (at);
        sent.push_back (juce::Time::getMillisecondCounterHiRes());
        XTestFakeKeyEvent (display, code, True, 0);
        XFlush (display);
        sleepUntilMs (at + holdMs);
        XTestFakeKeyEvent (display, code, False, 0);
        XFlush (display);
    }
    XSync (display, False);
    XCloseDisplay (display);
    return sent;
}

bool movePointer (int screenX, int screenY)
{
    auto* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;
    XWarpPointer (display, 0L, XDefaultRootWindow (display), 0, 0, 0, 0, screenX, screenY);
    XSync (display, False);
    XCloseDisplay (display);
    return true;
}
} // namespace benchkeys
