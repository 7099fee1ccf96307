/*
 * Checks the window's layout arithmetic as plain numbers, with no window opened. Each layout test
 * fills an Input, hands it to compute together with a State, and compares the returned rectangles.
 * The State carries the sidebar's visibility from one layout to the next, so a test that reuses
 * one checks a sequence, while a fresh one makes each layout independent.
 */
#include "UI/MainWindowLayout.h"

#include <gtest/gtest.h>

namespace
{
// Empty rectangles pass, since a strip may be hidden or squeezed out; positions are not checked.
// The window size goes into the message because the callers loop over many.
void expectNoNegative (const MainWindowLayout::Result& r, int w, int h)
{
    for (auto rect : { r.topStrip, r.fxRowArea, r.infoRowArea, r.timeRuler, r.barGrid, r.samplesRuler,
                       r.waveformArea, r.waveformSplitter, r.bottomBar, r.browserArea, r.browserPanel, r.sidebar,
                       r.sidebarSplitter, r.sidebarToggle, r.hintLabel })
    {
        EXPECT_GE (rect.getWidth(), 0) << w << "x" << h;
        EXPECT_GE (rect.getHeight(), 0) << w << "x" << h;
    }
}
} // namespace

TEST (UIMainWindowLayout, StripsStackFromTheTop)
{
    MainWindowLayout::State state;
    MainWindowLayout::Input in;
    in.width = 880;
    in.height = 900;
    const auto r = MainWindowLayout::compute (in, state);
    EXPECT_EQ (r.fxRowArea, juce::Rectangle<int> (0, 48, 880, 32));
    EXPECT_EQ (r.infoRowArea, juce::Rectangle<int> (12, 82, 856, 20));
    EXPECT_EQ (r.timeRuler, juce::Rectangle<int> (0, 104, 880, 18));
    EXPECT_EQ (r.barGrid, juce::Rectangle<int> (0, 122, 880, 18));
    EXPECT_TRUE (r.samplesRuler.isEmpty());
    EXPECT_EQ (r.waveformArea, juce::Rectangle<int> (0, 140, 880, 160));
    // The strips meet without a gap from here down: the waveform ends at 140 + 160 = 300, the
    // splitter at 308, where the browser begins.
    EXPECT_EQ (r.waveformSplitter, juce::Rectangle<int> (0, 300, 880, 8));
    EXPECT_EQ (r.bottomBar, juce::Rectangle<int> (0, 868, 880, 32));
    EXPECT_EQ (r.sidebar, juce::Rectangle<int> (0, 344, 120, 524));
    // The left edge is the sidebar's 120 plus 8 for its splitter, leaving 880 - 128 = 752; the
    // bottom, 308 + 560 = 868, is the top of the bottom bar.
    EXPECT_EQ (r.browserArea, juce::Rectangle<int> (128, 308, 752, 560));
    EXPECT_EQ (r.browserPanel, juce::Rectangle<int> (0, 308, 880, 592));
    EXPECT_EQ (r.sidebarToggle, juce::Rectangle<int> (16, 872, 24, 24));
    EXPECT_EQ (r.hintLabel.getWidth(), 880 - 50 - 360 - 8);
}

TEST (UIMainWindowLayout, SidebarAutoHidesBelow700AndReturnsOnlyIfAutoHidden)
{
    struct Step
    {
        int width;
        bool userToggleBefore; // the user flips the sidebar before this layout
        bool expectShown;
    };
    const Step steps[] = {
        { 880, false, true },  { 699, false, false }, { 600, false, false }, { 700, false, true },
        { 900, true, false },  { 650, false, false }, { 800, false, false }, // user-hidden stays hidden
    };
    // One state has to serve all the steps: 700 shows the sidebar again only because 699 hid it,
    // whereas 800 leaves it hidden after the user's toggle at 900.
    MainWindowLayout::State state;
    MainWindowLayout::Input in;
    in.height = 900;
    int index = 0;
    for (const auto& s : steps)
    {
        if (s.userToggleBefore)
            state.sidebarVisible = ! state.sidebarVisible;
        in.width = s.width;
        const auto r = MainWindowLayout::compute (in, state);
        EXPECT_EQ (r.sidebarShown, s.expectShown) << "step " << index;
        EXPECT_EQ (r.browserInset, s.expectShown ? 128 : 0) << "step " << index;
        ++index;
    }
}

TEST (UIMainWindowLayout, NoNegativeSizesAtAnySize)
{
    for (int w : { 0, 1, 11, 30, 100, 699, 700, 2000 })
        for (int h : { 0, 1, 40, 100, 300, 900 })
            for (int sidebar : { 0, 120, 5000 })
            {
                // A fresh state for each size, so that a sidebar hidden at a narrow width does not
                // stay hidden for the next.
                MainWindowLayout::State state;
                MainWindowLayout::Input in;
                in.width = w;
                in.height = h;
                in.sidebarWidth = sidebar;
                in.rulerSamplesVisible = true;
                const auto r = MainWindowLayout::compute (in, state);
                expectNoNegative (r, w, h);
                EXPECT_LE (r.waveformArea.getBottom(), juce::jmax (h, 0));
            }
}

TEST (UIMainWindowLayout, SelectionBarHangsFromTheRightOfTheBrowserArea)
{
    const auto s = MainWindowLayout::selectionBar ({ 128, 308, 752, 560 }, 900);
    // The bar is the lowest 36 pixels of the area, 868 - 36 = 832. The buttons are centred in it,
    // 832 + (36 - 22) / 2 = 839, and run leftwards from the right edge at 880 with gaps of 8.
    EXPECT_EQ (s.label, juce::Rectangle<int> (128, 832, 752, 36));
    EXPECT_EQ (s.clear, juce::Rectangle<int> (798, 839, 74, 22));
    EXPECT_EQ (s.exportButton, juce::Rectangle<int> (716, 839, 74, 22));
    EXPECT_EQ (s.basket, juce::Rectangle<int> (628, 839, 80, 22));
}
