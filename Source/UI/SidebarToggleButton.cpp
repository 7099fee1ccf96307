/*
 * Passes mouse events on to the base button according to where the press began: mouseDown records
 * the half, and drag and release reach juce::Button only if it was the left one. The handlers also
 * keep the pointer position, which paintButton reads to decide whether the left pane is
 * highlighted.
 */
#include "SidebarToggleButton.h"

#include "ThemeManager.h"

SidebarToggleButton::SidebarToggleButton() : juce::Button ("SidebarToggle")
{
    // A click leaves the toggle state alone, so the pane's fill changes only when the state is set
    // from outside.
    setClickingTogglesState (false);
}

void SidebarToggleButton::mouseDown (const juce::MouseEvent& e)
{
    pointer = e.position;
    pressOnLeftHalf = e.x < getWidth() / 2.0f;
    if (pressOnLeftHalf)
        juce::Button::mouseDown (e);
}

void SidebarToggleButton::mouseMove (const juce::MouseEvent& e)
{
    // The hover fill follows the pointer between the two halves.
    pointer = e.position;
    // Crossing from one half to the other stays inside the button, so the base class sees no state
    // change that would repaint it.
    repaint();
}

void SidebarToggleButton::mouseEnter (const juce::MouseEvent& e)
{
    pointer = e.position;
    juce::Button::mouseEnter (e);
}

void SidebarToggleButton::mouseExit (const juce::MouseEvent& e)
{
    pointer.reset();
    juce::Button::mouseExit (e);
}

void SidebarToggleButton::mouseDrag (const juce::MouseEvent& e)
{
    pointer = e.position;
    if (pressOnLeftHalf)
        juce::Button::mouseDrag (e);
}

void SidebarToggleButton::mouseUp (const juce::MouseEvent& e)
{
    // The half of the press decides, not that of the release: a press on the left released on the
    // right still reaches the base button.
    if (pressOnLeftHalf)
        juce::Button::mouseUp (e);
}

void SidebarToggleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const auto& p = ThemeManager::current();
    // The square is 2 pixels smaller than the shorter side, leaving room for its stroke. A 30 by
    // 24 button gives 22, placed at (4, 1).
    const int s = juce::jmin (getWidth(), getHeight()) - 2;
    if (s <= 0)
        return;
    const float size = (float) s, half = size / 2.0f;
    const float x0 = (float) getWidth() / 2.0f - half, y0 = (float) getHeight() / 2.0f - half;
    const juce::Rectangle<float> leftPane (x0, y0, half, size);
    const bool on = getToggleState();

    if (on)
    {
        g.setColour (p.pureBlack);
        g.fillRect (leftPane);
    }

    // Where the pointer is comes from the last mouse event: asking the X server would wait
    // for it on every paint of the bar.
    const bool overLeftHalf = pointer.has_value() && getLocalBounds().toFloat().contains (*pointer) && pointer->x < getWidth() / 2.0f;
    if (overLeftHalf && (highlighted || down))
    {
        g.setColour (on ? p.nearBlack : ThemeManager::contrastFill (p.bg));
        g.fillRect (leftPane);
    }

    g.setColour (p.pureBlack);
    juce::Path square;
    square.addRectangle (x0, y0, size, size);
    g.strokePath (square, juce::PathStrokeType (1.2f));
    g.drawLine ((float) getWidth() / 2.0f, y0, (float) getWidth() / 2.0f, y0 + size, 1.2f);
}
