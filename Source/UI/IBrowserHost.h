#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The main window as the browser controller sees it. Only MainComponent implements
// it and only SampleBrowserController calls it, on the message thread.
class IBrowserHost
{
public:
    // True while the start-up browse's first row still waits to be loaded for this token.
    virtual bool isStartupLoadPendingForToken (int token) const = 0;

    // The browser panel's sample table; nullptr while there is no browser panel.
    virtual juce::ListBox* getSampleTable() = 0;

    virtual ~IBrowserHost() = default;
};
