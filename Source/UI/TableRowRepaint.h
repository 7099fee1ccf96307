#pragma once

#include <juce_core/juce_core.h>

class SampleBrowserController;
class SampleTableListBox;

// Repaints of some rows of the sample table in place of the whole table: a block of rows
// read in, one sample starting or stopping, another sample loaded, or a folder's cover
// arriving, changes only the rows that show it.
// Message thread only.
namespace TableRowRepaint
{
// The rows of [firstRow, endRow) that are in view, nothing else. False, and nothing
// repainted, when the list box has not counted its model's rows yet: its rows are not
// where the model's are, and the list needs its content updated first.
bool repaintRowsInView (SampleTableListBox& table, int firstRow, int endRow);

// The rows in view that show the sample; false as above.
bool repaintRowsShowing (SampleTableListBox& table, SampleBrowserController& browser, int sampleId);

// The rows in view of samples in `folder`; false as above.
bool repaintRowsOfFolder (SampleTableListBox& table, SampleBrowserController& browser, const juce::String& folder);

// Follows the one sample the table marks apart from the others (the loaded one: its play
// mark and the bar at its row's edge). When the mark moves to another sample, or to none,
// the rows that showed it and those that show it now are repainted in the same turn, so
// they join whatever frame that turn draws. Its owner tells it every move.
class MarkedSampleRows
{
public:
    // The mark is on `sampleId` now (-1: on none); false when it was there already. The whole
    // table is repainted when its rows are not the model's yet.
    bool moveTo (SampleTableListBox& table, SampleBrowserController& browser, int sampleId);

private:
    int marked = -1;
};
} // namespace TableRowRepaint
