#pragma once

#include <memory>
#include <string>
#include <vector>

namespace velto::test
{
// Moves the X server's pointer over a connection of our own and waits until the server
// has done it, so the motion it causes is already on its way to the window under test.
// JUCE's own warp sits in its output buffer until something flushes it: a press made in
// the meantime would be ended by that late, button-less motion.
// Then it sends a message JUCE ignores to one of its windows (`juceWindow`, an X window id;
// 0 for none): its arrival wakes JUCE's event loop, which then takes every event queued
// before it, such as the crossings of a window it destroyed a moment ago.
// Returns false when there is no display.
bool settleRealPointer (int screenX, int screenY, unsigned long juceWindow);

// Asks the window manager for an answer about `window` (a top-level window it manages)
// that changes nothing, and waits up to `timeoutMs` for it. The manager handles what it
// is asked in order, so once it answers it has also answered everything asked of it
// before: the moves, resizes and restacks that follow a window's appearance or a raise.
// Its replies to those (configure events, late under load) close any popup menu open over
// a window with a native title bar, as a drag of its title bar does. False when it did not
// answer; after two such misses (a manager that never answers) it no longer asks.
bool waitForWindowManager (unsigned long window, int timeoutMs);

// Presses or releases a key on the X server (its X name: "Down", "space"), as a keyboard
// does, over a connection of our own, and waits until the server has done it: the event is
// then on its way to the window with the input focus. False without a display or XTEST.
bool sendRealKey (const char* keyName, bool press);

// Switches the X server's autorepeat off for one key (its X name) while it lives, so a
// key held down on the server, for however long a test holds the server, sends one press.
class KeyRepeatOff
{
public:
    explicit KeyRepeatOff (const char* keyName);
    ~KeyRepeatOff();
    // False without a display or such a key.
    bool isOff() const noexcept { return keyCode != 0; }

private:
    int keyCode = 0;
};

// The X names ("space", "Down") of the keys the X server holds down now, as a keyboard
// or a test that pressed a key there left them. Empty when there is no display.
std::vector<std::string> keysDownOnTheServer();

// What the application's start does for Xlib and JUCE skips outside an application
// object: thread support, and an error handler that lets a request on a window that
// has just gone (a closing menu's frame) fail quietly instead of ending the process.
// Call before anything opens a display.
void prepareXlibAsTheAppDoes();

// Grabs the X server over a connection of its own, as a busy or stalled server looks to
// every other client: their requests that need an answer wait until the grab ends. The
// grab ends on release(), on destruction, or by itself after `limitMs`, so code that
// wrongly waits on the server is held that long instead of for ever.
class ServerGrab
{
public:
    explicit ServerGrab (int limitMs);
    ~ServerGrab();
    // False when there is no display or the grab never started.
    bool isHeld() const noexcept;
    void release();

private:
    struct State;
    std::shared_ptr<State> state;
};
} // namespace velto::test
