#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class SampleCache;

// Lists what is on screen or about to be, for the main window's pre-warming: the parent
// folders of the visible rows (cover art) and, once scrolling settles, the files of the
// surrounding block and of the rows near the view (waveform thumbnails, audio heads).
// A pure planner: it reads the given view and the row cache's locked copies, never the
// database or the interface. Owned by the main window; message thread only.
class BrowserWarmCoordinator
{
public:
    struct View
    {
        int totalRows = 0;
        int rowHeight = 0;      // pixels
        int scrollY = 0;        // pixel position of the viewport
        int visibleRows = 0;    // viewport height / row height
        int blockSize = 32;     // rows per warm block
    };

    struct VisibleSnapshot
    {
        int firstRow = 0;
        int endRow = 0;
        int totalRows = 0;
        std::vector<juce::String> folders; // parentDir of each cached visible row, repeats kept
    };

    struct Plan
    {
        bool pathsChanged = false;
        bool nearChanged = false;
        std::vector<juce::String> blockPaths;
        std::vector<std::pair<int, juce::File>> nearRows; // (sample id, file)
    };

    // Rows near the view beyond which no audio head is warmed, and the rows added after it.
    static constexpr int maxNearVisibleRows = 26;
    static constexpr int extraNearRows = 6;

    // What the last plan contained.
    std::vector<juce::String> lastBlockPaths;
    std::vector<int> lastNearIds;

    static VisibleSnapshot buildVisibleSnapshot (const View& view, const SampleCache& cache);

    // The files to warm around the view; remembers the lists to report changes next time.
    Plan buildPlan (const View& view, const SampleCache& cache);
};
