/*
 * Checks the browser's small icon buttons and the range slider's drawing by painting them into
 * images and comparing single pixels or counts of a colour with the theme. Text, tint and bar
 * sizes are tested through static functions, without painting. Mouse behaviour is tested with
 * events built by hand and passed straight to the button, so no window or real pointer is needed.
 * Components that are painted get a size first, since the image takes its dimensions from them.
 */
#include "UI/BasketIconButton.h"
#include "UI/BrowseModeIconButton.h"
#include "UI/RangeSliderLookAndFeel.h"
#include "UI/ShuffleIconButton.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

namespace
{
// The image is returned while the graphics context still exists. That is fine for the pixels,
// because a JUCE image is a handle to shared data and not a copy of it.
juce::Image paintToImage (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}

// Only exact matches count, so blended pixels at smooth edges are left out. Callers should compare
// with a lower bound and not with an exact area.
int countPixels (const juce::Image& image, juce::Colour colour)
{
    int n = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) == colour)
                ++n;
    return n;
}

// The component is both the receiver and the origin of the event, which is a single click without
// a drag. The point (5, 5) lies inside the 34 x 28 button used below.
juce::MouseEvent mouseDownAt (juce::Component& c, juce::ModifierKeys mods)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Point<float> pos (5.0f, 5.0f);
    return juce::MouseEvent (source, pos, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, juce::Time::getCurrentTime(),
                             pos, juce::Time::getCurrentTime(), 1, false);
}
} // namespace

TEST (UIBrowserIconButtons, BadgeText)
{
    const std::pair<int, const char*> cases[] = { { -3, "" }, { 0, "" }, { 1, "1" }, { 99, "99" }, { 100, "99+" },
                                                  { 5000, "99+" } };
    for (const auto& [count, text] : cases)
        EXPECT_EQ (BasketIconButton::badgeText (count), juce::String (text)) << count;
}

TEST (UIBrowserIconButtons, BadgeIsDrawnOnlyForAPositiveCount)
{
    BasketIconButton basket;
    basket.setSize (34, 28);
    const juce::Colour red (0xFFE53935);
    EXPECT_EQ (countPixels (paintToImage (basket), red), 0);
    basket.basketCount = 150;
    EXPECT_GT (countPixels (paintToImage (basket), red), 10);
}

TEST (UIBrowserIconButtons, BrightenAndHoverTint)
{
    // Channel 0x26 = 38: 255 - trunc (217 * 0.869565) = 255 - 188 = 67; alpha kept.
    EXPECT_EQ (ShuffleIconButton::brighten (juce::Colour (0x80262626), 0.869565f),
               juce::Colour::fromRGBA (67, 67, 67, 0x80));
    // The tint moves away from the base colour: white gets darker and near-black lighter. A fully
    // transparent base has nothing to shift and becomes white at alpha 6 of 255.
    const auto light = BrowseModeIconButton::hoverTint (juce::Colours::white);
    EXPECT_LT (light.getRed(), 255);
    const auto dark = BrowseModeIconButton::hoverTint (juce::Colour (0xFF101010));
    EXPECT_GT (dark.getRed(), 0x10);
    const auto clear = BrowseModeIconButton::hoverTint (juce::Colours::transparentBlack);
    EXPECT_EQ (clear, juce::Colours::white.withAlpha ((juce::uint8) 6));
}

TEST (UIBrowserIconButtons, BrowseModeBarsKeepAMinimumHeight)
{
    float t = 0, gap = 0;
    // 0.18 of 0.5 would be 0.09 px, so the floor of 1.5 applies. A size of 100 is capped at 44,
    // which gives bars of 7.92 px and two gaps of 10.12 px between the three bars.
    BrowseModeIconButton::barGeometry (0.5f, t, gap);
    EXPECT_FLOAT_EQ (t, 1.5f);
    BrowseModeIconButton::barGeometry (100.0f, t, gap);
    EXPECT_FLOAT_EQ (t, 0.18f * 44.0f);
    EXPECT_FLOAT_EQ (gap, (44.0f - 3.0f * t) / 2.0f);

    // Tiny buttons paint without trouble.
    BrowseModeIconButton mode;
    ShuffleIconButton shuffle;
    BasketIconButton basket;
    for (juce::Component* c : { (juce::Component*) &mode, (juce::Component*) &shuffle, (juce::Component*) &basket })
    {
        c->setSize (1, 1);
        (void) paintToImage (*c);
    }
}

TEST (UIBrowserIconButtons, BrowseModeOnAndPressedIsPureBlack)
{
    BrowseModeIconButton mode;
    mode.setSize (20, 22);
    mode.setToggleState (true, juce::dontSendNotification);
    juce::Image image (juce::Image::ARGB, 20, 22, true);
    {
        juce::Graphics g (image);
        // The arguments are highlighted and down; calling the paint method directly sets the
        // pressed look without a mouse.
        mode.paintButton (g, false, true);
    }
    EXPECT_EQ (image.getPixelAt (2, 11), ThemeManager::current().pureBlack);
}

TEST (UIBrowserIconButtons, ShuffleRightClickNeverPresses)
{
    ShuffleIconButton shuffle;
    shuffle.setSize (34, 28);
    int clicks = 0, rightClicks = 0;
    shuffle.onClick = [&] { ++clicks; };

    // Without a handler a popup click does nothing at all.
    shuffle.mouseDown (mouseDownAt (shuffle, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier)));
    // JUCE's Button declares mouseUp as protected, so it is called through the public listener
    // base and still reaches the button's own override.
    static_cast<juce::MouseListener&> (shuffle).mouseUp (mouseDownAt (shuffle, juce::ModifierKeys()));
    EXPECT_EQ (clicks, 0);

    shuffle.onRightClick = [&] (const juce::MouseEvent&) { ++rightClicks; };
    for (auto mods : { juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier),
                       juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier) })
    {
        shuffle.mouseDown (mouseDownAt (shuffle, mods));
        static_cast<juce::MouseListener&> (shuffle).mouseUp (mouseDownAt (shuffle, juce::ModifierKeys()));
    }
    // Ctrl with the left button counts as a right click just as the right button does, so both
    // passes of the loop reach the handler.
    EXPECT_EQ (rightClicks, 2);
    EXPECT_EQ (clicks, 0);
    EXPECT_FALSE (shuffle.isDown());
}

TEST (UIBrowserIconButtons, RangeIsFilledBetweenCrossedThumbs)
{
    RangeSliderLookAndFeel look;
    juce::Slider slider (juce::Slider::TwoValueHorizontal, juce::Slider::NoTextBox);
    juce::Image image (juce::Image::ARGB, 200, 20, true);
    {
        juce::Graphics g (image);
        // The last two positions are the minimum thumb at 150 and the maximum at 50, so they are
        // crossed. The fill must still cover x = 100 between them and leave x = 20 in the track's
        // colour.
        look.drawLinearSlider (g, 0, 0, 200, 20, 0.0f, 150.0f, 50.0f, juce::Slider::TwoValueHorizontal, slider);
    }
    const auto& p = ThemeManager::current();
    EXPECT_EQ (image.getPixelAt (100, 10), p.silver);
    EXPECT_EQ (image.getPixelAt (20, 10), p.border);
    EXPECT_EQ (image.getPixelAt (150, 10), p.nearBlack);
}
