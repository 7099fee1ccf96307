// Sets of rows read by SQL and kept across commits: a commit changes a few rows, and the
// change record names them, so a set is brought up to date by testing those rows again
// instead of reading every row of the list (hundreds of thousands at a million samples).
#include "SampleQueryService.h"

#include "SamplePathIndexFile.h"
#include "SqliteStatement.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <iterator>

namespace
{
// Past this many changed rows a set is read again: each is one lookup by id.
constexpr size_t maxCarriedChanges = 2000;

bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

// `ids` (ascending) without the changed rows, then with those of them `now` holds; one pass.
std::vector<int> patched (const std::vector<int>& ids, const std::vector<std::int64_t>& changed, const std::vector<int>& now)
{
    std::vector<int> out;
    out.reserve (ids.size() + now.size());
    auto gone = changed.begin();
    auto added = now.begin();
    for (const int id : ids)
    {
        while (added != now.end() && *added < id)
            out.push_back (*added++);
        while (gone != changed.end() && *gone < id)
            ++gone;
        if (gone == changed.end() || *gone != id)
            out.push_back (id);
    }
    out.insert (out.end(), added, now.end());
    out.erase (std::unique (out.begin(), out.end()), out.end());
    return out;
}

// Whether the changed rows that `now` (ascending) holds are exactly those `before` holds: the
// set then stays as it is (a commit that touched rows of no interest to the list).
bool sameMembers (const SampleIdSet& before, const std::vector<std::int64_t>& changed, const std::vector<int>& now)
{
    for (const auto id : changed)
        if (id >= 0 && id <= 0x7fffffff && before.contains ((int) id) != std::binary_search (now.begin(), now.end(), (int) id))
            return false;
    return true;
}

// The changed rows (ascending) that pass `statement`'s condition, whose last parameter,
// at `idParameter`, takes the id; empty optional when a lookup failed.
std::optional<std::vector<int>> passing (SqliteStatement& statement, int idParameter, const std::vector<std::int64_t>& changed)
{
    std::vector<int> now;
    if (! statement.isValid())
        return std::nullopt;
    for (const auto id : changed)
    {
        if (id < 0 || id > 0x7fffffff)
            continue;
        statement.reset();
        statement.bindInt (idParameter, id);
        if (statement.next())
            now.push_back ((int) id);
        else if (statement.failed())
            return std::nullopt;
    }
    return now;
}
} // namespace

std::shared_ptr<const SampleIdSet> SampleQueryService::carriedRowSet (const Prepared& prepared, const ReadSnapshot& snapshot) const
{
    const auto& f = prepared.filter;
    // Lists that read other tables change with them, which the record does not name.
    if (! snapshot.usable || f.variationSetId >= 0 || f.variationSourceId >= 0 || f.variationsOnly || f.basketOnly || f.crateId >= 0
        || f.recent50 || f.recent500)
        return nullptr;

    const auto& epoch = snapshot.epoch;
    // The same filter's rows, whatever sets of rows (search words, loops) it was read with:
    // a row is in those by its own path and flag, so they too differ only in changed rows.
    const auto list = listKey (prepared);
    std::shared_ptr<const SampleIdSet> known;
    std::uint64_t knownAt = 0;
    {
        std::lock_guard<std::mutex> guard (countLock);
        for (const auto& entry : rowSetCache)
            if (entry.list == list && entry.epoch.outside == epoch.outside && entry.epoch.history == epoch.history
                && entry.epoch.library < epoch.library && entry.epoch.library >= knownAt)
            {
                known = entry.rows;
                knownAt = entry.epoch.library;
            }
    }
    if (known == nullptr)
        return nullptr;
    const auto changed = connection.changedSampleIds (knownAt, epoch.library);
    if (! changed || changed->size() > maxCarriedChanges)
        return nullptr;

    SqliteStatement test (snapshot.handle, "SELECT 1 FROM SAMPLES" + prepared.compiled.where + " AND ID = ?;");
    const int idParameter = prepared.bind (test);
    const auto now = passing (test, idParameter, *changed);
    if (! now)
        return nullptr;
    if (sameMembers (*known, *changed, *now))
        return known;
    return std::make_shared<const SampleIdSet> (patched (known->ids(), *changed, *now));
}

