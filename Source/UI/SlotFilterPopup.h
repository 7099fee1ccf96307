#pragma once

#include "Controllers/SlotFilter.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The bubble of category chips a slot's filter chip opens: "all" and ten categories,
// each click toggled at once and reported through onToggle with the chip's code. It
// stays open for more clicks until dismissed. The stack controller opens it with show;
// the call-out box that shows it owns it. Message thread only.
class SlotFilterPopup : public juce::Component
{
public:
    struct Chip
    {
        juce::String label;
        int code = -1; // -1 for "all"
        bool selected = false;
        juce::Rectangle<int> bounds;
    };

    // Measures a label's width in pixels (the chips' 11 px font by default).
    using Measure = std::function<float (const juce::String&)>;

    explicit SlotFilterPopup (std::function<void (int code)> onToggle, const Measure& measure = {});
    ~SlotFilterPopup() override;

    // "all" alone when the filter has no categories, else the chips of its categories.
    void selectFrom (const SlotFilter& filter);
    const std::vector<Chip>& getChips() const noexcept { return chips; }
    int getHoveredChip() const noexcept { return hovered; }

    // Opens the popup for a filter in a call-out box pointing at the mouse.
    static void show (const SlotFilter& filter, std::function<void (int code)> onToggle);

    // Places the chips in rows no wider than 250 px; returns the popup's size.
    static juce::Point<int> layoutChips (std::vector<Chip>& chips, const Measure& measure);
    static std::vector<Chip> defaultChips();
    static float measureLabel (const juce::String& text);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;

    std::function<void (int code)> onToggle;

private:
    int chipAt (juce::Point<int> p) const;

    std::vector<Chip> chips;
    int hovered = -1;
};
