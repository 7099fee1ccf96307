/*
 * Checks the browser panel's layout as plain arithmetic: a size and a few flags go into
 * FileBrowserLayout::compute, and the rectangles, row heights and visibility flags that come back
 * are compared with pixel values worked out by hand. No component or window is created. makeInput
 * supplies the inputs, and a test that wants the tab row sets hasTabs on the result itself. One
 * test sweeps many sizes for negative extents, while the others pin thresholds, the vertical stack
 * and chip widths, so a changed margin usually means updating several expected values together.
 */
#include "UI/FileBrowserLayout.h"

#include <gtest/gtest.h>

namespace
{
FileBrowserLayout::Input makeInput (int w, int h, bool paged = false, int inset = 0, bool expanded = false,
                                    int chips = 20)
{
    FileBrowserLayout::Input in;
    in.width = w;
    in.height = h;
    in.paged = paged;
    in.sidebarInset = inset;
    in.tagStripExpanded = expanded;
    // Text lengths cycle through 3 to 11 characters, so chips differ in width but come out the
    // same on each run: chip 8 has 11, chip 9 has 3 again.
    for (int i = 0; i < chips; ++i)
        in.chipTextLengths.push_back (3 + i % 9);
    return in;
}

// Zero is allowed, as a part without room may collapse. In a failure message, rect 0 to 25 follow
// the list below (rect 24 is the table) and higher numbers are chips.
void expectNonNegative (const FileBrowserLayout::Result& r, const std::string& where)
{
    std::vector<juce::Rectangle<int>> all { r.galaxy, r.galaxyToggle, r.searchBox, r.clearSearch, r.saveSearch,
                                            r.shuffle, r.basket, r.analyze, r.tabRow, r.tagStripToggle,
                                            r.tagViewport, r.loopChip, r.oneShotChip, r.keyBox, r.bpmLabel,
                                            r.bpmSlider, r.shortChip, r.mediumChip, r.longChip, r.browseMode,
                                            r.pageSizeBox, r.prevPage, r.pageLabel, r.nextPage, r.table,
                                            r.galaxyView };
    all.insert (all.end(), r.chips.begin(), r.chips.end());
    for (size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_GE (all[i].getWidth(), 0) << where << " rect " << i;
        EXPECT_GE (all[i].getHeight(), 0) << where << " rect " << i;
    }
    EXPECT_GE (r.tagRowHeight, 0) << where;
    EXPECT_GE (r.filterRowHeight, 0) << where;
}
} // namespace

TEST (UIFileBrowserLayout, NoNegativeSizesAtAnySize)
{
    // The widths include both sides of two borders: 61 and 62, where the 62 px taken off the top
    // row leave nothing, and 559 and 560, where the filter row changes its line count. An inset of
    // 200 is wider than several of the panels.
    for (int w : { 0, 1, 12, 24, 40, 61, 62, 100, 321, 559, 560, 880, 1600 })
        for (int h : { 0, 5, 36, 40, 80, 200, 900 })
            for (bool paged : { false, true })
                for (bool expanded : { false, true })
                    for (int inset : { 0, 200 })
                    {
                        auto in = makeInput (w, h, paged, inset, expanded, 123);
                        // Even widths get tabs and odd ones do not, which covers both states
                        // without another loop.
                        in.hasTabs = (w % 2) == 0;
                        expectNonNegative (FileBrowserLayout::compute (in),
                                           std::to_string (w) + "x" + std::to_string (h));
                    }
}

TEST (UIFileBrowserLayout, TopRowButtonsAppearAtTheirThresholds)
{
    // Each border is tested one pixel below and at the width itself: analyze appears at 322,
    // shuffle and basket together at 362, save at 402.
    struct Case { int width; bool analyze, shuffleAndBasket, save; };
    const Case cases[] = { { 200, false, false, false }, { 321, false, false, false }, { 322, true, false, false },
                           { 361, true, false, false },  { 362, true, true, false },    { 401, true, true, false },
                           { 402, true, true, true },    { 880, true, true, true } };
    for (const auto& c : cases)
    {
        const auto r = FileBrowserLayout::compute (makeInput (c.width, 600));
        EXPECT_EQ (r.analyzeVisible, c.analyze) << c.width;
        EXPECT_EQ (r.shuffleVisible, c.shuffleAndBasket) << c.width;
        EXPECT_EQ (r.basketVisible, c.shuffleAndBasket) << c.width;
        EXPECT_EQ (r.saveSearchVisible, c.save) << c.width;
    }
}

TEST (UIFileBrowserLayout, TopRowAt880)
{
    const auto r = FileBrowserLayout::compute (makeInput (880, 900));
    EXPECT_EQ (r.galaxyToggle, juce::Rectangle<int> (14, 4, 30, 28));
    // r = 880 - 62 = 818 from x0 = 50; fixed items 48+4, 34+4, 34+4, 72+2 and the box's 12 margin.
    EXPECT_EQ (r.searchBox, juce::Rectangle<int> (50, 4, 818 - 12 - 52 - 38 - 38 - 74, 28));
    // The right edge is 866, so the 72 px button starts at 794.
    EXPECT_EQ (r.analyze.getRight(), 880 - 12 - 2);
    EXPECT_EQ (r.analyze.getWidth(), 72);
    // The search box is 604 wide and ends at 654, so the clear button spans 628 to 650, inside the
    // box.
    EXPECT_EQ (r.clearSearch, juce::Rectangle<int> (r.searchBox.getRight() - 30 + 4, 8, 22, 20));
}

