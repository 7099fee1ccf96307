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

SampleBatchWrite::Result writeAll (DatabaseManager& db, int library, const std::vector<int>& ids, const char* sql,
                                   const std::function<void (SqliteStatement&)>& bindRest, const SampleBatchWrite::ShouldStop& shouldStop,
                                   std::atomic<int>* done)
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
        const bool sameLibrary = db.writeIfLibrary (library, [&]
        {
            committed = db.connection.withWriterTransaction ([&] (sqlite3* handle)
            {
                SqliteStatement statement (handle, sql);
                if (! statement.isValid())
                    return false;
                bindRest (statement);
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
            });
        });
        if (! sameLibrary)
        {
            result.outcome = Outcome::stopped;
            return result;
        }
        if (! committed)
            return result;
        result.written.insert (result.written.end(), ids.begin() + (std::ptrdiff_t) next, ids.begin() + (std::ptrdiff_t) end);
        next = end;
        if (done != nullptr)
            done->store ((int) next);
    }
    result.outcome = Outcome::written;
    return result;
}

// Each transaction sets `assignments` on a run of rows by one statement (SampleBulkUpdate),
// the run sized to take about `editSliceMs`: the writer is free for others between runs.
SampleBatchWrite::Result updateMany (DatabaseManager& db, int library, const std::vector<int>& ids, const juce::String& assignments,
                                     const std::function<void (SqliteStatement&)>& bind, const SampleBatchWrite::ShouldStop& shouldStop,
                                     std::atomic<int>* done)
{
    using Outcome = SampleBatchWrite::Outcome;
    SampleBatchWrite::Result result;
    result.written.reserve (ids.size());

    size_t next = 0;
    size_t rows = SampleBatchWrite::firstEditRows;
    while (next < ids.size())
    {
        if (shouldStop != nullptr && shouldStop())
        {
            result.outcome = Outcome::stopped;
            return result;
        }
        const auto end = std::min (ids.size(), next + rows);
        bool committed = false;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const bool sameLibrary = db.writeIfLibrary (library, [&]
        {
            committed = db.connection.withWriterTransaction ([&] (sqlite3* handle)
            { return SampleBulkUpdate::apply (handle, ids, next, end, assignments, bind); });
        });
        if (! sameLibrary)
        {
            result.outcome = Outcome::stopped;
            return result;
        }
        if (! committed)
            return result;
        result.written.insert (result.written.end(), ids.begin() + (std::ptrdiff_t) next, ids.begin() + (std::ptrdiff_t) end);
        next = end;
        if (done != nullptr)
            done->store ((int) next);

        const auto took = juce::jmax (1.0, juce::Time::getMillisecondCounterHiRes() - started);
        rows = (size_t) juce::jlimit (100.0, 1000000.0, (double) rows * SampleBatchWrite::editSliceMs / took);
    }
    result.outcome = Outcome::written;
    return result;
}

// Many rows: each transaction removes a run of them at once (SampleRemoval), sized to take
// about `bulkSliceMs`; when most of the library goes, without SAMPLES' indexes, built again
// over the rows left at the end.
SampleBatchWrite::Result removeMany (DatabaseManager& db, int library, const std::vector<int>& ids,
                                     const SampleBatchWrite::ShouldStop& shouldStop, std::atomic<int>* done)
{
    using Outcome = SampleBatchWrite::Outcome;
    SampleBatchWrite::Result result;
    result.written.reserve (ids.size());

    const auto total = db.connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES;");
        return count.next() ? count.columnInt64 (0) : (sqlite3_int64) -1;
    }, (sqlite3_int64) -1);
    bool indexesDropped = false;
    if (total >= 0 && SampleRemoval::quickerWithoutIndexes ((sqlite3_int64) ids.size(), total)
        && ! db.writeIfLibrary (library, [&] { indexesDropped = db.dropSampleIndexes(); }))
    {
        result.outcome = Outcome::stopped;
        return result;
    }

    // Asked by the index build too: a quit or a wipe leaves the rest to the next open.
    const auto carryOn = [&] { return ! (shouldStop != nullptr && shouldStop()) && db.getLibraryGeneration() == library; };
    const auto finish = [&] (Outcome outcome)
    {
        if (indexesDropped && carryOn())
            db.createSampleIndexes (carryOn);
        result.outcome = outcome;
        return result;
    };

    size_t next = 0;
    size_t rows = SampleBatchWrite::firstBulkRows;
    while (next < ids.size())
    {
        if (shouldStop != nullptr && shouldStop())
            return finish (Outcome::stopped);
        const auto end = std::min (ids.size(), next + rows);
        bool committed = false;
        const auto started = juce::Time::getMillisecondCounterHiRes();
        const bool sameLibrary = db.writeIfLibrary (library, [&]
        {
            committed = db.connection.withWriterTransaction ([&] (sqlite3* handle)
            {
                return SampleRemoval::clearList (handle) && SampleRemoval::list (handle, ids, next, end)
                       && SampleRemoval::removeListed (handle) >= 0;
            });
        });
        if (! sameLibrary)
            return finish (Outcome::stopped);
        if (! committed)
            return finish (Outcome::failed);
        result.written.insert (result.written.end(), ids.begin() + (std::ptrdiff_t) next, ids.begin() + (std::ptrdiff_t) end);
        next = end;
        if (done != nullptr)
            done->store ((int) next);

        const auto took = juce::jmax (1.0, juce::Time::getMillisecondCounterHiRes() - started);
        rows = (size_t) juce::jlimit (1000.0, 1000000.0, (double) rows * SampleBatchWrite::bulkSliceMs / took);
    }
    return finish (Outcome::written);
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
    return writeAll (db, library, ids, "DELETE FROM SAMPLES WHERE ID=?1;", [] (SqliteStatement&) {}, shouldStop, done);
}
