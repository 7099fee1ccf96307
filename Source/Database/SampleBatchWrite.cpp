#include "SampleBatchWrite.h"

#include "DatabaseManager.h"
#include "SampleBulkUpdate.h"
#include "SampleRemoval.h"
#include "SqliteStatement.h"

#include <algorithm>

namespace
{
std::vector<int> inIdOrder (std::vector<int> ids)
{
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
    return ids;
}

// One transaction per run of rows, in the writer only for that run: between runs others
// write, `shouldStop` is asked and the progress moves on. `run` writes ids from `next` on
// inside the transaction and sets `end` past the last it wrote (false rolls the run back);
// `took` hears how long each committed run held the writer, its commit included.
struct Runs
{
    std::function<bool (sqlite3* writer, size_t next, size_t& end)> run;
    std::function<void (double ms)> took;
};

SampleBatchWrite::Result writeInRuns (DatabaseManager& db, int library, const std::vector<int>& ids, const Runs& runs,
                                      const SampleBatchWrite::ShouldStop& shouldStop, std::atomic<int>* done)
{
    using Outcome = SampleBatchWrite::Outcome;
    SampleBatchWrite::Result result;
    result.written.reserve (ids.size());

    size_t next = 0;
    while (next < ids.size())
    {
        if (shouldStop != nullptr && shouldStop())
        {
            result.outcome = Outcome::stopped;
            return result;
        }
        bool committed = false;
        size_t end = next;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const bool sameLibrary = db.writeIfLibrary (library, [&]
        {
            committed = db.connection.withWriterTransaction ([&] (sqlite3* handle) { return runs.run (handle, next, end); });
        });
        if (! sameLibrary)
        {
            result.outcome = Outcome::stopped;
            return result;
        }
        if (! committed || end <= next)
            return result;
        result.written.insert (result.written.end(), ids.begin() + (std::ptrdiff_t) next, ids.begin() + (std::ptrdiff_t) end);
        next = end;
        if (done != nullptr)
            done->store ((int) next);
        if (runs.took)
            runs.took (juce::jmax (1.0, juce::Time::getMillisecondCounterHiRes() - started));
    }
    result.outcome = Outcome::written;
    return result;
}

// A run's rows: the last run's, scaled by how far it took from `sliceMs`.
struct RunLength
{
    size_t rows;
    double sliceMs, fewest;

