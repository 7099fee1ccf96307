// Needs JUCE's X symbol table, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include "Platform/XEventQueueRelay.h"
#include "Platform/XServerCalls.h"
#include "Platform/XCallsWrapped.h"

#include <atomic>
#include <type_traits>
#include <utility>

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

#define VELTO_RELAYED(member, type)                      \
    Symbols::type original_##member = nullptr;           \
    using relayed_##member = Relayed<Symbols::type, &original_##member>;

VELTO_X_SERVER_CALLS (VELTO_RELAYED)
VELTO_RELAYED (xGetSelectionOwner, XGetSelectionOwner)
#undef VELTO_RELAYED
} // namespace

void install()
{
    XCallsWrapped::installOnce (installed, [] (Symbols& s, ::Display* display)
    {
        connection = s.xConnectionNumber (display);
#define VELTO_WRAP(member, type) original_##member = std::exchange (s.member, relayed_##member::call);
        VELTO_X_SERVER_CALLS (VELTO_WRAP)
        VELTO_WRAP (xGetSelectionOwner, XGetSelectionOwner)
#undef VELTO_WRAP
    });
}

bool isInstalled()
{
    return installed.load();
}
} // namespace XEventQueueRelay
