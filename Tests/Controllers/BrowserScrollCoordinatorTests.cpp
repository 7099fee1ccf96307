/*
 * Checks how scroll positions, fed in one per tick, turn into a range of rows, a range of blocks
 * and timed flags. A test builds a View, passes it to tick(), then reads the returned TickResult
 * along with the coordinator's public countdowns. The shown range lives in the coordinator but is
 * written by its caller, so tests that follow several ticks use acknowledge() to stop the same
 * range from being reported again. Time is counted in ticks, not by a clock, so the number and
 * order of tick() calls decide the outcome.
 */
#include "Controllers/BrowserScrollCoordinator.h"

#include <gtest/gtest.h>

namespace
{
// With the default row height of 48, a scrollY of 480 puts row 10 at the top. The loaded blocks
// start at -1, which matches no real block, so a valid range reports a block change until a test
// fills them in.
BrowserScrollCoordinator::View tableView (int totalRows, int scrollY, int visibleRows = 10, int rowHeight = 48)
{
    BrowserScrollCoordinator::View v;
    v.hasTable = true;
    v.totalRows = totalRows;
    v.rowHeight = rowHeight;
    v.scrollY = scrollY;
    v.visibleRows = visibleRows;
    v.loadedFirstBlock = -1;
    v.loadedLastBlock = -1;
    v.blockSize = 100;
    return v;
}

// What the main window does with a result: act on the range and clear the forced refresh.
void acknowledge (BrowserScrollCoordinator& c, const BrowserScrollCoordinator::TickResult& r)
{
    // Clearing forceRefresh matters as much as copying the range: while it is set, tick() reports
    // a change even if the rows are the same.
    if (r.rangeChanged)
    {
        c.shownFirstRow = r.firstRow;
        c.shownEndRow = r.endRow;
        c.shownTotalRows = r.totalRows;
        c.shownValid = r.rangeValid;
        c.forceRefresh = false;
    }
}
} // namespace

