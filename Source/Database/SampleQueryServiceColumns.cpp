// Lists answered from the columns in memory (SampleColumns): which rows a filter keeps, as a
// bit per id, and the list's ids in order from each order's id array.
#include "SampleQueryService.h"

#include "SqliteStatement.h"

#include <algorithm>
#include <future>
#include <system_error>

namespace
{
bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

bool isMember (const std::vector<std::uint64_t>& bits, int id) noexcept
{
    return id >= 0 && (size_t) id >> 6 < bits.size() && (bits[(size_t) id >> 6] >> ((unsigned) id & 63u) & 1u) != 0;
}

// One stretch of an order's id array, read forwards or backwards.
struct Stretch
{
    const std::vector<int>* ids;
    size_t begin, end;
    bool reversed;
};

// The list order as stretches of the order arrays; empty for the id order.
std::vector<Stretch> stretchesOf (const SampleColumns& columns, const BrowserFilter& filter)
{
    const bool ascending = filter.sortAscending;
    const auto whole = [&] (SampleColumns::Order order, bool reversed)
    {
        const auto& ids = columns.idsIn (order);
        return std::vector<Stretch> { { &ids, 0, ids.size(), reversed } };
    };
    switch (filter.sortColumn)
    {
        case 1:
        {
            // Rows at or above the pivot, then those below it; rows without a key in neither.
            const auto& ids = columns.idsIn (SampleColumns::byRandomKey);
            const auto& keys = columns.randomKeys();
            const auto keyOf = [&keys] (int id) { return keys[(size_t) id]; };
            const auto keyed = (size_t) (std::partition_point (ids.begin(), ids.end(), [&] (int id) { return keyOf (id) == SampleColumns::null64; }) - ids.begin());
            const std::int64_t pivot = SampleQueryService::shufflePivot (filter.shuffleSeed);
            const auto split = (size_t) (std::partition_point (ids.begin() + (std::ptrdiff_t) keyed, ids.end(), [&] (int id) { return keyOf (id) < pivot; }) - ids.begin());
            return { { &ids, split, ids.size(), false }, { &ids, keyed, split, false } };
        }
        case 2: return whole (ascending ? SampleColumns::byFolder : SampleColumns::byFolderDescending, false);
        case 3: return whole (SampleColumns::byName, ! ascending);
        case 4: return whole (SampleColumns::byDuration, ! ascending);
        case 5: return whole (SampleColumns::byKey, ! ascending);
        case 6: return whole (SampleColumns::byTempo, ! ascending);
        case 7: return whole (SampleColumns::byFavourite, ! ascending);
        default: return {};
    }
}

// Whether the orders the list is walked in are in (the id order needs none).
bool hasListOrder (const SampleColumns& columns, const BrowserFilter& filter)
{
    switch (filter.sortColumn)
    {
        case 1: return columns.hasOrder (SampleColumns::byRandomKey);
        case 2: return columns.hasOrder (filter.sortAscending ? SampleColumns::byFolder : SampleColumns::byFolderDescending);
        case 3: return columns.hasOrder (SampleColumns::byName);
        case 4: return columns.hasOrder (SampleColumns::byDuration);
        case 5: return columns.hasOrder (SampleColumns::byKey);
        case 6: return columns.hasOrder (SampleColumns::byTempo);
        case 7: return columns.hasOrder (SampleColumns::byFavourite);
        default: return true;
    }
}

// Calls visit with each id of the stretches, in order or from the end, until it returns false.
template <typename Visit>
void walk (const std::vector<Stretch>& stretches, bool fromTheEnd, Visit&& visit)
{
    for (size_t k = 0; k < stretches.size(); ++k)
    {
        const auto& s = stretches[fromTheEnd ? stretches.size() - 1 - k : k];
        const auto& ids = *s.ids;
        if (s.reversed != fromTheEnd)
        {
            for (size_t i = s.end; i > s.begin; --i)
                if (! visit (ids[i - 1]))
                    return;
        }
        else
        {
            for (size_t i = s.begin; i < s.end; ++i)
                if (! visit (ids[i]))
                    return;
        }
    }
}

// Up to `wanted` members from position `start` of the list.
std::vector<int> pageOf (const SampleColumns& columns, const std::vector<std::uint64_t>& bits, int count, const BrowserFilter& filter,
                         size_t start, size_t wanted)
{
    std::vector<int> page;
    const auto stretches = stretchesOf (columns, filter);
    // The shuffle leaves out rows without a key.
    if (filter.sortColumn == 1)
        for (size_t i = 0; i < stretches[1].begin; ++i)
            count -= isMember (bits, (*stretches[1].ids)[i]) ? 1 : 0;
    if (start >= (size_t) count || wanted == 0)
        return page;
    const size_t end = std::min ((size_t) count, start + wanted);
    page.reserve (end - start);

    // A page past the middle is counted from the list's end.
    const bool fromTheEnd = start > (size_t) count / 2;
    size_t skip = fromTheEnd ? (size_t) count - end : start;
    const size_t take = end - start;

    if (stretches.empty())
    {
        // Id order: the bits themselves, whole words skipped by their count.
        const bool up = filter.sortAscending != fromTheEnd;
        for (size_t k = 0; k < bits.size() && page.size() < take; ++k)
        {
            const size_t w = up ? k : bits.size() - 1 - k;
            auto word = bits[w];
            const auto inWord = (size_t) __builtin_popcountll (word);
            if (skip >= inWord)
            {
                skip -= inWord;
                continue;
            }
            while (word != 0 && page.size() < take)
            {
                const int bit = up ? __builtin_ctzll (word) : 63 - __builtin_clzll (word);
                word &= ~(std::uint64_t (1) << bit);
                if (skip > 0)
                    --skip;
                else
                    page.push_back ((int) (w * 64 + (size_t) bit));
            }
        }
    }
    else
    {
        walk (stretches, fromTheEnd, [&] (int id)
        {
            if (! isMember (bits, id))
                return true;
            if (skip > 0)
            {
                --skip;
                return true;
            }
            page.push_back (id);
            return page.size() < take;
        });
    }
    if (fromTheEnd)
        std::reverse (page.begin(), page.end());
    return page;
}

int positionOf (const SampleColumns& columns, const std::vector<std::uint64_t>& bits, int count, const BrowserFilter& filter, int sampleId)
{
    if (! isMember (bits, sampleId))
        return -1;
    const auto stretches = stretchesOf (columns, filter);
    if (stretches.empty())
    {
        int below = 0;
        const auto word = (size_t) sampleId >> 6;
        for (size_t w = 0; w < word; ++w)
            below += __builtin_popcountll (bits[w]);
        const auto bit = (unsigned) sampleId & 63u;
        below += __builtin_popcountll (bits[word] & ((std::uint64_t (1) << bit) - 1));
        return filter.sortAscending ? below : count - 1 - below;
    }
    int position = 0;
    bool found = false;
    walk (stretches, false, [&] (int id)
    {
        if (id == sampleId)
            return ! (found = true);
        position += isMember (bits, id) ? 1 : 0;
        return true;
    });
    return found ? position : -1;
}
} // namespace