juce::String SampleQueryService::listKey (const Prepared& prepared)
{
    const auto plain = compileFilter (prepared.filter);
    auto key = plain.where;
    for (const auto& p : plain.params)
        key << "\x01" << p;
    return key;
}

void SampleQueryService::keepRowSet (const Prepared& prepared, const juce::String& key, const CountEpoch& epoch,
                                     std::shared_ptr<const SampleIdSet> rows, std::weak_ptr<const SamplePathIndex::Snapshot> rankedBy) const
{
    std::lock_guard<std::mutex> guard (countLock);
    // Older states of other lists stay: they may still be carried forward.
    rowSetCache.erase (std::remove_if (rowSetCache.begin(), rowSetCache.end(), [&] (const CachedRowSet& c)
                                       { return c.key == key || c.epoch.outside != epoch.outside; }),
                       rowSetCache.end());
    rowSetCache.push_back ({ key, prepared.matches, prepared.loopPaths, epoch, std::move (rows), std::move (rankedBy), listKey (prepared) });
    if (rowSetCache.size() > 4)
        rowSetCache.erase (rowSetCache.begin());
}

bool SampleQueryService::loopFlagsAt (const ReadSnapshot& snapshot, LoopFlags& known, const SamplePathIndex::Snapshot* inPaths,
                                      const ShouldContinue& shouldContinue) const
{
    if (known.rows != nullptr && known.others != nullptr && known.epoch == snapshot.epoch)
        return true;

    sqlite3* const handle = snapshot.handle;
    LoopFlags now { snapshot.epoch, nullptr, known.loopPaths, {}, known.allRows, known.allRowsFrom, nullptr, LoopListSizes::flagState (handle) };
    const auto changed = known.rows != nullptr && known.others != nullptr && known.epoch.outside == snapshot.epoch.outside
                                 && known.epoch.library < snapshot.epoch.library
                             ? connection.changedSampleIds (known.epoch.library, snapshot.epoch.library)
                             : std::nullopt;
    if (changed && changed->size() <= maxCarriedChanges)
    {
        SqliteStatement test (handle, "SELECT 1 FROM SAMPLES WHERE ID = ? AND IS_LOOP = 1;");
        SqliteStatement otherTest (handle, "SELECT 1 FROM SAMPLES WHERE ID = ? AND (IS_LOOP IN (0, 1)) IS NOT TRUE;");
        const auto flaggedNow = passing (test, 1, *changed);
        const auto othersNow = flaggedNow ? passing (otherTest, 1, *changed) : std::nullopt;
        if (flaggedNow && othersNow)
        {
            const auto carried = [&changed] (const std::shared_ptr<const SampleIdSet>& before, const std::vector<int>& members)
            {
                return sameMembers (*before, *changed, members) ? before
                                                               : std::make_shared<const SampleIdSet> (patched (before->ids(), *changed, members));
            };
            now.rows = carried (known.rows, *flaggedNow);
            now.others = carried (known.others, *othersNow);
            // Of the lists, only the changed rows may have moved.
            for (int mode = 1; mode <= 2 && inPaths != nullptr; ++mode)
            {
                const auto& before = known.lists[mode - 1];
                if (before == nullptr || known.loopPaths == nullptr)
                    continue;
                std::vector<int> members;
                for (const auto id : *changed)
                {
                    const int row = (int) id;
                    const bool exists = std::binary_search (inPaths->allIds.begin(), inPaths->allIds.end(), row);
                    const bool loop = now.rows->contains (row) || known.loopPaths->contains (row);
                    if (exists && (mode == 1 ? loop : ! loop && ! now.others->contains (row)))
                        members.push_back (row);
                }
                now.lists[mode - 1] = carried (before, members);
            }
        }
    }
    if ((now.rows == nullptr || now.others == nullptr) && now.state && keptFlagsFile != juce::File())
    {
        // Kept by an earlier process at this count of flag changes: none changed since.
        if (auto kept = SamplePathIndexFile::readLoopFlags (keptFlagsFile, now.state->changes, now.state->stamp))
        {
            now.rows = std::make_shared<const SampleIdSet> (std::move (kept->flagged));
            now.others = std::make_shared<const SampleIdSet> (std::move (kept->others));
            std::lock_guard<std::mutex> guard (countLock);
            keptFlags = now.rows;
        }
    }
    if (now.rows == nullptr || now.others == nullptr)
    {
        // The flag's own index holds the rows: no table row is read, and the ids are handed
        // over inside the one step of an aggregate.
        const auto read = [&] (const char* where) -> std::shared_ptr<const SampleIdSet>
        {
            SqliteStatement query (handle, juce::String ("SELECT velto_collect_ids(?, ID) FROM SAMPLES WHERE ") + where + ";");
            std::vector<int> ids;
            if (! query.isValid())
                return nullptr;
            sqlite3_bind_pointer (query.get(), 1, &ids, SampleIdSet::idVectorType, nullptr);
            if (shouldContinue)
                sqlite3_progress_handler (handle, 20000, [] (void* stop) { return (*static_cast<const ShouldContinue*> (stop))() ? 0 : 1; },
                                          const_cast<ShouldContinue*> (&shouldContinue));
            const bool complete = query.next() && ! query.failed();
            if (shouldContinue)
                sqlite3_progress_handler (handle, 0, nullptr, nullptr);
            if (! complete || ! keepGoing (shouldContinue))
                return nullptr;
            return std::make_shared<const SampleIdSet> (std::move (ids));
        };
        now.rows = read ("IS_LOOP = 1");
        now.others = read ("IS_LOOP IS NULL OR IS_LOOP < 0 OR (IS_LOOP > 0 AND IS_LOOP < 1) OR IS_LOOP > 1");
        if (now.rows == nullptr || now.others == nullptr)
            return false;
    }
    known = std::move (now);
    return true;
}

