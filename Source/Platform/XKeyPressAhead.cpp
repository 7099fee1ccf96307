// Needs JUCE's X symbol table, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Platform/XKeyPressAhead.h"
#include "Platform/XCallsWrapped.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <atomic>
#include <utility>

namespace juce
{
// JUCE's own look-up of the peer an X window belongs to (its X11 drag and drop declares it so too).
ComponentPeer* getPeerFor (::Window);
} // namespace juce

namespace XKeyPressAhead
{
namespace
{
using Symbols = juce::X11Symbols;
constexpr int keyPressType = 2; // X's KeyPress, a name JUCE's headers take away

std::atomic<bool> installed { false };
Symbols::XNextEvent originalNext = nullptr;
Symbols::XPending originalPending = nullptr;

// Message thread only.
const void* handlerOwner = nullptr;
Handler handler;
Handled handled;
bool pressUsed = false;

// What JUCE's key handler makes of the press, when that is certain without its locale
// switch: a navigation key read the same in every locale, with no text, and the keyboard
// modifiers JUCE tracks agreeing with those the press was made with.
bool keyJuceWillRead (::Display* display, XKeyEvent& event, juce::KeyPress& key)
{
    const auto mods = juce::ModifierKeys::currentModifiers;
    const auto held = [&] (unsigned int mask, int flag)
    { return ((event.state & mask) != 0) == ((mods.getRawFlags() & flag) != 0); };
    if (! held (ShiftMask, juce::ModifierKeys::shiftModifier) || ! held (ControlMask, juce::ModifierKeys::ctrlModifier)
        || ! held (Mod1Mask, juce::ModifierKeys::altModifier))
        return false;

    char text[8] = {};
    KeySym sym = NoSymbol;
    if (XLookupString (&event, text, sizeof (text), &sym, nullptr) != 0 || text[0] != 0)
        return false;
    // JUCE takes the key's code from the key's first group, at the level the shift key picks.
    const auto code = XkbKeycodeToKeysym (display, (KeyCode) event.keycode, 0, mods.isShiftDown() ? 1 : 0);
    if (code != sym)
        return false;
    switch (sym)
    {
        case XK_Left: case XK_Right: case XK_Up: case XK_Down:
        case XK_Page_Up: case XK_Page_Down: case XK_Home: case XK_End:
            break;
        default:
            return false;
    }
    // JUCE's codes for these keys: the key symbol's low byte, marked as an extended key.
    const int extended = juce::KeyPress::upKey & ~0xff;
    key = juce::KeyPress ((int) (sym & 0xff) | extended, mods.withoutMouseButtons(), 0);
    return true;
}

void offer (::Display* display, XEvent& event)
{
    auto* peer = juce::getPeerFor (event.xany.window);
    if (peer == nullptr)
        return;
    // Where JUCE sends a key press: the focused component, else the window's own.
    auto* target = juce::Component::getCurrentlyFocusedComponent();
    if (target == nullptr)
        target = &peer->getComponent();
    if (target->isCurrentlyBlockedByAnotherModalComponent())
        return;
    juce::KeyPress key;
    if (! keyJuceWillRead (display, event.xkey, key))
        return;
    // The handler may replace itself: it runs from a copy.
    const auto take = handler;
    pressUsed = take (key, *target);
}

// JUCE is back for its next event: the press taken ahead has been delivered.
void finishPress()
{
    if (! std::exchange (pressUsed, false))
        return;
    if (handled)
        handled();
}

int nextEvent (::Display* display, XEvent* event)
{
    const bool mine = juce::MessageManager::existsAndIsCurrentThread();
    if (mine)
        finishPress();
    const auto result = originalNext (display, event);
    if (mine && event->type == keyPressType && handler)
        offer (display, *event);
    return result;
}

int pending (::Display* display)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
        finishPress();
    return originalPending (display);
}
} // namespace

void install()
{
    XCallsWrapped::installOnce (installed, [] (Symbols& s, ::Display*)
    {
        originalNext = std::exchange (s.xNextEvent, nextEvent);
        originalPending = std::exchange (s.xPending, pending);
    });
}

void setHandler (const void* owner, Handler newHandler, Handled newHandled)
{
    JUCE_ASSERT_MESSAGE_THREAD
    finishPress();
    handlerOwner = owner;
    handler = std::move (newHandler);
    handled = std::move (newHandled);
}

void clearHandler (const void* owner)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (owner != handlerOwner)
        return;
    finishPress();
    handlerOwner = nullptr;
    handler = nullptr;
    handled = nullptr;
}
} // namespace XKeyPressAhead