std::vector<int> SampleQueryService::columnPage (const SampleColumns& c, const std::vector<std::uint64_t>& bits, int count,
                                                 const BrowserFilter& filter, size_t start, size_t wanted)
{
    return pageOf (c, bits, count, filter, start, wanted);
}

int SampleQueryService::columnPosition (const SampleColumns& c, const std::vector<std::uint64_t>& bits, int count,
                                        const BrowserFilter& filter, int sampleId)
{
    return positionOf (c, bits, count, filter, sampleId);
}

bool SampleQueryService::warmColumns (const ShouldContinue& shouldContinue, const std::function<void()>& valuesIn)
{
    // The values and then each order, all from one snapshot; each served once it is in.
    bool published = false, whole = false, cannotHold = false, wanted = false, untrusted = false;
    std::uint64_t serial = 0;
    connection.withReader ([&] (sqlite3* handle)
    {
        // Commits after this one are read again from their changed rows at first use.
        const auto before = connection.changeCount();
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return 0;
        auto epoch = observeCommits (handle, before, false);
        if (onColumnsSnapshot && onColumnsSnapshot())
            epoch.certain = false;
        SampleColumns fresh;
        if (epoch.certain && fresh.loadValues (handle, shouldContinue))
        {
            std::unique_lock<std::shared_mutex> write (columnsLock);
            {
                // Tag values are numbered afresh.
                std::lock_guard<std::mutex> guard (memberLock);
                tagMatches.clear();
                memberCache.clear();
            }
            columns = std::move (fresh);
            columnsLoaded = true;
            columnsLibrary = before.library;
            columnsOutside = epoch.outside;
            ++columnsGeneration;
            serial = ++columnsSerial;
            columnsComplete = columns.hasEveryOrder();
            columnsReady = true;
            wanted = columnsDropped.exchange (false);
            columnsBehind = false;
            published = true;
        }
        else if (epoch.certain && keepGoing (shouldContinue))
        {
            cannotHold = true;
        }
        else if (! epoch.certain && keepGoing (shouldContinue))
        {
            untrusted = true;
        }
        if (published && valuesIn)
            valuesIn();

        // Each order from its index, in the snapshot the values were read in; an order no
        // index gives is sorted here afterwards, all such on threads of their own.
        using C = SampleColumns;
        const C::Order fromIndexes[] = { C::byFolder, C::byName, C::byRandomKey, C::byDuration, C::byKey, C::byTempo, C::byFavourite };
        std::vector<C::Order> toSort;
        const auto stillOurs = [&] { return columnsLoaded && columnsSerial == serial; };
        bool going = published;
        for (const auto order : fromIndexes)
        {
            if (! going || columnsComplete.load())
                break;
            std::optional<std::vector<int>> ids, descending;
            {
                // Held shared: lists are read meanwhile, only another read of the columns waits.
                std::shared_lock<std::shared_mutex> read (columnsLock);
                going = stillOurs();
                if (going)
                    ids = columns.readOrder (handle, order, shouldContinue);
                if (ids && order == C::byFolder)
                    descending = columns.descendingFolders (*ids);
            }
            going = going && keepGoing (shouldContinue);
            if (! going)
                break;
            if (! ids)
            {
                toSort.push_back (order);
                if (order == C::byFolder)
                    toSort.push_back (C::byFolderDescending);
                continue;
            }
            std::unique_lock<std::shared_mutex> write (columnsLock);
            if (! going || ! stillOurs())
            {
                going = false;
                break;
            }
            columns.setOrder (order, std::move (*ids));
            if (descending)
                columns.setOrder (C::byFolderDescending, std::move (*descending));
            columnsComplete = columns.hasEveryOrder();
        }
        if (going && ! toSort.empty())
        {
            std::vector<std::vector<int>> sorted (toSort.size());
            {
                std::shared_lock<std::shared_mutex> read (columnsLock);
                going = stillOurs();
                std::vector<std::future<void>> sorting;
                for (size_t k = 0; going && k < toSort.size(); ++k)
                {
                    const auto sortOne = [this, &sorted, &toSort, k] { sorted[k] = columns.sortedOrder (toSort[k]); };
                    try
                    {
                        sorting.push_back (std::async (std::launch::async, sortOne));
                    }
                    catch (const std::system_error&)
                    {
                        sorting.push_back (std::async (std::launch::deferred, sortOne));
                    }
                }
                for (auto& s : sorting)
                    s.get();
            }
            std::unique_lock<std::shared_mutex> write (columnsLock);
            going = going && keepGoing (shouldContinue) && stillOurs();
            for (size_t k = 0; going && k < toSort.size(); ++k)
                columns.setOrder (toSort[k], std::move (sorted[k]));
            if (going)
                columnsComplete = columns.hasEveryOrder();
        }
        SqliteConnection::exec (handle, "COMMIT;");

        std::unique_lock<std::shared_mutex> write (columnsLock);
        whole = published && stillOurs() && columns.hasEveryOrder();
        if (published && stillOurs() && ! whole)
        {
            // Stopped half way: nothing is left that cannot be brought up to date.
            forgetColumns (wanted);
        }
        return 0;
    }, 0);
    if (whole)
    {
        // Every order is in the columns now: the ones read on their own are not needed.
        std::lock_guard<std::mutex> guard (countLock);
        orderKeys = {};
    }
    // Values these columns cannot hold stay so until the library changes much: no read again
    // before the next drop.
    if (cannotHold)
        columnsDropped = false;
    // A first read that met a commit under way read nothing: the columns are wanted from then
    // on, and their owner reads them again (a read again that fails so was wanted already:
    // it is asked for again after a pause, not here).
    if (untrusted)
    {
        {
            std::shared_lock<std::shared_mutex> read (columnsLock);
            untrusted = ! columnsLoaded;
        }
        if (untrusted && ! columnsDropped.exchange (true) && onColumnsDropped)
            onColumnsDropped();
    }
    return whole;
}