TEST (ControllersBrowserScroll, VisibleRangeAndBlocks)
{
    struct Case
    {
        const char* what;
        int totalRows, rowHeight, scrollY, visibleRows, blockSize;
        bool valid;
        int firstRow, endRow, firstBlock, lastBlock;
    };
    // The first row is scrollY / rowHeight, held between 0 and totalRows; the end row is exclusive
    // and adds the visible rows plus 2, cut at totalRows. First case: 4800 / 48 = 100 and 100 + 10
    // + 2 = 112. The last block comes from the last row inside the range, so an end of 200 gives
    // 199 / 100 = 1, not 2. An empty range at row 100 still gives block 1 for both ends.
    const Case cases[] = {
        { "middle of a long list", 500, 48, 4800, 10, 100, true, 100, 112, 1, 1 },
        { "list ends at the first visible row", 100, 48, 4800, 10, 100, true, 100, 100, 1, 1 },
        { "negative scroll clamps to 0", 500, 48, -40, 10, 100, true, 0, 12, 0, 0 },
        { "scrolled far past the end", 50, 20, 1000000, 10, 100, true, 50, 50, 0, 0 },
        { "end exactly on a block boundary", 1000, 10, 1880, 10, 100, true, 188, 200, 1, 1 },
        { "range spans two blocks", 1000, 10, 1900, 10, 100, true, 190, 202, 1, 2 },
        { "negative visible rows count as 0", 500, 10, 0, -5, 100, true, 0, 2, 0, 0 },
        { "block size 0 is taken as 1", 500, 10, 100, 3, 0, true, 10, 15, 10, 14 },
        { "huge viewport does not overflow", 500, 10, 100, 2147483647, 100, true, 10, 500, 0, 4 },
        { "row height 0", 500, 0, 100, 10, 100, false, 0, 0, -1, -1 },
        { "no rows", 0, 48, 0, 10, 100, false, 0, 0, -1, -1 },
        { "negative rows", -3, 48, 0, 10, 100, false, 0, 0, -1, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        BrowserScrollCoordinator coord;
        auto v = tableView (c.totalRows, c.scrollY, c.visibleRows, c.rowHeight);
        v.blockSize = c.blockSize;
        const auto r = coord.tick (v);

        EXPECT_EQ (r.rangeValid, c.valid);
        EXPECT_EQ (r.firstRow, c.firstRow);
        EXPECT_EQ (r.endRow, c.endRow);
        // The total is reported even when the range is invalid: 500 rows with a row height of 0
        // still give 500, while -3 rows give 0.
        EXPECT_EQ (r.totalRows, std::max (c.totalRows, 0));
        // The first valid tick is a movement, because lastScrollY starts at -1.
        EXPECT_EQ (r.scrolled, c.valid);
        EXPECT_EQ (r.firstBlock, c.firstBlock);
        EXPECT_EQ (r.lastBlock, c.lastBlock);
        EXPECT_EQ (r.deferredLoadBlock, c.firstBlock);
        // The view has nothing loaded (-1), so a valid range always differs from it, and an
        // invalid one yields -1 for both blocks and counts as no change.
        EXPECT_EQ (r.blockRangeChanged, c.valid);
        EXPECT_TRUE (r.rangeChanged); // forceRefresh starts true
        // With a valid range the flag is set at once. Without one it depends on the idle countdown
        // being finished, which is already so in a fresh coordinator because no movement has
        // started it.
        EXPECT_EQ (r.ensureVisible, c.valid || coord.idleCountdown < 0);
    }
}

TEST (ControllersBrowserScroll, SettleIdleAndFadeCountdowns)
{
    // One movement at tick 0 followed by a still view: tick index -> expected flags.
    BrowserScrollCoordinator coord;
    const auto v = tableView (500, 480);

    // The three counters are the values left after the tick, not before it. The movement tick
    // itself already counts, which is why tick 0 ends with ticksSinceScroll at 1.
    struct Expect
    {
        int tick;
        bool scrolled, settled, idleElapsed, scrollbarFade;
        int settleCountdown, idleCountdown, ticksSinceScroll;
    };
    // Settled and idleElapsed fire on the tick that takes their countdown from 0 to -1, and -1
    // then means stopped, so they fire once. The fade fires only on the tick where
    // ticksSinceScroll reaches 24, not on later ones.
    const Expect expected[] = {
        { 0, true, false, false, false, 1, 1, 1 },
        { 1, false, false, false, false, 0, 0, 2 },
        { 2, false, true, true, false, -1, -1, 3 },
        { 3, false, false, false, false, -1, -1, 4 },
        { 22, false, false, false, false, -1, -1, 23 },
        { 23, false, false, false, true, -1, -1, 24 },
        { 24, false, false, false, false, -1, -1, 25 },
    };

    size_t next = 0;
    for (int t = 0; t <= 30 && next < std::size (expected); ++t)
    {
        const auto r = coord.tick (v);
        acknowledge (coord, r);

        // Ticks missing from the table, such as 4 to 21, must raise none of the timed flags.
        // Without this check a flag that fired early or twice would go unnoticed.
        if (t != expected[next].tick)
        {
            EXPECT_FALSE (r.settled || r.idleElapsed || r.scrollbarFade || r.scrolled) << "tick " << t;
            continue;
        }

        const auto& e = expected[next++];
        SCOPED_TRACE (testing::Message() << "tick " << t);
        EXPECT_EQ (r.scrolled, e.scrolled);
        EXPECT_EQ (r.settled, e.settled);
        EXPECT_EQ (r.idleElapsed, e.idleElapsed);
        EXPECT_EQ (r.scrollbarFade, e.scrollbarFade);
        EXPECT_EQ (coord.settleCountdown, e.settleCountdown);
        EXPECT_EQ (coord.idleCountdown, e.idleCountdown);
        EXPECT_EQ (coord.ticksSinceScroll, e.ticksSinceScroll);
        EXPECT_TRUE (r.ensureVisible);
        // Tick 0 was acknowledged and the view never moves, so later ticks find the shown range
        // equal to their own.
        EXPECT_EQ (r.rangeChanged, t == 0);
    }
    // The loop also ends at tick 30, so this proves that the whole table was reached.
    EXPECT_EQ (next, std::size (expected));
}

TEST (ControllersBrowserScroll, MovementRestartsCountdowns)
{
    BrowserScrollCoordinator coord;
    auto v = tableView (5000, 0);
    acknowledge (coord, coord.tick (v));  // movement
    acknowledge (coord, coord.tick (v));  // still: settle 1 -> 0

    // Row 4800 / 48 = 100 lies in block 1, while only block 0 is given as loaded, so the block
    // range has to change too. Both counters must go back to their values after a first movement
    // instead of running on.
    v.scrollY = 4800;                      // moves again before settling
    v.loadedFirstBlock = 0;
    v.loadedLastBlock = 0;
    auto r = coord.tick (v);
    EXPECT_TRUE (r.scrolled);
    EXPECT_FALSE (r.settled);
    EXPECT_TRUE (r.blockRangeChanged);
    EXPECT_EQ (r.firstBlock, 1);
    EXPECT_EQ (coord.settleCountdown, 1);
    EXPECT_EQ (coord.ticksSinceScroll, 1);
    EXPECT_TRUE (r.rangeChanged);
    acknowledge (coord, r);

    // A movement inside the loaded block range keeps the block range.
    v.scrollY = 4810;
    v.loadedFirstBlock = 1;
    v.loadedLastBlock = 1;
    r = coord.tick (v);
    EXPECT_TRUE (r.scrolled);
    EXPECT_FALSE (r.blockRangeChanged);
    // Scrolling and range change are separate: the position differs by 10 pixels, yet the rows
    // stay 100 to 112, which the acknowledge above stored as shown.
    EXPECT_FALSE (r.rangeChanged); // 4810 / 48 is still row 100
}

TEST (ControllersBrowserScroll, HiddenTableLeavesSettleButRunsIdle)
{
    BrowserScrollCoordinator coord;
    auto v = tableView (500, 480);
    acknowledge (coord, coord.tick (v)); // movement: settle 1, idle 1
    ASSERT_EQ (coord.settleCountdown, 1);
    ASSERT_EQ (coord.idleCountdown, 1);

    // Only hasTable differs from the previous view, so what follows comes from the table being
    // hidden and not from a new position.
    auto hidden = v;
    hidden.hasTable = false;
    auto r = coord.tick (hidden);
    EXPECT_FALSE (r.rangeValid);
    EXPECT_EQ (r.firstRow, 0);
    EXPECT_EQ (r.endRow, 0);
    EXPECT_TRUE (r.rangeChanged); // shown range was valid
    // The settle countdown is frozen without a usable table, while the idle countdown goes from 1
    // to 0.
    EXPECT_EQ (coord.settleCountdown, 1);
    EXPECT_EQ (coord.idleCountdown, 0);
    EXPECT_FALSE (r.ensureVisible); // idle still counting
    acknowledge (coord, r);

    // A row height of 0 is handled like a hidden table. The invalid range was acknowledged above,
    // so it is not reported a second time.
    auto zeroHeight = v;
    zeroHeight.rowHeight = 0;
    r = coord.tick (zeroHeight);
    EXPECT_TRUE (r.idleElapsed);
    EXPECT_FALSE (r.settled);
    EXPECT_EQ (coord.settleCountdown, 1);
    EXPECT_EQ (coord.ticksSinceScroll, 1);
    EXPECT_TRUE (r.ensureVisible); // idle done
    EXPECT_FALSE (r.rangeChanged);
    EXPECT_FALSE (r.scrollbarFade);

    // Back on the table at the same position: no movement, the settle countdown resumes.
    r = coord.tick (v);
    // The position from before the table was hidden is remembered, so 480 is not new. Settling
    // goes on from 1 and needs two more ticks, and idle does not fire again because it already ran
    // out.
    EXPECT_FALSE (r.scrolled);
    EXPECT_EQ (coord.settleCountdown, 0);
    r = coord.tick (v);
    EXPECT_TRUE (r.settled);
    EXPECT_FALSE (r.idleElapsed);
}

TEST (ControllersBrowserScroll, RangeChangeFollowsShownMembersAndReset)
{
    BrowserScrollCoordinator coord;
    const auto v = tableView (500, 480);

    auto r = coord.tick (v);
    EXPECT_TRUE (r.rangeChanged);
    // The tick never writes the shown range itself.
    EXPECT_EQ (coord.shownEndRow, 0);
    EXPECT_TRUE (coord.forceRefresh);
    acknowledge (coord, r);

    EXPECT_FALSE (coord.tick (v).rangeChanged);

    // The visible rows are still 10 to 22; the total alone makes the difference. This result is
    // deliberately not acknowledged, so the shown total stays 500 and the next check with v
    // depends on forceRefresh alone.
    auto longer = v;
    longer.totalRows = 600;
    EXPECT_TRUE (coord.tick (longer).rangeChanged);

    coord.forceRefresh = true;
    EXPECT_TRUE (coord.tick (v).rangeChanged);

    // Setting lastScrollY to -1 is what makes the next tick a movement, even though v has the same
    // position as before the reset.
    coord.reset();
    EXPECT_EQ (coord.lastScrollY, -1);
    EXPECT_EQ (coord.idleCountdown, -1);
    EXPECT_EQ (coord.settleCountdown, -1);
    EXPECT_TRUE (coord.forceRefresh);
    EXPECT_FALSE (coord.shownValid);
    EXPECT_TRUE (coord.tick (v).scrolled); // the first tick of a new list is a movement again
}
