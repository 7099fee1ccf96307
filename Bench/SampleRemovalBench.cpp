// Removing many rows of a large library as "Remove Selected" (SampleBatchWrite::remove) and a
// folder's removal (DatabaseManager::removeFolder) do, tagging them as "Tag Selected" does
// (BM_TagSelected) and setting their tempo and key as "Set BPM / Key" does
// (BM_SetBpmKeySelected), these two with baselines of their own, each case on a fresh copy of a library
// (VELTO_BENCH_REMOVAL_LIBRARY, default the kept million-row library of the key-held bench),
// counted once by this build's own schema. Beside it, in the same run, the floor of any
// removal: the same rows deleted by one plain statement from a copy without triggers and
// without secondary indexes (baseline_ms; ratio = remove_ms / baseline_ms).
// VELTO_BENCH_REMOVAL_MAX_S (default 120) stops a removal that runs longer; rows_per_s and
// projected_ms then tell what the whole would take.
#include "Database/DatabaseManager.h"
#include "Database/SampleBatchWrite.h"
#include "Database/SqliteStatement.h"
#include "Database/ValueCounts.h"
#include "Doctor/MissingRowRepairs.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <unistd.h>

namespace
{
using Clock = std::chrono::steady_clock;

juce::File sourceLibrary()
{
    const char* given = std::getenv ("VELTO_BENCH_REMOVAL_LIBRARY");
    return juce::File (given != nullptr ? given : "/work/notes/lib1m/bench.db");
}

juce::File workFolder()
{
    // One per process: two runs side by side must not copy over each other's libraries.
    return AppPaths::tempFolder().getChildFile ("velto-bench-removal-" + juce::String ((int) getpid()));
}

// The copies (a library each) go at exit.
struct CopiesHolder
{
    ~CopiesHolder() { workFolder().deleteRecursively(); }
};

// The source put in this build's schema and counted, once per process.
const juce::File& preparedLibrary()
{
    static CopiesHolder holder;
    static const juce::File prepared = []
    {
        workFolder().deleteRecursively();
        workFolder().createDirectory();
        const auto file = workFolder().getChildFile ("prepared.db");
        std::filesystem::copy_file (sourceLibrary().getFullPathName().toStdString(), file.getFullPathName().toStdString());
        {
            DatabaseManager db (file);
            ValueCounts::countWhereUnknown (db.connection, {});
            SqliteConnection::exec (db.connection.writer.load(), "PRAGMA wal_checkpoint(TRUNCATE);");
        }
        return file;
    }();
    return prepared;
}

juce::File freshCopy()
{
    const auto copy = workFolder().getChildFile ("run.db");
    for (const char* suffix : { "", "-wal", "-shm" })
        juce::File (copy.getFullPathName() + suffix).deleteFile();
    std::filesystem::copy_file (preparedLibrary().getFullPathName().toStdString(), copy.getFullPathName().toStdString());
    return copy;
}

std::vector<int> idsWhere (DatabaseManager& db, const juce::String& where)
{
    return db.connection.withReader ([&] (sqlite3* handle)
    {
        std::vector<int> ids;
        SqliteStatement select (handle, "SELECT ID FROM SAMPLES WHERE " + where + " ORDER BY ID;");
        while (select.next())
            ids.push_back (select.columnInt (0));
        return ids;
    }, std::vector<int>());
}

double baselineMs (const juce::String& where)
{
    const auto file = freshCopy();
    DatabaseManager db (file);
    auto* writer = db.connection.writer.load();
    SqliteConnection::exec (writer, "BEGIN;");
    {
        std::vector<juce::String> drops;
        SqliteStatement objects (writer, "SELECT type, name FROM sqlite_master WHERE tbl_name = 'SAMPLES' AND sql IS NOT NULL AND type IN ('index', 'trigger');");
        while (objects.next())
            drops.push_back ("DROP " + objects.columnText (0).toUpperCase() + " " + objects.columnText (1) + ";");
        for (const auto& drop : drops)
            SqliteConnection::exec (writer, drop.toRawUTF8());
    }
    SqliteConnection::exec (writer, "COMMIT;");
    const auto ids = idsWhere (db, where);
    const auto start = Clock::now();
    db.connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        SqliteConnection::exec (handle, "CREATE TEMP TABLE GOING (ID INTEGER PRIMARY KEY);");
        SqliteStatement add (handle, "INSERT INTO temp.GOING VALUES (?);");
        for (const int id : ids)
        {
            add.reset();
            add.bindInt (1, id);
            add.execute();
        }
        return SqliteConnection::exec (handle, "DELETE FROM SAMPLES WHERE ID IN (SELECT ID FROM temp.GOING);");
    });
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void report (benchmark::State& state, double ms, size_t listed, size_t removed, double baseline, int left)
{
    state.counters["rows"] = (double) listed;
    state.counters["removed"] = (double) removed;
    state.counters["remove_ms"] = ms;
    state.counters["rows_per_s"] = ms > 0 ? removed * 1000.0 / ms : 0;
    state.counters["projected_ms"] = removed > 0 ? ms * (double) listed / (double) removed : 0;
    state.counters["baseline_ms"] = baseline;
    state.counters["ratio"] = baseline > 0 ? ms / baseline : 0;
    state.counters["rows_left"] = left;
}