void SampleQueryService::forgetAllAsAtOpen()
{
    forgetCaches();
    std::unique_lock<std::shared_mutex> write (columnsLock);
    forgetColumns (false);
}

void SampleQueryService::forgetColumns (bool readAgain) const
{
    {
        std::lock_guard<std::mutex> guard (memberLock);
        tagMatches.clear();
        memberCache.clear();
    }
    columns = SampleColumns();
    columnsLoaded = false;
    columnsReady = false;
    columnsComplete = false;
    columnsDropped = readAgain;
}

bool SampleQueryService::catchUpColumnsNow (const ShouldContinue& shouldContinue)
{
    // Cleared first: a read that finds a commit after the one read here asks again.
    columnsBehind = false;
    if (! columnsReady.load() || ! keepGoing (shouldContinue))
        return false;
    bool caughtUp = false, dropped = false;
    connection.withReader ([&] (sqlite3* handle)
    {
        const auto before = connection.changeCount();
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return 0;
        const auto epoch = observeCommits (handle, before, false);
        caughtUp = before.settled && epoch.certain && catchUpColumns (handle, before, epoch.outside, dropped, false);
        SqliteConnection::exec (handle, "COMMIT;");
        return 0;
    }, 0);
    if (dropped && onColumnsDropped)
        onColumnsDropped();
    return caughtUp;
}

