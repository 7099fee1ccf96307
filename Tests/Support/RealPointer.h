#pragma once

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
} // namespace velto::test