bool SampleQueryService::loopFlagsHeld() const
{
    std::lock_guard<std::mutex> guard (countLock);
    return loopFlags.rows != nullptr && loopFlags.others != nullptr;
}

void SampleQueryService::readLoopFlags (const ShouldContinue& shouldContinue) const
{
    if (loopFlagsHeld())
        return; // carried from there by the rows commits change
    // One read at a time: a second caller waits for the one under way.
    std::promise<void> done;
    std::shared_future<void> underWay;
    {
        std::lock_guard<std::mutex> guard (countLock);
        if (loopFlagsReading.valid() && loopFlagsReading.wait_for (std::chrono::seconds (0)) != std::future_status::ready)
            underWay = loopFlagsReading;
        else
            loopFlagsReading = done.get_future().share();
    }
    if (underWay.valid())
    {
        while (underWay.wait_for (std::chrono::milliseconds (2)) != std::future_status::ready)
            if (! keepGoing (shouldContinue))
                return;
        return;
    }
    struct Done
    {
        std::promise<void>& promise;
        ~Done() { promise.set_value(); }
    } signalled { done };
    connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, false);
        LoopFlags read;
        if (! snapshot.usable || ! loopFlagsAt (snapshot, read, nullptr, shouldContinue) || ! snapshot.keepable())
            return 0;
        std::lock_guard<std::mutex> guard (countLock);
        if (loopFlags.rows == nullptr)
            loopFlags = std::move (read);
        return 0;
    }, 0);
}