void SampleQueryService::forgetListCaches()
{
    {
        std::lock_guard<std::mutex> guard (countLock);
        countCache.clear();
        rowSetCache.clear();
        orderCache.clear();
        recentCounts.clear();
        // The flagged rows stay, as the paths do: they are the flag's, not a list's.
        loopFlags.lists[0] = loopFlags.lists[1] = nullptr;
    }
    std::lock_guard<std::mutex> guard (memberLock);
    memberCache.clear();
    tagMatches.clear();
}

size_t SampleQueryService::columnsMemory() const
{
    std::shared_lock<std::shared_mutex> read (columnsLock);
    return columnsLoaded ? columns.memoryUsed() : 0;
}

namespace
{
// How lists read on this thread may wait for the columns.
enum ColumnWait
{
    mayWait,
    neverWait,          // nor patch them
    neverWaitMayPatch   // patches them when no other thread holds them
};
thread_local int columnWait = mayWait;
} // namespace

SampleQueryService::NoColumnWait::NoColumnWait (bool mayBringUpToDate) noexcept : previous (columnWait)
{
    columnWait = mayBringUpToDate ? neverWaitMayPatch : neverWait;
}
SampleQueryService::NoColumnWait::~NoColumnWait() { columnWait = previous; }

std::shared_lock<std::shared_mutex> SampleQueryService::lockColumnsToRead() const
{
    std::shared_lock<std::shared_mutex> read (columnsLock, std::defer_lock);
    if (columnWait != mayWait || columnsPatching.load())
        read.try_lock();
    else
        read.lock();
    return read;
}

