#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

// The bottom bar's show/hide-sidebar button: a square split in two whose left pane
// stands for the sidebar (filled while the sidebar is shown). Only a press on the
// left half counts; the right half neither clicks nor highlights. It never toggles
// itself: the owner mirrors the sidebar's visibility into the toggle state.
// Message thread only.
class SidebarToggleButton : public juce::Button
{
public:
    SidebarToggleButton();

    void mouseDown (const juce::MouseEvent&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    bool pressOnLeftHalf = false;
    std::optional<juce::Point<float>> pointer; // in this button, from its last mouse event
};
