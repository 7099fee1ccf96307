/*
 * Acts on the X server from outside the app's own connection: it moves the pointer, presses keys,
 * asks the window manager for a sign of life and freezes the server. Most functions share the
 * connection from ownDisplay(), and report false or an empty list when there is no server.
 * ServerGrab uses a second connection on its own thread, because a grab holds up the requests of
 * every other connection until it ends.
 */
#include "RealPointer.h"

// Kept apart from JUCE code: Xlib's macros (None, KeyPress, Bool) clash with its names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace velto::test
{
namespace
{
// Xlib's default handler ends the process on an error such as a window already destroyed; with
// this one the call simply has no effect.
int ignoreXError (Display*, XErrorEvent*) { return 0; }

Display* ownDisplay()
{
    // Opened once for the whole process; a failed open is remembered as null and not tried again.
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

std::vector<std::string> keysDownOnTheServer()
{
    std::vector<std::string> names;
    auto* display = ownDisplay();
    if (display == nullptr)
        return names;
    char keys[32] = {};
    XQueryKeymap (display, keys);
    // The server reports one bit per keycode, and keycodes start at 8. Keycode 38 is bit 6 of byte
    // 4. Keys without a symbol name are left out.
    for (int code = 8; code < 256; ++code)
        if ((keys[code / 8] & (1 << (code % 8))) != 0)
            if (const char* name = XKeysymToString (XkbKeycodeToKeysym (display, (KeyCode) code, 0, 0)); name != nullptr)
                names.emplace_back (name);
    return names;
}

bool sendRealKey (const char* keyName, bool press)
{
    auto* display = ownDisplay();
    if (display == nullptr)
        return false;
    int event = 0, error = 0, major = 0, minor = 0;
    // The code is 0 when no key of the current layout carries the symbol.
    const auto code = XKeysymToKeycode (display, XStringToKeysym (keyName));
    if (code == 0 || ! XTestQueryExtension (display, &event, &error, &major, &minor))
        return false;
    // The key stays down on the server until a matching call with press false. XSync returns once
    // the server has processed the event.
    XTestFakeKeyEvent (display, code, press ? True : False, 0);
    XSync (display, False);
    return true;
}

namespace
{
bool setKeyRepeat (int keyCode, int mode)
{
    auto* display = ownDisplay();
    if (display == nullptr || keyCode == 0)
        return false;
    XKeyboardControl control {};
    control.key = keyCode;
    control.auto_repeat_mode = mode;
    // KBKey limits the change to this one key; the mode alone would apply to the whole keyboard.
    XChangeKeyboardControl (display, KBKey | KBAutoRepeatMode, &control);
    XSync (display, False);
    return true;
}
} // namespace

KeyRepeatOff::KeyRepeatOff (const char* keyName)
{
    // The key is remembered only when its repeat was switched off, so the destructor has nothing
    // to restore otherwise.
    if (auto* display = ownDisplay())
        if (const int code = XKeysymToKeycode (display, XStringToKeysym (keyName)); setKeyRepeat (code, AutoRepeatModeOff))
            keyCode = code;
}

KeyRepeatOff::~KeyRepeatOff() { setKeyRepeat (keyCode, AutoRepeatModeDefault); }

void prepareXlibAsTheAppDoes()
{
    // Has to come before the other Xlib calls of a process that uses Xlib from several threads.
    XInitThreads();
    XSetErrorHandler (ignoreXError);
}

bool settleRealPointer (int screenX, int screenY, unsigned long juceWindow)
{
    auto* display = ownDisplay();
    if (display == nullptr)
        return false;

    const auto root = XDefaultRootWindow (display);
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // The warp is skipped when the pointer is already there. The query also fails when the pointer
    // is on another screen, and then the warp is made.
    if (! XQueryPointer (display, root, &rootReturn, &child, &x, &y, &winX, &winY, &mask) || x != screenX || y != screenY)
        XWarpPointer (display, 0L, root, 0, 0, 0, 0, screenX, screenY);

    if (juceWindow != 0)
    {
        // An event sent with an empty mask goes to the client that created the window, so its
        // event loop gets something to wake for even when the pointer did not move.
        XEvent wake {};
        wake.xclient.type = ClientMessage;
        wake.xclient.window = (Window) juceWindow;
        wake.xclient.message_type = XInternAtom (display, "VELTO_TEST_SETTLE", False);
        wake.xclient.format = 32;
        XSendEvent (display, (Window) juceWindow, False, NoEventMask, &wake);
    }
    XSync (display, False);
    return true;
}

bool waitForWindowManager (unsigned long window, int timeoutMs)
{
    // After two timeouts in a row further calls return false at once, so a run without a window
    // manager does not pay the full wait each time.
    static int misses = 0;
    auto* display = ownDisplay();
    if (display == nullptr || window == 0 || misses >= 2)
        return false;

    const auto target = (Window) window;
    const auto stateAtom = XInternAtom (display, "_NET_WM_STATE", False);
    // Selected before the request goes out, or a quick answer could be missed. Event selections
    // belong to each client, so the window's owner keeps its own.
    XSelectInput (display, target, PropertyChangeMask);
    // Removing a state the window does not have: the manager writes the window's state
    // property again, unchanged, and that write is the answer.
    XEvent request {};
    request.xclient.type = ClientMessage;
    request.xclient.window = target;
    request.xclient.message_type = stateAtom;
    request.xclient.format = 32;
    // In the window manager protocol 0 asks for removal, and the 1 below marks the request as
    // coming from an ordinary application.
    request.xclient.data.l[0] = 0;
    request.xclient.data.l[1] = (long) XInternAtom (display, "_VELTO_TEST_NO_STATE", False);
    request.xclient.data.l[3] = 1;
    XSendEvent (display, XDefaultRootWindow (display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                &request);
    XFlush (display);

    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds (timeoutMs);
    bool answered = false;
    for (;;)
    {
        XEvent event;
        // Changes to the window's other properties are read and passed over.
        while (! answered && XCheckTypedWindowEvent (display, target, PropertyNotify, &event))
            answered = event.xproperty.atom == stateAtom;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (end - Clock::now()).count();
        if (answered || left <= 0)
            break;
        // Sleeps until the connection has data, in slices of at most 50 ms: with 120 ms left and
        // no answer the waits are about 50, 50 and 20.
        pollfd fd { ConnectionNumber (display), POLLIN, 0 };
        poll (&fd, 1, (int) std::min<long long> (left, 50));
    }
    // Once the server has processed this no more notifications come; those already queued are then
    // thrown away, so the next call cannot take one for its own answer.
    XSelectInput (display, target, NoEventMask);
    XSync (display, False);
    XEvent stale;
    while (XCheckTypedWindowEvent (display, target, PropertyNotify, &stale))
    {
    }
    misses = answered ? 0 : misses + 1;
    return answered;
}

// Shared by the object and its thread, with the mutex guarding the three flags. started means the
// attempt is over, even without a display; held means the grab succeeded and has not ended.
struct ServerGrab::State
{
    std::mutex mutex;
    std::condition_variable condition;
    bool held = false, started = false, released = false;
    std::thread thread;
};

ServerGrab::ServerGrab (int limitMs) : state (std::make_shared<State>())
{
    state->thread = std::thread ([s = state, limitMs]
    {
        auto* display = XOpenDisplay (nullptr);
        {
            std::lock_guard<std::mutex> lock (s->mutex);
            if (display != nullptr)
            {
                XGrabServer (display);
                // Waits until the server has carried out the grab, so held is not set early.
                XSync (display, False);
                s->held = true;
            }
            s->started = true;
        }
        s->condition.notify_all();
        if (display == nullptr)
            return;
        {
            std::unique_lock<std::mutex> lock (s->mutex);
            // The limit gives the server back even if the test itself is stuck on it and cannot
            // call release(). A release made before this wait is seen at once through the flag.
            s->condition.wait_for (lock, std::chrono::milliseconds (limitMs), [&] { return s->released; });
            s->held = false;
        }
        XUngrabServer (display);
        XSync (display, False);
        XCloseDisplay (display);
    });
    // The constructor returns only after the attempt, so isHeld() can be relied on straight away.
    std::unique_lock<std::mutex> lock (state->mutex);
    state->condition.wait (lock, [this] { return state->started; });
}

ServerGrab::~ServerGrab()
{
    // release() only asks for the end; the join waits until the thread has ungrabbed the server
    // and closed its connection.
    release();
    if (state->thread.joinable())
        state->thread.join();
}

bool ServerGrab::isHeld() const noexcept
{
    std::lock_guard<std::mutex> lock (state->mutex);
    return state->held;
}

void ServerGrab::release()
{
    {
        std::lock_guard<std::mutex> lock (state->mutex);
        state->released = true;
    }
    state->condition.notify_all();
}
} // namespace velto::test