bool SampleQueryService::catchUpColumns (sqlite3* handle, const SqliteConnection::ChangeCount& before, std::uint64_t outside,
                                         bool& dropped, bool byARead) const
{
    std::uint64_t held = 0;
    bool ours = false;
    {
        const auto read = lockColumnsToRead();
        if (! read.owns_lock())
            return false;
        if (columnsLoaded && columnsOutside == outside && columnsLibrary >= before.library)
            return true;
        // Orders still being read: the columns stay at the moment their values were read
        // until every order is in (then they are brought up to date as usual).
        if (! columnsComplete.load())
            return false;
        held = columnsLibrary;
        ours = columnsLoaded && columnsOutside == outside;
    }
    if (byARead && ours && onColumnsBehind != nullptr)
    {
        // Many rows: merged into every order by the owner's background job, not by this read.
        const auto changed = connection.changedSampleIds (held, before.library);
        if (changed && changed->size() > maxPatchRowsOnRead.load() && changed->size() <= maxPatchRows.load())
        {
            if (! columnsBehind.exchange (true))
                onColumnsBehind();
            return false;
        }
    }
    // Patching reads every changed row: a thread that must not wait leaves it to another.
    if (columnWait == neverWait)
        return false;
    // While a background job patches, reads do not wait for it.
    const struct Patching
    {
        std::atomic<bool>* flag;
        ~Patching()
        {
            if (flag != nullptr)
                *flag = false;
        }
    } patching { byARead ? nullptr : &columnsPatching };
    if (! byARead)
        columnsPatching = true;
    std::unique_lock<std::shared_mutex> write (columnsLock, std::defer_lock);
    if (byARead && (columnsPatching.load() || columnWait != mayWait))
    {
        if (! write.try_lock())
            return false;
    }
    else
    {
        write.lock();
    }
    if (! columnsLoaded || ! columnsComplete.load())
        return false;
    if (columnsOutside == outside && columnsLibrary >= before.library)
        return true;

    const auto drop = [&]
    {
        forgetColumns (true);
        dropped = true;
        return false;
    };
    // Another process's rows, or rows not all known: only a new read can tell.
    if (columnsOutside != outside)
        return drop();
    if (onColumnsCatchingUp)
        onColumnsCatchingUp();
    const auto changed = connection.changedSampleIds (columnsLibrary, before.library);
    if (! changed || changed->size() > maxPatchRows.load() || ! columns.patch (handle, *changed))
        return drop();
    columnsLibrary = before.library;
    if (! byARead)
        ++patchedInBackground;
    else if (changed->size() > patchedByARead.load())
        patchedByARead = changed->size();

    // The lists already known are tested again on the changed rows only.
    std::lock_guard<std::mutex> guard (memberLock);
    const auto generation = columnsGeneration + 1;
    for (auto& entry : memberCache)
    {
        auto& test = entry.test;
        if (entry.generation != columnsGeneration || (! test.tags.empty() && columns.tagValues().size() > test.tagValuesKnown))
            continue; // left to be counted afresh
        auto bits = std::make_shared<std::vector<std::uint64_t>> (*entry.members.bits);
        bits->resize ((columns.idLimit() + 63) / 64, 0);
        int count = entry.members.count;
        for (const auto id : *changed)
        {
            if ((size_t) id >> 6 >= bits->size())
                continue; // never a row the columns held
            auto& word = (*bits)[(size_t) id >> 6];
            const auto bit = std::uint64_t (1) << ((unsigned) id & 63u);
            const bool was = (word & bit) != 0;
            const bool is = columns.has ((int) id) && test.passes (columns.rowAt ((size_t) id), (int) id);
            if (was != is)
            {
                word ^= bit;
                count += is ? 1 : -1;
            }
        }
        entry.members = { bits, count };
        entry.generation = generation;
    }
    columnsGeneration = generation;
    return true;
}

