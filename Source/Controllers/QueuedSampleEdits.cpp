/*
 * Keeps saved edits in order and replays those that name a record's id on a copy of that record.
 */
#include "QueuedSampleEdits.h"

#include <algorithm>

std::uint64_t QueuedSampleEdits::add (std::shared_ptr<const std::vector<int>> ids, Patch patch)
{
    // Numbers start at 1 and go on after clear(), so a late forget() for a cleared entry cannot
    // remove a newer one.
    entries.push_back ({ ++lastNumber, std::move (ids), std::move (patch) });
    return lastNumber;
}

void QueuedSampleEdits::forget (std::uint64_t entry)
{
    entries.erase (std::remove_if (entries.begin(), entries.end(), [entry] (const Entry& e) { return e.number == entry; }),
                   entries.end());
}

SampleRecord QueuedSampleEdits::applyTo (SampleRecord record) const
{
    // Written in the order they were saved: applied in that order, the newest wins.
    for (const auto& e : entries)
        if (e.ids != nullptr && e.patch && std::find (e.ids->begin(), e.ids->end(), record.id) != e.ids->end())
            e.patch (record);
    return record;
}
