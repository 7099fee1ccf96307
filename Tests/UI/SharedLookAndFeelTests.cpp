// The flat looks of the browser's chips, search box, pill buttons, scroll bars, popup
// menus, value boxes and the table header, painted into images and probed.
#include "UI/PillButtonLookAndFeel.h"
#include "UI/PopupMenuLookAndFeel.h"
#include "UI/SearchLookAndFeel.h"
#include "UI/TableHeaderLookAndFeel.h"
#include "UI/TagLookAndFeel.h"
#include "UI/ThemeManager.h"
#include "UI/ValueBoxLookAndFeel.h"
#include "ThemeTestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Calls just the background method, never the text method, so a button's label cannot land on a
// probed pixel. The image starts fully transparent and takes its size from the button, which must
// therefore be sized first. A pixel the look leaves alone reads alpha 0. The fill colour, hover
// and down states come from the arguments, while the toggle, enabled state and name are read from
// the button itself.
juce::Image drawBackground (juce::LookAndFeel& look, juce::Button& button, juce::Colour colour, bool highlighted,
                            bool down)
{
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, button, colour, highlighted, down);
    return image;
}

// Makes a palette the active one for the scope, as the main window's manager does.
struct ActivePalette
{
    // The palette is assigned in the body, once the manager member exists. Tests create this
    // object before calling ThemeManager::current() and before building a look, so that both see
    // the same palette.
    explicit ActivePalette (const ThemeManager::Palette& p) { themes.palette = p; }
    ThemeManager themes;
};

// The counterpart of drawBackground for look methods that take no button: the caller's lambda
// picks the method and its arguments, and should paint within the same width and height it passes
// here.
template <typename Paint>
juce::Image paintInto (int width, int height, Paint&& paint)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    juce::Graphics g (image);
    paint (g);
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
    // Painted with the hover flag set and white passed as the fill, so the test also shows that
    // the toggled-on ink wins over both. The probes sit at half of the 22 px height, on the left
    // edge and in the middle, away from the corners.
    auto on = drawBackground (look, chip, juce::Colours::white, true, false);
    EXPECT_EQ (on.getPixelAt (0, 11), p.nearBlack) << "no outline when on";
    EXPECT_EQ (on.getPixelAt (20, 11), p.nearBlack);

    chip.setToggleState (false, juce::dontSendNotification);
    auto off = drawBackground (look, chip, juce::Colours::white, false, false);
    EXPECT_EQ (off.getPixelAt (20, 11), juce::Colours::white);
    EXPECT_NE (off.getPixelAt (0, 11), juce::Colours::white) << "outlined in border";
    // The chip is still toggled off here, so the hover flag is the sole difference from the
    // previous image and must account for the changed edge pixel.
    auto hover = drawBackground (look, chip, juce::Colours::white, true, false);
    EXPECT_NE (hover.getPixelAt (0, 11), off.getPixelAt (0, 11)) << "silver outline on hover";
}

TEST (UISharedLookAndFeel, DarkerAndBrighter)
{
    // A non-zero, non-opaque alpha and a zero channel are chosen on purpose: alpha 77 has to
    // survive both operations, and zero shows the difference between scaling towards black, which
    // leaves it at 0, and scaling towards white, which lifts it.
    const auto c = juce::Colour::fromRGBA (110, 220, 0, 77);
    // Each colour channel is divided by 1 + amount: 110 / 1.1 = 100, 220 / 1.1 = 200, and 0 stays
    // 0. The brighter case below also depends on rounding to nearest, since 116.9 must give 117
    // and 221.7 must give 222; truncating would lose one in both.
    EXPECT_EQ (SmallButtonLookAndFeel::darker (c, 0.1f), juce::Colour::fromRGBA (100, 200, 0, 77));
    // 255 - (255 - c) / 1.05: 255 - 145/1.05 = 116.9, 255 - 35/1.05 = 221.7, 255 - 255/1.05 = 12.1.
    EXPECT_EQ (SmallButtonLookAndFeel::brighter (c, 0.05f), juce::Colour::fromRGBA (117, 222, 12, 77));
}

