#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether the component and all its parents are visible in a window that exists. Unlike
// Component::isShowing it never asks the X server whether that window is minimised (a
// round trip, which waits behind the server's other work), so it is cheap enough for every
// heartbeat tick; a minimised window counts as shown.
inline bool isShownInWindow (const juce::Component& component)
{
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (! c->isVisible())
            return false;
    return component.getPeer() != nullptr;
}
