// The slot filter popup's chips: their order, rows wrapped at 250 px with an injected
// text measurement, the selection a filter opens with, and painting.
#include "UI/SlotFilterPopup.h"

#include <gtest/gtest.h>

namespace
{
// 6 px a character: widths independent of the installed fonts.
float sixPerCharacter (const juce::String& text) { return 6.0f * (float) text.length(); }

juce::String selected (const SlotFilterPopup& popup)
{
    juce::StringArray out;
    for (const auto& chip : popup.getChips())
        if (chip.selected)
            out.add (chip.label);
    return out.joinIntoString (",");
}
} // namespace

TEST (UISlotFilterPopup, ChipsWrapIntoRowsNoWiderThan250)
{
    auto chips = SlotFilterPopup::defaultChips();
    juce::StringArray labels;
    for (const auto& chip : chips)
        labels.add (chip.label + ":" + juce::String (chip.code));
    EXPECT_EQ (labels.joinIntoString (" "), "all:-1 kicks:1 snares:2 hi-hats:3 cymbals:4 perc:6 bass:7 synth:8 guitar:11 vocal:9 fx:10");

    const auto size = SlotFilterPopup::layoutChips (chips, sixPerCharacter);
    // Text widths at least 20, chips 20 wider, 6 apart, rows 30 apart.
    juce::StringArray placed;
    for (const auto& chip : chips)
        placed.add (chip.bounds.toString());
    EXPECT_EQ (placed.joinIntoString (" | "),
               "10 10 40 24 | 56 10 50 24 | 112 10 56 24 | 174 10 62 24 | 10 40 62 24 | 78 40 44 24 | "
               "128 40 44 24 | 178 40 50 24 | 10 70 56 24 | 72 70 50 24 | 128 70 40 24");
    EXPECT_EQ (size, juce::Point<int> (236 + 10, 70 + 34));
    for (const auto& chip : chips)
        EXPECT_TRUE (chip.bounds.getX() == 10 || chip.bounds.getRight() <= 250) << chip.label;

    // One long label takes a row of its own and widens the popup.
    std::vector<SlotFilterPopup::Chip> wide { { "a", 1, false, {} }, { juce::String::repeatedString ("w", 50), 2, false, {} } };
    const auto wideSize = SlotFilterPopup::layoutChips (wide, sixPerCharacter);
    EXPECT_EQ (wide[1].bounds, juce::Rectangle<int> (10, 40, 320, 24));
    EXPECT_EQ (wideSize, juce::Point<int> (340, 74));
}

TEST (UISlotFilterPopup, OpensWithTheFilterCategoriesOrAll)
{
    SlotFilterPopup popup ({}, sixPerCharacter);
    EXPECT_EQ (popup.getWidth(), 246);

    popup.selectFrom (SlotFilter::parse ("{\"categories\": [], \"tags\": [\"dusty\"]}"));
    EXPECT_EQ (selected (popup), "all");
    popup.selectFrom (SlotFilter::parse ("{\"categories\": [1, 11], \"tags\": []}"));
    EXPECT_EQ (selected (popup), "kicks,guitar");
    // A category without a chip selects nothing.
    popup.selectFrom (SlotFilter::parse ("{\"categories\": [5], \"tags\": []}"));
    EXPECT_EQ (selected (popup), "");

    juce::Image image (juce::Image::ARGB, popup.getWidth(), popup.getHeight(), true);
    juce::Graphics g (image);
    popup.paintEntireComponent (g, false);
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colours::white);
}
