/*
 * Holds a library order in memory and answers paging and position questions from it. read walks
 * the index into an immutable base of ids, keys and ranks; with derives a new order that shares
 * this base and carries a list, sorted by id, of the rows that differ from it. For a given list,
 * tally first counts its rows per run, and idsAt, positionOf and countBefore then use those counts
 * to skip whole runs and put just the needed ones in order. A tally therefore fits only the order
 * and the member set it was made from.
 */
#include "SampleOrderKeys.h"

#include "EffectiveValues.h"
#include "SqliteStatement.h"

#include <algorithm>

namespace
{
const char* keyColumn (SampleColumns::Order order)
{
    // A null column marks an order without a single integer key, which makes read return null
    // before touching the database.
    switch (order)
    {
        case SampleColumns::byDuration: return "DUR_MS";
        case SampleColumns::byKey: return EffectiveValues::key;
        case SampleColumns::byTempo: return EffectiveValues::tempo;
        case SampleColumns::byFavourite: return "IS_FAV";
        case SampleColumns::byRandomKey: return "RANDOM_KEY";
        default: return nullptr;
    }
}

// The key of column `at`: false when it is neither an integer nor NULL (SQL would order it
// among other types), or the integer that stands for NULL here.
bool integerKey (sqlite3_stmt* statement, int at, std::int64_t& key)
{
    const int type = sqlite3_column_type (statement, at);
    if (type == SQLITE_NULL)
    {
        // This is the smallest 64-bit integer, so the plain comparison in before puts NULL rows
        // first, as SQLite does when ascending.
        key = SampleOrderKeys::nullKey;
        return true;
    }
    if (type != SQLITE_INTEGER)
        return false;
    key = sqlite3_column_int64 (statement, at);
    return key != SampleOrderKeys::nullKey;
}

// The id breaks ties, so no two rows compare equal: with key 120 for both, id 4 precedes id 9. The
// run search and the merging of rows rely on this one strict order.
bool before (std::int64_t keyA, int idA, std::int64_t keyB, int idB) noexcept
{
    return keyA < keyB || (keyA == keyB && idA < idB);
}
} // namespace

std::shared_ptr<const SampleOrderKeys> SampleOrderKeys::read (sqlite3* handle, SampleColumns::Order order, const ShouldContinue& shouldContinue,
                                                              const std::function<bool()>& firstRow)
{
    if (keyColumn (order) == nullptr)
        return nullptr;
    auto read = std::make_shared<Read>();
    read->order = order;
    // Still -1 after an empty table, it turns into a huge size_t in the bound check below, and the
    // result is null.
    int largest = -1;
    const bool whole = SampleColumns::walkIndex (handle, order, true, shouldContinue, [&] (sqlite3_stmt* statement)
    {
        if (read->ids.empty() && firstRow && ! firstRow())
            return false;
        const auto id = sqlite3_column_int64 (statement, 0);
        std::int64_t key = 0;
        if (id < 0 || id > std::numeric_limits<int>::max() || ! integerKey (statement, 1, key))
            return false;
        read->ids.push_back ((int) id);
        read->keys.push_back (key);
        largest = std::max (largest, (int) id);
        return true;
    });
    // Ids far beyond the rows would make the place per id larger than the library.
    if (! whole || (size_t) largest >= 16 * read->ids.size() + 65536)
        return nullptr;
    // Ids that no row has keep -1. The check above limits the size: 1000 rows allow ids up to
    // 81535.
    read->rankOf.assign ((size_t) largest + 1, -1);
    for (size_t rank = 0; rank < read->ids.size(); ++rank)
    {
        auto& place = read->rankOf[(size_t) read->ids[rank]];
        if (place >= 0)
            return nullptr; // a row twice: not an index of this table's rows
        place = (int) rank;
    }
    // Rounds up: 2500 rows give 3 runs, the last holding 452.
    read->runs = std::max (1, (int) ((read->ids.size() + runLength - 1) / runLength));

    auto keys = std::make_shared<SampleOrderKeys>();
    keys->base = std::move (read);
    return keys;
}

