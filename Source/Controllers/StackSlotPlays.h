#pragma once

#include "Controllers/StackController.h"

#include <algorithm>
#include <map>
#include <vector>

// What each sample a stack controller's slots play was resolved to (file, tempo, loop flag,
// category, tags), by sample id, kept from the pick that brought it: a slot's mode change, a
// removal, a stack tempo change or a new device rate pushes the slots again from here, not
// from their rows read on the message thread. Rows the library has changed since are read
// again on a worker, with what the rack shows of them. One per controller, looked up by it;
// message thread only.
struct StackSlotPlays
{
    using Resolved = StackController::Resolved;

    void put (const Resolved& resolved)
    {
        if (resolved.id >= 0)
            known[resolved.id] = resolved;
    }
    const Resolved* find (int sampleId) const
    {
        const auto it = known.find (sampleId);
        return it != known.end() ? &it->second : nullptr;
    }
    static bool same (const Resolved& a, const Resolved& b)
    {
        return a.file == b.file && a.bpm == b.bpm && a.exists == b.exists && a.isLoop == b.isLoop && a.category == b.category
               && a.tags == b.tags;
    }
    // Keeps only the samples the slots still play.
    void keepOnly (const std::vector<int>& sampleIds)
    {
        for (auto it = known.begin(); it != known.end();)
            it = std::find (sampleIds.begin(), sampleIds.end(), it->first) == sampleIds.end() ? known.erase (it) : std::next (it);
    }
    void clear() { known.clear(); }

    static StackSlotPlays& of (const StackController& controller) { return all()[&controller]; }
    static void release (const StackController& controller) { all().erase (&controller); }

private:
    static std::map<const StackController*, StackSlotPlays>& all()
    {
        static std::map<const StackController*, StackSlotPlays> plays;
        return plays;
    }

    std::map<int, Resolved> known;
};
