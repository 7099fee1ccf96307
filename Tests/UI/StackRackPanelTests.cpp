// The stack rack without a window: tempo text, the element count, the header and row
// layout, slot-row zones and step geometry, rebuilds and painting into images.
#include "UI/StackRackPanel.h"
#include "UI/ThemeManager.h"

#include <gtest/gtest.h>

namespace
{
using View = StackRackPanel::SlotView;
using Row = StackRackPanel::SlotRow;

// A view with just the fields the tests vary; the rest keep their defaults. Mode 0 gives a FREE
// row and mode 1 a SYNC row with a step strip.
View slot (const juce::String& name, bool muted = false, bool solo = false, int playMode = 0)
{
    View v;
    v.name = name;
    v.muted = muted;
    v.solo = solo;
    v.playMode = playMode;
    return v;
}
} // namespace

TEST (UIStackRackPanel, TempoTextReadsLeadingDigitsAndClamps)
{
    // Reading stops at the first character that is not a digit, after leading blanks and a sign.
    // "12.7" therefore reads as 12 and is raised to 20, while "95.5" gives 95. The long number
    // must end at the upper limit of 400 rather than wrap around.
    const std::pair<const char*, int> cases[] = {
        { "350", 350 }, { "5", 20 }, { "20", 20 }, { "21", 21 }, { "abc", 20 }, { "", 20 },
        { "  128 bpm", 128 }, { "400", 400 }, { "401", 400 }, { "99999999999999", 400 }, { "-90", 20 }, { "+90", 90 },
        { "12.7", 20 }, { "95.5", 95 },
    };
    for (const auto& [text, bpm] : cases)
        EXPECT_EQ (StackRackPanel::parseTempoText (text), bpm) << text;
}

TEST (UIStackRackPanel, ElementCountFollowsSoloThenMute)
{
    std::vector<View> six { slot ("a"), slot ("b"), slot ("c"), slot ("d"), slot ("e", true), slot ("f", true) };
    // No slot is soloed, so the two muted ones are taken off: 6 - 2 = 4.
    EXPECT_EQ (StackRackPanel::elementCount (six), 4);

    std::vector<View> five { slot ("a"), slot ("b"), slot ("c"), slot ("d"), slot ("e") };
    EXPECT_EQ (StackRackPanel::elementCount (five), 5);
    five[2].solo = true;
    // One solo silences the other four, muted or not.
    EXPECT_EQ (StackRackPanel::elementCount (five), 1);
    // A soloed slot counts while any solo is set, muted or not; an empty slot never.
    five[3].solo = true;
    five[3].muted = true;
    five.push_back (slot ("", false, true));
    // Three of the six slots are soloed now: "c", the muted "d" and the one without a name. The
    // first two count.
    EXPECT_EQ (StackRackPanel::elementCount (five), 2);
}

TEST (UIStackRackPanel, HeaderAndViewportLayout)
{
    StackRackPanel panel;
    panel.setSize (600, 400);
    EXPECT_EQ (panel.getViewport().getBounds(), juce::Rectangle<int> (0, 44, 600, 356));
    // Without rows the content still fills the viewport, 400 - 44 = 356, so the whole area below
    // the header belongs to it.
    EXPECT_EQ (panel.getContent().getHeight(), 356);

    // From the right: play 40, 8, add 86, 3, loop 28, 3, shuffle 32, 8, tempo 54, 3, 34 for "BPM".
    auto* play = panel.getChildComponent (5);
    // The index depends on the order in which the panel adds its children. The name check below
    // catches a change of that order before the bounds are compared.
    ASSERT_NE (play, nullptr);
    EXPECT_EQ (play->getName(), "Play");
    EXPECT_EQ (play->getBounds(), juce::Rectangle<int> (552, 9, 40, 26));
    // The left edge comes to 552 - 222 = 330. The top is 9 because a 26 px control is centred in
    // the 44 px header.
    EXPECT_EQ (panel.getTempoLabel().getBounds(), juce::Rectangle<int> (552 - 8 - 86 - 3 - 28 - 3 - 32 - 8 - 54, 9, 54, 26));
    // The name takes what is left: from 8 to 8 px before the "BPM" text, 285 px wide.
    EXPECT_EQ (panel.getNameLabel().getBounds(), juce::Rectangle<int> (8, 8, 330 - 3 - 34 - 8, 28));

    // A panel 30 px high: a header area of 14 and no room for the list.
    panel.setSize (600, 30);
    // The name keeps 8 px above and below, 30 - 16 = 14. The button stays 26 high and is centred,
    // (30 - 26) / 2 = 2, and the list height stops at 0 instead of turning negative.
    EXPECT_EQ (panel.getNameLabel().getHeight(), 14);
    EXPECT_EQ (play->getY(), 2);
    EXPECT_EQ (panel.getViewport().getHeight(), 0);
}