std::shared_ptr<const SampleOrderKeys> SampleOrderKeys::with (sqlite3* handle, const std::vector<std::int64_t>& changed) const
{
    if (changed.empty())
        return std::make_shared<SampleOrderKeys> (*this);
    if (changed.size() > maxChanges)
        return nullptr; // reading the order again costs less than looking up every row
    // Prepared once and reset for each id, since with may look up thousands of rows.
    SqliteStatement lookup (handle, juce::String ("SELECT ") + keyColumn (base->order) + " FROM SAMPLES WHERE ID = ?;");
    if (! lookup.isValid())
        return nullptr;

    std::vector<Change> fresh;
    fresh.reserve (changed.size());
    for (const auto id : changed)
    {
        if (id < 0 || id > std::numeric_limits<int>::max())
            continue;
        // The defaults already describe a deleted row: not present, run 0. That 0 matters, because
        // the merge below drops a record only when its run is -1.
        Change change;
        change.id = (int) id;
        lookup.reset();
        lookup.bindInt (1, (int) id);
        if (lookup.next())
        {
            if (! integerKey (lookup.get(), 0, change.key))
                return nullptr;
            change.present = true;
            // Run bounds come from the base, which never changes, so the number stays valid in
            // later orders that share the base.
            change.run = runFor (change.key, change.id);
        }
        else if (lookup.failed())
        {
            return nullptr;
        }
        // A row as it was read needs no record: `run` -1 drops an earlier one.
        const auto& rankOf = base->rankOf;
        const int rank = (size_t) id < rankOf.size() ? rankOf[(size_t) id] : -1;
        // Compares with the base, not with the previous change: a key that went from 120 to 128
        // and back to 120 needs no record, nor does a row added after the read and deleted again.
        const bool asRead = rank >= 0 ? change.present && base->keys[(size_t) rank] == change.key : ! change.present;
        if (asRead)
            change.run = -1;
        fresh.push_back (change);
    }

    // Merges two lists sorted by id, the newer record winning: old 3, 8 and fresh 8, 10 give 3,
    // the fresh 8, then 10. The ids in `changed` must be ascending, or the result is unsorted and
    // the binary search in changeOf fails.
    auto next = std::make_shared<SampleOrderKeys>();
    next->base = base;
    next->changes.reserve (changes.size() + fresh.size());
    auto old = changes.begin();
    for (const auto& change : fresh)
    {
        while (old != changes.end() && old->id < change.id)
            next->changes.push_back (*old++);
        if (old != changes.end() && old->id == change.id)
            ++old;
        if (change.run >= 0)
            next->changes.push_back (change);
    }
    next->changes.insert (next->changes.end(), old, changes.end());
    // The limit applies to the accumulated changes as well, not just to this batch; null tells the
    // caller that this order cannot be carried further.
    if (next->changes.size() > maxChanges)
        return nullptr;
    return next;
}

