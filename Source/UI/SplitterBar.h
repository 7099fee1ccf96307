#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The window's drag bars: SplitterBar between the waveform and the lower part of the
// window (drags vertically), VerticalSplitterBar between the sidebar and the table
// (drags horizontally). A bar only reports; the owner decides what the distance
// moves. Distances are measured on the screen from the press, so they stay right
// while the owner moves the bar during the drag. Message thread only.
class DragBar : public juce::Component
{
public:
    std::function<void()> onDragStart;
    // Distance in pixels from the press: down (SplitterBar) or right (VerticalSplitterBar).
    std::function<void (int)> onDrag;
    std::function<void()> onDragEnd;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

protected:
    explicit DragBar (bool horizontalDrag);

private:
    int screenCoordinate (const juce::MouseEvent&) const;

    const bool dragsHorizontally;
    int pressCoordinate = 0;
};

class SplitterBar : public DragBar
{
public:
    SplitterBar();
    // A one-pixel border-coloured line across the middle, 12 px short of each end.
    void paint (juce::Graphics&) override;
};

class VerticalSplitterBar : public DragBar
{
public:
    VerticalSplitterBar();
    // A one-pixel border-coloured line down the middle.
    void paint (juce::Graphics&) override;
};
