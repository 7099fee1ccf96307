/*
 * Checks which files and rows get picked for warming around the current scroll position, and when
 * that choice counts as changed. The tests fill a SampleCache with records whose ids follow from
 * their row, then pass it with a View to buildPlan(). A coordinator remembers the last paths and
 * ids between calls, so the change flags depend on call order, and tests of plain limits use a
 * fresh one per case. The visible snapshot is built by a static function and keeps no such memory.
 */
#include "Controllers/BrowserWarmCoordinator.h"
#include "Database/SampleCache.h"

#include <gtest/gtest.h>

namespace
{
// Integer division puts ten consecutive ids in one folder: ids 10 to 19 share /lib/folder1. The
// path is absolute, which a row needs to be accepted into a plan.
SampleRecord makeRecord (int id)
{
    SampleRecord r;
    r.id = id;
    r.fileName = "s" + juce::String (id) + ".wav";
    r.parentDir = "/lib/folder" + juce::String (id / 10);
    r.filePath = r.parentDir + "/" + r.fileName;
    return r;
}

// Rows 0 .. count-1 holding samples 1000 + row.
void fill (SampleCache& cache, int count)
{
    std::vector<SampleRecord> records;
    for (int i = 0; i < count; ++i)
        records.push_back (makeRecord (1000 + i));
    cache.reset (records);
}

// scrollY is a multiple of the row height, so dividing the two gives back exactly firstRow.
BrowserWarmCoordinator::View view (int totalRows, int firstRow, int visibleRows, int blockSize = 32)
{
    BrowserWarmCoordinator::View v;
    v.totalRows = totalRows;
    v.rowHeight = 10;
    v.scrollY = firstRow * 10;
    v.visibleRows = visibleRows;
    v.blockSize = blockSize;
    return v;
}
} // namespace

