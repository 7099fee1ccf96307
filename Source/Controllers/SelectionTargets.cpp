#include "SelectionTargets.h"

#include "SampleBrowserController.h"

#include <algorithm>

namespace
{
std::vector<int> withLeading (std::vector<int> ids, int leading)
{
    if (leading >= 0 && std::find (ids.begin(), ids.end(), leading) == ids.end())
        ids.insert (ids.begin(), leading);
    return ids;
}
} // namespace

SelectionTargets SelectionTargets::ofSelection (const SampleBrowserController& browser, const juce::SparseSet<int>& selected,
                                                int leading, int leadingRow)
{
    SelectionTargets t;
    t.leadingId = leading;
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
    browser.resolveRowIds (rows, listGeneration, [leading = leadingId, done = std::move (done)] (std::optional<std::vector<int>> read)
    {
        if (read.has_value())
            read = withLeading (std::move (*read), leading);
        done (std::move (read));
    });
}
