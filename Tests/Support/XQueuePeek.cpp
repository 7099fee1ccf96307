// Looks into Xlib's own event queue, which its public calls only show by taking from it or
// by reading more off the connection first. Kept apart: Xlib's internal header defines
// names that JUCE's headers use too.
#include <X11/Xlibint.h>

namespace velto::test::detail
{
bool keyPressInXlibQueue (void* display)
{
    auto* connection = static_cast<Display*> (display);
    for (auto* queued = connection->head; queued != nullptr; queued = queued->next)
        if (queued->event.type == KeyPress)
            return true;
    return false;
}
} // namespace velto::test::detail