TEST (UIStackRackPanel, RowsStackByModeAndKeepTheirState)
{
    StackRackPanel panel;
    panel.setSize (700, 500);
    int volumeCalls = 0;
    panel.onSlotVolumeChanged = [&] (int, float) { ++volumeCalls; };

    auto sync = slot ("Kick", false, false, 1);
    auto free = slot ("Pad");
    free.volume = 0.35f;
    // There are no slots yet, so index 0 is out of range and the focus stays at -1.
    panel.setFocusedSlot (0);
    EXPECT_EQ (panel.getFocusedSlot(), -1);
    panel.setSlots ({ sync, free });

    const auto& rows = panel.getContent().getRows();
    ASSERT_EQ (rows.size(), 2u);
    // A SYNC row is 77 high and a FREE row 54, with 6 px above the first and after each one. The
    // second row starts at 6 + 77 + 6 = 89, and the content height is 6 + 83 + 60 = 149.
    EXPECT_EQ (rows[0]->getBounds(), juce::Rectangle<int> (0, 6, panel.getContent().getWidth(), 77));
    EXPECT_EQ (rows[1]->getBounds().getY(), 89);
    EXPECT_EQ (rows[1]->getHeight(), 54);
    EXPECT_DOUBLE_EQ (rows[1]->getVolumeSlider().getValue(), 0.35);
    // Filling the slider from the view must not look like a user's change, or each rebuild would
    // send the volumes back to the controller.
    EXPECT_EQ (volumeCalls, 0);
    EXPECT_EQ (StackRackPanel::contentHeightFor (panel.getSlots()), 6 + 83 + 60);

    panel.setFocusedSlot (1);
    EXPECT_FALSE (rows[0]->isFocused());
    EXPECT_TRUE (rows[1]->isFocused());
    // An index past the end clears the focus instead of keeping the old one.
    panel.setFocusedSlot (7);
    EXPECT_EQ (panel.getFocusedSlot(), -1);
    EXPECT_FALSE (rows[1]->isFocused());

    // A rebuild starts from the views again and shows the focused slot.
    panel.setFocusedSlot (0);
    // The focus is kept by the panel, not in the views, so it has to be applied again to the newly
    // built rows.
    panel.setSlots ({ sync, free });
    EXPECT_TRUE (panel.getContent().getRows()[0]->isFocused());
    EXPECT_FALSE (panel.getContent().getRows()[1]->isFocused());
}

