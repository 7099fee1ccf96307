#pragma once

#include <juce_core/juce_core.h>

class SampleBrowserController;
class SampleTableListBox;

// Repaints of some rows of the sample table in place of the whole table: a block of rows
// read in, one sample starting or stopping, or a folder's cover arriving, changes only the
// rows that show it.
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
} // namespace TableRowRepaint
