#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// JUCE names an X11 window only through WM_NAME; task bars, pagers and wmctrl read the
// UTF-8 _NET_WM_NAME. This sets that too, for a window already on the desktop.
// Message thread. Does nothing without a native window or an X display.
namespace NativeWindowTitle
{
void apply (juce::Component& window, const juce::String& title);
}