bool SampleQueryService::saveLoopFlags (const ShouldContinue& shouldContinue) const
{
    std::lock_guard<std::mutex> saving (flagsSaveLock);
    LoopFlags flags;
    {
        std::lock_guard<std::mutex> guard (countLock);
        if (loopFlags.rows != nullptr && keptFlags.lock() == loopFlags.rows)
            return true;
        flags = loopFlags;
    }
    if (flags.rows == nullptr || flags.others == nullptr || ! flags.state || keptFlagsFile == juce::File() || ! keepGoing (shouldContinue))
        return false;
    // A new stamp, given only while the flags still are these.
    std::optional<LoopListSizes::FlagState> stamped;
    if (! connection.withWriterTransaction ([&] (sqlite3* writer) { return (stamped = LoopListSizes::restamp (writer, flags.state->changes)).has_value(); })
        || ! stamped || ! SamplePathIndexFile::writeLoopFlags (keptFlagsFile, stamped->changes, stamped->stamp, flags.rows->ids(), flags.others->ids()))
        return false;
    std::lock_guard<std::mutex> guard (countLock);
    keptFlags = flags.rows;
    return true;
}

void SampleQueryService::keepPathsOnDisk (const juce::File& file)
{
    paths.keepOnDisk (file);
    keptFlagsFile = file == juce::File() ? juce::File() : SamplePathIndexFile::loopFlagsBeside (file);
    std::lock_guard<std::mutex> guard (countLock);
    keptFlags.reset();
}

std::shared_ptr<const SampleIdSet> SampleQueryService::loopListRows (int loopMode, const std::shared_ptr<const SampleIdSet>& loopPaths,
                                                                     const std::shared_ptr<const SamplePathIndex::Snapshot>& inPaths,
                                                                     const ShouldContinue& shouldContinue, const SampleIdSet* within) const
{
    if ((loopMode != 1 && loopMode != 2) || loopPaths == nullptr || inPaths == nullptr || inPaths->allIds.empty())
        return nullptr;

    std::shared_ptr<const SampleIdSet> list;
    connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, false);
        // The paths must describe the rows this snapshot holds.
        if (! snapshot.usable || SamplePathIndex::readVersion (handle) != inPaths->version)
            return 0;
        LoopFlags known;
        {
            std::lock_guard<std::mutex> guard (countLock);
            known = loopFlags;
        }
        if (known.loopPaths != loopPaths)
            known.lists[0] = known.lists[1] = nullptr; // made from other paths
        known.loopPaths = loopPaths;
        if (! loopFlagsAt (snapshot, known, inPaths.get(), shouldContinue))
            return 0;

        auto& wanted = known.lists[loopMode - 1];
        if (within != nullptr)
        {
            // Rows of the paths already: each tested, and no list of every row made.
            std::vector<int> ids;
            for (const int id : within->ids())
            {
                const bool loop = known.rows->contains (id) || loopPaths->contains (id);
                if (loopMode == 1 ? loop : ! loop && ! known.others->contains (id))
                    ids.push_back (id);
            }
            list = std::make_shared<const SampleIdSet> (std::move (ids));
        }
        else if (wanted == nullptr)
        {
            // The paths list every row there is (they are read again after each enrolment or
            // removal): one-shots are the rows flagged 0 and not named a loop.
            if (known.allRows == nullptr || known.allRowsFrom.lock() != inPaths)
            {
                known.allRows = std::make_shared<const SampleIdSet> (inPaths->allIds.toVector());
                known.allRowsFrom = inPaths;
            }
            // Word by word: 64 rows at a time.
            const auto& all = *known.allRows;
            const auto& flaggedRows = *known.rows;
            const auto& otherRows = *known.others;
            std::vector<int> ids;
            ids.reserve ((size_t) all.size());
            const size_t words = ((size_t) all.ids().back() >> 6) + 1;
            for (size_t w = 0; w < words; ++w)
            {
                const auto loop = flaggedRows.word (w) | loopPaths->word (w);
                auto bits = all.word (w) & (loopMode == 1 ? loop : ~(loop | otherRows.word (w)));
                while (bits != 0)
                {
                    ids.push_back ((int) (w * 64 + (size_t) __builtin_ctzll (bits)));
                    bits &= bits - 1;
                }
            }
            wanted = std::make_shared<const SampleIdSet> (std::move (ids));
        }
        if (within == nullptr)
            list = wanted;

        if (snapshot.keepable())
        {
            std::lock_guard<std::mutex> guard (countLock);
            loopFlags = std::move (known);
        }
        return 0;
    }, 0);
    return list;
}
