// Lists of few rows (a folder, a collection, a narrow filter) read whole in their order once
// per library state: pages and positions are then cut from the ids instead of each sorting
// the list's whole rows again or walking an order index that holds the entire library.
#include "SampleQueryService.h"
#include "SampleOrderSlots.h"

#include "SqliteStatement.h"
#include "VariationOrderWalk.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>

namespace
{
// A list this short is always few; a longer one while it holds under 1/32 of the library
// (walking an order's index would then pass 32 other rows for each of its own), up to the
// last limit, past which one sort costs more than a page is allowed.
constexpr int fewRowsAlways = 2000;
constexpr int fewRowsAtMost = 50000;
// Past this many rows changed since, a list is read again rather than carried (one lookup each).
constexpr size_t maxChangedToCarry = 64;

bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

// The list's ids (in any order) in the filter's order, by keys held in memory: an integer order
// read into memory, or else the name ranks held with the paths. An id they know no row of is
// left out with `leaveOutUnknown` (a collection's member whose sample is gone); else nothing
// is sorted (a row the keys do not hold yet).
std::optional<std::vector<int>> sortByKeysHeld (const std::vector<int>& ids, const BrowserFilter& filter, const SampleOrderKeys* keys,
                                                const SamplePathIndex::Snapshot* names, bool leaveOutUnknown)
{
    std::vector<std::pair<std::int64_t, int>> keyed;
    keyed.reserve (ids.size());
    for (const int id : ids)
    {
        std::optional<std::int64_t> key;
        if (keys != nullptr)
            key = keys->keyOf (id);
        else if (id >= 0 && (size_t) id < names->nameRank.size() && names->nameRank[(size_t) id] >= 0)
            key = names->nameRank[(size_t) id]; // names ranked with ties by id already
        if (key)
            keyed.emplace_back (*key, id);
        else if (! leaveOutUnknown)
            return std::nullopt;
    }
    // Ascending (key, ID), NULL first, as ORDER BY <key>, ID gives it.
    std::sort (keyed.begin(), keyed.end());
    auto from = keyed.begin();
    if (filter.sortColumn == 1)
    {
        // The shuffle: rows without a key are in neither part; keys at or above the pivot first.
        from = std::partition_point (keyed.begin(), keyed.end(), [] (const auto& k) { return k.first == SampleOrderKeys::nullKey; });
        const std::int64_t pivot = SampleQueryService::shufflePivot (filter.shuffleSeed);
        std::rotate (from, std::partition_point (from, keyed.end(), [pivot] (const auto& k) { return k.first < pivot; }), keyed.end());
    }
    std::vector<int> sorted;
    sorted.reserve ((size_t) (keyed.end() - from));
    for (auto k = from; k != keyed.end(); ++k)
        sorted.push_back (k->second);
    // Descending is the exact reverse, ties by id included.
    if (filter.sortColumn != 1 && ! filter.sortAscending)
        std::reverse (sorted.begin(), sorted.end());
    return sorted;
}
} // namespace

