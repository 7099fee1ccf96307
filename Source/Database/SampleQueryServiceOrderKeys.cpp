// Deep pages and positions in the integer orders before the columns are in: SQL can only
// step over every row before a page (or count them for a position) in those orders, tens of
// milliseconds at a million rows; the order read once into memory answers from the list's
// own rows instead.
#include "SampleQueryService.h"
#include "SampleOrderSlots.h"

#include <algorithm>
#include <limits>

namespace
{
SampleColumns::Order orderOfSlot (int slot)
{
    const SampleColumns::Order orders[] = { SampleColumns::byRandomKey, SampleColumns::byDuration, SampleColumns::byKey,
                                            SampleColumns::byTempo, SampleColumns::byFavourite };
    return orders[slot];
}
} // namespace

void SampleQueryService::wantOrderKeys (int slot) const
{
    // The columns, once whole, answer every order themselves; without an owner to read it
    // the order is not asked for (it would stay asked for).
    if (columnsComplete.load() || ! onOrderKeysWanted)
        return;
    const unsigned bit = 1u << slot;
    if ((orderKeysWanted.fetch_or (bit) & bit) == 0 && onOrderKeysWanted)
        onOrderKeysWanted();
}

size_t SampleQueryService::orderKeysMemory() const
{
    std::lock_guard<std::mutex> guard (countLock);
    size_t bytes = 0;
    for (const auto& held : orderKeys)
        bytes += held.keys != nullptr ? held.keys->memoryUsed() : 0;
    return bytes;
}

bool SampleQueryService::readOrderKeys (const ShouldContinue& shouldContinue)
{
    bool any = false;
    for (int slot = 0; slot < (int) orderKeys.size(); ++slot)
    {
        const unsigned bit = 1u << slot;
        if ((orderKeysWanted.load() & bit) == 0)
            continue;
        bool metACommit = false;
        if (! columnsComplete.load() && ! (shouldContinue && ! shouldContinue()))
        {
            connection.withReader ([&] (sqlite3* handle)
            {
                const ReadSnapshot snapshot (*this, handle, false);
                if (! snapshot.usable || (onOrderKeysSnapshot && onOrderKeysSnapshot()))
                {
                    metACommit = true;
                    return 0;
                }
                // Once its first row is read the snapshot is fixed: it holds exactly the
                // commits counted before it when none has started since.
                auto keys = SampleOrderKeys::read (handle, orderOfSlot (slot), shouldContinue, [&] { return snapshot.keepable(); });
                if (keys == nullptr)
                {
                    // Only a commit is worth waiting out: values no order can hold stay so.
                    metACommit = ! snapshot.keepable() && ! (shouldContinue && ! shouldContinue());
                    return 0;
                }
                std::lock_guard<std::mutex> guard (countLock);
                auto& held = orderKeys[(size_t) slot];
                if (columnsComplete.load())
                    return 0; // whole meanwhile: they answer every order
                if (held.keys == nullptr || held.epoch.outside != snapshot.epoch.outside || held.epoch.library <= snapshot.epoch.library)
                    held = { snapshot.epoch, std::move (keys) };
                any = true;
                return 0;
            }, 0);
        }
        // Cleared after the read: lists read meanwhile do not ask for it again. A read that met
        // a commit stays asked for (orderKeysStillWanted), as the list that asked may be the
        // last to; one that stopped or failed otherwise is asked for by the next list that misses it.
        if (! metACommit)
            orderKeysWanted.fetch_and (~bit);
    }
    return any;
}

bool SampleQueryService::orderKeysStillWanted() const noexcept
{
    return orderKeysWanted.load() != 0 && ! columnsComplete.load();
}

std::shared_ptr<const SampleOrderKeys> SampleQueryService::orderKeysAt (int slot, const ReadSnapshot& snapshot, bool& wanted) const
{
    if (! snapshot.usable)
        return nullptr;
    HeldOrderKeys held;
    {
        std::lock_guard<std::mutex> guard (countLock);
        held = orderKeys[(size_t) slot];
    }
    const auto& epoch = snapshot.epoch;
    if (held.keys == nullptr)
    {
        wanted = true;
        return nullptr;
    }
    if (held.epoch.outside == epoch.outside && held.epoch.library == epoch.library)
        return held.keys;
    // A read of an earlier moment than the one held goes by SQL.
    if (held.epoch.outside == epoch.outside && held.epoch.library > epoch.library)
        return nullptr;

    std::shared_ptr<const SampleOrderKeys> now;
    if (held.epoch.outside == epoch.outside)
        if (const auto changed = connection.changedSampleIds (held.epoch.library, epoch.library))
            now = held.keys->with (snapshot.handle, *changed);

    std::lock_guard<std::mutex> guard (countLock);
    auto& current = orderKeys[(size_t) slot];
    if (now == nullptr)
    {
        // Another process wrote, or too many rows changed: read again.
        if (current.keys == held.keys)
            current = {};
        wanted = true;
    }
    else if (snapshot.keepable() && current.keys == held.keys)
    {
        current = { epoch, now };
    }
    return now;
}

