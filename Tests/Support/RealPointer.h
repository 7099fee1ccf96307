#pragma once

namespace velto::test
{
// Moves the X server's pointer over a connection of our own and waits until the server
// has done it, so the motion it causes is already on its way to the window under test.
// JUCE's own warp sits in its output buffer until something flushes it: a press made in
// the meantime would be ended by that late, button-less motion.
// Returns false when there is no display or the pointer was already there.
bool warpRealPointer (int screenX, int screenY);
} // namespace velto::test