TEST (UIStackRackPanel, SlotRowZonesAtAFullWidth)
{
    StackRackPanel panel;
    panel.setSize (620, 400);
    panel.setSlots ({ slot ("Kick"), slot ("Snare", false, false, 1) });
    const auto& rows = panel.getContent().getRows();
    const auto& free = *rows[0];
    const auto& sync = *rows[1];
    // The zones on the right are placed from the row's right edge, so they are checked against its
    // real width rather than the panel's 620.
    const int w = free.getWidth();

    EXPECT_EQ (free.getCoverBounds(), juce::Rectangle<int> (20, 7, 40, 40));
    EXPECT_EQ (free.getZoneBounds (Row::modeBadge), juce::Rectangle<int> (66, 16, 52, 22));
    EXPECT_EQ (free.getNameBounds().getX(), 124);
    // Read from the right, the 20 px buttons start at 48, 74, 100 and 126 px from the edge, with 6
    // px between them. The slider of 90, this button and the filter chip follow to the left with
    // the same gap.
    EXPECT_EQ (free.getZoneBounds (Row::reroll), juce::Rectangle<int> (w - 248, 17, 20, 20));
    EXPECT_EQ (free.getZoneBounds (Row::mute).getX(), w - 126);
    EXPECT_EQ (free.getZoneBounds (Row::solo).getX(), w - 100);
    EXPECT_EQ (free.getZoneBounds (Row::lock).getX(), w - 74);
    EXPECT_EQ (free.getZoneBounds (Row::remove), juce::Rectangle<int> (w - 48, 17, 20, 20));
    // The slider accessor is not const. The row itself is not a const object, so casting the
    // reference is allowed.
    EXPECT_EQ (const_cast<Row&> (free).getVolumeSlider().getBounds(), juce::Rectangle<int> (w - 222, 19, 90, 16));
    // "All" is narrow: the chip keeps its 56 px.
    EXPECT_EQ (free.getZoneBounds (Row::filterChip).getWidth(), 56);
    EXPECT_EQ (free.getZoneBounds (Row::filterChip).getRight(), w - 254);

    // The SYNC row's top area is 54 high too, its strip 23 below.
    EXPECT_EQ (sync.getZoneBounds (Row::modeBadge).getY(), 16);
    // The cells end at w - 58, where the count field starts, so no x belongs to both.
    EXPECT_EQ (sync.getZoneBounds (Row::stepCells), juce::Rectangle<int> (20, 54, w - 78, 23));
    EXPECT_EQ (sync.getZoneBounds (Row::stepCount), juce::Rectangle<int> (w - 58, 54, 30, 23));

    // Hit testing: every zone by a point inside it; a FREE row never reports the strip.
    for (int zone = Row::modeBadge; zone <= Row::stepCount; ++zone)
        EXPECT_EQ (sync.hitTestZone (sync.getZoneBounds (zone).getCentre()), zone) << zone;
    // The right and bottom edges of a rectangle are outside it, so this corner already misses the
    // zone.
    EXPECT_EQ (sync.hitTestZone (sync.getZoneBounds (Row::remove).getBottomRight()), Row::none);
    EXPECT_EQ (free.hitTestZone ({ 30, 50 }), Row::none);
    // The cover has bounds of its own but is no zone; a press there counts as one on the card.
    EXPECT_EQ (free.hitTestZone (free.getCoverBounds().getCentre()), Row::none);
}

TEST (UIStackRackPanel, StepGeometryAndDragRanges)
{
    EXPECT_EQ (Row::stepX (20, 0), 20);
    EXPECT_EQ (Row::stepX (20, 3), 65);
    // A step is 15 px wide and each full group of four adds a 3 px gap: 20 + 4 * 15 + 3 = 83. Step
    // 15 has three gaps before it, hence the 9 below.
    EXPECT_EQ (Row::stepX (20, 4), 83);
    EXPECT_EQ (Row::stepX (20, 15), 20 + 225 + 9);

    EXPECT_EQ (Row::stepAt (20, 16, 20), 0);
    // 34 is the last pixel of the first cell, which covers 20 to 34.
    EXPECT_EQ (Row::stepAt (20, 16, 34), 0);
    EXPECT_EQ (Row::stepAt (20, 16, 79), 3);
    EXPECT_EQ (Row::stepAt (20, 16, 80), -1); // the gap before step 4
    EXPECT_EQ (Row::stepAt (20, 16, 82), -1);
    EXPECT_EQ (Row::stepAt (20, 16, 83), 4);
    EXPECT_EQ (Row::stepAt (20, 4, 83), -1); // past the last of four steps
    EXPECT_EQ (Row::stepAt (20, 16, 19), -1);

    // A stored count outside 1 to 16 is brought to the nearest limit.
    EXPECT_EQ (Row::stepCountShown (20), 16);
    EXPECT_EQ (Row::stepCountShown (0), 1);

    // Setting from 2 to 5, then back to 3: steps outside the range return to the start mask.
    const juce::uint16 start = 0x8001;
    // The mask is worked out from the one at the start of the drag, not from the previous move.
    // Bits 2 to 5 are 0x3C, giving 0x803D; after going back to 3 they are 0x0C, giving 0x800D.
    EXPECT_EQ (Row::dragPattern (start, 2, 5, true), 0x803D);
    EXPECT_EQ (Row::dragPattern (start, 2, 3, true), 0x800D);
    // A drag to the left covers the same steps as one to the right: bits 1 to 6, 0x7E, are cleared
    // from 0xFFFF.
    EXPECT_EQ (Row::dragPattern (0xFFFF, 6, 1, false), 0xFF81);

    // The width is the text plus 24, held between 56 and 160. Text of 32 just reaches the lower
    // limit and 136 the upper one.
    EXPECT_EQ (Row::chipWidthFor (10), 56);
    EXPECT_EQ (Row::chipWidthFor (31), 56);
    EXPECT_EQ (Row::chipWidthFor (32), 56);
    EXPECT_EQ (Row::chipWidthFor (100), 124);
    EXPECT_EQ (Row::chipWidthFor (136), 160);
    EXPECT_EQ (Row::chipWidthFor (137), 160);

    EXPECT_EQ (Row::hoverTint (juce::Colours::transparentBlack), juce::Colours::white.withAlpha ((juce::uint8) 6));
    EXPECT_EQ (Row::hoverTint (juce::Colours::white), juce::Colours::white.overlaidWith (juce::Colours::black.withAlpha ((juce::uint8) 6)));
}

