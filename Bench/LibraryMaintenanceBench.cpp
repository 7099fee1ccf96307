// Library-wide maintenance on a generated library: the start-up orphan sweep, removing
// one folder, and restoring one remounted folder; beside them, a plain read of every
// (id, path) pair of the same library as the baseline.
// Size: VELTO_BENCH_MAINT_ROWS samples (default 200000) spread over 50 folders.
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace
{
constexpr int kFolders = 50;

int libraryRows()
{
    return benchfixtures::envCount ("VELTO_BENCH_MAINT_ROWS", 200000, kFolders);
}

struct Library
{
    Library()
    {
        root = AppPaths::tempFolder().getNonexistentChildFile ("maintenance-bench", "");
        root.getChildFile ("db").createDirectory();
        manager = std::make_unique<DatabaseManager> (root.getChildFile ("db").getChildFile ("velto.db"));

        juce::StringArray folderPaths;
        for (int f = 0; f < kFolders; ++f)
        {
            const auto folder = root.getChildFile ("Pack" + juce::String (f));
            folder.createDirectory();
            folderPaths.add (folder.getFullPathName());
        }
        manager->folders.create (folderPaths);

        const int perFolder = libraryRows() / kFolders;
        for (int f = 0; f < kFolders; ++f)
            manager->insertSampleBatch (folderRows (f, perFolder));
        rowsPerFolder = perFolder;

        // Every benchmark starts from a checkpointed file, not from a long write-ahead log.
        manager->execSql ("PRAGMA wal_checkpoint(TRUNCATE);");
        // One full read first, so that no benchmark pays for the first touch of the file
        // pages and of the heap that the rows need.
        manager->getAllFilePaths (0, 0);
    }

    ~Library()
    {
        manager.reset();
        root.deleteRecursively();
    }

    std::vector<juce::String> folderRows (int folder, int count) const
    {
        std::vector<juce::String> paths;
        const auto base = root.getChildFile ("Pack" + juce::String (folder)).getFullPathName();
        for (int i = 0; i < count; ++i)
            paths.push_back (base + "/sub" + juce::String (i % 20) + "/sample_" + juce::String (i) + ".wav");
        return paths;
    }

    juce::String folderPath (int folder) const { return root.getChildFile ("Pack" + juce::String (folder)).getFullPathName(); }

    juce::File root;
    std::unique_ptr<DatabaseManager> manager;
    int rowsPerFolder = 0;
};

Library& library()
{
    static Library instance;
    return instance;
}
} // namespace

static void BM_ReadAllPathsBaseline (benchmark::State& state)
{
    using Rows = std::vector<std::pair<int, juce::String>>;
    auto& lib = library();
    for (auto _ : state)
    {
        const auto rows = lib.manager->connection.tryRead<Rows> ([] (sqlite3* handle) -> std::optional<Rows>
        {
            Rows out;
            SqliteStatement select (handle, "SELECT ID, FILEPATH FROM SAMPLES;");
            while (select.next())
                out.emplace_back (select.columnInt (0), select.isNull (1) ? juce::String() : select.columnText (1));
            return out;
        });
        benchmark::DoNotOptimize (rows->size());
    }
    state.counters["rows"] = (double) lib.rowsPerFolder * kFolders;
}
BENCHMARK (BM_ReadAllPathsBaseline)->Unit (benchmark::kMillisecond);

// The start-up case: every sample lies under a registered folder, nothing is deleted.
static void BM_CleanOrphanedFilesNoneFound (benchmark::State& state)
{
    auto& lib = library();
    for (auto _ : state)
        benchmark::DoNotOptimize (lib.manager->cleanOrphanedFiles());
}
BENCHMARK (BM_CleanOrphanedFilesNoneFound)->Unit (benchmark::kMillisecond);

static void BM_RemoveFolder (benchmark::State& state)
{
    auto& lib = library();
    const auto rows = lib.folderRows (0, lib.rowsPerFolder);
    for (auto _ : state)
    {
        state.PauseTiming();
        lib.manager->folders.create ({ lib.folderPath (0) });
        lib.manager->insertSampleBatch (rows);
        state.ResumeTiming();

        lib.manager->removeFolder (lib.folderPath (0));
    }
    // Put the folder back for the other benchmarks (not timed: the loop is over).
    lib.manager->folders.create ({ lib.folderPath (0) });
    lib.manager->insertSampleBatch (rows);
    state.counters["rowsRemoved"] = lib.rowsPerFolder;
}
BENCHMARK (BM_RemoveFolder)->Unit (benchmark::kMillisecond);

static void BM_RestoreMissingOneFolder (benchmark::State& state)
{
    auto& lib = library();
    const auto pattern = lib.folderPath (1) + "/%";
    for (auto _ : state)
    {
        state.PauseTiming();
        lib.manager->withWriterTransaction ([&]
        {
            SqliteStatement mark (lib.manager->connection.writer.load(), "UPDATE SAMPLES SET IS_MISSING=1 WHERE FILEPATH LIKE ?;");
            mark.bindText (1, pattern);
            return mark.execute();
        });
        state.ResumeTiming();

        benchmark::DoNotOptimize (lib.manager->restoreMissingForMountedFolders());
    }
    state.counters["rowsRestored"] = lib.rowsPerFolder;
}
BENCHMARK (BM_RestoreMissingOneFolder)->Unit (benchmark::kMillisecond);
