// Needs JUCE's X symbol table, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "Platform/XEventQueueRelay.h"

#include <atomic>
#include <type_traits>

namespace XEventQueueRelay
{
namespace
{
using Symbols = juce::X11Symbols;

std::atomic<bool> installed { false };
std::atomic<bool> relayPosted { false };
int connection = -1;

// JUCE's own handler of the connection takes every queued event, one after another.
void takeQueuedEvents()
{
    relayPosted = false;
    if (connection >= 0)
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (connection);
}

void afterCall (::Display* display)
{
    if (display == nullptr || relayPosted.load())
        return;
    // Events still in the connection's buffers count too: nothing else would wake the loop for them.
    if (Symbols::getInstance()->xEventsQueued (display, QueuedAfterReading) > 0 && ! relayPosted.exchange (true))
        juce::MessageManager::callAsync (takeQueuedEvents);
}

// One wrapper per call: the original, then the queue looked at.
template <typename Fn, Fn* Slot>
struct Relayed;

template <typename R, typename... Args, R (**Slot) (::Display*, Args...)>
struct Relayed<R (*) (::Display*, Args...), Slot>
{
    static R call (::Display* display, Args... args)
    {
        if constexpr (std::is_void_v<R>)
        {
            (*Slot) (display, args...);
            afterCall (display);
        }
        else
        {
            auto result = (*Slot) (display, args...);
            afterCall (display);
            return result;
        }
    }
};

#define VELTO_RELAYED(member, type)               \
    type original_##member = nullptr;             \
    using relayed_##member = Relayed<type, &original_##member>;

// The calls JUCE makes while the window runs that wait on the server or read its events.
VELTO_RELAYED (xSync, Symbols::XSync)
VELTO_RELAYED (xGetWindowProperty, Symbols::XGetWindowProperty)
VELTO_RELAYED (xQueryPointer, Symbols::XQueryPointer)
VELTO_RELAYED (xGetInputFocus, Symbols::XGetInputFocus)
VELTO_RELAYED (xQueryTree, Symbols::XQueryTree)
VELTO_RELAYED (xGetGeometry, Symbols::XGetGeometry)
VELTO_RELAYED (xTranslateCoordinates, Symbols::XTranslateCoordinates)
VELTO_RELAYED (xGetWindowAttributes, Symbols::XGetWindowAttributes)
VELTO_RELAYED (xInternAtom, Symbols::XInternAtom)
VELTO_RELAYED (xGetImage, Symbols::XGetImage)
VELTO_RELAYED (xGetSelectionOwner, Symbols::XGetSelectionOwner)
VELTO_RELAYED (xCheckTypedWindowEvent, Symbols::XCheckTypedWindowEvent)
VELTO_RELAYED (xCheckWindowEvent, Symbols::XCheckWindowEvent)
#undef VELTO_RELAYED
} // namespace

void install()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (installed.load())
        return;
    auto* system = juce::XWindowSystem::getInstance();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;
    auto* s = Symbols::getInstance();
    connection = s->xConnectionNumber (system->getDisplay());
#define VELTO_WRAP(member) original_##member = std::exchange (s->member, relayed_##member::call);
    VELTO_WRAP (xSync)
    VELTO_WRAP (xGetWindowProperty)
    VELTO_WRAP (xQueryPointer)
    VELTO_WRAP (xGetInputFocus)
    VELTO_WRAP (xQueryTree)
    VELTO_WRAP (xGetGeometry)
    VELTO_WRAP (xTranslateCoordinates)
    VELTO_WRAP (xGetWindowAttributes)
    VELTO_WRAP (xInternAtom)
    VELTO_WRAP (xGetImage)
    VELTO_WRAP (xGetSelectionOwner)
    VELTO_WRAP (xCheckTypedWindowEvent)
    VELTO_WRAP (xCheckWindowEvent)
#undef VELTO_WRAP
    installed = true;
}

bool isInstalled()
{
    return installed.load();
}
} // namespace XEventQueueRelay
