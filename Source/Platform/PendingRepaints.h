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
} // namespace PendingRepaints
