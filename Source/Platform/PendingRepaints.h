#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Paints what a window waits to repaint now, not at its next repaint tick. With X's shared
// memory images a window paints nothing while its previous frame is still on its way to
// the server; the frames the server has already reported done are counted first, so a
// frame finished a moment ago does not hold the paint back until the next tick.
// Message thread only.
namespace PendingRepaints
{
// False when the previous frame is still on its way: nothing was painted, try again shortly.
bool paintNow (juce::ComponentPeer& peer);

// JUCE's repaint manager lets a window's paint buffer go after 3 s without a paint, and the
// next paint makes it again: as many pixels as that paint covers (the whole window, often),
// shared with the X server and first touched on the message thread, which took 15 to 65 ms
// on a loaded machine. Called every second or so, this counts as a use and keeps the
// buffer; it paints only what was already waiting. False when a frame is still on its way
// (which is a use already, though not yet counted): try again shortly.
bool keepPaintBuffer (juce::ComponentPeer& peer);
} // namespace PendingRepaints
