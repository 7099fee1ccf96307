#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A faint veil over the whole main window with a small card in its centre: the title, a
// status line, a slot counter (done / total) and a thin bar that turns red after a
// failure. Lets every click through and never takes the keyboard focus.
// Owned by the main window, created hidden; the window gives it its whole bounds. A job
// shows it with beginJob, counts slots with countSlot, and ends it with finish or failed.
// Message thread only.
class VariationProgressOverlay : public juce::Component
{
public:
    VariationProgressOverlay();
    ~VariationProgressOverlay() override;

    // Resets the card for a job of `totalSlots` slots and shows it.
    void beginJob (int totalSlots);
    // One more slot imported; the count stops at the total.
    void countSlot();
    // Hides the overlay.
    void finish();
    // Shows the failure on the bar and the status line, then hides the overlay 2 s later
    // unless another job has begun meanwhile. Does not show a hidden overlay.
    void failed (juce::String reason);

    void paint (juce::Graphics&) override;

    // The status line as drawn.
    juce::String currentStatusText() const;

    // The card's place within bounds of the given size.
    static juce::Rectangle<int> cardBounds (int width, int height);
    // The width of the filled part of the bar.
    int barWidth() const;

    static constexpr int cardWidth = 280, cardHeight = 96, barFullWidth = 248;
    static constexpr int failureHideDelayMs = 2000;

    int slotsTotal = 4;
    int slotsDone = 0;
    juce::String titleText { "Generating Variation" };
    juce::String statusText;
    bool hasFailed = false;

private:
    // Raised by beginJob, so a failure's delayed hide cannot end the next job's overlay.
    int jobGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VariationProgressOverlay)
};
