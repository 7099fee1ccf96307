/*
 * Writes the title as UTF-8 bytes into two window properties, over an X connection opened and
 * closed within the one call. The handle from JUCE's peer works on this second connection because
 * window ids belong to the X server, not to the client connection.
 */
#include "NativeWindowTitle.h"

#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace NativeWindowTitle
{
void apply (juce::Component& window, const juce::String& title)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto* peer = window.getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr)
        return;

    // A connection of our own: JUCE's display is private to its windowing code.
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return;

    const auto handle = (::Window) (juce::pointer_sized_uint) peer->getNativeHandle();
    const auto utf8 = title.toRawUTF8();
    // Format 8 means the length is counted in bytes, without the terminator: "é" counts as 2.
    XChangeProperty (display, handle, XInternAtom (display, "_NET_WM_NAME", False), XInternAtom (display, "UTF8_STRING", False),
                     8, PropModeReplace, reinterpret_cast<const unsigned char*> (utf8), (int) std::strlen (utf8));
    XChangeProperty (display, handle, XInternAtom (display, "_NET_WM_ICON_NAME", False), XInternAtom (display, "UTF8_STRING", False),
                     8, PropModeReplace, reinterpret_cast<const unsigned char*> (utf8), (int) std::strlen (utf8));
    XFlush (display);
    XCloseDisplay (display);
}
} // namespace NativeWindowTitle
