// Needs JUCE's X symbol table, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Support/XPropertyReads.h"

#include <atomic>
#include <utility>

#include <poll.h>

namespace velto::test
{
namespace
{
using Read = juce::X11Symbols::XGetWindowProperty;
// The table entry found by the constructor. It is null whenever no XPropertyReads lives, which is
// how the constructor asserts that there is one at a time.
Read original = nullptr;
std::atomic<int> reads { 0 };

int countingRead (::Display* display, ::Window window, Atom property, long offset, long length, Bool remove,
                  Atom type, Atom* actualType, int* actualFormat, unsigned long* items, unsigned long* bytesAfter,
                  unsigned char** data)
{
    // Calls from other threads still go through to X, but are left out of the count.
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        ++reads;
    return original (display, window, property, offset, length, remove, type, actualType, actualFormat, items,
                     bytesAfter, data);
}
} // namespace

// Puts countingRead into JUCE's table of X functions, so calls made through that table are
// counted. The old entry has to be saved before it is replaced, since countingRead calls on
// through it.
XPropertyReads::XPropertyReads()
{
    auto* symbols = juce::X11Symbols::getInstance();
    jassert (original == nullptr);
    original = symbols->xGetWindowProperty;
    symbols->xGetWindowProperty = countingRead;
    reads = 0;
}

// The table gets its entry back before `original` is cleared; the other way round, a call in
// between would go through a null pointer.
XPropertyReads::~XPropertyReads()
{
    juce::X11Symbols::getInstance()->xGetWindowProperty = original;
    original = nullptr;
}

int XPropertyReads::count() const noexcept
{
    return reads.load();
}

namespace
{
using Query = juce::X11Symbols::XQueryPointer;
Query originalQuery = nullptr;
std::atomic<int> queriesSent { 0 };

Bool countingQuery (::Display* display, ::Window w, ::Window* root, ::Window* child, int* rootX, int* rootY, int* winX,
                    int* winY, unsigned int* mask)
{
    // A call answered without the server sends no request.
    const auto before = XNextRequest (display);
    const auto result = originalQuery (display, w, root, child, rootX, rootY, winX, winY, mask);
    // XNextRequest gives the serial number the next request will carry. A query that went out
    // moves it, say from 41 to 42; one answered locally leaves it at 41 and is not counted.
    if (XNextRequest (display) != before && juce::MessageManager::getInstance()->isThisTheMessageThread())
        ++queriesSent;
    return result;
}
} // namespace

// Takes over the pointer query entry of the same table, with a saved pointer of its own, so it can
// live beside an XPropertyReads.
XPointerQueriesSent::XPointerQueriesSent()
{
    auto* symbols = juce::X11Symbols::getInstance();
    jassert (originalQuery == nullptr);
    originalQuery = std::exchange (symbols->xQueryPointer, countingQuery);
    queriesSent = 0;
}

XPointerQueriesSent::~XPointerQueriesSent()
{
    juce::X11Symbols::getInstance()->xQueryPointer = originalQuery;
    originalQuery = nullptr;
}

int XPointerQueriesSent::count() const noexcept
{
    return queriesSent.load();
}

namespace
{
using Next = juce::X11Symbols::XNextEvent;
Next originalNext = nullptr;
std::function<void()> keyTaken;
constexpr int keyPressType = 2; // X's KeyPress, a name JUCE's headers take away

int watchedNext (::Display* display, XEvent* event)
{
    // The event is filled in by this call, so its type can be read only afterwards. The callback
    // therefore runs when the key press has left Xlib's queue but the caller has not yet seen it.
    const auto result = originalNext (display, event);
    if (event->type == keyPressType && keyTaken)
        keyTaken();
    return result;
}
} // namespace

namespace
{
using Lookup = juce::X11Symbols::XLookupString;
Lookup originalLookup = nullptr;
std::function<void()> keyLookedUp;

int watchedLookup (XKeyEvent* event, const char* text, int size, KeySym* sym, XComposeStatus* status)
{
    // Called before the lookup, so whatever the callback does happens before the caller has the
    // key's text.
    if (keyLookedUp)
        keyLookedUp();
    return originalLookup (event, text, size, sym, status);
}
} // namespace

// The callback is in place before the table changes, so the first lookup through watchedLookup
// already reports. An empty function is allowed and reports nothing.
XKeyLookups::XKeyLookups (std::function<void()> onLookup)
{
    auto* symbols = juce::X11Symbols::getInstance();
    jassert (originalLookup == nullptr);
    keyLookedUp = std::move (onLookup);
    originalLookup = std::exchange (symbols->xLookupString, watchedLookup);
}

XKeyLookups::~XKeyLookups()
{
    juce::X11Symbols::getInstance()->xLookupString = originalLookup;
    originalLookup = nullptr;
    keyLookedUp = nullptr;
}

namespace
{
using Symbols = juce::X11Symbols;
}

bool waitForXInputToRead (int limitMs)
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return false;
    // Polls the connection's socket and reads nothing from it, so events that Xlib has already
    // taken into its own queue do not count here. A timeout (0) and a failed poll (-1) both give
    // false; a negative limit waits without end.
    pollfd connection { Symbols::getInstance()->xConnectionNumber (system->getDisplay()), POLLIN, 0 };
    return ::poll (&connection, 1, limitMs) > 0;
}

