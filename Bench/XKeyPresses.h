// Key presses made on the X server itself, through its test extension, as a keyboard makes
// them: they reach the window with the input focus by the road of real input.
#pragma once

#include <functional>
#include <vector>

namespace benchkeys
{
// Presses and releases the Down arrow `count` times, one press every `intervalMs` starting at
// `firstMs` (Time::getMillisecondCounterHiRes), each held `holdMs`. Blocks the calling thread;
// returns the time each press was sent (empty when there is no display or no test extension).
// `beforePress`, if given, is called with each press's index some time before it is sent.
std::vector<double> pressDownRepeatedly (int count, double firstMs, double intervalMs, double holdMs,
                                         const std::function<void (int)>& beforePress = {});

// What the application's start does for Xlib and JUCE skips outside an application object:
// thread support, and an error handler that lets a request on a window that has just gone
// fail quietly. Call before anything opens a display.
void prepareXlibAsTheAppDoes();

// Moves the server's pointer to a screen point (the focus may follow it).
bool movePointer (int screenX, int screenY);
} // namespace benchkeys