TEST (UISharedLookAndFeel, ClearButtonDrawsOnlyWhenHoveredOrDown)
{
    SearchLookAndFeel look;
    juce::TextButton clear ("X");
    // This replaces the component name and leaves the button text at "X". The second button below
    // keeps "Other" as its name and gets the ordinary fill even when idle.
    clear.setName ("ClearBtn");
    clear.setSize (22, 20);
    EXPECT_EQ (drawBackground (look, clear, juce::Colours::red, false, false).getPixelAt (11, 10).getAlpha(), 0);
    const auto hovered = drawBackground (look, clear, juce::Colours::red, true, false).getPixelAt (11, 10);
    const auto pressed = drawBackground (look, clear, juce::Colours::red, false, true).getPixelAt (11, 10);
    // The opaque red passed in would give alpha 255, so 16 when hovered and 32 when pressed show
    // that the clear button ignores the supplied fill and lays down a faint tint instead.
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
    // The fill is opaque, so the halving must come from the disabled state: 255 * 0.5 = 127.5,
    // which rounds up to 128, or 0x80. The transparent image underneath keeps that alpha readable.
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
        // The last numbers are the thumb's start and length, so it spans y 10 to 50 and the probe
        // at (5, 30) lies in its middle. The enclosing block ends the Graphics object before the
        // image is read.
        look.drawScrollbar (g, bar, 0, 0, 10, 100, true, 10, 40, false, false);
    }
    EXPECT_EQ (image.getPixelAt (5, 30).getAlpha(), 0);

    // Drops the bar's own colour so that the thumb is painted again. The same image is reused,
    // which works because the first pass left the probed pixel empty.
    bar.removeColour (juce::ScrollBar::thumbColourId);
    {
        juce::Graphics g (image);
        look.drawScrollbar (g, bar, 0, 0, 10, 100, true, 10, 40, false, false);
    }
    EXPECT_EQ (image.getPixelAt (5, 30), ThemeManager::current().silver);
}

TEST (UISharedLookAndFeel, PopupMenuIsPaletteBackgroundInABlackFrame)
{
    ActivePalette active (velto::test::midnightPalette());
    const auto& p = ThemeManager::current();
    // Built after the palette is made active. The colours are checked straight after construction
    // with no further call, so the look has to take them from the palette while it is being
    // constructed.
    PopupMenuLookAndFeel look;
    EXPECT_EQ (look.getPopupMenuBorderSize(), 1);
    EXPECT_EQ (look.findColour (juce::PopupMenu::backgroundColourId), p.bg);
    EXPECT_EQ (look.findColour (juce::PopupMenu::textColourId), p.nearBlack);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), p.border);
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedTextColourId), p.nearBlack);
    EXPECT_EQ (look.findColour (juce::PopupMenu::headerTextColourId), p.stone) << "stone, not textDim";

    const auto image = paintInto (60, 40, [&] (juce::Graphics& g) { look.drawPopupMenuBackground (g, 60, 40); });
    EXPECT_EQ (image.getPixelAt (30, 20), p.bg);
    // The probes are the top-left corner, the right edge (x = 59 of 60) and the bottom edge (y =
    // 39 of 40). The corner must be fully black too, so the frame is square, and its 1 px matches
    // the border size reported above.
    for (auto corner : { juce::Point<int> (0, 0), juce::Point<int> (59, 20), juce::Point<int> (30, 39) })
        EXPECT_EQ (image.getPixelAt (corner.x, corner.y), juce::Colours::black);
}