int rowsLeft (const juce::File& file)
{
    DatabaseManager db (file);
    return db.connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES;");
        return count.next() ? count.columnInt (0) : -1;
    }, -1);
}

// A removal, prepared on the library untimed; the number of rows it removed.
using Removal = std::function<size_t()>;

// Times the removal `prepare` makes on a fresh copy, beside the baseline for the rows `where` picks.
void timeRemoval (benchmark::State& state, const juce::String& where,
                  const std::function<Removal (DatabaseManager&, const std::vector<int>& ids)>& prepare)
{
    for (auto _ : state)
    {
        const auto file = freshCopy();
        double ms = 0;
        size_t listed = 0, removed = 0;
        {
            DatabaseManager db (file);
            const auto ids = idsWhere (db, where);
            listed = ids.size();
            const auto removal = prepare (db, ids);
            const auto start = Clock::now();
            removed = removal();
            ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        }
        state.SetIterationTime (ms / 1000.0);
        report (state, ms, listed, removed, baselineMs (where), rowsLeft (file));
    }
}

// "Remove Selected" over the rows `where` picks (state.range(0): 0 all, 1 nine in ten, 2 one in
// ten, 3 three in ten, 4 one in two, 5 two in five).
void BM_RemoveSelected (benchmark::State& state)
{
    const juce::String wheres[] = { "1", "ID % 10 <> 4", "ID % 10 = 4", "ID % 10 IN (1, 4, 7)", "ID % 2 = 0", "ID % 5 IN (1, 3)" };
    const double maxMs = benchfixtures::envCount ("VELTO_BENCH_REMOVAL_MAX_S", 120, 1) * 1000.0;
    timeRemoval (state, wheres[state.range (0)], [maxMs] (DatabaseManager& db, const std::vector<int>& ids) -> Removal
    {
        return [&db, ids, maxMs]
        {
            const auto start = Clock::now();
            return SampleBatchWrite::remove (db, db.getLibraryGeneration(), ids, [&]
            { return std::chrono::duration<double, std::milli> (Clock::now() - start).count() > maxMs; }).written.size();
        };
    });
}

