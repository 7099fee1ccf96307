// Folder enrolment on a generated tree of small files (VELTO_BENCH_FOLDER_FILES audio
// files, default 100,000, in 10 x 10 nested folders plus one non-audio file per 10), each
// run into a fresh library, beside a plain recursive directory walk of the same tree
// (counters files_per_s, walk_files_per_s, ratio = enrolment time / walk time), the
// database inserts alone of the same paths (insert_files_per_s), and the same rows
// inserted into an index-free copy of SAMPLES, same statement, same transactions
// (copy_files_per_s; copy_ratio = enrolment speed / copy speed, the enrolment timed until
// it reports done with its rows listed; copy_ratio_indexes_built until the indexes it
// dropped are built again, which follows the report). On stderr, where an
// import's time goes: the copy with only the path's uniqueness, and the enrolment's own
// steps timed one by one (walk, rows, full-text fill, commits, each dropped index's build).
#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace
{
using Clock = std::chrono::steady_clock;

int benchFiles()
{
    return benchfixtures::envCount ("VELTO_BENCH_FOLDER_FILES", 100000, 1000);
}

// Parent of both the generated Samples tree and the db folder, so deleting it clears everything
// the benchmark writes. The databases sit beside Samples rather than inside it, which keeps them
// out of every walk.
juce::File benchRoot()
{
    return AppPaths::tempFolder().getChildFile ("velto-folder-bench");
}

// The tree lives until exit.
struct TreeHolder
{
    // Runs during static destruction and works the path out again through benchRoot(), so it
    // doesn't depend on the static root in tree(), which is destroyed before it.
    ~TreeHolder() { benchRoot().deleteRecursively(); }
    bool built = false;
};

// Builds the tree on the first call and returns the same root afterwards. Callers that time a walk
// call this inside their timed stretch, so the tree must exist before them; BM_FolderEnrolment
// calls it first for that reason.
const juce::File& tree()
{
    static TreeHolder holder;
    static const auto root = benchRoot().getChildFile ("Samples");
    if (! holder.built)
    {
        // Clears what a run that ended without its static destructors may have left, so stale
        // files can't add to the count.
        benchRoot().deleteRecursively();
        const auto files = benchFiles();
        // The remaining 40 bytes are zero, so each .wav has a plausible size and extension but no
        // playable content.
        const char header[44] = { 'R', 'I', 'F', 'F' };
        for (int i = 0; i < files; ++i)
        {
            // The last digit picks the pack and the tens digit the kit: files 57 and 157 both land
            // in Pack 7/Kit_5.
            const auto folder = root.getChildFile ("Pack " + juce::String (i % 10))
                                    .getChildFile ("Kit_" + juce::String ((i / 10) % 10));
            // The first 100 values of i cover each pack and kit pair once, so later files find
            // their folder there and skip the directory call.
            if (i < 100)
                folder.createDirectory();
            const auto base = folder.getFullPathName().toStdString() + "/sample " + std::to_string (i);
            std::ofstream (base + ".wav", std::ios::binary).write (header, sizeof (header));
            // A multiple of ten has i % 10 == 0, so all the text files lie in Pack 0, spread over
            // its kits. They give the extension filter something to reject.
            if (i % 10 == 0)
                std::ofstream (base + ".txt") << "notes";
        }
        holder.built = true;
    }
    return root;
}

// The baseline for the walk: it applies the enrolment's own extension test but keeps no paths and
// touches no database. audioFiles is reset here, so it holds the count of this walk alone.
double plainWalkSeconds (int& audioFiles)
{
    namespace fs = std::filesystem;
    const auto start = Clock::now();
    audioFiles = 0;
    for (const auto& entry : fs::recursive_directory_iterator (tree().getFullPathName().toStdString()))
        if (entry.is_regular_file() && LibraryFolderController::hasAudioExtension (entry.path().filename().c_str()))
            ++audioFiles;
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Collects the paths ahead of the timed inserts, so neither the walk nor the sort counts towards
// them. Sorting makes the insert order independent of the order in which the file system lists
// entries.
std::vector<juce::String> treePaths()
{
    namespace fs = std::filesystem;
    std::vector<juce::String> paths;
    for (const auto& entry : fs::recursive_directory_iterator (tree().getFullPathName().toStdString()))
        if (entry.is_regular_file() && LibraryFolderController::hasAudioExtension (entry.path().filename().c_str()))
            paths.push_back (juce::String::fromUTF8 (entry.path().c_str()));
    std::sort (paths.begin(), paths.end());
    return paths;
}

// The same rows into a copy of SAMPLES with no index, no constraint and no trigger: the
// same INSERT with the same values per row, in transactions of the large-walk batch size.
// With uniquePath the copy keeps FILEPATH's uniqueness, the one index an import needs.
double copyInsertSeconds (const juce::File& dbFolder, int& rows, bool uniquePath = false)
{
    const auto paths = treePaths();
    dbFolder.deleteRecursively();
    dbFolder.createDirectory();
    auto database = std::make_unique<DatabaseManager> (dbFolder.getChildFile ("bench.db"));
    // WHERE 0 selects no rows, so just the columns are taken over. CREATE TABLE AS carries across
    // no primary key, defaults, constraints, indexes or triggers.
    SqliteConnection::exec (database->connection.writer.load(), "CREATE TABLE SAMPLES_COPY AS SELECT * FROM SAMPLES WHERE 0;");
    if (uniquePath)
        SqliteConnection::exec (database->connection.writer.load(), "CREATE UNIQUE INDEX copy_path ON SAMPLES_COPY(FILEPATH);");

    // The clock starts once the database is open and the table exists, so schema work is left out
    // of the result.
    const auto start = Clock::now();
    rows = 0;
    for (size_t i = 0; i < paths.size(); i += (size_t) LibraryFolderController::bulkBatchSize)
    {
        const auto end = juce::jmin (paths.size(), i + (size_t) LibraryFolderController::bulkBatchSize);
        database->connection.withWriterTransaction ([&] (sqlite3* handle)
        {
            // Prepared once per transaction and reset for each row. The modulo comes before abs()
            // because SQLite's abs() raises an overflow error on the smallest 64-bit integer,
            // which random() can return; the key ends up between 0 and 2147483646.
            SqliteStatement insert (handle, "INSERT INTO SAMPLES_COPY (FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PARENT_DIR,RANDOM_KEY) "
                                            "VALUES(?,?,0,0,-1,?,abs(random() % 2147483647));");
            for (size_t k = i; k < end; ++k)
            {
                const juce::File file (paths[k]);
                insert.bindText (1, file.getFileName());
                insert.bindText (2, paths[k]);
                insert.bindText (3, file.getParentDirectory().getFullPathName());
                if (! insert.execute())
                    return false;
                ++rows;
                insert.reset();
            }
            return true;
        });
    }
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// The same paths through insertSampleBatch without walking, into a fresh library.
double insertOnlySeconds (const juce::File& dbFolder, int& rows)
{
    const auto paths = treePaths();

    dbFolder.deleteRecursively();
    dbFolder.createDirectory();
    auto database = std::make_unique<DatabaseManager> (dbFolder.getChildFile ("bench.db"));
    std::vector<juce::String> batch;
    batch.reserve ((size_t) LibraryFolderController::batchSize);

    const auto start = Clock::now();
    rows = 0;
    // The step is the size of the slice just inserted: batch is filled in the body before the
    // increment reads it. It is never empty there, since the loop condition guarantees at least
    // one path left.
    for (size_t i = 0; i < paths.size(); i += batch.size())
    {
        const auto end = juce::jmin (paths.size(), i + (size_t) LibraryFolderController::bulkBatchSize);
        batch.assign (paths.begin() + (std::ptrdiff_t) i, paths.begin() + (std::ptrdiff_t) end);
        rows += database->insertSampleBatch (batch);
    }
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// The tree's audio files in the order of a directory walk, cut into the batches a walk
// of this size flushes, each sorted as the walk sorts it.
std::vector<std::vector<std::string>> walkBatches()
{
    namespace fs = std::filesystem;
    // Starts with one empty batch so that back() is valid for the first file. If the last file
    // exactly fills a batch, an empty one is left at the end, which importSplit skips.
    std::vector<std::vector<std::string>> batches (1);
    int found = 0;
    for (const auto& entry : fs::recursive_directory_iterator (tree().getFullPathName().toStdString()))
    {
        if (! entry.is_regular_file() || ! LibraryFolderController::hasAudioExtension (entry.path().filename().c_str()))
            continue;
        batches.back().push_back (entry.path().string());
        ++found;
        // The limit is chosen anew for each file from the running total, so a batch that is part
        // full when the total passes bulkAfterFiles goes on filling up to bulkBatchSize.
        if ((int) batches.back().size() >= (found > LibraryFolderController::bulkAfterFiles ? LibraryFolderController::bulkBatchSize
                                                                                          : LibraryFolderController::batchSize))
            batches.emplace_back();
    }
    for (auto& batch : batches)
        std::sort (batch.begin(), batch.end());
    return batches;
}

// Where a large import's time goes, step by step as the enrolment takes them: each batch's
// rows (256 to a statement, into a library without the indexes an import drops, with the
// ones it keeps), its full-text fill and its commit; then each dropped index's build.
struct ImportSplit
{
    // Seconds summed over all batches of one import; BM_FolderEnrolment then adds the runs
    // together. buildSeconds is the sum of the perIndex times.
    double rowSeconds = 0, fullTextSeconds = 0, commitSeconds = 0, buildSeconds = 0, countSeconds = 0;
    std::vector<std::pair<std::string, double>> perIndex;
};

// Replays the import by hand on the writer connection, holding writerLock throughout. The batches
// are gathered before the first lap, so walking and sorting are in none of the figures.
ImportSplit importSplit (const juce::File& dbFolder, int& rows)
{
    const auto batches = walkBatches();
    dbFolder.deleteRecursively();
    dbFolder.createDirectory();
    auto database = std::make_unique<DatabaseManager> (dbFolder.getChildFile ("bench.db"));
    auto* writer = database->connection.writer.load();
    const juce::ScopedLock sl (database->connection.writerLock);

    std::vector<std::pair<std::string, std::string>> before;
    const auto indexes = [writer]
    {
        std::vector<std::pair<std::string, std::string>> list;
        // Indexes that SQLite makes itself for UNIQUE or PRIMARY KEY have a null sql and can't be
        // created by statement, so they are left out. Ordering by name gives each run the same
        // sequence, which the caller relies on when it adds perIndex entries by position.
        SqliteStatement query (writer, "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES' AND sql IS NOT NULL ORDER BY name;");
        while (query.next())
            list.emplace_back (query.columnText (0).toStdString(), query.columnText (1).toStdString());
        return list;
    };
    before = indexes();

    ImportSplit split;
    auto start = Clock::now();
    // Returns the time since the previous lap and restarts the clock. Calling it and ignoring the
    // result discards the time in between, as for dropping the indexes below.
    const auto lap = [&start]
    {
        const auto now = Clock::now();
        const auto seconds = std::chrono::duration<double> (now - start).count();
        start = now;
        return seconds;
    };
    {
        SqliteStatement count (writer, "SELECT COUNT(*) FROM SAMPLES;");
        count.next();
    }
    split.countSeconds = lap();
    database->dropSampleIndexesForImport();
    // Whatever is still listed after the drop was kept for the import; the entries of before that
    // are missing here are the ones built again at the end.
    const auto kept = indexes();

    // Writes one INSERT with count value groups, so a short last statement gets exactly as many
    // placeholders as it has rows.
    const auto insertSql = [] (size_t count)
    {
        std::string sql ("INSERT OR IGNORE INTO SAMPLES (FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PARENT_DIR,RANDOM_KEY) VALUES ");
        for (size_t i = 0; i < count; ++i)
            sql += (i == 0 ? "" : ",") + std::string ("(?,?,0,0,-1,?,abs(random() % 2147483647))");
        return sql + ";";
    };
    // Three parameters a row make 768 per full statement, below 999, the lower of SQLite's
    // customary default limits. A batch of 600 goes in as 256, 256 and 88 rows.
    constexpr size_t perStatement = 256;
    rows = 0;
    for (const auto& batch : batches)
    {
        if (batch.empty())
            continue;
        lap();
        SqliteConnection::exec (writer, "BEGIN;");
        // The highest ID before the batch marks where its rows begin; COALESCE turns the null of
        // an empty table into 0.
        SqliteStatement last (writer, "SELECT COALESCE(MAX(ID), 0) FROM SAMPLES;");
        last.next();
        const auto lastId = last.columnInt64 (0);
        // With the trigger in place each row would enter samples_fts as it is inserted and then a
        // second time through the fill below.
        SqliteConnection::exec (writer, "DROP TRIGGER IF EXISTS samples_fts_insert;");
        for (size_t first = 0; first < batch.size(); first += perStatement)
        {
            const auto count = std::min (perStatement, batch.size() - first);
            SqliteStatement insert (writer, insertSql (count).c_str());
            int parameter = 1;
            for (size_t i = first; i < first + count; ++i)
            {
                const std::string_view path (batch[i]);
                // "/x/Pack 1/Kit_2/sample 21.wav" splits into the name "sample 21.wav" and the
                // parent "/x/Pack 1/Kit_2".
                const auto slash = path.rfind ('/');
                const auto name = path.substr (slash + 1), parent = path.substr (0, slash);
                // SQLITE_STATIC makes SQLite read the text in place, so the strings in batches
                // must outlive the statement. The views aren't null-terminated at their ends,
                // hence the explicit lengths.
                sqlite3_bind_text (insert.get(), parameter++, name.data(), (int) name.size(), SQLITE_STATIC);
                sqlite3_bind_text (insert.get(), parameter++, path.data(), (int) path.size(), SQLITE_STATIC);
                sqlite3_bind_text (insert.get(), parameter++, parent.data(), (int) parent.size(), SQLITE_STATIC);
            }
            insert.execute();
            // Counts the rows really added: a path that OR IGNORE skips as a duplicate contributes
            // nothing.
            rows += sqlite3_changes (writer);
        }
        split.rowSeconds += lap();
        // One statement indexes the whole batch, taking the rows above the ID noted before the
        // inserts.
        SqliteStatement fill (writer, "INSERT INTO samples_fts(rowid, filename, parent_dir) SELECT ID, FILENAME, PARENT_DIR FROM SAMPLES WHERE ID > ?;");
        fill.bindInt (1, lastId);
        fill.execute();
        // Put back inside the same transaction that dropped it, so a commit leaves the rows, their
        // full-text entries and the trigger in step.
        SqliteConnection::exec (writer, "CREATE TRIGGER IF NOT EXISTS samples_fts_insert AFTER INSERT ON SAMPLES BEGIN\n"
                                        "  INSERT INTO samples_fts(rowid, filename, parent_dir) VALUES (new.ID, new.FILENAME, new.PARENT_DIR);\nEND;");
        split.fullTextSeconds += lap();
        SqliteConnection::exec (writer, "COMMIT;");
        split.commitSeconds += lap();
    }

    // Lets SQLite use up to four helper threads for the sorting that CREATE INDEX does. It is set
    // after the last batch, so the row and fill times aren't affected.
    SqliteConnection::exec (writer, "PRAGMA threads=4;");
    for (const auto& [name, sql] : before)
    {
        if (std::find (kept.begin(), kept.end(), std::make_pair (name, sql)) != kept.end())
            continue;
        lap();
        SqliteConnection::exec (writer, "BEGIN;");
        SqliteConnection::exec (writer, sql.c_str());
        SqliteConnection::exec (writer, "COMMIT;");
        // Each index has its own transaction, so its figure includes writing it out at the commit.
        split.perIndex.emplace_back (name, lap());
        split.buildSeconds += split.perIndex.back().second;
    }
    return split;
}

// Each iteration runs the baselines, the step-by-step import and then the real enrolment, all in
// the same db folder, which each one empties first. The sums run over all iterations and are
// divided by runs at the end.
void BM_FolderEnrolment (benchmark::State& state)
{
    const auto& root = tree();
    const auto dbFolder = benchRoot().getChildFile ("db");

    double enrolSeconds = 0, withIndexesSeconds = 0, walkSeconds = 0, insertSeconds = 0, copySeconds = 0, uniqueCopySeconds = 0;
    ImportSplit split;
    int runs = 0, walkFiles = 0, inserted = 0, insertRows = 0, copyRows = 0, uniqueCopyRows = 0, splitRows = 0;
    for (auto _ : state)
    {
        walkSeconds += plainWalkSeconds (walkFiles);
        insertSeconds += insertOnlySeconds (dbFolder, insertRows);
        copySeconds += copyInsertSeconds (dbFolder, copyRows);
        uniqueCopySeconds += copyInsertSeconds (dbFolder, uniqueCopyRows, true);
        const auto steps = importSplit (dbFolder, splitRows);
        split.countSeconds += steps.countSeconds;
        split.rowSeconds += steps.rowSeconds;
        split.fullTextSeconds += steps.fullTextSeconds;
        split.commitSeconds += steps.commitSeconds;
        split.buildSeconds += steps.buildSeconds;
        // The first run supplies the names and times; later runs add their times at the same
        // position.
        if (split.perIndex.empty())
            split.perIndex = steps.perIndex;
        else
            for (size_t i = 0; i < split.perIndex.size() && i < steps.perIndex.size(); ++i)
                split.perIndex[i].second += steps.perIndex[i].second;

        dbFolder.deleteRecursively();
        dbFolder.createDirectory();
        auto database = std::make_unique<DatabaseManager> (dbFolder.getChildFile ("bench.db"));
        auto controller = std::make_unique<LibraryFolderController> (*database);

        const auto start = Clock::now();
        // Raised before the call, so the wait below can't end on the flag's initial state.
        controller->enrolling = true;
        controller->runEnrollment ({ root.getFullPathName() });
        // Dispatches messages in slices of about a millisecond, so work posted to the message
        // thread can proceed while this thread waits.
        while (controller->enrolling.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
        // The rows are listed now; the indexes the import dropped are built after.
        while (controller->hasBackgroundWork())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        // Measured from the same start, so it includes the time until listing and not just the
        // index builds.
        withIndexesSeconds += std::chrono::duration<double> (Clock::now() - start).count();

        // This alone is the time the benchmark library reports; the baselines and the index builds
        // appear through the counters.
        state.SetIterationTime (seconds);
        enrolSeconds += seconds;
        inserted = controller->filesInserted.load();
        ++runs;

        // The controller was built on a reference to the database, so it has to go first. Closing
        // both here also lets the folder be deleted afterwards with nothing open in it.
        controller.reset();
        database.reset();
    }
    dbFolder.deleteRecursively();

    state.counters["files"] = inserted;
    state.counters["walk_files"] = walkFiles;
    // The row count is that of the last run, multiplied by runs to match the summed seconds:
    // 100,000 rows in 3 runs taking 6 s in total give 50,000 per second.
    state.counters["files_per_s"] = enrolSeconds > 0 ? inserted * runs / enrolSeconds : 0;
    state.counters["walk_files_per_s"] = walkSeconds > 0 ? walkFiles * runs / walkSeconds : 0;
    state.counters["insert_files_per_s"] = insertSeconds > 0 ? insertRows * runs / insertSeconds : 0;
    state.counters["ratio"] = walkSeconds > 0 ? enrolSeconds / walkSeconds : 0;
    state.counters["copy_files_per_s"] = copySeconds > 0 ? copyRows * runs / copySeconds : 0;
    // Here a higher value means a faster enrolment, the reverse of ratio. Both times are sums over
    // the same runs, so runs cancels out: 6 s of enrolment against 3 s of copying the same number
    // of rows gives 0.5.
    state.counters["copy_ratio"] = enrolSeconds > 0 && copySeconds > 0 ? (inserted / enrolSeconds) / (copyRows / copySeconds) : 0;
    // Until the indexes built after the listing are in too.
    state.counters["copy_ratio_indexes_built"] = withIndexesSeconds > 0 && copySeconds > 0
                                                     ? (inserted / withIndexesSeconds) / (copyRows / copySeconds) : 0;
    state.counters["listed_s"] = runs > 0 ? enrolSeconds / runs : 0;
    state.counters["indexes_built_s"] = runs > 0 ? withIndexesSeconds / runs : 0;

    // The breakdown, per run: seconds beside the index-free copy's.
    if (runs > 0 && copySeconds > 0)
    {
        const auto perRun = [runs] (double seconds) { return seconds / runs; };
        std::fprintf (stderr, "enrolment breakdown per run (%d rows): index-free copy %.3f s, copy with unique path %.3f s; "
                              "the import's steps: walk %.3f s, row count %.4f s, rows %.3f s, full-text fill %.3f s, commits %.3f s, "
                              "building the %d dropped indexes %.3f s (sum %.3f s); enrolment %.3f s\n",
                      copyRows, perRun (copySeconds), perRun (uniqueCopySeconds), perRun (walkSeconds), perRun (split.countSeconds),
                      perRun (split.rowSeconds), perRun (split.fullTextSeconds), perRun (split.commitSeconds),
                      (int) split.perIndex.size(), perRun (split.buildSeconds),
                      perRun (walkSeconds + split.countSeconds + split.rowSeconds + split.fullTextSeconds + split.commitSeconds + split.buildSeconds),
                      perRun (enrolSeconds));
        // The milliseconds are per run, while the share divides two sums over all runs and so
        // needs no division.
        for (const auto& [name, seconds] : split.perIndex)
            std::fprintf (stderr, "  build %-26s %7.1f ms  (%.3f of the copy)\n", name.c_str(), perRun (seconds) * 1000.0, seconds / copySeconds);
    }
}

// Manual time makes the library use the value from SetIterationTime, and the fixed count keeps it
// from choosing its own number of these long iterations.
BENCHMARK (BM_FolderEnrolment)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace
