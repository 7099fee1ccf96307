/*
 * Keeps edits of sample rows as patches, so that a record read before an edit's write landed can
 * still be brought up to date. One counter, lastStamp, orders everything: edits and writes take a
 * new stamp, a read takes the current one. A reader calls beginRead before it reads and catchUp on
 * its records; a writer calls add for a landed write, or addWaiting and later written. Written
 * edits are dropped once no read on its way can lack them.
 */
#include "RowEditLog.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>

struct RowEditLog::Read::State
{
    struct Edit
    {
        std::uint64_t made = 0;
        std::uint64_t written = 0; // 0 while its write waits
        std::vector<int> ids;
        Patch patch;
    };

    mutable std::mutex lock; // all of the below
    std::vector<Edit> edits; // in the order made
    // Per sample, when each edit naming it was made, ascending.
    std::unordered_map<int, std::vector<std::uint64_t>> madeById;
    // A multiset, because reads begun with no edit between them share a stamp.
    std::multiset<std::uint64_t> readsOnTheirWay;
    // Raised before each use, so no edit has stamp 0 and 0 is free to mean "not written" or "no
    // edit".
    std::uint64_t lastStamp = 0;

    Edit* findLocked (std::uint64_t made)
    {
        // The search needs edits ascending by made, which holds because a stamp is taken and its
        // edit appended under one hold of the lock.
        const auto it = std::lower_bound (edits.begin(), edits.end(), made,
                                          [] (const Edit& e, std::uint64_t m) { return e.made < m; });
        return it != edits.end() && it->made == made ? &*it : nullptr;
    }

    void keepLocked (std::uint64_t made, std::uint64_t written, std::vector<int> ids, Patch patch)
    {
        // An id named twice would otherwise get the patch twice in catchUp.
        std::sort (ids.begin(), ids.end());
        ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
        for (const int id : ids)
            madeById[id].push_back (made);
        edits.push_back ({ made, written, std::move (ids), std::move (patch) });
    }

    // A written edit is in every row read after its write: once no read older than that
    // write is on its way, it is in every row that can still land.
    void forgetSeenLocked()
    {
        // With reads begun at 3 and 7, an edit written at 3 goes and one written at 5 stays for
        // the first read. With no read, every written edit goes.
        const auto oldestRead = readsOnTheirWay.empty() ? lastStamp : *readsOnTheirWay.begin();
        const auto seen = [oldestRead] (const Edit& e) { return e.written != 0 && e.written <= oldestRead; };
        for (const auto& edit : edits)
        {
            if (! seen (edit))
                continue;
            for (const int id : edit.ids)
            {
                const auto it = madeById.find (id);
                if (it == madeById.end())
                    continue;
                auto& made = it->second;
                made.erase (std::remove (made.begin(), made.end(), edit.made), made.end());
                if (made.empty())
                    madeById.erase (it);
            }
        }
        edits.erase (std::remove_if (edits.begin(), edits.end(), seen), edits.end());
    }
};

RowEditLog::Read::~Read()
{
    const std::lock_guard<std::mutex> l (state->lock);
    // Erased by iterator: erasing by value would also remove other reads with the same stamp.
    if (const auto it = state->readsOnTheirWay.find (stamp); it != state->readsOnTheirWay.end())
        state->readsOnTheirWay.erase (it);
    state->forgetSeenLocked();
}

RowEditLog::RowEditLog() : state (std::make_shared<Read::State>()) {}

// Must come before the database is read. A write landing between the two is patched in again by
// catchUp, so a patch has to bear being applied to a row that already has it.
RowEditLog::ReadTicket RowEditLog::beginRead()
{
    const std::lock_guard<std::mutex> l (state->lock);
    state->readsOnTheirWay.insert (state->lastStamp);
    return ReadTicket (new Read (state, state->lastStamp));
}

void RowEditLog::add (std::vector<int> sampleIds, Patch patch)
{
    if (! patch)
        return;
    const std::lock_guard<std::mutex> l (state->lock);
    const auto stamp = ++state->lastStamp;
    // With no read on its way, every row read from now on is read after this write.
    if (! state->readsOnTheirWay.empty())
        state->keepLocked (stamp, stamp, std::move (sampleIds), std::move (patch));
}

RowEditLog::EditId RowEditLog::addWaiting (std::vector<int> sampleIds, Patch patch)
{
    if (! patch)
        return 0;
    const std::lock_guard<std::mutex> l (state->lock);
    const auto stamp = ++state->lastStamp;
    // Kept even with no read on its way, since rows read before the write lands lack the edit too.
    state->keepLocked (stamp, 0, std::move (sampleIds), std::move (patch));
    return stamp;
}

void RowEditLog::written (EditId edit)
{
    const std::lock_guard<std::mutex> l (state->lock);
    // A fresh stamp marks the landing: for an edit made at 4 and written at 5, a read begun at 4
    // still needs the patch, one begun at 5 does not. A repeated or unknown id changes no edit.
    if (auto* e = state->findLocked (edit); e != nullptr && e->written == 0)
        e->written = ++state->lastStamp;
    state->forgetSeenLocked();
}

void RowEditLog::catchUp (const ReadTicket& read, SampleRecord& record) const
{
    if (read == nullptr)
        return;
    const std::lock_guard<std::mutex> l (state->lock);
    const auto it = state->madeById.find (record.id);
    if (it == state->madeById.end())
        return;
    // The writes landed since, in the order they landed; then what still waits, which lands
    // after all of them.
    std::vector<const Read::State::Edit*> landed;
    for (const auto made : it->second)
        if (const auto* edit = state->findLocked (made); edit != nullptr && edit->written > read->stamp)
            landed.push_back (edit);
    // Writes may land in another order than they were made: edits 1 and 2 written at 4 and 3 are
    // applied as 2, then 1, as in the database.
    std::sort (landed.begin(), landed.end(), [] (const auto* a, const auto* b) { return a->written < b->written; });
    // Patches run with the lock held, so they must not call back into the log.
    for (const auto* edit : landed)
        edit->patch (record);
    applyWaitingLocked (record);
}

void RowEditLog::applyWaiting (SampleRecord& record) const
{
    const std::lock_guard<std::mutex> l (state->lock);
    applyWaitingLocked (record);
}

// The caller holds the lock, which is not recursive. Patches go on in the order made, so the
// latest edit of a field wins.
void RowEditLog::applyWaitingLocked (SampleRecord& record) const
{
    const auto it = state->madeById.find (record.id);
    if (it == state->madeById.end())
        return;
    for (const auto made : it->second)
        if (const auto* edit = state->findLocked (made); edit != nullptr && edit->written == 0)
            edit->patch (record);
}

void RowEditLog::clear()
{
    const std::lock_guard<std::mutex> l (state->lock);
    // The reads and lastStamp stay: open tickets still find their stamp, and an old EditId can
    // never match a later edit.
    state->edits.clear();
    state->madeById.clear();
}

size_t RowEditLog::numKept() const
{
    const std::lock_guard<std::mutex> l (state->lock);
    return state->edits.size();
}
