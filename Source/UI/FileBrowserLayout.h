#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Geometry of FileBrowserPanel as a pure function of its size and state, so the
// arithmetic can be checked without building components. The panel calls compute
// from resized and copies the rectangles onto its children. Any thread (no state).
struct FileBrowserLayout
{
    struct Input
    {
        int width = 0, height = 0;
        int sidebarInset = 0;
        bool paged = false;
        bool hasTabs = false;
        bool tagStripExpanded = false;
        std::vector<int> chipTextLengths; // category chips, then tag chips
    };

    struct Result
    {
        juce::Rectangle<int> galaxy, galaxyToggle;
        juce::Rectangle<int> searchBox, clearSearch, saveSearch, shuffle, basket, analyze;
        bool saveSearchVisible = false, shuffleVisible = false, basketVisible = false, analyzeVisible = false;

        bool tabRowVisible = false;
        juce::Rectangle<int> tabRow;

        int tagRowHeight = 0;
        juce::Rectangle<int> tagStripToggle, tagViewport;
        std::vector<juce::Rectangle<int>> chips; // same order as chipTextLengths
        juce::Rectangle<int> loopChip, oneShotChip;
        int contentWidth = 0, contentHeight = 0;

        int filterRowHeight = 0;
        bool twoLineFilterRow = false, durationChipsVisible = false, pageControlsVisible = false;
        juce::Rectangle<int> keyBox, bpmLabel, bpmSlider, shortChip, mediumChip, longChip;
        juce::Rectangle<int> browseMode, pageSizeBox, prevPage, pageLabel, nextPage;

        juce::Rectangle<int> table, galaxyView;
    };

    static Result compute (const Input& in);

    // Height the expanded tag strip needs (34 when collapsed), estimated before
    // the chips are placed.
    static int tagStripEstimate (const Input& in);

    // Chip width for a label of n characters.
    static int chipWidth (int textLength);

    // Widths of the tab buttons: each tab's preferred width while they fit in
    // `available`, shrunk in proportion towards their minimums when not, never below.
    struct TabEntry
    {
        int titleLength = 0;
        bool pending = false; // a variation job in progress needs room for its label
        bool active = false;
    };
    static std::vector<int> tabButtonWidths (const std::vector<TabEntry>& tabs, int available);
};