TEST (UISharedLookAndFeel, TableHeaderColumnsAreFlatWithADividerAndBlankFirstColumns)
{
    ActivePalette active (velto::test::midnightPalette());
    const auto& p = ThemeManager::current();
    TableHeaderLookAndFeel look;
    juce::TableHeaderComponent header;
    EXPECT_EQ (look.getDefaultMenuBarHeight(), 22);

    // Paints one 80 by 22 column by id, with the mouse-down state false and no column flags, so
    // that results differ by id and hover alone. The header needs no columns of its own for this.
    auto column = [&] (int id, bool over)
    {
        return paintInto (80, 22, [&] (juce::Graphics& g)
                          { look.drawTableHeaderColumn (g, header, "Name", id, 80, 22, over, false, 0); });
    };
    const auto cover = column (1, true);
    EXPECT_EQ (cover.getPixelAt (79, 11), p.snow) << "no divider on column 1";
    EXPECT_EQ (cover.getPixelAt (40, 11), p.snow) << "no text, no hover fill";

    const auto name = column (3, false);
    EXPECT_EQ (name.getPixelAt (79, 11), p.border);
    EXPECT_EQ (name.getPixelAt (70, 2), p.snow);
    // A dark background is lightened by a faint white overlay under the pointer.
    const auto hovered = column (3, true).getPixelAt (70, 2);
    // The cast selects the withAlpha overload that takes 0 to 255, so the overlay is 6 parts in
    // 255. The float overload would read its argument as a 0 to 1 opacity.
    EXPECT_EQ (hovered, p.bg.overlaidWith (juce::Colours::white.withAlpha ((juce::uint8) 6)));
    EXPECT_GT (hovered.getBrightness(), p.bg.getBrightness());

    // Left-aligned names start 12 px in; the short value columns centre theirs.
    auto inkColumns = [&] (const juce::Image& image)
    {
        // Scans from the left and returns the first x holding a pixel that is not the background.
        // It stops before x = 79 so the divider is not taken for text. A blank column returns -1,
        // which fails the lower bounds below.
        int first = -1;
        for (int x = 0; x < 79 && first < 0; ++x)
            for (int y = 0; y < 22; ++y)
                if (image.getPixelAt (x, y) != p.snow)
                    first = x;
        return first;
    };
    // The range of 12 to 15 leaves room for the blank space a font puts before its first letter,
    // so the check does not hang on one typeface.
    EXPECT_GE (inkColumns (name), 12);
    EXPECT_LT (inkColumns (name), 16);
    EXPECT_GT (inkColumns (column (6, false)), 20);
}

TEST (UISharedLookAndFeel, ValueBoxDrawsLabelsOnSurfaceAndTakesEditingColours)
{
    ActivePalette active (velto::test::midnightPalette());
    const auto& p = ThemeManager::current();
    ValueBoxLookAndFeel look;
    // This look is given its colours by an explicit call, made once the palette is active. The
    // lookups below read what that call stored.
    look.applyThemeColours();
    const std::pair<int, juce::Colour> expected[] = {
        { juce::Label::textWhenEditingColourId, p.text },       { juce::Label::backgroundWhenEditingColourId, p.snow },
        { juce::Label::outlineWhenEditingColourId, p.border },  { juce::TextEditor::textColourId, p.text },
        { juce::TextEditor::highlightedTextColourId, p.text },  { juce::TextEditor::highlightColourId, p.border },
        { juce::TextEditor::backgroundColourId, p.snow },       { juce::TextEditor::focusedOutlineColourId, p.border },
        { juce::CaretComponent::caretColourId, p.text },
    };
    for (const auto& [id, colour] : expected)
        EXPECT_EQ (look.findColour (id), colour) << juce::String::toHexString (id);

    // The label has empty text and no colours of its own, so the centre pixel shows the fill alone
    // and the look has to fall back on the palette's snow and border.
    juce::Label label ({}, "");
    label.setSize (60, 20);
    auto plain = paintInto (60, 20, [&] (juce::Graphics& g) { look.drawLabel (g, label); });
    EXPECT_EQ (plain.getPixelAt (30, 10), p.snow);
    EXPECT_EQ (plain.getPixelAt (30, 0), p.border);

    // Colours set on the label itself take precedence over the palette fallback, for the fill and
    // the outline alike.
    label.setColour (juce::Label::backgroundColourId, juce::Colours::red);
    label.setColour (juce::Label::outlineColourId, juce::Colours::blue);
    auto own = paintInto (60, 20, [&] (juce::Graphics& g) { look.drawLabel (g, label); });
    EXPECT_EQ (own.getPixelAt (30, 10), juce::Colours::red);
    EXPECT_EQ (own.getPixelAt (30, 0), juce::Colours::blue);
}
