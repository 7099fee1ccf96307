// One missing-file repair pass over a library whose files are all on disk (the common
// case: nothing to change), against a bare existence check (stat) of the same files in the
// same run. Counter repair_over_stat: the pass's time over the stat loop's.
// Size: VELTO_BENCH_REPAIR_ROWS samples (default 100000) spread over 20 folders; the files
// are empty and made once per run.
#include "BenchFixtures.h"
#include "Controllers/MissingFileRepair.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr int kFolders = 20;

struct RepairLibrary
{
    RepairLibrary()
    {
        root = AppPaths::tempFolder().getNonexistentChildFile ("repair-bench", "");
        root.getChildFile ("db").createDirectory();
        database = std::make_unique<DatabaseManager> (root.getChildFile ("db").getChildFile ("velto.db"));

        const int rows = benchfixtures::envCount ("VELTO_BENCH_REPAIR_ROWS", 100000, kFolders);
        juce::StringArray folders;
        std::vector<juce::String> batch;
        for (int f = 0; f < kFolders; ++f)
        {
            const auto folder = root.getChildFile ("Pack" + juce::String (f));
            folders.add (folder.getFullPathName());
            batch.clear();
            for (int i = f; i < rows; i += kFolders)
            {
                const auto sub = folder.getChildFile ("sub" + juce::String (i % 10));
                sub.createDirectory();
                const auto path = sub.getChildFile ("hit_" + juce::String (i) + ".wav").getFullPathName();
                const int fd = ::open (path.toRawUTF8(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
                if (fd >= 0)
                    ::close (fd);
                batch.push_back (path);
                paths.push_back (path);
            }
            database->insertSampleBatch (batch);
        }
        database->folders.create (folders);
        database->execSql ("PRAGMA wal_checkpoint(TRUNCATE);");
        // First touch of the database pages and the directory entries outside the timing.
        MissingFileRepair::run (*database);
    }

    ~RepairLibrary()
    {
        database.reset();
        root.deleteRecursively();
    }

    juce::File root;
    std::unique_ptr<DatabaseManager> database;
    std::vector<juce::String> paths;
};
} // namespace

static void BM_RepairPassVsStat (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    RepairLibrary lib;
    double repairSeconds = 0.0, statSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        const auto outcome = MissingFileRepair::run (*lib.database);
        const auto t1 = Clock::now();
        int present = 0;
        for (const auto& path : lib.paths)
        {
            struct stat info {};
            present += ::stat (path.toRawUTF8(), &info) == 0 ? 1 : 0;
        }
        const auto t2 = Clock::now();

        benchmark::DoNotOptimize (outcome.changed);
        benchmark::DoNotOptimize (present);
        repairSeconds += std::chrono::duration<double> (t1 - t0).count();
        statSeconds += std::chrono::duration<double> (t2 - t1).count();
    }

    state.counters["rows"] = (double) lib.paths.size();
    state.counters["repair_over_stat"] = statSeconds > 0.0 ? repairSeconds / statSeconds : 0.0;
}
BENCHMARK (BM_RepairPassVsStat)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