std::shared_ptr<const std::vector<int>> SampleQueryService::fewRowsInOrder (const Prepared& prepared, bool mayCount,
                                                                            const ShouldContinue& shouldContinue) const
{
    const auto& filter = prepared.filter;
    // The id order is any set's own order, and search words alone order themselves by name;
    // but a collection's members, sorted, are its id order without reading a row.
    const bool collection = collectionAlone (prepared);
    if (filter.sortColumn < 0 || filter.sortColumn > 8 || (filter.sortColumn == 0 && ! collection) || prepared.rowSet
        || prepared.compiled.where == " WHERE 1=1")
        return nullptr;
    if (prepared.onlyTheWords && filter.sortColumn == 3 && prepared.paths != nullptr && ! prepared.paths->nameRank.empty())
        return nullptr;

    auto estimate = matchEstimate (prepared);
    if (estimate.matches < 0 && mayCount)
    {
        countMatching (filter, shouldContinue);
        estimate = matchEstimate (prepared);
    }
    // A stale count only costs speed: the list read below is exact whatever its size.
    if (estimate.matches < 0 || estimate.rows <= 0 || estimate.matches > fewRowsAtMost
        || (estimate.matches > fewRowsAlways && (juce::int64) estimate.matches * 32 >= estimate.rows))
        return nullptr;
    if (! keepGoing (shouldContinue))
        return nullptr;

    auto key = countKey (prepared);
    key << "\x05" << filter.sortColumn << (filter.sortAscending ? "a" : "d");
    if (filter.sortColumn == 1)
        key << shufflePivot (filter.shuffleSeed);
    key << "\x04" << juce::String::toHexString ((juce::pointer_sized_int) prepared.matches.get()) << ","
        << juce::String::toHexString ((juce::pointer_sized_int) prepared.loopPaths.get());
    const bool readsHistory = filter.recent50 || filter.recent500;

    std::shared_ptr<const std::vector<int>> list;
    bool dropped = false;
    int wantedSlot = -1;
    connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, readsHistory);
        const auto& epoch = snapshot.epoch;
        const auto& before = snapshot.before;
        const bool usable = snapshot.usable;
        if (usable)
        {
            std::lock_guard<std::mutex> guard (countLock);
            if (const auto* entry = cachedAt (orderCache, key, epoch))
                list = entry->ids;
        }
        const bool known = list != nullptr;
        // A collection's list outlives commits that changed none of its members' rows nor
        // its members (nor, in the variation order, the variations).
        std::shared_ptr<const std::vector<int>> members;
        if (list == nullptr && usable && collection)
            if (auto read = collectionMembers (prepared, handle))
                members = std::make_shared<const std::vector<int>> (std::move (*read));
        if (list == nullptr && members != nullptr)
            list = carriedOrder (key, epoch, *members, filter.sortColumn == 8);
        // A list of rows by their own values alone (a folder, a narrow filter) outlives commits
        // that changed none of its rows and brought none into it: the rows they changed are
        // looked at, not the list's.
        if (list == nullptr && usable && ! collection && filter.sortColumn != 8 && ! readsHistory && filter.crateId < 0
            && ! filter.basketOnly && ! filter.variationsOnly && filter.variationSetId < 0 && filter.variationSourceId < 0)
        {
            std::shared_ptr<const std::vector<int>> earlier;
            std::uint64_t earlierAt = 0;
            {
                std::lock_guard<std::mutex> guard (countLock);
                for (const auto& entry : orderCache)
                    if (entry.key == key && entry.members == nullptr && entry.epoch.outside == epoch.outside
                        && entry.epoch.history == epoch.history && entry.epoch.library < epoch.library)
                    {
                        earlier = entry.ids;
                        earlierAt = entry.epoch.library;
                    }
            }
            const auto changed = earlier != nullptr ? connection.changedSampleIds (earlierAt, epoch.library) : std::nullopt;
            if (changed && changed->size() <= maxChangedToCarry)
            {
                auto rows = *earlier;
                std::sort (rows.begin(), rows.end());
                bool untouched = std::none_of (changed->begin(), changed->end(), [&] (std::int64_t id)
                                               { return std::binary_search (rows.begin(), rows.end(), (int) id); });
                if (untouched && ! changed->empty())
                {
                    SqliteStatement query (handle, "SELECT 1 FROM SAMPLES" + prepared.compiled.where + " AND ID = ?;");
                    const int idParameter = prepared.bind (query);
                    untouched = query.isValid();
                    for (auto id = changed->begin(); untouched && id != changed->end(); ++id)
                    {
                        query.reset();
                        query.bindInt (idParameter, *id);
                        untouched = ! query.next() && ! query.failed();
                    }
                }
                if (untouched)
                    list = earlier;
            }
        }

        if (list == nullptr)
        {
            // The columns know every order but the variation order's keys.
            std::optional<std::vector<int>> ids;
            if (usable && filter.sortColumn != 8 && columnsReady.load())
                ids = fewRowsByColumns (prepared, handle, before, epoch.outside, members.get(), dropped);

            // Before the columns can sort it: the list's ids from its own index (a folder's
            // paths), put in order by keys held in memory, so that no row is read for its key.
            // An integer order not held yet is asked for.
            std::shared_ptr<const SampleOrderKeys> keys;
            std::shared_ptr<const SamplePathIndex::Snapshot> names;
            if (! ids && usable)
            {
                if (const int slot = heldOrderSlotOf (filter.sortColumn); slot >= 0)
                {
                    bool wanted = false;
                    keys = orderKeysAt (slot, snapshot, wanted);
                    wantedSlot = wanted ? slot : -1;
                }
                else if (filter.sortColumn == 3 && (names = paths.held()) != nullptr)
                {
                    // The ranks are the names' as they were at the full-text state read with them.
                    if (names->nameRank.empty() || names->version != SamplePathIndex::readVersion (handle))
                        names = nullptr;
                }
            }
            if (keys != nullptr || names != nullptr)
            {
                std::optional<std::vector<int>> read;
                if (members != nullptr)
                {
                    read = *members;
                }
                else
                {
                    SqliteStatement query (handle, "SELECT ID FROM SAMPLES" + prepared.compiled.where + ";");
                    prepared.bind (query);
                    std::vector<int> found;
                    bool complete = query.isValid();
                    while (complete && query.next())
                    {
                        found.push_back (query.columnInt (0));
                        if ((found.size() & 1023) == 0 && ! keepGoing (shouldContinue))
                            complete = false;
                    }
                    if (complete && ! query.failed())
                        read = std::move (found);
                }
                if (read)
                    ids = sortByKeysHeld (*read, filter, keys.get(), names.get(), members != nullptr);
            }

            if (! ids && filter.sortColumn == 8 && keepGoing (shouldContinue))
            {
                // The variation order's keys are subqueries: computed for the few members only.
                std::vector<int> read;
                const auto walked = walkVariationOrder (handle, prepared.compiled.where, prepared.compiled.orderBy,
                                                        [&] (SqliteStatement& q) { prepared.bind (q); },
                                                        [&] (int id)
                                                        {
                                                            read.push_back (id);
                                                            return (read.size() & 1023) != 0 || keepGoing (shouldContinue);
                                                        },
                                                        true);
                if (walked == VariationWalk::done)
                    ids = std::move (read);
            }

            if (! ids && keepGoing (shouldContinue))
            {
                // One sort of ids and keys only; with no LIMIT the planner finds the rows by
                // their own index (the folder's paths, a collection's members) and sorts them.
                // The shuffle is the random order rotated at the pivot, rows without a key left out.
                const auto sql = filter.sortColumn == 1
                                     ? "SELECT ID FROM SAMPLES" + prepared.compiled.where
                                           + " AND RANDOM_KEY IS NOT NULL ORDER BY RANDOM_KEY < ?, RANDOM_KEY ASC, ID ASC;"
                                     : "SELECT ID FROM SAMPLES" + prepared.compiled.where + prepared.compiled.orderBy + ";";
                SqliteStatement query (handle, sql);
                const int next = prepared.bind (query);
                if (filter.sortColumn == 1)
                    query.bindInt (next, shufflePivot (filter.shuffleSeed));
                std::vector<int> read;
                bool complete = query.isValid();
                while (complete && query.next())
                {
                    read.push_back (query.columnInt (0));
                    if ((read.size() & 1023) == 0 && ! keepGoing (shouldContinue))
                        complete = false;
                }
                if (complete && ! query.failed())
                    ids = std::move (read);
            }

            if (ids)
                list = std::make_shared<const std::vector<int>> (std::move (*ids));
        }
        if (list != nullptr && ! known && snapshot.keepable())
        {
            std::lock_guard<std::mutex> guard (countLock);
            // Older states of other lists stay: a collection's may still be carried forward.
            orderCache.erase (std::remove_if (orderCache.begin(), orderCache.end(), [&] (const CachedOrder& c)
                                              { return c.key == key || c.epoch.outside != epoch.outside; }),
                              orderCache.end());
            orderCache.push_back ({ key, prepared.matches, prepared.loopPaths, epoch, list, members });
            if (orderCache.size() > 4)
                orderCache.erase (orderCache.begin());
        }
        return 0;
    }, 0);
    if (dropped && onColumnsDropped)
        onColumnsDropped();
    if (wantedSlot >= 0)
        wantOrderKeys (wantedSlot);
    return list;
}

