// The only file of the tests that sees JUCE's X11 layer; its headers define names (None,
// Bool, Status) that other code must not see.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "XEventLoop.h"

namespace velto::test
{
void flushXRequests()
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    juce::X11Symbols::getInstance()->xFlush (display);
}

void wakeXEventLoop (juce::ComponentPeer& peer)
{
    auto* display = juce::XWindowSystem::getInstance()->getDisplay();
    if (display == nullptr)
        return;
    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = (::Window) peer.getNativeHandle();
    event.xclient.message_type = x->xInternAtom (display, "VELTO_TEST_WAKE", False);
    event.xclient.format = 32;
    x->xSendEvent (display, event.xclient.window, False, NoEventMask, &event);
    x->xFlush (display);
}
} // namespace velto::test
