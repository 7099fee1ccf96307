// Where a key press spends its time between the X server and the window's code: when the
// window's X connection has something to read, when Xlib reads each key press off it, when
// JUCE takes the press from Xlib's queue, and every X round trip the message thread makes
// (each one a wait for the server). For the key-held bench's trace; costs nothing unless
// started.
#pragma once

#include <string>
#include <vector>

namespace benchkeys
{
struct XTraceEvent
{
    enum Kind
    {
        readable,  // the connection became readable (seen by a watcher thread)
        drained,   // ... and was read empty again
        wireRead,  // Xlib read a key press off the connection (any thread)
        taken,     // JUCE took a key press from Xlib's queue (message thread)
        roundTrip, // the message thread waited on the server; `what` names the call
        putImage,  // the window's pixels went to the server
        lookupIn,  // JUCE's key handler asks Xlib for the press's key (after switching locale)
        lookupOut  // ... and has the answer (it then switches the locale back)
    };
    Kind kind;
    double at;              // Time::getMillisecondCounterHiRes
    double ms = 0.0;        // how long a round trip took
    unsigned long serverMs = 0; // a key press's own server time stamp
    const char* what = "";
    int x = 0, y = 0, width = 0, height = 0; // the area a put sent
};

// Starts recording on the window's X connection (JUCE's display). Message thread. Without
// `full`, only when Xlib reads each key press (no watcher thread, no wrapped calls).
void startXTrace (bool full = true);
// Stops recording and returns everything recorded, in time order.
std::vector<XTraceEvent> stopXTrace();
} // namespace benchkeys