TEST (UIFileBrowserLayout, FilterRowLinesAndChipVisibility)
{
    // What counts is the width minus the inset: 859 with 300 leaves 559 and two lines, 860 leaves
    // 560 and one. On a single line the page controls compete with the duration chips, which then
    // need 660; on two lines the chips stay visible, paged or not.
    struct Case { int width, inset; bool paged; int rowHeight; bool twoLines, durationChips; };
    const Case cases[] = {
        { 559, 0, false, 56, true, true },    { 560, 0, false, 32, false, true },
        { 559, 0, true, 56, true, true },     { 560, 0, true, 32, false, false },
        { 659, 0, true, 32, false, false },   { 660, 0, true, 32, false, true },
        { 859, 300, false, 56, true, true },  { 860, 300, true, 32, false, false },
        { 960, 300, true, 32, false, true },  { 880, 0, false, 32, false, true },
    };
    for (const auto& c : cases)
    {
        const auto r = FileBrowserLayout::compute (makeInput (c.width, 700, c.paged, c.inset));
        EXPECT_EQ (r.filterRowHeight, c.rowHeight) << c.width << " inset " << c.inset;
        EXPECT_EQ (r.twoLineFilterRow, c.twoLines) << c.width;
        EXPECT_EQ (r.durationChipsVisible, c.durationChips) << c.width << " paged " << c.paged;
        EXPECT_EQ (r.pageControlsVisible, c.paged);
        if (c.twoLines)
            EXPECT_GT (r.shortChip.getY(), r.keyBox.getY()) << "duration chips on the second line";
        else
            EXPECT_EQ (r.browseMode.getCentreY(), r.keyBox.getCentreY());
        // The slider takes up the spare width, but only between 80 and 150 px.
        EXPECT_GE (r.bpmSlider.getWidth(), 80);
        EXPECT_LE (r.bpmSlider.getWidth(), 150);
    }
}

TEST (UIFileBrowserLayout, VerticalStackWithoutTabsCollapsed)
{
    const auto r = FileBrowserLayout::compute (makeInput (880, 900));
    // Top row 36, a 4 px gap, then the 34 px tag row.
    EXPECT_EQ (r.tagRowHeight, 34);
    EXPECT_EQ (r.tagViewport, juce::Rectangle<int> (12, 44, 880 - 24 - 28, 26));
    // The toggle starts at 840, exactly where the viewport ends, and closes the row at 868, 12 px
    // from the panel's edge.
    EXPECT_EQ (r.tagStripToggle, juce::Rectangle<int> (12 + 856 - 28, 46, 28, 22));
    EXPECT_EQ (r.contentHeight, 26);
    // Collapsed, the chips form a single line and the one-shot chip is the last on it, so its
    // right edge is the content width.
    EXPECT_EQ (r.oneShotChip.getRight(), r.contentWidth);
    // Filter row 32 from 74, table below it, the bottom 32 px left empty.
    EXPECT_EQ (r.keyBox.getY(), 74 + 4 + (24 - 22) / 2);
    // The table runs from 108 to 866, 2 px inside the galaxy view's 106 to 868 at top and bottom.
    EXPECT_EQ (r.table, juce::Rectangle<int> (4, 40 + 34 + 32 + 2, 872, 900 - 40 - 34 - 32 - 32 - 4));
    EXPECT_EQ (r.galaxyView, juce::Rectangle<int> (0, 106, 880, 900 - 106 - 32));

    auto in = makeInput (880, 900);
    in.hasTabs = true;
    const auto withTabs = FileBrowserLayout::compute (in);
    // The tab row pushes the tag strip down by 28 px.
    EXPECT_EQ (withTabs.tabRow, juce::Rectangle<int> (12, 38, 856, 24));
    EXPECT_EQ (withTabs.tagViewport.getY(), r.tagViewport.getY() + 28);
}

TEST (UIFileBrowserLayout, ExpandedTagStripGrowsByRowsButLeavesRoomBelow)
{
    // Three chips fit on one line, so expanding changes nothing.
    const auto few = FileBrowserLayout::compute (makeInput (880, 900, false, 0, true, 3));
    EXPECT_EQ (few.tagRowHeight, 34);

    const auto many = FileBrowserLayout::compute (makeInput (880, 900, false, 0, true, 123));
    EXPECT_GT (many.tagRowHeight, 34);
    // Each further line of chips adds 26 px to the first row's 34.
    EXPECT_EQ ((many.tagRowHeight - 34) % 26, 0);
    // Expanded chips wrap within the viewport instead of running on sideways.
    EXPECT_EQ (many.contentWidth, many.tagViewport.getWidth());
    EXPECT_GT (many.contentHeight, 26);

    // A short panel: the strip leaves 64 px below it.
    const auto shortPanel = FileBrowserLayout::compute (makeInput (880, 200, false, 0, true, 123));
    // 160 px remain under the top row, so the strip stops at 96 however many chips there are.
    const int rem = 200 - 36 - 4;
    EXPECT_EQ (shortPanel.tagRowHeight, rem - 64);
    // Here 40 - 64 would be negative; the strip keeps its single row of 34.
    const auto tiny = FileBrowserLayout::compute (makeInput (880, 80, false, 0, true, 123));
    EXPECT_EQ (tiny.tagRowHeight, 34);
}

TEST (UIFileBrowserLayout, ChipWidths)
{
    // A chip takes 7 px per character plus 14, but at least 36: three characters would give 35.
    EXPECT_EQ (FileBrowserLayout::chipWidth (3), 36);  // 21 < 23
    EXPECT_EQ (FileBrowserLayout::chipWidth (4), 42);  // 28 + 14
    EXPECT_EQ (FileBrowserLayout::chipWidth (14), 112);
}
