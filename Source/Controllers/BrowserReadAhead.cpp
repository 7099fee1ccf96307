/*
 * Starts an early read of the row block a moving selection will need next.
 */
#include "BrowserReadAhead.h"

#include "SampleBrowserController.h"

void BrowserReadAhead::readBlockAhead (SampleBrowserController& browser, int row, int direction)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int rows = browser.rowCount.load();
    if (rows <= 0 || row < 0 || row >= rows)
        return;
    // Clamped to the list: of 1000 rows, row 990 going down aims at 999, and row 10 going up aims
    // at 0.
    const int target = juce::jlimit (0, rows - 1, row + (direction < 0 ? -rowsAhead : rowsAhead));
    const int block = target / SampleBrowserController::blockSize;
    if (browser.cache.hasRow (target) || browser.cache.isBlockPending (block))
        return;
    browser.loadBlockAsync (block, SampleBrowserController::blockSize);
}
