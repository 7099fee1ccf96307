#include "TableRowRepaint.h"

#include "SampleTableListBox.h"
#include "Controllers/SampleBrowserController.h"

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
    if (content == nullptr || h <= 0 || content->getHeight() != table.getNumRows() * h)
        return false;
    top = viewport->getViewPositionY() / h;
    bottom = (viewport->getViewPositionY() + juce::jmax (0, viewport->getViewHeight() - 1)) / h;
    return true;
}
} // namespace

bool repaintRowsInView (SampleTableListBox& table, int firstRow, int endRow)
{
    int top = 0, bottom = 0;
    if (! rowsOnScreen (table, top, bottom))
        return false;
    const int first = juce::jmax (firstRow, top), last = juce::jmin (endRow - 1, bottom);
    if (first <= last)
        table.repaint (table.getRowBand (first).getUnion (table.getRowBand (last)));
    return true;
}

bool repaintRowsShowing (SampleTableListBox& table, SampleBrowserController& browser, int sampleId)
{
    int top = 0, bottom = 0;
    if (! rowsOnScreen (table, top, bottom))
        return false;
    for (int row = top; row <= bottom && sampleId >= 0; ++row)
    {
        bool shows = false;
        browser.cache.visitRow (row, [&] (SampleRecord& r) { shows = r.id == sampleId; });
        if (shows)
            table.repaint (table.getRowBand (row));
    }
    return true;
}
} // namespace TableRowRepaint