TEST (UIStackRackPanel, PaintsSixteenRowsThePillAndTheEmptyHint)
{
    StackRackPanel panel;
    panel.setSize (720, 520);
    // Paints into a new transparent image on each call, so the pictures before and after setSlots
    // share nothing and can be compared at the same point.
    auto render = [&panel]
    {
        juce::Image image (juce::Image::ARGB, panel.getWidth(), panel.getHeight(), true);
        juce::Graphics g (image);
        panel.paintEntireComponent (g, false);
        return image;
    };

    // No slots: the hint and no pill.
    auto empty = render();
    // The pill shows between the shuffle and loop buttons, which are drawn over it.
    const juce::Point<int> pillPoint (panel.getTempoLabel().getRight() + 8 + 32 + 1, panel.getTempoLabel().getY() + 4);
    // The gap between the two buttons is 3 px wide and the point is its middle column, so neither
    // button covers it.
    EXPECT_EQ (empty.getPixelAt (pillPoint.x, pillPoint.y), ThemeManager::current().bg);

    std::vector<View> views;
    juce::Image cover (juce::Image::RGB, 8, 8, true);
    cover.clear (cover.getBounds(), juce::Colours::orange);
    // The indices mix the cases: 4, 9 and 14 are muted, FREE and SYNC rows alternate, every third
    // row has no filter label and every fourth has no cover image.
    for (int i = 0; i < 16; ++i)
    {
        auto v = slot ("Sample " + juce::String (i), i % 5 == 4, false, i % 2);
        v.descriptorLine = "Kick " + juce::String::fromUTF8 ("\xc2\xb7") + " One-shot";
        v.filterLabel = i % 3 == 0 ? juce::String() : juce::String ("kicks, snares, dusty");
        v.cover = i % 4 == 0 ? juce::Image() : cover;
        // Every fourth step is set, shifted by up to three; the largest value, 0x8888, still fits
        // 16 bits. The SYNC rows have 12 steps, so their masks also hold bits past the count,
        // which painting has to cope with.
        v.seqPattern = (juce::uint16) (0x1111 << (i % 4));
        v.seqStepCount = i % 2 == 0 ? 16 : 12;
        v.tempoWarning = i == 1;
        views.push_back (v);
    }
    panel.setSlots (views);
    // The focus is set after the slots, since an index without a slot would clear it.
    panel.setFocusedSlot (3);
    auto full = render();
    // 13 slots are unmuted: the pill shows.
    EXPECT_EQ (full.getPixelAt (pillPoint.x, pillPoint.y), juce::Colour (0xFFFAEDC9));
    EXPECT_EQ (full.getPixelAt (2, 2), ThemeManager::current().bg);
}
