/*
 * Tracks one job's slot count and paints it as a card with a status line, a counter and a bar. The
 * counters and the failure flag are the whole state: beginJob resets them, countSlot and failed
 * change them and repaint, and paint derives the text and bar width afresh. A generation number
 * ties a failure's delayed hide to the job that failed.
 */
#include "VariationProgressOverlay.h"

#include "Platform/PlatformFonts.h"

namespace
{
juce::Colour argb (const char* text)
{
    return juce::Colour::fromString (text);
}

juce::Font sansFont (float height)
{
    return PlatformFonts::makeFont (juce::Font::getDefaultSansSerifFontName(), height);
}
} // namespace

VariationProgressOverlay::VariationProgressOverlay()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setVisible (false);
}

VariationProgressOverlay::~VariationProgressOverlay() = default;

void VariationProgressOverlay::beginJob (int totalSlots)
{
    ++jobGeneration;
    // A negative total becomes 0, which barWidth treats as an empty bar.
    slotsTotal = juce::jmax (0, totalSlots);
    slotsDone = 0;
    statusText = {};
    hasFailed = false;
    setVisible (true);
    // Raises the overlay above its siblings without taking the keyboard focus.
    toFront (false);
    repaint();
}

void VariationProgressOverlay::countSlot()
{
    if (slotsDone < slotsTotal)
        ++slotsDone;
    repaint();
}

void VariationProgressOverlay::finish()
{
    setVisible (false);
}

void VariationProgressOverlay::failed (juce::String reason)
{
    hasFailed = true;
    statusText = reason.isNotEmpty() ? "Failed: " + reason : juce::String ("Failed.");
    repaint();

    // The timer may fire after the overlay is deleted or reused. If generation 3 fails and a new
    // job raises it to 4 within the delay, the numbers differ and the new card stays up.
    juce::Component::SafePointer<VariationProgressOverlay> safe (this);
    const int generation = jobGeneration;
    juce::Timer::callAfterDelay (failureHideDelayMs, [safe, generation]
                                 {
                                     if (auto* self = safe.getComponent(); self != nullptr && self->jobGeneration == generation)
                                         self->setVisible (false);
                                 });
}

juce::String VariationProgressOverlay::currentStatusText() const
{
    // A stored status, such as a failure, takes precedence. Otherwise the line names the slot in
    // progress: with none done it reads "Generating slot 1...".
    return statusText.isNotEmpty() ? statusText : "Generating slot " + juce::String (slotsDone + 1) + "...";
}

juce::Rectangle<int> VariationProgressOverlay::cardBounds (int width, int height)
{
    // Centres the card: in bounds of 1000 by 700 it starts at x 360, y 302.
    return { (width - cardWidth) / 2, (height - cardHeight) / 2, cardWidth, cardHeight };
}

int VariationProgressOverlay::barWidth() const
{
    // Avoids dividing by zero for a job without slots.
    if (slotsTotal <= 0)
        return 0;
    // One slot of four gives 0.25 of 248, so 62 pixels; the fraction is capped at 1 because the
    // counters are public and could be set past the total.
    const double fraction = juce::jmin (1.0, (double) slotsDone / (double) slotsTotal);
    return fraction > 0.0 ? (int) (fraction * barFullWidth) : 0;
}

void VariationProgressOverlay::paint (juce::Graphics& g)
{
    if (! isVisible())
        return;

    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x14));

    const auto card = cardBounds (getWidth(), getHeight());
    const int x = card.getX(), y = card.getY();
    g.setColour (argb ("FFFAFAFA"));
    g.fillRoundedRectangle (card.toFloat(), 12.0f);
    g.setColour (argb ("FFE5E5E5"));
    g.drawRoundedRectangle (card.toFloat(), 12.0f, 1.0f);

    g.setColour (argb ("FF000000"));
    g.setFont (sansFont (13.0f));
    g.drawText (titleText, x + 16, y + 14, 248, 18, juce::Justification::centredLeft, true);

    g.setColour (argb ("FF737373"));
    g.setFont (sansFont (11.0f));
    // The status and the counter share one row, set to its left and right ends.
    g.drawText (currentStatusText(), x + 16, y + 32, 248, 16, juce::Justification::centredLeft, true);
    g.drawText (juce::String (slotsDone) + " / " + juce::String (slotsTotal), x + 16, y + 32, 248, 16,
                juce::Justification::centredRight, true);

    g.setColour (argb ("FFE5E5E5"));
    // The track is 248 wide, the card's 280 less a margin of 16 on each side, and matches
    // barFullWidth so that a full bar covers it.
    g.fillRoundedRectangle ((float) (x + 16), (float) (y + 56), 248.0f, 6.0f, 3.0f);

    if (const int width = barWidth(); width > 0)
    {
        g.setColour (argb (hasFailed ? "FFFF3B30" : "FF000000"));
        g.fillRoundedRectangle ((float) (x + 16), (float) (y + 56), (float) width, 6.0f, 3.0f);
    }
}