// A folder's removal (state.range(0): 0 the folder of the whole library, 1 one pack of 5,000).
void BM_RemoveFolderAtScale (benchmark::State& state)
{
    const juce::String folders[] = { "/home/user/Samples", "/home/user/Samples/Pack007" };
    const juce::String wheres[] = { "1", "PARENT_DIR LIKE '/home/user/Samples/Pack007/%'" };
    const auto index = (size_t) state.range (0);
    for (auto _ : state)
    {
        const auto file = freshCopy();
        double ms = 0;
        size_t listed = 0;
        {
            DatabaseManager db (file);
            listed = idsWhere (db, wheres[index]).size();
            const auto start = Clock::now();
            db.removeFolder (folders[index]);
            ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        }
        const int left = rowsLeft (file);
        state.SetIterationTime (ms / 1000.0);
        report (state, ms, listed, listed, baselineMs (wheres[index]), left);
    }
}

// The Library Doctor's "Remove Missing" over one row in ten (each row judged again: its path
// as seen, no file there), and the orphan clean-up after one folder in ten was unregistered
// (state.range(0): 0 missing, 1 orphans).
void BM_RemoveMissingOrOrphans (benchmark::State& state)
{
    const bool orphans = state.range (0) == 1;
    const juce::String where = orphans ? "PARENT_DIR LIKE '/home/user/Samples/Pack__0/%'" : "ID % 10 = 4";
    timeRemoval (state, where, [orphans] (DatabaseManager& db, const std::vector<int>& ids) -> Removal
    {
        if (orphans)
        {
            db.connection.withWriterTransaction ([] (sqlite3* handle) { return SqliteConnection::exec (handle, "DELETE FROM FOLDERS;"); });
            juce::StringArray packs;
            for (int pack = 0; pack < 200; ++pack)
                if (pack % 10 != 0)
                    packs.add ("/home/user/Samples/Pack" + juce::String (pack).paddedLeft ('0', 3));
            db.folders.create (packs);
            return [&db] { return (size_t) db.cleanOrphanedFiles(); };
        }
        std::vector<MissingRowRepairs::Seen> seen;
        for (const int id : ids)
            seen.push_back ({ id, db.getFilePath (id) });
        return [&db, seen] { return MissingRowRepairs::removeStillMissing (db, db.getLibraryGeneration(), seen).removed.size(); };
    });
}
// "Tag Selected" (SampleBatchWrite::setTags) over the rows `where` picks (state.range(0): 0 all,
// 1 one in ten), on a fresh copy, and, on another, the same rows given the same tags by one plain
// UPDATE with SAMPLES' update triggers dropped (baseline_ms; ratio = tag_ms / baseline_ms). The
// copy's kept count of the tag is checked against the rows tagged (counts_right).
void BM_TagSelected (benchmark::State& state)
{
    const juce::String wheres[] = { "1", "ID % 10 = 4" };
    const auto where = wheres[state.range (0)];
    const auto countOf = [] (DatabaseManager& db, const char* sql)
    {
        return db.connection.withReader ([sql] (sqlite3* handle)
        {
            SqliteStatement count (handle, sql);
            return count.next() ? count.columnInt64 (0) : (sqlite3_int64) -1;
        }, (sqlite3_int64) -1);
    };
    for (auto _ : state)
    {
        double ms = 0;
        size_t listed = 0, written = 0;
        bool countsRight = false;
        {
            DatabaseManager db (freshCopy());
            const auto ids = idsWhere (db, where);
            listed = ids.size();
            const auto start = Clock::now();
            written = SampleBatchWrite::setTags (db, db.getLibraryGeneration(), ids, "bench tagged", {}).written.size();
            ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
            countsRight = countOf (db, "SELECT ROWS FROM VALUE_COUNTS_TAGS WHERE TAGS = 'bench tagged';")
                          == countOf (db, "SELECT COUNT(*) FROM SAMPLES WHERE TAGS = 'bench tagged';");
        }

        double baseline = 0;
        {
            DatabaseManager db (freshCopy());
            auto* writer = db.connection.writer.load();
            std::vector<juce::String> drops;
            {
                SqliteStatement triggers (writer, "SELECT name FROM sqlite_master WHERE tbl_name = 'SAMPLES' AND type = 'trigger' AND sql LIKE '%AFTER UPDATE%';");
                while (triggers.next())
                    drops.push_back ("DROP TRIGGER " + triggers.columnText (0) + ";");
            }
            for (const auto& drop : drops)
                SqliteConnection::exec (writer, drop.toRawUTF8());
            const auto ids = idsWhere (db, where);
            const auto start = Clock::now();
            db.connection.withWriterTransaction ([&] (sqlite3* handle)
            {
                SqliteConnection::exec (handle, "CREATE TEMP TABLE TAGGED (ID INTEGER PRIMARY KEY);");
                SqliteStatement add (handle, "INSERT INTO temp.TAGGED VALUES (?);");
                for (const int id : ids)
                {
                    add.reset();
                    add.bindInt (1, id);
                    add.execute();
                }
                return SqliteConnection::exec (handle, "UPDATE SAMPLES SET TAGS = 'bench tagged' WHERE ID IN (SELECT ID FROM temp.TAGGED);");
            });
            baseline = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        }
        state.SetIterationTime (ms / 1000.0);
        state.counters["rows"] = (double) listed;
        state.counters["written"] = (double) written;
        state.counters["tag_ms"] = ms;
        state.counters["baseline_ms"] = baseline;
        state.counters["ratio"] = baseline > 0 ? ms / baseline : 0;
        state.counters["counts_right"] = countsRight ? 1 : 0;
    }
}

