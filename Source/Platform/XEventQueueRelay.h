#pragma once

// While Xlib waits for the answer to a request (a pointer query, the check for finished
// paints that JUCE makes before each repaint), it reads every event that arrived first and
// keeps it in its own queue. JUCE takes events from that queue only when the X connection
// has something new to read, so an event read this way waits for the next one to come: a
// key press waits for its own release, 20 ms and more later. A flush reads too, and any
// request can flush (when Xlib's output buffer is full). The relay hears of every event
// Xlib reads outside JUCE's own handler of the connection, and looks again after each call
// that waits on the server; then it has the message loop take the queued events up at once.
namespace XEventQueueRelay
{
// Once per process, on the message thread, after JUCE has opened its display; later calls
// do nothing. Stays for the life of the process (the calls it wraps are process-wide).
void install();

// Whether install() has wrapped the calls (false without an X display).
bool isInstalled();

// Whether the message loop has been asked to take queued events up and has not done so yet.
bool isTakeUpPending();
} // namespace XEventQueueRelay
