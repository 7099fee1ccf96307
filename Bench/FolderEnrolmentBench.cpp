// Folder enrolment on a generated tree of small files (VELTO_BENCH_FOLDER_FILES audio
// files, default 100,000, in 10 x 10 nested folders plus one non-audio file per 10), each
// run into a fresh library, beside a plain recursive directory walk of the same tree
// (counters files_per_s, walk_files_per_s, ratio = enrolment time / walk time), the
// database inserts alone of the same paths (insert_files_per_s), and the same rows
// inserted into an index-free copy of SAMPLES, same statement, same transactions
// (copy_files_per_s; copy_ratio = enrolment speed / copy speed). On stderr, where an
// import's time goes: the copy with only the path's uniqueness, the inserts and full-text
// fill into a library without its secondary indexes, and each index's build.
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

namespace
{
using Clock = std::chrono::steady_clock;

int benchFiles()
{
    return benchfixtures::envCount ("VELTO_BENCH_FOLDER_FILES", 100000, 1000);
}

juce::File benchRoot()
{
    return AppPaths::tempFolder().getChildFile ("velto-folder-bench");
}

// The tree lives until exit.
struct TreeHolder
{
    ~TreeHolder() { benchRoot().deleteRecursively(); }
    bool built = false;
};

const juce::File& tree()
{
    static TreeHolder holder;
    static const auto root = benchRoot().getChildFile ("Samples");
    if (! holder.built)
    {
        benchRoot().deleteRecursively();
        const auto files = benchFiles();
        const char header[44] = { 'R', 'I', 'F', 'F' };
        for (int i = 0; i < files; ++i)
        {
            const auto folder = root.getChildFile ("Pack " + juce::String (i % 10))
                                    .getChildFile ("Kit_" + juce::String ((i / 10) % 10));
            if (i < 100)
                folder.createDirectory();
            const auto base = folder.getFullPathName().toStdString() + "/sample " + std::to_string (i);
            std::ofstream (base + ".wav", std::ios::binary).write (header, sizeof (header));
            if (i % 10 == 0)
                std::ofstream (base + ".txt") << "notes";
        }
        holder.built = true;
    }
    return root;
}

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
    SqliteConnection::exec (database->connection.writer.load(), "CREATE TABLE SAMPLES_COPY AS SELECT * FROM SAMPLES WHERE 0;");
    if (uniquePath)
        SqliteConnection::exec (database->connection.writer.load(), "CREATE UNIQUE INDEX copy_path ON SAMPLES_COPY(FILEPATH);");