TEST (ControllersBrowserWarm, PlanLimits)
{
    SampleCache cache;
    fill (cache, 500);

    struct Case
    {
        const char* what;
        int totalRows, firstRow, visibleRows, blockSize;
        int blockFirst, blockEnd; // rows of blockPaths
        int nearFirst, nearEnd;   // rows of nearRows
    };
    // Block rows cover the whole block holding the first row: 70 / 32 = 2 gives 64 to 96. Near
    // rows start at the first row and run for the visible count, at most 26, plus 6: 70 + 26 + 6 =
    // 102. Past the end, the first row is held at 50, which leaves no near rows but still selects
    // block 32 to 50.
    const Case cases[] = {
        { "visible rows capped at 26 plus 6", 500, 70, 40, 32, 64, 96, 70, 102 },
        { "few visible rows", 500, 70, 4, 32, 64, 96, 70, 80 },
        { "negative visible rows count as 0", 500, 70, -3, 32, 64, 96, 70, 76 },
        { "near rows cut at the list's end", 100, 90, 10, 32, 64, 96, 90, 100 },
        { "block cut at the list's end", 80, 70, 10, 32, 64, 80, 70, 80 },
        { "first row on a block start", 500, 64, 2, 32, 64, 96, 64, 72 },
        { "block size 100", 500, 150, 10, 100, 100, 200, 150, 166 },
        { "scrolled past the end", 50, 80, 10, 32, 32, 50, 50, 50 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrowserWarmCoordinator warm;
        // The cache holds 500 rows in all cases, so the shorter lists are cut by the view's
        // totalRows and not by a lack of records.
        const auto plan = warm.buildPlan (view (c.totalRows, c.firstRow, c.visibleRows, c.blockSize), cache);

        ASSERT_EQ ((int) plan.blockPaths.size(), c.blockEnd - c.blockFirst);
        if (! plan.blockPaths.empty())
        {
            EXPECT_EQ (plan.blockPaths.front(), makeRecord (1000 + c.blockFirst).filePath);
            EXPECT_EQ (plan.blockPaths.back(), makeRecord (1000 + c.blockEnd - 1).filePath);
        }
        ASSERT_EQ ((int) plan.nearRows.size(), c.nearEnd - c.nearFirst);
        for (size_t i = 0; i < plan.nearRows.size(); ++i)
        {
            const auto expected = makeRecord (1000 + c.nearFirst + (int) i);
            EXPECT_EQ (plan.nearRows[i].first, expected.id);
            EXPECT_EQ (plan.nearRows[i].second.getFullPathName(), expected.filePath);
        }
        // A fresh coordinator remembers empty lists, so a non-empty list is a change and an empty
        // one is not.
        EXPECT_EQ (plan.pathsChanged, ! plan.blockPaths.empty());
        EXPECT_EQ (plan.nearChanged, ! plan.nearRows.empty());
    }
}

TEST (ControllersBrowserWarm, ChangeFlagsAndSkippedRows)
{
    SampleCache cache;
    fill (cache, 200);
    BrowserWarmCoordinator warm;
    const auto v = view (200, 70, 40);

    auto plan = warm.buildPlan (v, cache);
    EXPECT_TRUE (plan.pathsChanged);
    EXPECT_TRUE (plan.nearChanged);

    plan = warm.buildPlan (v, cache);
    EXPECT_FALSE (plan.pathsChanged);
    EXPECT_FALSE (plan.nearChanged);
    EXPECT_EQ (plan.blockPaths.size(), 32u); // lists are still filled

    // Missing files and rows without a usable path are left out of both lists.
    auto missing = makeRecord (1075);
    missing.isMissing = true;
    auto noPath = makeRecord (1076);
    noPath.filePath = {};
    auto relative = makeRecord (1077);
    relative.filePath = "relative/s.wav";
    cache.insertBlock ({ { 75, missing }, { 76, noPath }, { 77, relative } }, 1);

    plan = warm.buildPlan (v, cache);
    EXPECT_TRUE (plan.pathsChanged);
    EXPECT_TRUE (plan.nearChanged);
    EXPECT_EQ (plan.blockPaths.size(), 29u);
    EXPECT_EQ (plan.nearRows.size(), 29u);
    for (const auto& near : plan.nearRows)
        EXPECT_TRUE (near.first < 1075 || near.first > 1077);

    // Moving within the same block changes only the near rows.
    plan = warm.buildPlan (view (200, 72, 40), cache);
    EXPECT_FALSE (plan.pathsChanged);
    EXPECT_TRUE (plan.nearChanged);

    // An empty view stops warming: both flags, empty lists, and the memory is cleared.
    for (auto emptyView : { view (0, 0, 10), view (200, 70, 40, 0) })
    {
        plan = warm.buildPlan (emptyView, cache);
        EXPECT_TRUE (plan.pathsChanged);
        EXPECT_TRUE (plan.nearChanged);
        EXPECT_TRUE (plan.blockPaths.empty());
        EXPECT_TRUE (warm.lastBlockPaths.empty());
        EXPECT_TRUE (warm.lastNearIds.empty());
    }
    auto noHeight = v;
    noHeight.rowHeight = 0;
    EXPECT_TRUE (warm.buildPlan (noHeight, cache).pathsChanged);
}

TEST (ControllersBrowserWarm, VisibleSnapshot)
{
    SampleCache cache;
    std::vector<std::pair<int, SampleRecord>> rows;
    for (int row : { 10, 11, 12, 14 }) // row 13 is not loaded
        rows.emplace_back (row, makeRecord (row));
    cache.insertBlock (rows, 0);

    // The end row is the first row plus the visible rows plus 2, so 10 + 3 + 2 = 15, a smaller
    // margin than the 6 used for near rows. Row 13 lies inside that range but is skipped, leaving
    // four folders.
    auto snap = BrowserWarmCoordinator::buildVisibleSnapshot (view (500, 10, 3), cache);
    EXPECT_EQ (snap.firstRow, 10);
    EXPECT_EQ (snap.endRow, 15);
    EXPECT_EQ (snap.totalRows, 500);
    // Repeats are kept: one entry per cached row.
    EXPECT_EQ (snap.folders, (std::vector<juce::String> { "/lib/folder1", "/lib/folder1", "/lib/folder1", "/lib/folder1" }));

    // With only 13 rows in the list the end is cut from 15 to 13, so row 14 drops out although it
    // is still cached.
    snap = BrowserWarmCoordinator::buildVisibleSnapshot (view (13, 10, 3), cache);
    EXPECT_EQ (snap.endRow, 13);
    EXPECT_EQ (snap.folders.size(), 3u);

    // Without a row height no position can be worked out, and the snapshot comes back empty, with
    // even totalRows at 0 instead of 500.
    auto flat = view (500, 10, 3);
    flat.rowHeight = 0;
    snap = BrowserWarmCoordinator::buildVisibleSnapshot (flat, cache);
    EXPECT_EQ (snap.firstRow, 0);
    EXPECT_EQ (snap.endRow, 0);
    EXPECT_EQ (snap.totalRows, 0);
    EXPECT_TRUE (snap.folders.empty());
}
