// Needs JUCE's X symbol table, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Platform/XPointerQueryCache.h"
#include "Platform/XCallsWrapped.h"

#include <atomic>
#include <optional>
#include <utility>

namespace XPointerQueryCache
{
namespace
{
using Symbols = juce::X11Symbols;

std::atomic<bool> installed { false };
std::atomic<int> answered { 0 };

Symbols::XQueryPointer originalQuery = nullptr;
Symbols::XNextEvent originalNext = nullptr;
Symbols::XCheckTypedWindowEvent originalCheckTyped = nullptr;
Symbols::XCheckWindowEvent originalCheckWindow = nullptr;
Symbols::XWarpPointer originalWarp = nullptr;
// Called directly: a tracer wrapping the symbol later would count these looks as requests.
Symbols::XEventsQueued eventsQueued = nullptr;

struct Answer
{
    ::Display* display = nullptr;
    Bool result = False;
    ::Window root = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    // What Xlib held once the answer came: more means the server has said something since.
    int queued = 0;
};

// Message thread only.
std::optional<Answer> kept;
bool endPosted = false;

bool onMessageThread()
{
    return juce::MessageManager::existsAndIsCurrentThread();
}

void forget()
{
    if (onMessageThread())
        kept.reset();
}

bool isRootOf (::Display* display, ::Window w)
{
    return w == Symbols::getInstance()->xDefaultRootWindow (display);
}

Bool query (::Display* display, ::Window w, ::Window* root, ::Window* child, int* rootX, int* rootY, int* winX, int* winY,
            unsigned int* mask)
{
    // Only JUCE's own question, the whole screen's pointer, asked on the message thread.
    if (! onMessageThread() || ! isRootOf (display, w))
        return originalQuery (display, w, root, child, rootX, rootY, winX, winY, mask);

    if (kept.has_value() && kept->display == display && eventsQueued (display, QueuedAfterReading) == kept->queued)
    {
        ++answered;
        *root = kept->root;
        *child = kept->child;
        *rootX = kept->rootX;
        *rootY = kept->rootY;
        *winX = kept->winX;
        *winY = kept->winY;
        *mask = kept->mask;
        return kept->result;
    }

    const auto result = originalQuery (display, w, root, child, rootX, rootY, winX, winY, mask);
    kept = Answer { display, result, *root, *child, *rootX, *rootY, *winX, *winY, *mask, eventsQueued (display, QueuedAfterReading) };
    // Kept until the messages waiting now have run: the next turn of the loop asks again.
    if (! endPosted)
    {
        endPosted = true;
        juce::MessageManager::callAsync ([]
        {
            endPosted = false;
            forget();
        });
    }
    return result;
}

int nextEvent (::Display* display, XEvent* e)
{
    forget();
    return originalNext (display, e);
}

Bool checkTypedWindowEvent (::Display* display, ::Window w, int type, XEvent* e)
{
    const auto taken = originalCheckTyped (display, w, type, e);
    if (taken)
        forget();
    return taken;
}

Bool checkWindowEvent (::Display* display, ::Window w, long mask, XEvent* e)
{
    const auto taken = originalCheckWindow (display, w, mask, e);
    if (taken)
        forget();
    return taken;
}

void warp (::Display* display, ::Window from, ::Window to, int x, int y, unsigned int width, unsigned int height, int toX, int toY)
{
    forget();
    originalWarp (display, from, to, x, y, width, height, toX, toY);
}
} // namespace

void install()
{
    XCallsWrapped::installOnce (installed, [] (Symbols& s, ::Display*)
    {
        eventsQueued = s.xEventsQueued;
        originalQuery = std::exchange (s.xQueryPointer, query);
        originalNext = std::exchange (s.xNextEvent, nextEvent);
        originalCheckTyped = std::exchange (s.xCheckTypedWindowEvent, checkTypedWindowEvent);
        originalCheckWindow = std::exchange (s.xCheckWindowEvent, checkWindowEvent);
        originalWarp = std::exchange (s.xWarpPointer, warp);
    });
}

bool isInstalled()
{
    return installed.load();
}

int queriesAnswered()
{
    return answered.load();
}
} // namespace XPointerQueryCache