int SampleOrderKeys::runFor (std::int64_t key, int id) const noexcept
{
    // The first row of each run but the first bounds it from below.
    int lo = 1, hi = base->runs; // answer: the last run whose first row is not after (key, id)
    // Binary search over run starts. With 3 runs and a key between ranks 1024 and 2048, mid 2 sets
    // hi to 2, mid 1 sets lo to 2, and run 1 is returned. A key before the start of run 1 gives
    // run 0, even if it precedes every row read.
    while (lo < hi)
    {
        const int mid = (lo + hi) / 2;
        const auto rank = (size_t) mid * runLength;
        if (before (key, id, base->keys[rank], base->ids[rank]))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo - 1;
}

const SampleOrderKeys::Change* SampleOrderKeys::changeOf (int id) const noexcept
{
    const auto at = std::lower_bound (changes.begin(), changes.end(), id, [] (const Change& c, int i) { return c.id < i; });
    return at != changes.end() && at->id == id ? &*at : nullptr;
}

int SampleOrderKeys::runNow (int id) const noexcept
{
    // A change record overrides the base, so a deleted row is reported as absent although it still
    // has a rank there.
    if (const auto* change = changeOf (id))
        return change->present ? change->run : -1;
    const auto& rankOf = base->rankOf;
    const int rank = id >= 0 && (size_t) id < rankOf.size() ? rankOf[(size_t) id] : -1;
    return rank >= 0 ? rank / runLength : -1;
}

std::optional<std::int64_t> SampleOrderKeys::keyOf (int id) const
{
    if (const auto* change = changeOf (id))
        return change->present ? std::optional<std::int64_t> (change->key) : std::nullopt;
    const auto& rankOf = base->rankOf;
    const int rank = id >= 0 && (size_t) id < rankOf.size() ? rankOf[(size_t) id] : -1;
    return rank >= 0 ? std::optional<std::int64_t> (base->keys[(size_t) rank]) : std::nullopt;
}

SampleOrderKeys::Tally SampleOrderKeys::tally (const SampleIdSet* members) const
{
    Tally t;
    t.perRun.assign ((size_t) base->runs, 0);
    const auto& rankOf = base->rankOf;
    const auto rows = (int) base->ids.size();
    if (members == nullptr)
    {
        // For 2500 rows this gives 1024, 1024 and 452 without visiting any row.
        for (int run = 0; run < base->runs; ++run)
            t.perRun[(size_t) run] = std::max (0, std::min (runLength, rows - run * runLength));
    }
    else
    {
        // Ids ascending: the places are read front to back.
        const auto places = rankOf.size();
        for (const int id : members->ids())
            if ((size_t) id < places)
                if (const int rank = rankOf[(size_t) id]; rank >= 0)
                    ++t.perRun[(size_t) (rank / runLength)];
    }
    // Corrects the counts made from the base: a changed row leaves the run it was read in and
    // joins the one it is in now. A deleted row only leaves, a new one only joins, and a move
    // within one run cancels out.
    for (const auto& change : changes)
    {
        // Rows outside the list were not counted above, so subtracting them would make the counts
        // too low.
        if (members != nullptr && ! members->contains (change.id))
            continue;
        const int rank = (size_t) change.id < rankOf.size() ? rankOf[(size_t) change.id] : -1;
        if (rank >= 0)
            --t.perRun[(size_t) (rank / runLength)];
        if (change.present)
            ++t.perRun[(size_t) change.run];
    }
    for (const int n : t.perRun)
        t.total += n;
    return t;
}

std::vector<int> SampleOrderKeys::rowsOfRun (const SampleIdSet* members, int run) const
{
    // The rows read in this run that have not changed since, already in order, merged with
    // the changed rows the run holds now.
    struct Row
    {
        std::int64_t key;
        int id;
    };
    std::vector<Row> moved;
    for (const auto& change : changes)
        if (change.present && change.run == run && (members == nullptr || members->contains (change.id)))
            moved.push_back ({ change.key, change.id });
    // The changes are sorted by id, while the merge below needs them by key.
    std::sort (moved.begin(), moved.end(), [] (const Row& a, const Row& b) { return before (a.key, a.id, b.key, b.id); });

    std::vector<int> out;
    const auto from = (size_t) run * runLength;
    const auto to = std::min (base->ids.size(), from + runLength);
    out.reserve (to - from + moved.size());
    auto m = moved.begin();
    for (size_t rank = from; rank < to; ++rank)
    {
        const int id = base->ids[rank];
        // A changed row is skipped at its old place; if it still belongs to this run it comes from
        // `moved`, so it cannot appear twice.
        if ((members != nullptr && ! members->contains (id)) || (! changes.empty() && changeOf (id) != nullptr))
            continue;
        const auto key = base->keys[rank];
        while (m != moved.end() && before (m->key, m->id, key, id))
            out.push_back ((m++)->id);
        out.push_back (id);
    }
    // What remains sorts after the last unchanged row of the run.
    for (; m != moved.end(); ++m)
        out.push_back (m->id);
    return out;
}

std::vector<int> SampleOrderKeys::idsAt (const SampleIdSet* members, const Tally& t, size_t start, size_t count) const
{
    std::vector<int> out;
    size_t skip = start;
    for (int run = 0; run < base->runs && out.size() < count; ++run)
    {
        const auto inRun = (size_t) t.perRun[(size_t) run];
        // Skips whole runs by their counts alone. With 1024, 1024 and 452 rows and start 1500, run
        // 0 leaves 476 to skip, and output begins at index 476 of run 1.
        if (skip >= inRun)
        {
            skip -= inRun;
            continue;
        }
        const auto rows = rowsOfRun (members, run);
        for (size_t i = skip; i < rows.size() && out.size() < count; ++i)
            out.push_back (rows[i]);
        skip = 0;
    }
    return out;
}

int SampleOrderKeys::positionOf (const SampleIdSet* members, const Tally& t, int id) const
{
    if (members != nullptr && ! members->contains (id))
        return -1;
    const int run = runNow (id);
    if (run < 0)
        return -1;
    const auto rows = rowsOfRun (members, run);
    const auto at = std::find (rows.begin(), rows.end(), id);
    if (at == rows.end())
        return -1;
    // The place within the run plus the counts of the runs before it: index 10 in run 2 after two
    // full runs is position 2058.
    int position = (int) (at - rows.begin());
    for (int r = 0; r < run; ++r)
        position += t.perRun[(size_t) r];
    return position;
}

int SampleOrderKeys::countBefore (const SampleIdSet* members, const Tally& t, std::int64_t key, int id) const
{
    // The pair need not belong to an existing row. Runs below this one lie wholly before it and
    // later ones do not, so a single run has to be examined row by row.
    const int run = runFor (key, id);
    int count = 0;
    for (int r = 0; r < run; ++r)
        count += t.perRun[(size_t) r];
    for (const int row : rowsOfRun (members, run))
    {
        // Rows come in ascending order, so the first one not before the pair ends the count; a row
        // equal to the pair is not counted.
        const auto rowKey = keyOf (row);
        if (! rowKey || ! before (*rowKey, row, key, id))
            break;
        ++count;
    }
    return count;
}

size_t SampleOrderKeys::memoryUsed() const noexcept
{
    // The base is counted in full although several orders may share it, so adding up their sizes
    // counts it more than once.
    return base->ids.capacity() * sizeof (int) + base->keys.capacity() * sizeof (std::int64_t) + base->rankOf.capacity() * sizeof (int)
           + changes.capacity() * sizeof (Change);
}
