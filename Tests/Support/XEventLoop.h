#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace velto::test
{
// Sends the X requests queued so far (a pointer warp) to the server now.
void flushXRequests();
// Sends the peer's window a message JUCE ignores, through the X server. JUCE reads the
// events Xlib already holds only when new data arrives on the connection; this is such data.
void wakeXEventLoop (juce::ComponentPeer&);
} // namespace velto::test
