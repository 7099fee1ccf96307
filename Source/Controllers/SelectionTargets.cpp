/*
 * Turns a table selection into the sample ids a menu acts on, held in one of three forms: the ids
 * themselves, rows with the shared list that has their ids, or rows whose ids the browser has
 * still to read. ofSelection chooses the form, and resolve tells them apart again by isKnown and
 * then by list. The leading sample is folded into known ids; beside rows it stays in leadingId, or
 * is -1 when the rows are found to hold it.
 */
#include "SelectionTargets.h"

#include "SampleBrowserController.h"
#include "Database/SampleListIndex.h"

#include <algorithm>

namespace
{
std::vector<int> withLeading (std::vector<int> ids, int leading)
{
    if (leading >= 0 && std::find (ids.begin(), ids.end(), leading) == ids.end())
        ids.insert (ids.begin(), leading);
    return ids;
}

// The ids of the rows on show: the newest list's once its count is shown, until then the
// leaving list's. None in an explicit-id list, which the row cache holds whole.
std::shared_ptr<const SampleListIndex> listOnShow (const SampleBrowserController& browser)
{
    if (browser.resultGeneration != browser.generation.load())
        return browser.leavingList;
    return browser.explicitIdMode ? nullptr : browser.currentList;
}
} // namespace

SelectionTargets SelectionTargets::ofSelection (const SampleBrowserController& browser, const juce::SparseSet<int>& selected,
                                                int leading, int leadingRow)
{
    SelectionTargets t;
    t.leadingId = leading;
    // A size above an unsigned count is at least 1, so getRange (0) is read only when there is a
    // first range.
    const bool moreThanCached = (size_t) selected.size() > browser.cache.getNumCachedRows()
                                && selected.getRange (0).getStart() >= 0;
    if (auto list = moreThanCached ? listOnShow (browser) : nullptr)
    {
        t.rows = selected;
        t.listGeneration = browser.resultGeneration;
        t.list = std::move (list);
        t.listOffset = browser.pageStartRow;
        // List positions count from the list's start, table rows from the page's: with listOffset
        // 200, position 205 is row 5. Either test finding the sample sets leadingId to -1, so
        // count() does not take it twice.
        const int leadingAt = leading >= 0 ? t.list->positionOf (leading) - t.listOffset : -1;
        if ((leadingRow >= 0 && selected.contains (leadingRow)) || (leadingAt >= 0 && selected.contains (leadingAt)))
            t.leadingId = -1;
        return t;
    }
    if (auto known = browser.idsForRows (selected))
    {
        t.ids = withLeading (std::move (*known), leading);
        return t;
    }
    t.rows = selected;
    t.listGeneration = browser.resultGeneration;
    // A sample whose row is selected is among the rows; only another one is added.
    if (leadingRow >= 0 && selected.contains (leadingRow))
        t.leadingId = -1;
    return t;
}

SelectionTargets SelectionTargets::single (int id)
{
    SelectionTargets t;
    t.ids = { id };
    return t;
}

int SelectionTargets::count() const noexcept
{
    if (isKnown())
        return (int) ids.size();
    return rows.size() + (leadingId >= 0 ? 1 : 0);
}

bool SelectionTargets::contains (int id) const
{
    return std::find (ids.begin(), ids.end(), id) != ids.end();
}

void SelectionTargets::resolve (SampleBrowserController& browser, std::function<void (std::optional<std::vector<int>>)> done) const
{
    if (isKnown())
    {
        done (ids);
        return;
    }
    if (list != nullptr)
    {
        done (readFromList());
        return;
    }
    browser.resolveRowIds (rows, listGeneration, [leading = leadingId, done = std::move (done)] (std::optional<std::vector<int>> read)
    {
        // Searched for by id once more: a leading sample that had no row on show may still be
        // among the ids read.
        if (read.has_value())
            read = withLeading (std::move (*read), leading);
        done (std::move (read));
    });
}

std::optional<std::vector<int>> SelectionTargets::readFromList() const
{
    if (testHookReadingFromList)
        testHookReadingFromList();
    if (list == nullptr)
        return std::nullopt;
    const auto& all = list->getIds();
    std::vector<int> read;
    read.reserve ((size_t) count());
    // Not among the rows: ofSelection looked.
    if (leadingId >= 0)
        read.push_back (leadingId);
    for (int i = 0; i < rows.getNumRanges(); ++i)
    {
        const auto range = rows.getRange (i);
        // With listOffset 200, row 3 is read from position 203. A range past the end fails the
        // whole read, so no partial set is acted on.
        const auto first = (size_t) listOffset + (size_t) range.getStart();
        if (first + (size_t) range.getLength() > all.size())
            return std::nullopt;
        read.insert (read.end(), all.begin() + (std::ptrdiff_t) first, all.begin() + (std::ptrdiff_t) (first + (size_t) range.getLength()));
    }
    if (testHookReadFromList)
        testHookReadFromList (read);
    return read;
}
