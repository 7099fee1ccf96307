#pragma once

class SampleBrowserController;

// The rows a selection moving through the list reaches next, read into the row cache before
// it gets there. The browser asks for a block only once its rows scroll into view, two rows
// before a held key reaches them; the heads and peaks read ahead of each step then miss
// the first rows past the block, and their sound and waveform come late.
// Stateless; message thread only, as the browser controller it works on.
class BrowserReadAhead
{
public:
    // Rows ahead of the selection whose block is read before the selection gets there.
    static constexpr int rowsAhead = 30;

    // Starts the read of the block holding the row `rowsAhead` from `row` in `direction`
    // (+1 down, -1 up), unless that row is cached or its read is already under way.
    static void readBlockAhead (SampleBrowserController& browser, int row, int direction);
};
