#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The browser panel's basket button: a tray with a downward arrow and a red badge
// showing how many samples are in the basket. The main window writes basketCount
// (and repaints); the button never toggles itself. Message thread only.
class BasketIconButton : public juce::Button
{
public:
    BasketIconButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    // The badge text for a count: empty for 0 or less, "99+" from 100.
    static juce::String badgeText (int count);

    int basketCount = 0;
};
