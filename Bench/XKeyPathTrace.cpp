// Needs JUCE's X symbol table, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "XKeyPathTrace.h"

#include "Platform/XServerCalls.h"

#include <atomic>
#include <mutex>
#include <poll.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <sys/syscall.h>
#include <cstring>
#include <cstdio>
#include <map>

// Left incomplete: the wire form is passed on by pointer and not looked into here.
typedef struct _xEvent xEvent;
extern "C" Bool (*XESetWireToEvent (Display*, int, Bool (*) (Display*, XEvent*, xEvent*))) (Display*, XEvent*, xEvent*);

namespace benchkeys
{
namespace
{
using Symbols = juce::X11Symbols;
constexpr int keyPressType = 2; // X's KeyPress, a name JUCE's headers take away

// Guards events and states while several threads may add to them. record() takes it and it is not
// recursive, so record() must not be called with it held.
std::mutex eventsMutex;
std::vector<XTraceEvent> events;
std::atomic<bool> recording { false };
std::atomic<bool> watching { false };
std::thread watcher;
::Display* traced = nullptr;
bool tracedFully = false;

double now() { return juce::Time::getMillisecondCounterHiRes(); }

// Callers take their times before the lock, so entries from different threads can land out of
// order.
void record (XTraceEvent e)
{
    if (! recording.load())
        return;
    std::lock_guard<std::mutex> lock (eventsMutex);
    events.push_back (e);
}

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}

Bool (*originalWire) (Display*, XEvent*, xEvent*) = nullptr;
// Xlib calls this on whichever thread reads the connection. The original runs first because it
// fills `out`, from which the press's server time is taken.
Bool wireToEvent (Display* display, XEvent* out, xEvent* wire)
{
    const auto result = originalWire (display, out, wire);
    record ({ XTraceEvent::wireRead, now(), 0.0, out->xkey.time, "" });
    return result;
}

Symbols::XNextEvent originalNext = nullptr;
// The original may block until an event arrives, so the time is taken after it returns.
int nextEvent (::Display* display, XEvent* e)
{
    const auto result = originalNext (display, e);
    if (e->type == keyPressType)
        record ({ XTraceEvent::taken, now(), 0.0, e->xkey.time, "" });
    return result;
}

// Each round-trip call is wrapped by one of these: the original and a name per call.
template <typename Fn, Fn* Slot, const char* Name>
struct Timed;

// Splitting the function type into result and arguments gives `call` the exact signature of the X
// function, so its address fits JUCE's table. Slot is read when the call is made, after
// startXTrace has filled it.
template <typename R, typename... Args, R (**Slot) (Args...), const char* Name>
struct Timed<R (*) (Args...), Slot, Name>
{
    static R call (Args... args)
    {
        const bool mine = onMessageThread();
        const double t0 = mine ? now() : 0.0;
        // A pointer query answered with a kept answer sends no request: not a round trip.
        const bool onlyRequests = std::strcmp (Name, "xQueryPointer") == 0;
        // Xlib's number for the next request rises with each one sent: 500 before and 501 after is
        // recorded, 500 both times is not.
        const auto before = mine && onlyRequests ? XNextRequest (traced) : 0ul;
        const auto done = [&]
        {
            if (mine && (! onlyRequests || XNextRequest (traced) != before))
                record ({ XTraceEvent::roundTrip, t0, now() - t0, 0, Name });
        };
        if constexpr (std::is_void_v<R>)
        {
            (*Slot) (args...);
            done();
        }
        else
        {
            auto r = (*Slot) (args...);
            done();
            return r;
        }
    }
};

// For each call, a slot for the original, its name as an array and the wrapper type. The name
// needs an array of its own because a string literal cannot be a template argument.
#define VELTO_TIMED(member, type)                                                   \
    Symbols::type original_##member = nullptr;                                      \
    constexpr char name_##member[] = #member;                                       \
    using timed_##member = Timed<Symbols::type, &original_##member, name_##member>;

VELTO_X_SERVER_CALLS (VELTO_TIMED)
VELTO_TIMED (xEventsQueued, XEventsQueued)
VELTO_TIMED (xPeekEvent, XPeekEvent)
#undef VELTO_TIMED

Symbols::XLookupString originalLookup = nullptr;
int lookupString (XKeyEvent* e, const char* text, int size, KeySym* sym, XComposeStatus* status)
{
    record ({ XTraceEvent::lookupIn, now() });
    const auto r = originalLookup (e, text, size, sym, status);
    record ({ XTraceEvent::lookupOut, now() });
    return r;
}

Symbols::XShmPutImage originalShmPut = nullptr;
// The area recorded is the destination in the window, and the time is when the call returned, not
// when the server had drawn it.
Bool shmPut (::Display* d, ::Drawable w, GC gc, XImage* image, int sx, int sy, int dx, int dy, unsigned int width,
             unsigned int height, bool sendEvent)
{
    const auto r = originalShmPut (d, w, gc, image, sx, sy, dx, dy, width, height, sendEvent);
    if (onMessageThread())
        record ({ XTraceEvent::putImage, now(), 0.0, 0, "shm", dx, dy, (int) width, (int) height });
    return r;
}

// What the message thread is doing: 'S' asleep (with the system call it sleeps in), 'R' running.
pid_t messageThreadId = 0;
// The state letter follows the thread's name in brackets, and the name may itself hold brackets or
// spaces, so the search is for the last one: `12 (a) b) S 1` gives S. A file that cannot be opened
// gives `?`.
std::string messageThreadState()
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d/stat", (int) messageThreadId);
    std::string state = "?";
    if (auto* f = std::fopen (path, "r"))
    {
        char buffer[512] = {};
        const auto n = std::fread (buffer, 1, sizeof (buffer) - 1, f);
        std::fclose (f);
        buffer[n] = 0;
        if (auto* close = std::strrchr (buffer, ')'); close != nullptr && close[1] == ' ')
            state = std::string (1, close[2]);
    }
    if (state == "S" || state == "D")
    {
        // A sleeping thread's call number is appended, as in S7. When the file does not begin with
        // a number, the letter stays alone.
        std::snprintf (path, sizeof (path), "/proc/self/task/%d/syscall", (int) messageThreadId);
        if (auto* f = std::fopen (path, "r"))
        {
            int call = -1;
            if (std::fscanf (f, "%d", &call) == 1)
                state += std::to_string (call);
            std::fclose (f);
        }
    }
    return state;
}
std::vector<std::string> states;

