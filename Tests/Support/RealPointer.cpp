#include "RealPointer.h"

// Kept apart from JUCE code: Xlib's macros (None, KeyPress, Bool) clash with its names.
#include <X11/Xlib.h>

namespace velto::test
{
namespace
{
Display* ownDisplay()
{
    static Display* display = XOpenDisplay (nullptr);
    return display;
}
} // namespace

bool settleRealPointer (int screenX, int screenY, unsigned long juceWindow)
{
    auto* display = ownDisplay();
    if (display == nullptr)
        return false;

    const auto root = XDefaultRootWindow (display);
    Window rootReturn = 0, child = 0;
    int x = 0, y = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (! XQueryPointer (display, root, &rootReturn, &child, &x, &y, &winX, &winY, &mask) || x != screenX || y != screenY)
        XWarpPointer (display, 0L, root, 0, 0, 0, 0, screenX, screenY);

    if (juceWindow != 0)
    {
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
} // namespace velto::test
