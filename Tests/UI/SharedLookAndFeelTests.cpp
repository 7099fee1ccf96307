// The flat looks of the browser's chips, search box, pill buttons and scroll bars.
#include "UI/PillButtonLookAndFeel.h"
#include "UI/SearchLookAndFeel.h"
#include "UI/TagLookAndFeel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

namespace
{
juce::Image drawBackground (juce::LookAndFeel& look, juce::Button& button, juce::Colour colour, bool highlighted,
                            bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, colour, highlighted, down);
    return image;
}
} // namespace

TEST (UISharedLookAndFeel, TagChipOnIsSolidInkOffIsOutlined)
{
    const auto& p = ThemeManager::current();
    TagLookAndFeel look;
    juce::TextButton chip ("kicks");
    chip.setSize (40, 22);
    chip.setColour (juce::TextButton::buttonColourId, juce::Colours::white);

    chip.setToggleState (true, juce::dontSendNotification);
    auto on = drawBackground (look, chip, juce::Colours::white, true, false);
    EXPECT_EQ (on.getPixelAt (0, 11), p.nearBlack) << "no outline when on";
    EXPECT_EQ (on.getPixelAt (20, 11), p.nearBlack);

    chip.setToggleState (false, juce::dontSendNotification);
    auto off = drawBackground (look, chip, juce::Colours::white, false, false);
    EXPECT_EQ (off.getPixelAt (20, 11), juce::Colours::white);
    EXPECT_NE (off.getPixelAt (0, 11), juce::Colours::white) << "outlined in border";
    auto hover = drawBackground (look, chip, juce::Colours::white, true, false);
    EXPECT_NE (hover.getPixelAt (0, 11), off.getPixelAt (0, 11)) << "silver outline on hover";
}

TEST (UISharedLookAndFeel, DarkerAndBrighter)
{
    const auto c = juce::Colour::fromRGBA (110, 220, 0, 77);
    EXPECT_EQ (SmallButtonLookAndFeel::darker (c, 0.1f), juce::Colour::fromRGBA (100, 200, 0, 77));
    // 255 - (255 - c) / 1.05: 255 - 145/1.05 = 116.9, 255 - 35/1.05 = 221.7, 255 - 255/1.05 = 12.1.
    EXPECT_EQ (SmallButtonLookAndFeel::brighter (c, 0.05f), juce::Colour::fromRGBA (117, 222, 12, 77));
}

TEST (UISharedLookAndFeel, ClearButtonDrawsOnlyWhenHoveredOrDown)
{
    SearchLookAndFeel look;
    juce::TextButton clear ("X");
    clear.setName ("ClearBtn");
    clear.setSize (22, 20);
    EXPECT_EQ (drawBackground (look, clear, juce::Colours::red, false, false).getPixelAt (11, 10).getAlpha(), 0);
    const auto hovered = drawBackground (look, clear, juce::Colours::red, true, false).getPixelAt (11, 10);
    const auto pressed = drawBackground (look, clear, juce::Colours::red, false, true).getPixelAt (11, 10);
    EXPECT_EQ (hovered.getAlpha(), 0x10);
    EXPECT_EQ (pressed.getAlpha(), 0x20);

    juce::TextButton other ("Other");
    other.setSize (22, 20);
    EXPECT_EQ (drawBackground (look, other, juce::Colours::red, false, false).getPixelAt (11, 10), juce::Colours::red);
}

TEST (UISharedLookAndFeel, DisabledPillIsDrawnAtHalfAlpha)
{
    PillButtonLookAndFeel look;
    juce::TextButton pill ("<");
    pill.setSize (32, 22);
    pill.setEnabled (false);
    const auto pixel = drawBackground (look, pill, juce::Colour (0xFF262626), false, false).getPixelAt (16, 11);
    EXPECT_EQ (pixel.getAlpha(), 0x80);
}

TEST (UISharedLookAndFeel, TransparentThumbDrawsNoScrollBar)
{
    SmallButtonLookAndFeel look;
    juce::ScrollBar bar (true);
    bar.setColour (juce::ScrollBar::thumbColourId, juce::Colours::transparentBlack);
    juce::Image image (juce::Image::ARGB, 10, 100, true);
    {
        juce::Graphics g (image);
        look.drawScrollbar (g, bar, 0, 0, 10, 100, true, 10, 40, false, false);
    }
    EXPECT_EQ (image.getPixelAt (5, 30).getAlpha(), 0);

    bar.removeColour (juce::ScrollBar::thumbColourId);
    {
        juce::Graphics g (image);
        look.drawScrollbar (g, bar, 0, 0, 10, 100, true, 10, 40, false, false);
    }
    EXPECT_EQ (image.getPixelAt (5, 30), ThemeManager::current().silver);
}