std::shared_ptr<const std::vector<int>> SampleQueryService::carriedOrder (const juce::String& key, const CountEpoch& epoch,
                                                                          const std::vector<int>& members, bool variationOrder) const
{
    CachedOrder known;
    {
        std::lock_guard<std::mutex> guard (countLock);
        for (const auto& entry : orderCache)
            if (entry.key == key && entry.members != nullptr && entry.epoch.outside == epoch.outside
                && entry.epoch.history == epoch.history && entry.epoch.library < epoch.library)
                known = entry;
    }
    if (known.ids == nullptr || *known.members != members)
        return nullptr;
    if (variationOrder && connection.variationsChanged (known.epoch.library, epoch.library))
        return nullptr;
    // Every row each commit since changed is known, and none is a member (nor a member's
    // sample that was missing and came back).
    const auto changed = connection.changedSampleIds (known.epoch.library, epoch.library);
    if (! changed)
        return nullptr;
    auto member = members.begin();
    for (const auto id : *changed)
    {
        member = std::lower_bound (member, members.end(), id, [] (int m, std::int64_t v) { return m < v; });
        if (member == members.end())
            break;
        if (*member == id)
            return nullptr;
    }
    return known.ids;
}

bool SampleQueryService::collectionAlone (const Prepared& prepared)
{
    // Only a crate or the basket, with search words matched as a set at most: the sample
    // rows themselves need not be read (a collection's rows lie all over the library, and
    // reading each costs more than the page).
    const auto& filter = prepared.filter;
    if (filter.crateId < 0 && ! filter.basketOnly)
        return false;
    auto rest = filter;
    rest.crateId = -1;
    rest.basketOnly = false;
    rest.searchText = {};
    if (compileFilter (rest).where != " WHERE 1=1")
        return false;
    SetConditions sets;
    compile (filter, &sets);
    return sets.searchTags.empty() && ! sets.loopWord && ! sets.likeWords && (sets.words.empty() || prepared.matches != nullptr);
}

