/*
 * Reduces a mouse drag to a signed pixel distance along one axis, chosen at construction. The
 * press stores the starting coordinate, each drag event reports its offset from that start rather
 * than from the previous event, and the release ends the gesture.
 */
#include "SplitterBar.h"

#include "ThemeManager.h"

DragBar::DragBar (bool horizontalDrag) : dragsHorizontally (horizontalDrag)
{
    setMouseCursor (horizontalDrag ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::UpDownResizeCursor);
}

int DragBar::screenCoordinate (const juce::MouseEvent& e) const
{
    const auto p = e.getScreenPosition();
    return dragsHorizontally ? p.x : p.y;
}

void DragBar::mouseDown (const juce::MouseEvent& e)
{
    // Stored before the callback, so the reference point is already set when the owner reacts.
    pressCoordinate = screenCoordinate (e);
    if (onDragStart)
        onDragStart();
}

void DragBar::mouseDrag (const juce::MouseEvent& e)
{
    if (onDrag)
        onDrag (screenCoordinate (e) - pressCoordinate);
}

void DragBar::mouseUp (const juce::MouseEvent&)
{
    if (onDragEnd)
        onDragEnd();
}

SplitterBar::SplitterBar() : DragBar (false) {}

void SplitterBar::paint (juce::Graphics& g)
{
    // With 12 px left free at each end, no line remains at this width.
    if (getWidth() <= 24)
        return;
    g.setColour (ThemeManager::current().border);
    g.fillRect (12, getHeight() / 2, getWidth() - 24, 1);
}

VerticalSplitterBar::VerticalSplitterBar() : DragBar (true) {}

void VerticalSplitterBar::paint (juce::Graphics& g)
{
    if (getHeight() < 1)
        return;
    g.setColour (ThemeManager::current().border);
    g.fillRect (getWidth() / 2, 0, 1, getHeight());
}
