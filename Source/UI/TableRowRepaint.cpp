/*
 * Narrows a repaint of the sample table to rows that are both in view and affected. Each repaint
 * function first gets the visible range from rowsOnScreen and returns false if there is none to
 * rely on. It then either clips a block of rows to that range or tests the cached record of each
 * visible row. MarkedSampleRows uses the same search, with a full repaint to fall back on.
 */
#include "TableRowRepaint.h"

#include "SampleTableListBox.h"
#include "Controllers/SampleBrowserController.h"

#include <functional>
#include <utility>

namespace TableRowRepaint
{
namespace
{
// The first and last rows in view, or false when the list box's rows are not the model's.
bool rowsOnScreen (SampleTableListBox& table, int& top, int& bottom)
{
    auto* viewport = table.getViewport();
    const auto* content = viewport != nullptr ? viewport->getViewedComponent() : nullptr;
    const int h = table.getRowHeight();
    // With 100 rows of 40 pixels the content has to be 4000 high, or pixel offsets do not lead to
    // the model's rows. The h test also guards the divisions below.
    if (content == nullptr || h <= 0 || content->getHeight() != table.getNumRows() * h)
        return false;
    top = viewport->getViewPositionY() / h;
    // The -1 leaves out a row that only touches the lower edge: at offset 80, 200 pixels of view
    // and 40-pixel rows give rows 2 to 6, not 7.
    bottom = (viewport->getViewPositionY() + juce::jmax (0, viewport->getViewHeight() - 1)) / h;
    return true;
}

// The rows in view whose sample `shows` picks.
bool repaintRowsWhere (SampleTableListBox& table, SampleBrowserController& browser,
                       const std::function<bool (const SampleRecord&)>& shows)
{
    int top = 0, bottom = 0;
    if (! rowsOnScreen (table, top, bottom))
        return false;
    for (int row = top; row <= bottom; ++row)
    {
        bool match = false;
        browser.cache.visitRow (row, [&] (SampleRecord& r) { match = shows (r); });
        if (match)
            table.repaint (table.getRowBand (row));
    }
    return true;
}
} // namespace

bool repaintRowsInView (SampleTableListBox& table, int firstRow, int endRow)
{
    int top = 0, bottom = 0;
    if (! rowsOnScreen (table, top, bottom))
        return false;
    // endRow is exclusive. A block outside the view, say [30, 40) with rows 10 to 20 showing,
    // gives first 30 and last 20: nothing is repainted, yet the answer is still true.
    const int first = juce::jmax (firstRow, top), last = juce::jmin (endRow - 1, bottom);
    if (first <= last)
        table.repaint (table.getRowBand (first).getUnion (table.getRowBand (last)));
    return true;
}

bool repaintRowsShowing (SampleTableListBox& table, SampleBrowserController& browser, int sampleId)
{
    return repaintRowsWhere (table, browser, [sampleId] (const SampleRecord& r) { return sampleId >= 0 && r.id == sampleId; });
}

bool repaintRowsOfFolder (SampleTableListBox& table, SampleBrowserController& browser, const juce::String& folder)
{
    return repaintRowsWhere (table, browser, [&folder] (const SampleRecord& r) { return r.parentDir == folder; });
}

bool MarkedSampleRows::moveTo (SampleTableListBox& table, SampleBrowserController& browser, int sampleId)
{
    const int before = std::exchange (marked, sampleId);
    if (before == sampleId)
        return false;
    // One pass finds both the old and the new row. Either id may be -1 for no mark, so records
    // with a negative id must not match.
    const bool rowsRepainted = repaintRowsWhere (table, browser, [before, sampleId] (const SampleRecord& r)
                                                 { return r.id >= 0 && (r.id == before || r.id == sampleId); });
    if (! rowsRepainted)
        table.repaint();
    return true;
}
} // namespace TableRowRepaint
