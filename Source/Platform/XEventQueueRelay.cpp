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

// Xlib's own hook for the events it reads, declared in its internal header, which clashes with JUCE's.
typedef struct _xEvent xEvent;
extern "C" Bool (*XESetWireToEvent (Display*, int, Bool (*) (Display*, XEvent*, xEvent*))) (Display*, XEvent*, xEvent*);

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

void postTakeUp()
{
    if (! relayPosted.exchange (true) && ! juce::MessageManager::callAsync (takeQueuedEvents))
        relayPosted = false;
}

void afterCall (::Display* display)
{
    if (display == nullptr || relayPosted.load())
        return;
    // Events still in the connection's buffers count too: nothing else would wake the loop for them.
    if (Symbols::getInstance()->xEventsQueued (display, QueuedAfterReading) > 0)
        postTakeUp();
}

// Every call that sends a request can read: a flush (XFlush, or any request made when
// Xlib's output buffer is full) reads whatever has come. Xlib converts each event it reads
// through this hook, whichever call read it, so one read outside JUCE's handler is never
// left behind. Any thread; Xlib holds the display's lock.
using WireToEvent = Bool (*) (::Display*, XEvent*, xEvent*);
WireToEvent originalConverters[GenericEvent] {};
thread_local bool handlerReading = false;

Bool converted (::Display* display, XEvent* event, xEvent* wire)
{
    // An event's first byte is its type (the top bit marks one sent by a client).
    const auto type = *reinterpret_cast<const unsigned char*> (wire) & 0x7f;
    const auto kept = originalConverters[type] (display, event, wire);
    if (kept && ! handlerReading)
        postTakeUp();
    return kept;
}

// JUCE's handler asks this before taking each event and goes on until none is left: what
// it reads here needs no relay.
Symbols::XPending originalPending = nullptr;

int pending (::Display* display)
{
    handlerReading = true;
    const auto count = originalPending (display);
    handlerReading = false;
    return count;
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
// Without shared memory a frame's pixels are written to the connection at once, and what
// the server sent meanwhile is read into XCB's buffers without passing the hook above.
VELTO_RELAYED (xPutImage, XPutImage)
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
        VELTO_WRAP (xPutImage, XPutImage)
#undef VELTO_WRAP
        originalPending = std::exchange (s.xPending, pending);
        // The core events; an extension's (a paint's completion) are looked for by their own code.
        constexpr int firstEvent = 2; // X's KeyPress, a name JUCE's headers take away
        for (int type = firstEvent; type < GenericEvent; ++type)
            originalConverters[type] = XESetWireToEvent (display, type, converted);
    });
}

bool isInstalled()
{
    return installed.load();
}

bool isTakeUpPending()
{
    return relayPosted.load();
}
} // namespace XEventQueueRelay
