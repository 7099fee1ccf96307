/*
 * Draws one browser tab and turns its mouse events into click, close, menu and drag callbacks.
 * mouseDown() begins a gesture, mouseDrag() may turn it into a drag, and mouseUp() decides what it
 * was; menuClickPending and isDragging carry that between them. paint() takes the progress label
 * and bar from the live job while isPending is set, and otherwise from the fading flash that
 * startFlash() and the timer run. Gesture flags are updated before a callback runs, as the button
 * may be gone when it returns.
 */
#include "TabButton.h"

#include "SmallButtonLookAndFeel.h"
#include "ThemeManager.h"

#include <cmath>

namespace
{
// A copy runs: the callback may delete the button, and with it the original.
template <typename Callback, typename... Args>
void invokeCopy (Callback callback, Args... args)
{
    if (callback)
        callback (args...);
}

// Drops the fraction: 42.9 gives "42%" and 0.5 gives "0%", while 0 or less gives "...".
juce::String percentText (double value)
{
    return value > 0.0 ? juce::String ((int) value) + "%" : juce::String ("...");
}
} // namespace

juce::Rectangle<int> TabButton::closeBoxFor (int width, int height) noexcept
{
    return { width - 20, (height - 14) / 2, 14, 14 };
}

juce::String TabButton::progressLabelText() const
{
    if (isPending)
        return statusText.isNotEmpty() ? statusText : percentText (progress);
    return percentText (flashProgress);
}

void TabButton::startFlash (double shownProgress)
{
    flashProgress = shownProgress;
    flashAlpha = 1.0f;
    flashStartMs = juce::Time::getMillisecondCounter();
    startTimer (16);
    repaint();
}

void TabButton::timerCallback()
{
    // Taken from the clock rather than from the number of ticks, so late ticks do not stretch the
    // fade: 55 ms in, alpha is 0.75. The unsigned difference stays right when the counter wraps.
    const auto elapsed = (float) (juce::Time::getMillisecondCounter() - flashStartMs);
    flashAlpha = juce::jmax (0.0f, 1.0f - elapsed / (float) flashMs);
    if (flashAlpha <= 0.0f)
    {
        flashAlpha = 0.0f;
        stopTimer();
    }
    repaint();
}

void TabButton::paint (juce::Graphics& g)
{
    const auto& p = ThemeManager::current();
    const int w = getWidth(), h = getHeight();
    const auto fw = (float) w, fh = (float) h;
    const auto contrastFill = p.bg.contrasting (6.0f / 255.0f);

    g.setColour (isActive || isHovered ? contrastFill : p.border);
    g.fillRect (getLocalBounds().toFloat());
    if (isActive)
    {
        g.setColour (p.nearBlack);
        g.fillRect (0.0f, fh - 2.0f, fw, 2.0f);
    }
    g.setColour (p.border);
    g.fillRect (fw - 1.0f, 5.0f, 1.0f, fh - 10.0f);

    // Text starts at x 10, and while hovered it gives up 14 px more for the close box. At a width
    // of 150 it gets 110 px hovered and 124 otherwise.
    int textWidth = juce::jmax (0, juce::jmax (0, w - 20) - (isHovered ? 20 : 6));

    const bool showLabel = isPending || flashAlpha > 0.0f;
    const float alpha = isPending ? 1.0f : flashAlpha;
    const double shown = isPending ? progress : flashProgress;
    if (showLabel)
    {
        const auto font = SmallButtonLookAndFeel::regularFont (10.5f);
        const auto text = progressLabelText();
        const int measured = juce::roundToInt (font.getStringWidthFloat (text));
        // The label gets at least 28 px but not more than the room there is, and the title keeps
        // the rest less a gap of 4: of 110 px, a label text 20 px wide leaves 78 for the title.
        const int labelWidth = juce::jmin (textWidth, juce::jmax (24, measured) + 4);
        g.setFont (font);
        g.setColour (p.textDim.withMultipliedAlpha (alpha));
        g.drawFittedText (text, juce::Rectangle<int> (10 + textWidth - labelWidth, 0, labelWidth, h),
                          juce::Justification::centredRight, 1);
        textWidth = (textWidth - labelWidth) - juce::jmin (textWidth - labelWidth, 4);
    }

    g.setFont (SmallButtonLookAndFeel::regularFont (12.5f));
    g.setColour (p.nearBlack);
    g.drawFittedText (title, juce::Rectangle<int> (10, 0, textWidth, h), juce::Justification::centredLeft, 1);

    if (showLabel)
    {
        g.setColour (p.border.withMultipliedAlpha (alpha));
        g.fillRect (0.0f, fh - 2.0f, fw, 2.0f);
        g.setColour (p.nearBlack.withMultipliedAlpha (alpha));
        g.fillRect (0.0f, fh - 2.0f, (float) juce::jlimit (0.0, (double) w, w * shown / 100.0), 2.0f);
    }

    if (isHovered)
    {
        const auto box = getCloseBox().toFloat();
        const float x0 = box.getX(), y0 = box.getY();
        g.setColour (isCloseHovered ? p.border : contrastFill);
        g.fillEllipse (box);
        g.setColour (p.nearBlack);
        g.drawLine (x0 + 4.5f, y0 + 4.5f, x0 + 9.5f, y0 + 9.5f, 1.2f);
        g.drawLine (x0 + 9.5f, y0 + 4.5f, x0 + 4.5f, y0 + 9.5f, 1.2f);
    }
}

