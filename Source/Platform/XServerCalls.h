#pragma once

// The Xlib calls JUCE makes while its window runs that wait on the server or read its
// events, as X (member of juce::X11Symbols, its type there). The event queue relay wraps
// each of them; the benchmarks' key-path trace times them.
#define VELTO_X_SERVER_CALLS(X)                              \
    X (xSync, XSync)                                         \
    X (xGetWindowProperty, XGetWindowProperty)               \
    X (xQueryPointer, XQueryPointer)                         \
    X (xGetInputFocus, XGetInputFocus)                       \
    X (xQueryTree, XQueryTree)                               \
    X (xGetGeometry, XGetGeometry)                           \
    X (xTranslateCoordinates, XTranslateCoordinates)         \
    X (xGetWindowAttributes, XGetWindowAttributes)           \
    X (xInternAtom, XInternAtom)                             \
    X (xGetImage, XGetImage)                                 \
    X (xCheckTypedWindowEvent, XCheckTypedWindowEvent)       \
    X (xCheckWindowEvent, XCheckWindowEvent)
