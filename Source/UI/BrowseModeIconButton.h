#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The browser panel's continuous / pages toggle: three bars on a light rounded
// square, dark when on (paged mode). Toggles itself on click. Message thread only.
class BrowseModeIconButton : public juce::Button
{
public:
    BrowseModeIconButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    // bg with a faint (alpha 6) black overlay when bg is bright, white when dark.
    static juce::Colour hoverTint (juce::Colour bg);
    // Bar height and the gap between the three bars for a button of height h.
    static void barGeometry (float h, float& barHeight, float& gap);
};