bool SampleQueryService::withColumns (const Prepared& prepared, const ColumnUse& use, bool inOrder) const
{
    if (! columnsReady.load())
        return false;

    // What the columns cannot tell: folders (paths are not held), other tables' lists, the
    // variation order, words matched by LIKE, and search words or loop paths not matched.
    const auto& f = prepared.filter;
    if (f.sortColumn == 8 || f.folderScope.isNotEmpty() || f.variationSetId >= 0 || f.variationSourceId >= 0 || f.variationsOnly
        || f.basketOnly || f.crateId >= 0 || f.recent50 || f.recent500 || prepared.rowSet)
        return false;
    for (const auto& folder : f.excludedFolders)
        if (folder.isNotEmpty())
            return false;
    // Search words alone in id or name order: their set orders itself for less.
    if (prepared.onlyTheWords && prepared.matches != nullptr
        && (f.sortColumn == 0 || (f.sortColumn == 3 && prepared.paths != nullptr && ! prepared.paths->nameRank.empty())))
        return false;
    if ((f.loopMode == 1 || f.loopMode == 2) && (prepared.loopParameter == 0 || prepared.loopPaths == nullptr))
        return false;
    SetConditions sets;
    compile (f, &sets);
    if (sets.likeWords || (! sets.words.empty() && prepared.matches == nullptr))
        return false;

    bool served = false, dropped = false;
    connection.withReader ([&] (sqlite3* handle)
    {
        const auto before = connection.changeCount();
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return 0;
        const auto epoch = observeCommits (handle, before, false);
        if (before.settled && epoch.certain && catchUpColumns (handle, before, epoch.outside, dropped))
        {
            const auto read = lockColumnsToRead();
            if (read.owns_lock() && columnsLoaded && (! inOrder || hasListOrder (columns, f)))
            {
                const auto members = columnMembers (prepared, sets, handle);
                if (members.bits != nullptr)
                {
                    use (columns, members);
                    served = true;
                }
            }
        }
        else if (! epoch.certain)
        {
            // A snapshot not to trust (the first to see another process's commit) still tells
            // that the columns are from before that commit.
            std::unique_lock<std::shared_mutex> write (columnsLock, std::try_to_lock);
            if (write.owns_lock() && columnsLoaded && columnsComplete.load() && columnsOutside != epoch.outside)
            {
                forgetColumns (true);
                dropped = true;
            }
        }
        SqliteConnection::exec (handle, "COMMIT;");
        return 0;
    }, 0);
    if (dropped && onColumnsDropped)
        onColumnsDropped();
    if (served)
        ++columnServed;
    return served;
}

bool SampleQueryService::MemberTest::passes (const SampleColumns::Row& r, int id) const noexcept
{
    using C = SampleColumns;
    for (const auto& range : ranges)
    {
        const auto v = r[range.column];
        if (v == C::null32 || v < range.lo || v > range.hi)
            return false;
    }
    if (! categories.empty() && (r[C::category] == C::null32 || std::find (categories.begin(), categories.end(), r[C::category]) == categories.end()))
        return false;
    for (const auto& tag : tags)
        if (r[C::tags] < 0 || (size_t) r[C::tags] >= tag.size() || tag[(size_t) r[C::tags]] == 0)
            return false;
    if (words != nullptr && ! words->contains (id))
        return false;
    if (loopMode == 1)
        return r[C::isLoop] == 1 || loopPaths->contains (id);
    if (loopMode == 2)
        return r[C::isLoop] == 0 && ! loopPaths->contains (id);
    return true;
}

namespace
{
// Bit i of the result: whether test (values[i]) holds, for the n (<= 64) values given.
template <typename Test>
std::uint64_t maskOf (const std::int32_t* values, size_t n, Test&& test) noexcept
{
    std::uint64_t mask = 0;
    for (size_t i = 0; i < n; ++i)
        mask |= std::uint64_t (test (values[i]) ? 1 : 0) << i;
    return mask;
}
} // namespace

