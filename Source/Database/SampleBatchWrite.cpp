#include "SampleBatchWrite.h"

#include "DatabaseManager.h"
#include "SqliteStatement.h"

#include <algorithm>

namespace
{
SampleBatchWrite::Result writeAll (DatabaseManager& db, int library, std::vector<int> ids, const char* sql,
                                   const std::function<void (SqliteStatement&)>& bindRest, const SampleBatchWrite::ShouldStop& shouldStop,
                                   std::atomic<int>* done)
{
    using Outcome = SampleBatchWrite::Outcome;
    SampleBatchWrite::Result result;
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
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
} // namespace

SampleBatchWrite::Result SampleBatchWrite::setTags (DatabaseManager& db, int library, std::vector<int> ids, const juce::String& tags,
                                                    const ShouldStop& shouldStop, std::atomic<int>* done)
{
    return writeAll (db, library, std::move (ids), "UPDATE SAMPLES SET TAGS=?2 WHERE ID=?1;",
                     [&tags] (SqliteStatement& st) { st.bindText (2, tags); }, shouldStop, done);
}

SampleBatchWrite::Result SampleBatchWrite::remove (DatabaseManager& db, int library, std::vector<int> ids, const ShouldStop& shouldStop,
                                                   std::atomic<int>* done)
{
    return writeAll (db, library, std::move (ids), "DELETE FROM SAMPLES WHERE ID=?1;", [] (SqliteStatement&) {}, shouldStop, done);
}
