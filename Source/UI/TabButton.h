#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// One tab of the browser's tab row: its title, a close box while hovered, and for a
// variation job in progress a status label and a thin progress bar that fade out when
// the job completes. A press and release is a click (or a close inside the close box),
// a right press opens the tab's menu, a move of 4 px or more drags it.
// Buttons are recreated on every change of the tab list; a callback may delete the
// button that called it, so each is invoked last. Message thread only.
class TabButton : public juce::Component, private juce::Timer
{
public:
    static constexpr int dragThreshold = 4;
    static constexpr int flashMs = 220;

    TabButton() = default;
    ~TabButton() override { stopTimer(); }

    void paint (juce::Graphics& g) override;
    void mouseMove (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    // The 14 px close square, 6 px from the right edge, vertically centred.
    static juce::Rectangle<int> closeBoxFor (int width, int height) noexcept;
    juce::Rectangle<int> getCloseBox() const noexcept { return closeBoxFor (getWidth(), getHeight()); }

    // The text of the progress label: while pending the status text, else the whole
    // percent ("42%"), else "..."; while flashing the percent of the flash.
    juce::String progressLabelText() const;

    // Fades the label and bar out from full opacity over flashMs, showing `shownProgress`.
    void startFlash (double shownProgress);

    juce::String title;
    bool isActive = false;
    bool isHovered = false;
    bool isCloseHovered = false;
    bool isDragging = false;
    bool menuClickPending = false;
    bool isPending = false;
    double progress = 0.0;
    juce::String statusText;
    float flashAlpha = 0.0f;
    double flashProgress = 0.0;
    juce::uint32 flashStartMs = 0;

    std::function<void()> onClick, onClose, onContextMenu;
    std::function<void (juce::Point<int>)> onDragStart, onDragMove, onDragEnd;

private:
    void timerCallback() override;
    juce::Point<int> positionInStrip (const juce::MouseEvent& e) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TabButton)
};