std::optional<std::vector<int>> SampleQueryService::fewRowsByColumns (const Prepared& prepared, sqlite3* handle,
                                                                      const SqliteConnection::ChangeCount& before,
                                                                      std::uint64_t outside, const std::vector<int>* collection,
                                                                      bool& dropped) const
{
    const auto& filter = prepared.filter;
    if (! catchUpColumns (handle, before, outside, dropped))
        return std::nullopt;

    // The members by their own index, in this snapshot; a collection's from its own table.
    std::vector<int> ids;
    if (collection != nullptr)
    {
        ids = *collection;
    }
    else
    {
        SqliteStatement query (handle, "SELECT ID FROM SAMPLES" + prepared.compiled.where + ";");
        prepared.bind (query);
        if (! query.isValid())
            return std::nullopt;
        while (query.next())
            ids.push_back (query.columnInt (0));
        if (query.failed())
            return std::nullopt;
    }

    SampleColumns::Order order = SampleColumns::byName;
    switch (filter.sortColumn)
    {
        case 0: break; // a collection's members come sorted by id
        case 1: order = SampleColumns::byRandomKey; break;
        case 2: order = filter.sortAscending ? SampleColumns::byFolder : SampleColumns::byFolderDescending; break;
        case 3: order = SampleColumns::byName; break;
        case 4: order = SampleColumns::byDuration; break;
        case 5: order = SampleColumns::byKey; break;
        case 6: order = SampleColumns::byTempo; break;
        case 7: order = SampleColumns::byFavourite; break;
        default: return std::nullopt;
    }

    const auto read = lockColumnsToRead();
    if (! read.owns_lock() || ! columnsLoaded)
        return std::nullopt;
    if (collection != nullptr)
    {
        // Members whose sample is gone are in no list.
        ids.erase (std::remove_if (ids.begin(), ids.end(), [this] (int id) { return ! columns.has (id); }), ids.end());
    }
    else
    {
        for (const int id : ids)
            if (! columns.has (id))
                return std::nullopt; // a row the columns do not hold yet
    }
    if (filter.sortColumn == 0)
        std::sort (ids.begin(), ids.end());
    else
        columns.sortIds (order, ids);

    if (filter.sortColumn == 1)
    {
        // Keys at or above the pivot first, then those below it; rows without a key (first
        // in the key order) are in neither part.
        const auto keyOf = [this] (int id) { return columns.randomKeys()[(size_t) id]; };
        const auto keyed = std::partition_point (ids.begin(), ids.end(), [&] (int id) { return keyOf (id) == SampleColumns::null64; });
        ids.erase (ids.begin(), keyed);
        const std::int64_t pivot = shufflePivot (filter.shuffleSeed);
        const auto split = std::partition_point (ids.begin(), ids.end(), [&] (int id) { return keyOf (id) < pivot; });
        std::rotate (ids.begin(), split, ids.end());
    }
    else if (filter.sortColumn != 2 && ! filter.sortAscending)
    {
        // Descending is the exact reverse, ties by id included; the folder order has its own.
        std::reverse (ids.begin(), ids.end());
    }
    return ids;
}