    const auto start = Clock::now();
    rows = 0;
    for (size_t i = 0; i < paths.size(); i += (size_t) LibraryFolderController::bulkBatchSize)
    {
        const auto end = juce::jmin (paths.size(), i + (size_t) LibraryFolderController::bulkBatchSize);
        database->connection.withWriterTransaction ([&] (sqlite3* handle)
        {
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
    for (size_t i = 0; i < paths.size(); i += batch.size())
    {
        const auto end = juce::jmin (paths.size(), i + (size_t) LibraryFolderController::bulkBatchSize);
        batch.assign (paths.begin() + (std::ptrdiff_t) i, paths.begin() + (std::ptrdiff_t) end);
        rows += database->insertSampleBatch (batch);
    }
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// Where a large import's time goes when the indexes are built at its end: the inserts
// (with the full-text fill of each batch) into a library without its secondary indexes,
// then each index's build on its own.
struct DeferredCosts
{
    double insertSeconds = 0;
    double buildSeconds = 0;
    std::vector<std::pair<std::string, double>> perIndex;
};

DeferredCosts deferredCosts (const juce::File& dbFolder, int& rows)
{
    const auto paths = treePaths();
    dbFolder.deleteRecursively();
    dbFolder.createDirectory();
    auto database = std::make_unique<DatabaseManager> (dbFolder.getChildFile ("bench.db"));
    auto* writer = database->connection.writer.load();

    std::vector<std::pair<std::string, std::string>> indexes;
    {
        SqliteStatement list (writer, "SELECT name, sql FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES' AND sql IS NOT NULL ORDER BY name;");
        while (list.next())
            indexes.emplace_back (list.columnText (0).toStdString(), list.columnText (1).toStdString());
    }
    database->dropSampleIndexes();

    DeferredCosts costs;
    auto start = Clock::now();
    rows = 0;
    std::vector<juce::String> batch;
    for (size_t i = 0; i < paths.size(); i += batch.size())
    {
        const auto end = juce::jmin (paths.size(), i + (size_t) LibraryFolderController::bulkBatchSize);
        batch.assign (paths.begin() + (std::ptrdiff_t) i, paths.begin() + (std::ptrdiff_t) end);
        rows += database->insertSampleBatch (batch);
    }
    costs.insertSeconds = std::chrono::duration<double> (Clock::now() - start).count();

    SqliteConnection::exec (writer, "PRAGMA threads=4;");
    for (const auto& [name, sql] : indexes)
    {
        start = Clock::now();
        SqliteConnection::exec (writer, sql.c_str());
        costs.perIndex.emplace_back (name, std::chrono::duration<double> (Clock::now() - start).count());
        costs.buildSeconds += costs.perIndex.back().second;
    }
    return costs;
}

void BM_FolderEnrolment (benchmark::State& state)
{
    const auto& root = tree();
    const auto dbFolder = benchRoot().getChildFile ("db");

    double enrolSeconds = 0, walkSeconds = 0, insertSeconds = 0, copySeconds = 0, uniqueCopySeconds = 0;
    double deferredInsertSeconds = 0, deferredBuildSeconds = 0;
    std::vector<std::pair<std::string, double>> perIndex;
    int runs = 0, walkFiles = 0, inserted = 0, insertRows = 0, copyRows = 0, uniqueCopyRows = 0, deferredRows = 0;
    for (auto _ : state)
    {
        walkSeconds += plainWalkSeconds (walkFiles);
        insertSeconds += insertOnlySeconds (dbFolder, insertRows);
        copySeconds += copyInsertSeconds (dbFolder, copyRows);
        uniqueCopySeconds += copyInsertSeconds (dbFolder, uniqueCopyRows, true);
        const auto deferred = deferredCosts (dbFolder, deferredRows);
        deferredInsertSeconds += deferred.insertSeconds;
        deferredBuildSeconds += deferred.buildSeconds;
        if (perIndex.empty())
            perIndex = deferred.perIndex;
        else
            for (size_t i = 0; i < perIndex.size() && i < deferred.perIndex.size(); ++i)
                perIndex[i].second += deferred.perIndex[i].second;

        dbFolder.deleteRecursively();
        dbFolder.createDirectory();
        auto database = std::make_unique<DatabaseManager> (dbFolder.getChildFile ("bench.db"));
        auto controller = std::make_unique<LibraryFolderController> (*database);

        const auto start = Clock::now();
        controller->enrolling = true;
        controller->runEnrollment ({ root.getFullPathName() });
        while (controller->enrolling.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();

        state.SetIterationTime (seconds);
        enrolSeconds += seconds;
        inserted = controller->filesInserted.load();
        ++runs;

        controller.reset();
        database.reset();
    }
    dbFolder.deleteRecursively();

    state.counters["files"] = inserted;
    state.counters["walk_files"] = walkFiles;
    state.counters["files_per_s"] = enrolSeconds > 0 ? inserted * runs / enrolSeconds : 0;
    state.counters["walk_files_per_s"] = walkSeconds > 0 ? walkFiles * runs / walkSeconds : 0;
    state.counters["insert_files_per_s"] = insertSeconds > 0 ? insertRows * runs / insertSeconds : 0;
    state.counters["ratio"] = walkSeconds > 0 ? enrolSeconds / walkSeconds : 0;
    state.counters["copy_files_per_s"] = copySeconds > 0 ? copyRows * runs / copySeconds : 0;
    state.counters["copy_ratio"] = enrolSeconds > 0 && copySeconds > 0 ? (inserted / enrolSeconds) / (copyRows / copySeconds) : 0;

    // The breakdown, per run: seconds beside the index-free copy's.
    if (runs > 0 && copySeconds > 0)
    {
        const auto perRun = [runs] (double seconds) { return seconds / runs; };
        std::fprintf (stderr, "enrolment breakdown per run (%d rows): index-free copy %.3f s, copy with unique path %.3f s, "
                              "inserts + full-text fill without secondary indexes %.3f s, building them %.3f s, enrolment %.3f s\n",
                      copyRows, perRun (copySeconds), perRun (uniqueCopySeconds), perRun (deferredInsertSeconds),
                      perRun (deferredBuildSeconds), perRun (enrolSeconds));
        for (const auto& [name, seconds] : perIndex)
            std::fprintf (stderr, "  build %-26s %7.1f ms  (%.3f of the copy)\n", name.c_str(), perRun (seconds) * 1000.0, seconds / copySeconds);
    }
}

BENCHMARK (BM_FolderEnrolment)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
} // namespace
