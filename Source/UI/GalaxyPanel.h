#pragma once

#include "GalaxyViewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The galaxy toggle: a dark rounded square with six dots, or three bars while the map
// is shown (its active flag). Message thread only.
class GalaxyIconButton : public juce::Button
{
public:
    GalaxyIconButton();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

    bool active = false;
};

// Owns the galaxy map and the toggle that switches the browser between the sample table
// and the map. It lays out nothing itself: the browser panel gives it its whole area,
// places the toggle among its top controls and gives the map the table's area. It
// forwards the map's five callbacks under the same names and adds three for the switch.
// Owned by FileBrowserPanel; the main window fills the callbacks. Message thread only.
class GalaxyPanel : public juce::Component
{
public:
    explicit GalaxyPanel (juce::Font& font);

    // Flips between table and map, as a click on the toggle does.
    void toggle();
    bool isGalaxyMode() const noexcept { return galaxyMode; }

    std::function<void (bool on)> onModeChanged;
    std::function<void()> onGalaxyShown;
    std::function<void()> onGalaxyHidden;
    std::function<void (int id)> onDotClicked;
    std::function<void (int id)> onDotPreviewed;
    std::function<void (int id, const juce::MouseEvent&)> onDotDraggedOut;
    std::function<void (int id, juce::Point<int> position)> onDotMenuRequested;
    std::function<void (std::vector<int> ids)> onLassoSelected;

    GalaxyIconButton toggleButton;
    GalaxyViewComponent view;

    // The browser generation whose dots the map shows; -1 none.
    int shownGeneration = -1;

private:
    void setButtonActive (bool on);

    bool galaxyMode = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GalaxyPanel)
};