    size_t endFrom (size_t next, size_t total) const { return std::min (total, next + rows); }
    void took (double ms) { rows = (size_t) juce::jlimit (fewest, 1000000.0, (double) rows * sliceMs / ms); }
};

// A statement per row, as many rows a transaction as fit in `sliceMs`.
SampleBatchWrite::Result writeAll (DatabaseManager& db, int library, const std::vector<int>& ids, const char* sql,
                                   const SampleBatchWrite::ShouldStop& shouldStop, std::atomic<int>* done)
{
    return writeInRuns (db, library, ids, { [&] (sqlite3* handle, size_t next, size_t& end)
    {
        SqliteStatement statement (handle, sql);
        if (! statement.isValid())
            return false;
        const auto until = juce::Time::getMillisecondCounterHiRes() + SampleBatchWrite::sliceMs;
        // The clock read every few rows: a row takes microseconds.
        for (end = next; end < ids.size() && (((end - next) & 63) != 0 || juce::Time::getMillisecondCounterHiRes() < until); ++end)
        {
            statement.bindInt (1, ids[end]);
            if (! statement.execute())
                return false;
            statement.reset();
        }
        return true;
    }, {} }, shouldStop, done);
}

// Each transaction sets `assignments` on a run of rows by one statement (SampleBulkUpdate),
// the run sized to take about `editSliceMs`.
SampleBatchWrite::Result updateMany (DatabaseManager& db, int library, const std::vector<int>& ids, const juce::String& assignments,
                                     const std::function<void (SqliteStatement&)>& bind, const SampleBatchWrite::ShouldStop& shouldStop,
                                     std::atomic<int>* done)
{
    RunLength length { SampleBatchWrite::firstEditRows, SampleBatchWrite::editSliceMs, 100.0 };
    return writeInRuns (db, library, ids, { [&] (sqlite3* handle, size_t next, size_t& end)
    {
        end = length.endFrom (next, ids.size());
        return SampleBulkUpdate::apply (handle, ids, next, end, assignments, bind);
    }, [&] (double ms) { length.took (ms); } }, shouldStop, done);
}

// Many rows: each transaction removes a run of them at once (SampleRemoval), sized to take
// about `bulkSliceMs`; when most of the library goes, without SAMPLES' indexes, built again
// over the rows left at the end.
SampleBatchWrite::Result removeMany (DatabaseManager& db, int library, const std::vector<int>& ids,
                                     const SampleBatchWrite::ShouldStop& shouldStop, std::atomic<int>* done)
{
    const auto total = db.connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES;");
        return count.next() ? count.columnInt64 (0) : (sqlite3_int64) -1;
    }, (sqlite3_int64) -1);
    bool indexesDropped = false;
    if (total >= 0 && SampleRemoval::quickerWithoutIndexes ((sqlite3_int64) ids.size(), total)
        && ! db.writeIfLibrary (library, [&] { indexesDropped = db.dropSampleIndexes(); }))
    {
        SampleBatchWrite::Result stopped;
        stopped.outcome = SampleBatchWrite::Outcome::stopped;
        return stopped;
    }

    RunLength length { SampleBatchWrite::firstBulkRows, SampleBatchWrite::bulkSliceMs, 1000.0 };
    auto result = writeInRuns (db, library, ids, { [&] (sqlite3* handle, size_t next, size_t& end)
    {
        end = length.endFrom (next, ids.size());
        return SampleRemoval::clearList (handle) && SampleRemoval::list (handle, ids, next, end)
               && SampleRemoval::removeListed (handle) >= 0;
    }, [&] (double ms) { length.took (ms); } }, shouldStop, done);

    // Asked by the index build too: a quit or a wipe leaves the rest to the next open.
    const auto carryOn = [&] { return ! (shouldStop != nullptr && shouldStop()) && db.getLibraryGeneration() == library; };
    if (indexesDropped && carryOn())
        db.createSampleIndexes (carryOn);
    return result;
}
} // namespace

SampleBatchWrite::Result SampleBatchWrite::setTags (DatabaseManager& db, int library, std::vector<int> ids, const juce::String& tags,
                                                    const ShouldStop& shouldStop, std::atomic<int>* done)
{
    return updateMany (db, library, inIdOrder (std::move (ids)), "TAGS=?1", [&tags] (SqliteStatement& st) { st.bindText (1, tags); },
                       shouldStop, done);
}

SampleBatchWrite::Result SampleBatchWrite::remove (DatabaseManager& db, int library, std::vector<int> ids, const ShouldStop& shouldStop,
                                                   std::atomic<int>* done)
{
    ids = inIdOrder (std::move (ids));
    if ((sqlite3_int64) ids.size() >= SampleRemoval::setAsideFrom)
        return removeMany (db, library, ids, shouldStop, done);
    return writeAll (db, library, ids, "DELETE FROM SAMPLES WHERE ID=?1;", shouldStop, done);
}

SampleBatchWrite::Result SampleBatchWrite::setManualBpmKey (DatabaseManager& db, int library, std::vector<int> ids, int bpm, int key,
                                                            const ShouldStop& shouldStop, std::atomic<int>* done)
{
    // 0 and -1 store no value of one's own: the detected one shows again.
    return updateMany (db, library, inIdOrder (std::move (ids)), "MANUAL_BPM=NULLIF(?1, 0), MANUAL_KEY_INT=NULLIF(?2, -1)",
                       [bpm, key] (SqliteStatement& st)
                       {
                           st.bindInt (1, bpm);
                           st.bindInt (2, key);
                       },
                       shouldStop, done);
}
