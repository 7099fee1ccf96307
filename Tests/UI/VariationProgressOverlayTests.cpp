// The variation progress overlay: its card, counter, bar and failure display, drawn into
// an image.
#include "UI/VariationProgressOverlay.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// cardBounds centres a 280 by 96 card, so at this size its top left corner is at (160, 152).
constexpr int width = 600, height = 400;

// Paints the overlay into an image at scale 1, so image pixels and component coordinates are the
// same and no window is needed.
juce::Image drawn (VariationProgressOverlay& overlay)
{
    return overlay.createComponentSnapshot (overlay.getLocalBounds(), true, 1.0f);
}

// A pixel in the middle row of the bar, x pixels from its left end.
juce::Colour barPixel (const juce::Image& image, int x)
{
    // The card is 280 pixels wide, and 16 left free on each side leaves the 248 pixels of the bar.
    const auto card = VariationProgressOverlay::cardBounds (width, height);
    return image.getPixelAt (card.getX() + 16 + x, card.getY() + 59);
}

bool near (juce::Colour a, juce::Colour b)
{
    // Alpha is not compared, so only the colour channels count, each within 8 steps of 255.
    return std::abs (a.getRed() - b.getRed()) <= 8 && std::abs (a.getGreen() - b.getGreen()) <= 8
           && std::abs (a.getBlue() - b.getBlue()) <= 8;
}

const juce::Colour track = juce::Colour (0xFFE5E5E5), black = juce::Colour (0xFF000000), red = juce::Colour (0xFFFF3B30);
} // namespace

TEST (UIVariationProgressOverlay, StartsHiddenAndLetsEveryClickThrough)
{
    VariationProgressOverlay overlay;
    EXPECT_FALSE (overlay.isVisible());
    // Both flags start true so that the checks pass only if the call really cleared them.
    bool self = true, children = true;
    overlay.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self);
    EXPECT_FALSE (children);
    EXPECT_FALSE (overlay.getWantsKeyboardFocus());
    EXPECT_EQ (overlay.titleText, "Generating Variation");
    // The text names the slot being worked on, one more than slotsDone: 0 done reads slot 1.
    EXPECT_EQ (overlay.currentStatusText(), "Generating slot 1...");
    EXPECT_EQ (overlay.slotsTotal, 4);
}

TEST (UIVariationProgressOverlay, BarFollowsTheSlotsDone)
{
    VariationProgressOverlay overlay;
    overlay.setBounds (0, 0, width, height);
    overlay.setVisible (true);

    // For 1 of 3 the bar is 82.67 pixels, cut to 82. For 6 of 4 it would be 372 and is held at
    // 248, and a total of 0 gives an empty bar instead of a division by zero.
    struct Case
    {
        int done, total, barWidth;
    };
    // The whole part of done / total of 248 pixels, never past the end.
    for (const auto& c : { Case { 0, 4, 0 }, Case { 1, 4, 62 }, Case { 2, 4, 124 }, Case { 4, 4, 248 },
                           Case { 6, 4, 248 }, Case { 1, 3, 82 }, Case { 1, 0, 0 } })
    {
        overlay.slotsDone = c.done;
        overlay.slotsTotal = c.total;
        EXPECT_EQ (overlay.barWidth(), c.barWidth) << c.done << "/" << c.total;

        const auto image = drawn (overlay);
        // An empty bar is left out, because 5 pixels before its end lies left of the bar.
        if (c.barWidth > 8)
            EXPECT_TRUE (near (barPixel (image, c.barWidth - 5), black)) << c.done << "/" << c.total;
        // A full bar is left out, because 5 pixels past its end lies outside the track.
        if (c.barWidth < 240)
            EXPECT_TRUE (near (barPixel (image, c.barWidth + 5), track)) << c.done << "/" << c.total;
    }

    // The veil darkens what is under it only faintly; the card is light.
    const auto image = drawn (overlay);
    // The image starts out transparent, so this alpha is the veil's own: 0x14 is 20 of 255, about
    // 8 percent.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0x14);
    const auto card = VariationProgressOverlay::cardBounds (width, height);
    EXPECT_TRUE (near (image.getPixelAt (card.getX() + 140, card.getY() + 85), juce::Colour (0xFFFAFAFA)));
}

TEST (UIVariationProgressOverlay, AJobResetsShowsCountsAndEnds)
{
    VariationProgressOverlay overlay;
    overlay.setBounds (0, 0, width, height);
    overlay.beginJob (2);
    EXPECT_TRUE (overlay.isVisible());
    EXPECT_EQ (overlay.slotsTotal, 2);
    // Three counts against a total of two: slotsDone stops at the total.
    overlay.countSlot();
    overlay.countSlot();
    overlay.countSlot();
    EXPECT_EQ (overlay.slotsDone, 2);
    EXPECT_EQ (overlay.currentStatusText(), "Generating slot 3...");
    overlay.finish();
    EXPECT_FALSE (overlay.isVisible());

    // The overlay is hidden by now, but the failure still sets its flag and text, which the next
    // beginJob has to clear along with the count.
    overlay.failed ("x");
    overlay.beginJob (8);
    EXPECT_EQ (overlay.slotsDone, 0);
    EXPECT_FALSE (overlay.hasFailed);
    EXPECT_EQ (overlay.currentStatusText(), "Generating slot 1...");
    // The earlier failure's hide does not end this job's overlay.
    velto::test::pumpFor (VariationProgressOverlay::failureHideDelayMs + 300);
    EXPECT_TRUE (overlay.isVisible());
}

TEST (UIVariationProgressOverlay, AFailureTurnsTheBarRedAndHidesLater)
{
    VariationProgressOverlay overlay;
    overlay.setBounds (0, 0, width, height);
    overlay.beginJob (4);
    // Two of four slots fill 124 pixels, so the pixel at 100 checked below lies in the filled
    // part.
    overlay.slotsDone = 2;
    overlay.failed ("dispatch_failed");
    EXPECT_TRUE (overlay.hasFailed);
    EXPECT_EQ (overlay.currentStatusText(), "Failed: dispatch_failed");
    EXPECT_TRUE (near (barPixel (drawn (overlay), 100), red));
    EXPECT_TRUE (overlay.isVisible());
    // The hide arrives through the message loop, so the test has to pump it rather than just
    // sleep.
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return ! overlay.isVisible(); }, 10000));

    VariationProgressOverlay hidden;
    // With no reason given, the text ends in a full stop instead of a colon and a reason.
    hidden.failed ({});
    EXPECT_EQ (hidden.currentStatusText(), "Failed.");
    EXPECT_FALSE (hidden.isVisible()); // a failure does not show a hidden overlay
}

TEST (UIVariationProgressOverlay, ANarrowWindowPutsTheCardPartlyOffItsLeftEdge)
{
    // The card keeps its size and is only centred: (200 - 280) / 2 gives -40. In the odd-sized
    // window 300.5 and 402.5 are cut to 300 and 402.
    EXPECT_EQ (VariationProgressOverlay::cardBounds (200, 300), juce::Rectangle<int> (-40, 102, 280, 96));
    EXPECT_EQ (VariationProgressOverlay::cardBounds (881, 901), juce::Rectangle<int> (300, 402, 280, 96));
}
