#pragma once

// Turns the library table's viewport into per-tick decisions for the main window's
// heartbeat: the visible row range and whether it changed, whether the user scrolled,
// which row blocks the view needs, and when scrolling has settled or gone idle.
// A pure planner: it reads only the View it is given and its own counters.
// Owned by the main window and used on the message thread only; the main window also
// writes the shown-range members and forceRefresh.
class BrowserScrollCoordinator
{
public:
    struct View
    {
        bool hasTable = false;   // the table is showing
        int totalRows = 0;
        int rowHeight = 0;       // pixels
        int scrollY = 0;         // pixel position of the viewport
        int visibleRows = 0;     // viewport height / row height
        int loadedFirstBlock = -1;
        int loadedLastBlock = -1;
        int blockSize = 100;     // rows per block
    };

    struct TickResult
    {
        int firstRow = 0;
        int endRow = 0;          // one past the last row of the range
        int totalRows = 0;
        bool rangeValid = false;
        bool rangeChanged = false;
        bool scrolled = false;
        bool blockRangeChanged = false;
        int firstBlock = -1;
        int lastBlock = -1;
        int deferredLoadBlock = -1;
        bool settled = false;
        bool scrollbarFade = false;
        bool idleElapsed = false;
        bool ensureVisible = false;
    };

    // Scroll position at which the view was last seen moving.
    int lastScrollY = -1;
    // Valid ticks since the last movement, that tick included.
    int ticksSinceScroll = 0;
    // Ticks left until the idle / settle signal; -1 = not counting.
    int idleCountdown = -1;
    int settleCountdown = -1;
    // Reports the range as changed on the next tick; cleared by the main window.
    bool forceRefresh = true;

    // The visible range the main window last acted on (written by the main window).
    int shownFirstRow = 0;
    int shownEndRow = 0;
    int shownTotalRows = 0;
    bool shownValid = false;

    // One heartbeat: reports the view's state and advances the counters.
    TickResult tick (const View& view);

    // Back to the state of a new list (the main window calls it when the list is replaced).
    void reset();

    // The visible rows plus two beyond the viewport, clamped to the list; false when the
    // view has no rows or no row height (the table's own showing flag is the caller's).
    static bool visibleRange (int totalRows, int rowHeight, int scrollY, int visibleRows,
                              int& firstRow, int& endRow);
};
