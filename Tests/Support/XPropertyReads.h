#pragma once

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <map>
#include <utility>
#include <vector>

namespace juce
{
class ComponentPeer;
}

// Counts the window-property reads (XGetWindowProperty) the message thread makes while it
// lives: a round trip to the X server each, and what JUCE's Component::isShowing costs for
// a showing component on X. Message thread only; one at a time.
namespace velto::test
{
class XPropertyReads
{
public:
    XPropertyReads();
    ~XPropertyReads();

    int count() const noexcept;

private:
    XPropertyReads (const XPropertyReads&) = delete;
    XPropertyReads& operator= (const XPropertyReads&) = delete;
};

// Counts the pointer queries (XQueryPointer) the message thread sends to the X server while
// it lives: those that made a request, each a round trip. Message thread only; one at a time.
class XPointerQueriesSent
{
public:
    XPointerQueriesSent();
    ~XPointerQueriesSent();

    int count() const noexcept;

private:
    XPointerQueriesSent (const XPointerQueriesSent&) = delete;
    XPointerQueriesSent& operator= (const XPointerQueriesSent&) = delete;
};

// Calls `onTaken` each time JUCE takes a key press from Xlib's event queue (where the
// press starts its way through the window), while it lives. Message thread; one at a time.
class XKeyPressesTaken
{
public:
    explicit XKeyPressesTaken (std::function<void()> onTaken);
    ~XKeyPressesTaken();

private:
    XKeyPressesTaken (const XKeyPressesTaken&) = delete;
    XKeyPressesTaken& operator= (const XKeyPressesTaken&) = delete;
};

// Calls `onLookup` each time JUCE's key handler has a key press's key and text read by Xlib
// (after switching to the user's locale for it), while it lives: the press has gone through
// nothing of JUCE's handling but the locale switch. Message thread; one at a time.
class XKeyLookups
{
public:
    explicit XKeyLookups (std::function<void()> onLookup);
    ~XKeyLookups();

private:
    XKeyLookups (const XKeyLookups&) = delete;
    XKeyLookups& operator= (const XKeyLookups&) = delete;
};

// The window's X connection (JUCE's): waits up to `limitMs` for something from the server
// to be there to read, without reading it; how many events Xlib has read off it and holds
// in its queue, not taken yet; and whether a key press is among them. Message thread.
bool waitForXInputToRead (int limitMs);
int xEventsHeldInQueue();
bool xKeyPressHeldInQueue();

// While it lives (or until `arrive`), the window's X connection counts one more of the
// window's frames still on its way to the server, as right after a paint whose completion
// has not come back: the window paints nothing meanwhile. Message thread.
class XFrameOnItsWay
{
public:
    explicit XFrameOnItsWay (juce::ComponentPeer& peer);
    ~XFrameOnItsWay();

    // The frame's completion, counted as the connection counts a real one.
    void arrive();

private:
    unsigned long window = 0;
    bool onItsWay = false;

    XFrameOnItsWay (const XFrameOnItsWay&) = delete;
    XFrameOnItsWay& operator= (const XFrameOnItsWay&) = delete;
};

// Notes, while it lives, every area the X server asks a native window to draw again (an
// Expose: a window above it went away, or it was raised over another), as JUCE takes it from
// Xlib's queue, in the window's coordinates. Another program's window on the same screen
// causes these at any time. Message thread; one at a time.
class XExposures
{
public:
    XExposures();
    ~XExposures();

    void clear();
    // The areas exposed in `peer`'s window since the last clear().
    juce::RectangleList<int> of (const juce::ComponentPeer& peer) const;

private:
    XExposures (const XExposures&) = delete;
    XExposures& operator= (const XExposures&) = delete;
};

// Records, while it lives, every size the message thread gives each native window before the
// window is first shown (mapped). A window manager may still be answering an earlier size
// when the window shows; a window given one size only has none to answer late. Message
// thread; one at a time.
class XWindowSizesBeforeShown
{
public:
    XWindowSizesBeforeShown();
    ~XWindowSizesBeforeShown();

    // Width and height, in the order given; empty for a window made before this lived.
    std::vector<std::pair<int, int>> sizesOf (const juce::ComponentPeer& peer) const;

private:
    XWindowSizesBeforeShown (const XWindowSizesBeforeShown&) = delete;
    XWindowSizesBeforeShown& operator= (const XWindowSizesBeforeShown&) = delete;
};

// Counts, while it lives, the X images the message thread makes (shared-memory or plain):
// what a window's repaint manager makes its paint buffer of, each a new block of pixels
// touched for the first time by the next paint. Message thread; one at a time.
class XImagesMade
{
public:
    XImagesMade();
    ~XImagesMade();

    int count() const noexcept;

private:
    XImagesMade (const XImagesMade&) = delete;
    XImagesMade& operator= (const XImagesMade&) = delete;
};
} // namespace velto::test