// "Set BPM / Key" over the rows `where` picks (state.range(0) as BM_TagSelected's), a run of rows
// per transaction (SampleBatchWrite::setManualBpmKey, set_ms), on a fresh copy; on another, the
// same rows in one transaction as before (DatabaseManager::setManualBpmKey, baseline_ms; ratio =
// set_ms / baseline_ms). longest_hold_ms: the longest the runs kept the writer from others, from
// one stop check to the next.
void BM_SetBpmKeySelected (benchmark::State& state)
{
    const juce::String wheres[] = { "1", "ID % 10 = 4" };
    const auto where = wheres[state.range (0)];
    for (auto _ : state)
    {
        double ms = 0, longestHold = 0;
        size_t listed = 0, written = 0;
        {
            DatabaseManager db (freshCopy());
            const auto ids = idsWhere (db, where);
            listed = ids.size();
            auto last = Clock::now();
            const auto start = last;
            written = SampleBatchWrite::setManualBpmKey (db, db.getLibraryGeneration(), ids, 97, 4, [&]
            {
                const auto now = Clock::now();
                longestHold = std::max (longestHold, std::chrono::duration<double, std::milli> (now - last).count());
                last = now;
                return false;
            }).written.size();
            const auto end = Clock::now();
            ms = std::chrono::duration<double, std::milli> (end - start).count();
            longestHold = std::max (longestHold, std::chrono::duration<double, std::milli> (end - last).count());
        }

        double baseline = 0;
        {
            DatabaseManager db (freshCopy());
            const auto ids = idsWhere (db, where);
            juce::Array<int> list;
            list.ensureStorageAllocated ((int) ids.size());
            for (const int id : ids)
                list.add (id);
            const auto start = Clock::now();
            db.setManualBpmKey (list, 97, 4);
            baseline = std::chrono::duration<double, std::milli> (Clock::now() - start).count();
        }
        state.SetIterationTime (ms / 1000.0);
        state.counters["rows"] = (double) listed;
        state.counters["written"] = (double) written;
        state.counters["set_ms"] = ms;
        state.counters["longest_hold_ms"] = longestHold;
        state.counters["baseline_ms"] = baseline;
        state.counters["ratio"] = baseline > 0 ? ms / baseline : 0;
    }
}
} // namespace

BENCHMARK (BM_SetBpmKeySelected)->Arg (0)->Arg (1)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_TagSelected)->Arg (0)->Arg (1)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RemoveSelected)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->Arg (4)->Arg (5)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RemoveFolderAtScale)->Arg (0)->Arg (1)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_RemoveMissingOrOrphans)->Arg (0)->Arg (1)->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