void TabButton::mouseMove (const juce::MouseEvent& e)
{
    const bool over = getCloseBox().contains (e.getPosition());
    if (over != isCloseHovered)
    {
        isCloseHovered = over;
        repaint();
    }
}

void TabButton::mouseEnter (const juce::MouseEvent& e)
{
    isHovered = true;
    isCloseHovered = getCloseBox().contains (e.getPosition());
    repaint();
}

void TabButton::mouseExit (const juce::MouseEvent&)
{
    isHovered = false;
    isCloseHovered = false;
    repaint();
}

juce::Point<int> TabButton::positionInStrip (const juce::MouseEvent& e) const
{
    // Drag positions are in the parent's coordinates, the ones TabManagerPanel compares with the
    // buttons' bounds.
    auto* parent = getParentComponent();
    return parent != nullptr ? e.getEventRelativeTo (parent).getPosition() : e.getPosition();
}

void TabButton::mouseDown (const juce::MouseEvent& e)
{
    isDragging = false;
    if (e.mods.isPopupMenu())
    {
        // Set before the callback, which may delete the button. It makes the drag and the release
        // of this same press do nothing.
        menuClickPending = true;
        invokeCopy (onContextMenu);
    }
}

void TabButton::mouseDrag (const juce::MouseEvent& e)
{
    if (menuClickPending)
        return;
    if (! isDragging)
    {
        // The distance is rounded, so a move of 3 by 2 px (3.6) already counts as 4. The move that
        // crosses the threshold sends onDragStart only; onDragMove begins with the next one.
        if (juce::roundToInt (e.getPosition().toFloat().getDistanceFrom (e.getMouseDownPosition().toFloat())) < dragThreshold)
            return;
        isDragging = true;
        invokeCopy (onDragStart, positionInStrip (e));
        return;
    }
    invokeCopy (onDragMove, positionInStrip (e));
}

void TabButton::mouseUp (const juce::MouseEvent& e)
{
    if (menuClickPending)
    {
        menuClickPending = false;
        return;
    }
    if (isDragging)
    {
        isDragging = false;
        invokeCopy (onDragEnd, positionInStrip (e));
        return;
    }
    // Releasing outside the tab cancels the click.
    if (! getLocalBounds().contains (e.getPosition()))
        return;
    if (getCloseBox().contains (e.getPosition()))
        invokeCopy (onClose);
    else
        invokeCopy (onClick);
}
