#pragma once

#include <functional>

// The window notes each input event it takes (a key, a click, a drag, a wheel turn) and the
// passes over the library (the analysis, the back-fills) hold off between files for a short
// while after each, so that the message thread, and the reads it starts for the user, find
// the cores free at once rather than after the workers' time slices; while the window is
// idle they run flat out. Any thread.
namespace UserActivity
{
// How long after an input event the passes hold off: long enough to cover the repaint and
// the list read an event starts, short enough that a pause in the user's work lets them on.
constexpr int holdOffMs = 150;

void noteInput() noexcept;

// Whether an input event came less than holdOffMs ago.
bool isRecent() noexcept;

// Waits while input is recent, at most maxMs in all, asking shouldStop every few
// milliseconds. Returns at once when there is none. True when it waited.
bool holdOff (const std::function<bool()>& shouldStop, int maxMs);
} // namespace UserActivity