std::optional<std::vector<int>> SampleQueryService::collectionMembers (const Prepared& prepared, sqlite3* handle) const
{
    if (! collectionAlone (prepared))
        return std::nullopt;
    const auto& filter = prepared.filter;

    // Member ids as SQL's IN sees them; any other stored value leaves it to SQL.
    const auto read = [handle] (const char* sql, int crate) -> std::optional<std::vector<int>>
    {
        SqliteStatement query (handle, sql);
        if (crate >= 0)
            query.bindInt (1, crate);
        std::vector<int> ids;
        while (query.next())
        {
            if (sqlite3_column_type (query.get(), 0) != SQLITE_INTEGER)
                return std::nullopt;
            const auto id = sqlite3_column_int64 (query.get(), 0);
            if (id > 0 && id <= std::numeric_limits<int>::max())
                ids.push_back ((int) id);
        }
        if (! query.isValid() || query.failed())
            return std::nullopt;
        std::sort (ids.begin(), ids.end());
        ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
        return ids;
    };

    std::optional<std::vector<int>> ids;
    if (filter.crateId >= 0)
        ids = read ("SELECT SAMPLE_ID FROM CRATE_MEMBERS WHERE CRATE_ID = ?;", filter.crateId);
    if (filter.basketOnly && (filter.crateId < 0 || ids))
    {
        auto basket = read ("SELECT SAMPLE_ID FROM BASKET;", -1);
        if (! basket)
            return std::nullopt;
        if (ids)
        {
            std::vector<int> both;
            std::set_intersection (ids->begin(), ids->end(), basket->begin(), basket->end(), std::back_inserter (both));
            basket = std::move (both);
        }
        ids = std::move (basket);
    }
    if (ids && prepared.matches != nullptr)
        ids->erase (std::remove_if (ids->begin(), ids->end(), [&] (int id) { return ! prepared.matches->contains (id); }), ids->end());
    return ids;
}
