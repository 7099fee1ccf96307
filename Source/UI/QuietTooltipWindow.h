#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The window's tooltip window. JUCE's listens to every mouse event on the desktop and,
// being a component, hands a pinch it does not handle on to its parent: the main window
// would get every pinch a second time. This one lets pinches go by.
class QuietTooltipWindow : public juce::TooltipWindow
{
public:
    using juce::TooltipWindow::TooltipWindow;
    void mouseMagnify (const juce::MouseEvent&, float) override {}
};