int xEventsHeldInQueue()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    if (system == nullptr || system->getDisplay() == nullptr)
        return 0;
    // QueuedAlready counts what Xlib holds in memory, without flushing output or reading the
    // connection, so asking does not change what is being measured.
    return Symbols::getInstance()->xEventsQueued (system->getDisplay(), QueuedAlready);
}

namespace detail
{
bool keyPressInXlibQueue (void* display);
}

bool xKeyPressHeldInQueue()
{
    auto* system = juce::XWindowSystem::getInstanceWithoutCreating();
    return system != nullptr && system->getDisplay() != nullptr && detail::keyPressInXlibQueue (system->getDisplay());
}

// Shares the xNextEvent entry with XExposures. The two may be stacked, since each calls on to the
// entry it found, but they must be destroyed in reverse order: otherwise the later one puts back a
// wrapper whose own saved pointer is already null.
XKeyPressesTaken::XKeyPressesTaken (std::function<void()> onTaken)
{
    auto* symbols = juce::X11Symbols::getInstance();
    jassert (originalNext == nullptr);
    keyTaken = std::move (onTaken);
    originalNext = symbols->xNextEvent;
    symbols->xNextEvent = watchedNext;
}

XKeyPressesTaken::~XKeyPressesTaken()
{
    juce::X11Symbols::getInstance()->xNextEvent = originalNext;
    originalNext = nullptr;
    keyTaken = nullptr;
}

namespace
{
// Kept apart from originalNext, so that each of the two xNextEvent wrappers remembers its own
// predecessor.
Next originalNextBeforeExposures = nullptr;
std::map<::Window, juce::RectangleList<int>> exposedByWindow;

int exposureNotingNext (::Display* display, XEvent* event)
{
    const auto result = originalNextBeforeExposures (display, event);
    if (event->type == Expose)
    {
        const auto& e = event->xexpose;
        // The rectangle is in X pixels relative to the window. Areas gather in a list per window,
        // and overlapping ones merge into it, so it tells what was exposed and not how often.
        exposedByWindow[e.window].add ({ e.x, e.y, e.width, e.height });
    }
    return result;
}
} // namespace

XExposures::XExposures()
{
    auto* symbols = juce::X11Symbols::getInstance();
    jassert (originalNextBeforeExposures == nullptr);
    // Areas left in the shared map would otherwise be counted as exposed during this object's
    // life.
    exposedByWindow.clear();
    originalNextBeforeExposures = std::exchange (symbols->xNextEvent, exposureNotingNext);
}

XExposures::~XExposures()
{
    juce::X11Symbols::getInstance()->xNextEvent = originalNextBeforeExposures;
    originalNextBeforeExposures = nullptr;
    exposedByWindow.clear();
}

void XExposures::clear()
{
    exposedByWindow.clear();
}

// Gives an empty list for a window that has had no exposure since the last clear().
juce::RectangleList<int> XExposures::of (const juce::ComponentPeer& peer) const
{
    const auto found = exposedByWindow.find ((::Window) (juce::pointer_sized_uint) peer.getNativeHandle());
    if (found == exposedByWindow.end())
        return {};
    // In the window's component's units, as JUCE repaints them.
    const auto scale = (float) peer.getPlatformScaleFactor();
    // Each area is rounded outwards after scaling, so no exposed pixel is lost. At scale 2, an
    // area at 3, 3 of 5 by 5 becomes 1.5 to 4 on both axes, and so 1, 1 of 3 by 3.
    juce::RectangleList<int> out;
    for (auto area : found->second)
        out.add ((area.toFloat() / scale).getSmallestIntegerContainer());
    return out;
}

// Adds a pending paint for the window to JUCE's own record, as though a frame had been sent and
// its completion not yet come. The window's id is kept instead of the peer, so arrive() does not
// touch the peer.
XFrameOnItsWay::XFrameOnItsWay (juce::ComponentPeer& peer)
    : window ((unsigned long) (juce::pointer_sized_uint) peer.getNativeHandle())
{
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && window != 0)
    {
        system->addPendingPaintForWindow ((::Window) window);
        onItsWay = true;
    }
}

XFrameOnItsWay::~XFrameOnItsWay()
{
    arrive();
}

