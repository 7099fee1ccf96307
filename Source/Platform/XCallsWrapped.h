#pragma once

// For the files that wrap JUCE's X calls in wrappers of their own. Needs JUCE's X symbol
// table: include after juce_gui_basics with JUCE_GUI_BASICS_INCLUDE_XHEADERS set.
#ifndef JUCE_GUI_BASICS_INCLUDE_XHEADERS
#error "XCallsWrapped.h needs JUCE's X headers (JUCE_GUI_BASICS_INCLUDE_XHEADERS)"
#endif

#include <atomic>

namespace XCallsWrapped
{
// Hands `wrap` JUCE's X symbol table and display to swap in its wrappers (keeping each
// original), then marks `installed`. Message thread only, once JUCE has opened its display:
// before that, without a display, or once installed it does nothing. The table is
// process-wide, so what it swaps stays for the life of the process.
template <typename Wrap>
void installOnce (std::atomic<bool>& installed, Wrap&& wrap)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (installed.load())
        return;
    auto* system = juce::XWindowSystem::getInstance();
    if (system == nullptr || system->getDisplay() == nullptr)
        return;
    wrap (*juce::X11Symbols::getInstance(), system->getDisplay());
    installed = true;
}
} // namespace XCallsWrapped