std::optional<SampleQueryService::ListInOrder> SampleQueryService::listInOrder (const Prepared& prepared) const
{
    // A list that is a set of rows, or every row.
    const auto& filter = prepared.filter;
    const int slot = heldOrderSlotOf (filter.sortColumn);
    const bool set = prepared.onlyTheWords && prepared.matches != nullptr;
    const bool everyRow = prepared.matches == nullptr && prepared.loopParameter == 0 && prepared.compiled.where == " WHERE 1=1";
    if (slot < 0 || ! (set || everyRow))
        return std::nullopt;

    std::shared_ptr<const SampleOrderKeys> keys;
    bool wanted = false;
    connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, false);
        keys = orderKeysAt (slot, snapshot, wanted);
        return 0;
    }, 0);
    if (wanted)
        wantOrderKeys (slot);
    if (keys == nullptr)
        return std::nullopt;

    ListInOrder list;
    list.keys = keys;
    list.members = set ? prepared.matches.get() : nullptr;
    list.tally = keys->tally (list.members);
    if (filter.sortColumn == 1)
    {
        list.pivot = (std::int64_t) shufflePivot (filter.shuffleSeed);
        list.unkeyed = keys->countBefore (list.members, list.tally, SampleOrderKeys::nullKey + 1, std::numeric_limits<int>::min());
        list.belowPivot = keys->countBefore (list.members, list.tally, list.pivot, std::numeric_limits<int>::min()) - list.unkeyed;
    }
    return list;
}

std::optional<std::vector<int>> SampleQueryService::idsByOrderKeys (const Prepared& prepared, size_t start, size_t count) const
{
    const auto list = listInOrder (prepared);
    if (! list)
        return std::nullopt;
    return idsInOrder (*list, prepared.filter, start, count);
}

std::vector<int> SampleQueryService::idsInOrder (const ListInOrder& list, const BrowserFilter& filter, size_t start, size_t count) const
{
    const auto& [keys, members, tally, pivot, unkeyedRows, belowPivot] = list;
    const auto n = (size_t) tally.total;
    std::vector<int> ids;
    if (filter.sortColumn == 1)
    {
        // The shuffle: rows keyed at or above the pivot, then those below it.
        const auto unkeyed = (size_t) unkeyedRows;
        const auto below = (size_t) belowPivot;
        const auto keyed = n - unkeyed;
        const auto above = keyed - below;
        if (start < above)
        {
            ids = keys->idsAt (members, tally, unkeyed + below + start, std::min (count, above - start));
            if (ids.size() < count)
            {
                const auto more = keys->idsAt (members, tally, unkeyed, std::min (count - ids.size(), below));
                ids.insert (ids.end(), more.begin(), more.end());
            }
        }
        else if (start < keyed)
        {
            ids = keys->idsAt (members, tally, unkeyed + start - above, std::min (count, keyed - start));
        }
    }
    else if (filter.sortAscending)
    {
        ids = keys->idsAt (members, tally, start, count);
    }
    else if (start < n)
    {
        // Descending is the ascending order read from its end.
        const auto end = n - start;
        const auto from = end > count ? end - count : 0;
        ids = keys->idsAt (members, tally, from, end - from);
        std::reverse (ids.begin(), ids.end());
    }
    ++orderKeysServed;
    return ids;
}

std::optional<int> SampleQueryService::positionByOrderKeys (const Prepared& prepared, int sampleId) const
{
    const auto& filter = prepared.filter;
    const auto list = listInOrder (prepared);
    if (! list)
        return std::nullopt;
    const auto& [keys, members, tally, pivot, unkeyed, below] = *list;
    const int at = keys->positionOf (members, tally, sampleId);
    ++orderKeysServed;
    if (at < 0)
        return -1;
    if (filter.sortColumn == 1)
    {
        const auto key = keys->keyOf (sampleId);
        if (! key || *key == SampleOrderKeys::nullKey)
            return -1;
        const int above = tally.total - unkeyed - below;
        return *key >= pivot ? at - unkeyed - below : above + at - unkeyed;
    }
    return filter.sortAscending ? at : tally.total - 1 - at;
}