int SampleQueryService::MemberTest::passWords (const SampleColumns& c, std::vector<std::uint64_t>& bits, size_t from, size_t to) const noexcept
{
    // A condition at a time over one word's 64 ids: each reads its own column only.
    using C = SampleColumns;
    const auto& present = c.presentBits();
    const auto limit = c.idLimit();
    int count = 0;
    for (size_t w = from; w < to; ++w)
    {
        auto m = present[w];
        const size_t base = w * 64, n = std::min ((size_t) 64, limit - base);
        if (words != nullptr)
            m &= words->word (w);
        for (size_t k = 0; k < ranges.size() && m != 0; ++k)
        {
            const auto& range = ranges[k];
            const std::int64_t lo = range.lo, hi = range.hi;
            m &= maskOf (c.column (range.column).data() + base, n, [lo, hi] (std::int32_t v)
                         { return v != C::null32 && v >= lo && v <= hi; });
        }
        if (m != 0 && ! categories.empty())
        {
            const auto* cats = categories.data();
            const auto nCats = categories.size();
            m &= maskOf (c.column (C::category).data() + base, n, [cats, nCats] (std::int32_t v)
                         {
                             bool in = false;
                             for (size_t i = 0; i < nCats; ++i)
                                 in = in || cats[i] == v;
                             return in && v != C::null32;
                         });
        }
        for (size_t k = 0; k < tags.size() && m != 0; ++k)
        {
            const auto* holds = tags[k].data();
            const auto known = (std::int32_t) tags[k].size();
            m &= maskOf (c.column (C::tags).data() + base, n, [holds, known] (std::int32_t t)
                         { return t >= 0 && t < known && holds[t] != 0; });
        }
        if (m != 0 && loopMode != 0)
        {
            const auto paths = loopPaths->word (w);
            const auto* loops = c.column (C::isLoop).data() + base;
            if (loopMode == 1)
                m &= maskOf (loops, n, [] (std::int32_t v) { return v == 1; }) | paths;
            else
                m &= maskOf (loops, n, [] (std::int32_t v) { return v == 0; }) & ~paths;
        }
        bits[w] = m;
        count += __builtin_popcountll (m);
    }
    return count;
}

juce::String SampleQueryService::memberKey (const Prepared& prepared)
{
    auto key = countKey (prepared);
    key << "\x04" << juce::String::toHexString ((juce::pointer_sized_int) prepared.matches.get()) << ","
        << juce::String::toHexString ((juce::pointer_sized_int) prepared.loopPaths.get());
    return key;
}

bool SampleQueryService::indexCountsFaster (const Prepared& prepared) const
{
    // One category (or a few) or one key and nothing else: its own index counts it about as
    // fast as a pass over a column, and counts it alone. Once the list's members are known
    // (a page of it was read), they count it for nothing, and follow commits row by row.
    const auto& f = prepared.filter;
    if ((f.categories.empty()) == (f.key == -1) || prepared.matches != nullptr || prepared.loopPaths != nullptr)
        return false;
    BrowserFilter plain;
    plain.categories = f.categories;
    plain.key = f.key;
    const auto alone = compileFilter (plain);
    if (alone.where != prepared.compiled.where || alone.params != prepared.compiled.params)
        return false;
    const auto key = memberKey (prepared);
    std::lock_guard<std::mutex> guard (memberLock);
    for (const auto& entry : memberCache)
        if (entry.key == key)
            return false;
    return true;
}