void XFrameOnItsWay::arrive()
{
    // Clearing the flag while testing it makes the removal happen once for the one paint added,
    // even when arrive() is called by hand and then again by the destructor.
    if (! std::exchange (onItsWay, false))
        return;
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating())
        system->removePendingPaintForWindow ((::Window) window);
}

namespace
{
using MoveResize = juce::X11Symbols::XMoveResizeWindow;
using Map = juce::X11Symbols::XMapWindow;
MoveResize originalMoveResize = nullptr;
Map originalMap = nullptr;

// What one window was asked to be until it was first mapped. `shown` is not set back when the
// window is hidden, so later sizes stay out.
struct WindowSizes
{
    std::vector<std::pair<int, int>> beforeShown;
    bool shown = false;
};
std::map<::Window, WindowSizes> sizesByWindow;

void recordedMoveResize (::Display* display, ::Window window, int x, int y, unsigned int width, unsigned int height)
{
    // Looking the window up creates its entry on first sight. Requests for 300 by 200 and 640 by
    // 480, then a map, then 700 by 500 leave the first two sizes, in that order.
    if (auto& sizes = sizesByWindow[window]; ! sizes.shown)
        sizes.beforeShown.emplace_back ((int) width, (int) height);
    originalMoveResize (display, window, x, y, width, height);
}

void recordedMap (::Display* display, ::Window window)
{
    // A window mapped without any earlier resize gets an entry too, with an empty list.
    sizesByWindow[window].shown = true;
    originalMap (display, window);
}
} // namespace

XWindowSizesBeforeShown::XWindowSizesBeforeShown()
{
    auto* symbols = juce::X11Symbols::getInstance();
    // One check covers both entries, since the two saved pointers are set and cleared together.
    jassert (originalMoveResize == nullptr);
    sizesByWindow.clear();
    originalMoveResize = symbols->xMoveResizeWindow;
    originalMap = symbols->xMapWindow;
    symbols->xMoveResizeWindow = recordedMoveResize;
    symbols->xMapWindow = recordedMap;
}

XWindowSizesBeforeShown::~XWindowSizesBeforeShown()
{
    auto* symbols = juce::X11Symbols::getInstance();
    symbols->xMoveResizeWindow = originalMoveResize;
    symbols->xMapWindow = originalMap;
    originalMoveResize = nullptr;
    originalMap = nullptr;
    sizesByWindow.clear();
}

// Returns a copy, in X pixels without the scaling that XExposures::of applies. An unknown window
// and one mapped without a resize both give an empty list.
std::vector<std::pair<int, int>> XWindowSizesBeforeShown::sizesOf (const juce::ComponentPeer& peer) const
{
    const auto found = sizesByWindow.find ((::Window) (juce::pointer_sized_uint) peer.getNativeHandle());
    return found != sizesByWindow.end() ? found->second.beforeShown : std::vector<std::pair<int, int>> {};
}

namespace
{
using ShmCreate = juce::X11Symbols::XShmCreateImage;
using Create = juce::X11Symbols::XCreateImage;
ShmCreate originalShmCreate = nullptr;
Create originalCreate = nullptr;
std::atomic<int> imagesMade { 0 };

// Shared by both wrappers and run before the real call, so it counts attempts: one that returns no
// image counts as well.
void countImage()
{
    if (juce::MessageManager::getInstance()->isThisTheMessageThread())
        ++imagesMade;
}

XImage* countedShmCreate (::Display* display, Visual* visual, unsigned int depth, int format, const char* data,
                          XShmSegmentInfo* info, unsigned int width, unsigned int height)
{
    countImage();
    return originalShmCreate (display, visual, depth, format, data, info, width, height);
}

XImage* countedCreate (::Display* display, Visual* visual, unsigned int depth, int format, int offset, const char* data,
                       unsigned int width, unsigned int height, int pad, int bytesPerLine)
{
    countImage();
    return originalCreate (display, visual, depth, format, offset, data, width, height, pad, bytesPerLine);
}
} // namespace

// Replaces both ways of making an image, shared memory and plain, so the count does not depend on
// which of them is used.
XImagesMade::XImagesMade()
{
    auto* symbols = juce::X11Symbols::getInstance();
    jassert (originalCreate == nullptr);
    imagesMade = 0;
    originalShmCreate = std::exchange (symbols->xShmCreateImage, countedShmCreate);
    originalCreate = std::exchange (symbols->xCreateImage, countedCreate);
}

// Both entries go back before either saved pointer is cleared, as the wrappers call through them.
XImagesMade::~XImagesMade()
{
    auto* symbols = juce::X11Symbols::getInstance();
    symbols->xShmCreateImage = originalShmCreate;
    symbols->xCreateImage = originalCreate;
    originalShmCreate = nullptr;
    originalCreate = nullptr;
}

int XImagesMade::count() const noexcept
{
    return imagesMade.load();
}
} // namespace velto::test
