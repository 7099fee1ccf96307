/*
 * Turns the viewport and the row cache into lists of folders and files worth loading early. Both
 * methods take their rows from BrowserScrollCoordinator::visibleRange and look at cached records
 * alone, so a row not yet in the cache is left out. buildPlan compares its lists with those of the
 * call before and then keeps them, so its result depends on the previous call;
 * buildVisibleSnapshot keeps nothing.
 */
#include "Controllers/BrowserWarmCoordinator.h"

#include "Controllers/BrowserScrollCoordinator.h"
#include "Database/SampleCache.h"

#include <algorithm>

BrowserWarmCoordinator::VisibleSnapshot BrowserWarmCoordinator::buildVisibleSnapshot (const View& view, const SampleCache& cache)
{
    VisibleSnapshot snapshot;
    if (! BrowserScrollCoordinator::visibleRange (view.totalRows, view.rowHeight, view.scrollY, view.visibleRows,
                                                  snapshot.firstRow, snapshot.endRow))
        return {};

    snapshot.totalRows = view.totalRows;
    for (const auto& entry : cache.getRows (snapshot.firstRow, snapshot.endRow))
        snapshot.folders.push_back (entry.second.parentDir);
    return snapshot;
}

BrowserWarmCoordinator::Plan BrowserWarmCoordinator::buildPlan (const View& view, const SampleCache& cache)
{
    Plan plan;
    int first = 0, visibleEnd = 0;

    if (view.blockSize <= 0
        || ! BrowserScrollCoordinator::visibleRange (view.totalRows, view.rowHeight, view.scrollY, view.visibleRows,
                                                     first, visibleEnd))
    {
        // Nothing to show: report both lists as changed so the main window stops warming.
        lastBlockPaths.clear();
        lastNearIds.clear();
        plan.pathsChanged = true;
        plan.nearChanged = true;
        return plan;
    }

    // The cap bounds the work for a tall window: 10 visible rows give 16 near rows, while 40 give
    // 26 + 6 = 32.
    const int nearCount = std::min (std::max (view.visibleRows, 0), maxNearVisibleRows) + extraNearRows;
    const int nearEnd = (int) std::min<long long> ((long long) first + nearCount, view.totalRows);
    // Rounds down to a block boundary: first row 70 with blocks of 32 gives the block 64 to 96,
    // cut at the list's end.
    const int blockStart = first - (first % view.blockSize);
    const int blockEnd = (int) std::min<long long> ((long long) blockStart + view.blockSize, view.totalRows);

    std::vector<int> nearIds;
    // The near rows can run past the block: from row 90 with 10 visible rows they end at 106, the
    // block at 96. One cache read covers both, and the checks below sort the rows into their
    // lists.
    for (const auto& [row, record] : cache.getRows (blockStart, std::max (nearEnd, blockEnd)))
    {
        // Stored paths are absolute; a relative one would make juce::File guess a folder.
        if (record.isMissing || ! juce::File::isAbsolutePath (record.filePath))
            continue;

        if (row < blockEnd)
            plan.blockPaths.push_back (record.filePath);

        if (row >= first && row < nearEnd)
        {
            nearIds.push_back (record.id);
            plan.nearRows.emplace_back (record.id, juce::File (record.filePath));
        }
    }

    // Compared by content and order, so a row that enters the cache later changes the list and is
    // reported, even though the view stood still.
    plan.pathsChanged = plan.blockPaths != lastBlockPaths;
    plan.nearChanged = nearIds != lastNearIds;
    if (plan.pathsChanged)
        lastBlockPaths = plan.blockPaths;
    if (plan.nearChanged)
        lastNearIds = std::move (nearIds);
    return plan;
}