void watch (int fd)
{
    while (watching.load())
    {
        // The 20 ms limit lets the loop see `watching` cleared, so a quiet connection does not
        // hold up the join in stopXTrace.
        pollfd p { fd, POLLIN, 0 };
        if (poll (&p, 1, 20) <= 0)
            continue;
        record ({ XTraceEvent::readable, now() });
        {
            // Read before locking, so that file access does not hold up threads that record.
            auto state = messageThreadState();
            std::lock_guard<std::mutex> lock (eventsMutex);
            states.push_back (std::move (state));
        }
        // Readable until the message thread reads it; looked at again every 0.1 ms.
        while (watching.load())
        {
            usleep (100);
            pollfd q { fd, POLLIN, 0 };
            if (poll (&q, 1, 0) == 0)
            {
                record ({ XTraceEvent::drained, now() });
                break;
            }
        }
    }
}
} // namespace

void startXTrace (bool full)
{
    // Without JUCE's display, or while a trace is already on, the call does nothing.
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr || traced != nullptr)
        return;
    traced = system->getDisplay();
    {
        std::lock_guard<std::mutex> lock (eventsMutex);
        events.clear();
        // Room up front, so that the first 200000 events cause no reallocation while timings run.
        events.reserve (200000);
    }
    auto* s = Symbols::getInstance();
    {
        // Under the display lock no other thread can read a press between the swap and the storing
        // of originalWire, which wireToEvent calls.
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        originalWire = XESetWireToEvent (traced, keyPressType, wireToEvent);
    }
    tracedFully = full;
    if (! full)
    {
        recording = true;
        return;
    }
    // JUCE calls X through this table of pointers, so replacing its members diverts JUCE's calls;
    // the originals are kept for the wrappers and for stopXTrace.
    originalNext = std::exchange (s->xNextEvent, nextEvent);
    originalShmPut = std::exchange (s->xShmPutImage, shmPut);
    originalLookup = std::exchange (s->xLookupString, lookupString);
#define VELTO_HOOK(member, type) original_##member = std::exchange (s->member, timed_##member::call);
    VELTO_X_SERVER_CALLS (VELTO_HOOK)
    VELTO_HOOK (xEventsQueued, XEventsQueued)
    VELTO_HOOK (xPeekEvent, XPeekEvent)
#undef VELTO_HOOK
    messageThreadId = (pid_t) syscall (SYS_gettid);
    states.clear();
    recording = true;
    // Set before the thread starts, or watch() could return at once.
    watching = true;
    watcher = std::thread (watch, s->xConnectionNumber (traced));
}

std::vector<XTraceEvent> stopXTrace()
{
    if (traced == nullptr)
        return {};
    if (tracedFully)
    {
        // The watcher adds to events and states, so it ends before either is collected. It exists
        // in full mode alone, and joining a thread that was not started throws.
        watching = false;
        watcher.join();
    }
    recording = false;
    auto* s = Symbols::getInstance();
    {
        juce::XWindowSystemUtilities::ScopedXLock xLock;
        XESetWireToEvent (traced, keyPressType, originalWire);
    }
    // The light mode replaced nothing in JUCE's table and has no watcher states, so it is finished
    // here.
    if (! tracedFully)
    {
        traced = nullptr;
        std::lock_guard<std::mutex> lock (eventsMutex);
        auto out = std::move (events);
        events = {};
        return out;
    }
    s->xNextEvent = originalNext;
    s->xShmPutImage = originalShmPut;
    s->xLookupString = originalLookup;
#define VELTO_UNHOOK(member, type) s->member = original_##member;
    VELTO_X_SERVER_CALLS (VELTO_UNHOOK)
    VELTO_UNHOOK (xEventsQueued, XEventsQueued)
    VELTO_UNHOOK (xPeekEvent, XPeekEvent)
#undef VELTO_UNHOOK
    traced = nullptr;
    std::lock_guard<std::mutex> lock (eventsMutex);
    // Edges seen as S7, R, S7, S7 print two lines: R at 1 and S7 at 3.
    std::map<std::string, int> counts;
    for (const auto& st : states)
        ++counts[st];
    for (const auto& [st, n] : counts)
        std::fprintf (stderr, "ROADSTATE message thread %s at %d readable edges\n", st.c_str(), n);
    auto out = std::move (events);
    events = {};
    // A round trip is stamped with its start but recorded at its end: one that starts at 10.0 and
    // takes 2 ms lands behind a `readable` of 11.0, and the sort puts it first. Equal times keep
    // their recorded order.
    std::stable_sort (out.begin(), out.end(), [] (const auto& a, const auto& b) { return a.at < b.at; });
    return out;
}
} // namespace benchkeys