SampleQueryService::ColumnMembers SampleQueryService::columnMembers (const Prepared& prepared, const SetConditions& sets, sqlite3* handle) const
{
    const auto& f = prepared.filter;
    const auto key = memberKey (prepared);

    std::lock_guard<std::mutex> guard (memberLock);
    for (const auto& entry : memberCache)
        if (entry.generation == columnsGeneration && entry.key == key)
            return entry.members;

    // Each tag's condition tested once per distinct TAGS value, by SQLite's own functions.
    MemberTest test;
    if (tagMatches.size() > 64)
        tagMatches.clear();
    std::vector<juce::String> tags (sets.searchTags.begin(), sets.searchTags.end());
    tags.insert (tags.end(), f.tags.begin(), f.tags.end());
    const auto& values = columns.tagValues();
    for (const auto& tag : tags)
    {
        const auto pattern = tagPattern (tag);
        auto& matches = tagMatches[pattern];
        if (matches.size() < values.size())
        {
            SqliteStatement tagTest (handle, tagTestSql());
            if (! tagTest.isValid())
                return {};
            sqlite3_bind_text (tagTest.get(), 2, pattern.toRawUTF8(), -1, SQLITE_TRANSIENT);
            for (size_t i = matches.size(); i < values.size(); ++i)
            {
                tagTest.reset();
                sqlite3_bind_text (tagTest.get(), 1, values[i].data(), (int) values[i].size(), SQLITE_STATIC);
                if (! tagTest.next())
                    return {};
                matches.push_back (tagTest.columnInt (0) != 0 ? 1 : 0);
            }
        }
        test.tags.push_back (matches);
    }
    test.tagValuesKnown = values.size();

    constexpr std::int64_t top = std::numeric_limits<std::int64_t>::max();
    auto& ranges = test.ranges;
    using C = SampleColumns;
    const int lo = f.bpmMin, hi = f.bpmMax;
    if (lo > 0 && hi < 200)
        ranges.push_back ({ C::bpm, lo, hi });
    else if (lo > 0)
        ranges.push_back ({ C::bpm, lo, top });
    else if (hi < 200)
        ranges.push_back ({ C::bpm, 1, hi });
    if (f.key != -1)
        ranges.push_back ({ C::key, f.key, f.key });
    switch (f.durationClass)
    {
        case 1: ranges.push_back ({ C::duration, 1, 1999 }); break;
        case 2: ranges.push_back ({ C::duration, 2000, 10000 }); break;
        case 3: ranges.push_back ({ C::duration, 10001, top }); break;
        default: break;
    }
    if (f.minRating > 0)
        ranges.push_back ({ C::rating, juce::jmin (f.minRating, 5), top });
    if (f.favouritesOnly)
        ranges.push_back ({ C::isFav, 1, 1 });
    if (sets.loopWord)
        ranges.push_back ({ C::isLoop, 1, 1 });
    if (f.matchReference && f.referenceBpm > 0)
    {
        const int tolerance = juce::jmax (f.bpmTolerance, 1);
        ranges.push_back ({ C::bpm, juce::jmax (f.referenceBpm - tolerance, 0), (std::int64_t) f.referenceBpm + tolerance });
    }
    if (f.matchReference && f.referenceKey >= 0 && f.referenceKey <= 11)
        ranges.push_back ({ C::key, f.referenceKey, f.referenceKey });

    test.categories.assign (f.categories.begin(), f.categories.end());
    if (! sets.words.empty())
        test.words = prepared.matches;
    if (f.loopMode == 1 || f.loopMode == 2)
    {
        test.loopMode = f.loopMode;
        test.loopPaths = prepared.loopPaths;
    }

    const auto words = columns.presentBits().size();
    auto bits = std::make_shared<std::vector<std::uint64_t>> (words, 0);
    // The pass reads whole columns, which one core reads slower than several: slices of
    // words on threads of their own where they can be had.
    const auto scan = [this_columns = &columns, &test, &bits] (size_t from, size_t to) { return test.passWords (*this_columns, *bits, from, to); };
    const size_t slices = columns.idLimit() >= 200000 ? 4 : 1;
    const size_t per = (words + slices - 1) / slices;
    std::vector<std::future<int>> parts;
    for (size_t k = 1; k < slices; ++k)
    {
        const size_t from = std::min (words, k * per);
        const size_t to = k + 1 == slices ? words : std::min (words, (k + 1) * per);
        try
        {
            parts.push_back (std::async (std::launch::async, scan, from, to));
        }
        catch (const std::system_error&)
        {
            parts.push_back (std::async (std::launch::deferred, scan, from, to));
        }
    }
    int count = scan (0, std::min (words, per));
    for (auto& part : parts)
        count += part.get();

    ColumnMembers members { bits, count };
    memberCache.erase (std::remove_if (memberCache.begin(), memberCache.end(), [&] (const CachedMembers& c)
                                       { return c.generation != columnsGeneration || c.key == key; }),
                       memberCache.end());
    memberCache.push_back ({ key, columnsGeneration, prepared.matches, prepared.loopPaths, std::move (test), members });
    if (memberCache.size() > 8)
        memberCache.erase (memberCache.begin());
    return members;
}
