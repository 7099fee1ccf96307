/*
 * Works out which rows of the list are in view and, on each heartbeat, compares that with earlier
 * ticks to report scrolling, settling and idleness. The countdowns live in the object between
 * calls, while the shown range that tick compares with is set from outside. visibleRange keeps no
 * state, so other planners can share it.
 */
#include "Controllers/BrowserScrollCoordinator.h"

#include <algorithm>

bool BrowserScrollCoordinator::visibleRange (int totalRows, int rowHeight, int scrollY, int visibleRows,
                                             int& firstRow, int& endRow)
{
    firstRow = 0;
    endRow = 0;

    if (totalRows <= 0 || rowHeight <= 0)
        return false;

    // With rows of 20 pixels, scrollY 410 and 10 visible rows, the first row is 20 and the end row
    // 32.
    firstRow = std::clamp (scrollY / rowHeight, 0, totalRows);
    // Widened so that a huge visibleRows cannot overflow past the list's end.
    const long long end = (long long) firstRow + std::max (visibleRows, 0) + 2;
    endRow = (int) std::min<long long> (end, totalRows);
    return true;
}

BrowserScrollCoordinator::TickResult BrowserScrollCoordinator::tick (const View& view)
{
    TickResult r;
    const int total = std::max (view.totalRows, 0);

    if (view.hasTable)
        r.rangeValid = visibleRange (total, view.rowHeight, view.scrollY, view.visibleRows, r.firstRow, r.endRow);

    r.totalRows = total;
    r.rangeChanged = forceRefresh
                     || r.firstRow != shownFirstRow
                     || r.endRow != shownEndRow
                     || r.totalRows != shownTotalRows
                     || r.rangeValid != shownValid;

    if (r.rangeValid)
    {
        // The moving tick sets the countdown to 1, the first still tick lowers it to 0, and the
        // second reports settled once and parks it at -1.
        if (view.scrollY == lastScrollY)
        {
            if (settleCountdown > 0)
                --settleCountdown;
            else if (settleCountdown == 0)
            {
                settleCountdown = -1;
                r.settled = true;
            }
        }
        else
        {
            lastScrollY = view.scrollY;
            ticksSinceScroll = 0;
            // Already lowered to 1 at the end of this same tick, so idleElapsed comes on the
            // second tick after the last movement.
            idleCountdown = 2;
            r.scrolled = true;

            const int bs = std::max (view.blockSize, 1);
            r.firstBlock = r.firstRow / bs;
            // endRow is exclusive, hence the -1: rows 90 to 112 in blocks of 100 give blocks 0 and
            // 1. The inner max covers an empty range, which a scroll position past the list's end
            // produces.
            r.lastBlock = std::max (std::max (r.endRow - 1, r.firstRow) / bs, r.firstBlock);
            r.deferredLoadBlock = r.firstBlock;
            r.blockRangeChanged = r.firstBlock != view.loadedFirstBlock || r.lastBlock != view.loadedLastBlock;
            settleCountdown = 1;
        }

        // Saturates rather than overflowing during a very long still period.
        if (ticksSinceScroll < 1000000)
            ++ticksSinceScroll;
        // The equality makes this true for one tick per still period; the moving tick counts as
        // the first of the 24.
        r.scrollbarFade = ticksSinceScroll == 24;
    }

    if (idleCountdown > 0)
        --idleCountdown;
    else if (idleCountdown == 0)
    {
        idleCountdown = -1;
        r.idleElapsed = true;
    }

    r.ensureVisible = r.rangeValid || idleCountdown < 0;
    return r;
}

void BrowserScrollCoordinator::reset()
{
    // No real scroll position is -1, so the next valid tick counts as a scroll and starts the
    // countdowns and ticksSinceScroll afresh.
    lastScrollY = -1;
    idleCountdown = -1;
    settleCountdown = -1;
    forceRefresh = true;
    shownFirstRow = 0;
    shownEndRow = 0;
    shownTotalRows = 0;
    shownValid = false;
}
