// Needs JUCE's X window system, which juce_gui_basics declares only with this set; kept to
// this file so that X's macros reach no other.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "Platform/PendingRepaints.h"

namespace PendingRepaints
{
bool paintNow (juce::ComponentPeer& peer)
{
    JUCE_ASSERT_MESSAGE_THREAD
   #if JUCE_LINUX
    if (auto* system = juce::XWindowSystem::getInstanceWithoutCreating(); system != nullptr && system->getDisplay() != nullptr)
    {
        const auto window = (::Window) (juce::pointer_sized_uint) peer.getNativeHandle();
        system->processPendingPaintsForWindow (window);
        if (system->getNumPaintsPendingForWindow (window) > 0)
            return false;
    }
   #endif
    peer.performAnyPendingRepaintsNow();
    return true;
}

bool keepPaintBuffer (juce::ComponentPeer& peer)
{
    // With nothing to paint, the repaint manager only notes the buffer as used.
    return paintNow (peer);
}
} // namespace PendingRepaints
