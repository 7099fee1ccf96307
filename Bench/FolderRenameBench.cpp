// Renaming a library folder of 100,000 samples (VELTO_BENCH_RENAME_ROWS): the move of
// every path, parent folder, cover and history row and the folder row in one
// transaction, beside one plain UPDATE of the same rows' FILEPATH (counters baseline_ms
// and ratio).
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsOf (const std::function<void()>& fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

void BM_FolderRename (benchmark::State& state)
{
    const int rows = benchfixtures::envCount ("VELTO_BENCH_RENAME_ROWS", 100000, 100);
    const auto folder = AppPaths::tempFolder().getChildFile ("velto-bench-rename");
    folder.deleteRecursively();
    folder.createDirectory();
    double renameMs = 0, baselineMs = 0;
    int runs = 0;
    {
        DatabaseManager db (folder.getChildFile ("bench.db"));
        db.folders.create ({ "/bench/Keys", "/bench/Drums" });
        std::vector<juce::String> batch;
        for (int i = 0; i < rows; ++i)
        {
            batch.push_back ("/bench/Keys/Sub" + juce::String (i / 1000) + "/pad_" + juce::String (i) + ".wav");
            if ((int) batch.size() == 2000 || i == rows - 1)
            {
                db.insertSampleBatch (batch);
                batch.clear();
            }
        }
        db.insertSampleBatch ({ "/bench/Drums/kick.wav" });

        // The baseline moves the same rows and back, as the rename does.
        const auto plainUpdate = [&db] (const char* from, const char* to)
        {
            db.connection.withWriterTransaction ([&] (sqlite3* h)
            {
                SqliteStatement update (h, "UPDATE SAMPLES SET FILEPATH = ?1 || substr(FILEPATH, ?2) WHERE FILEPATH >= ?3 AND FILEPATH < ?4;");
                update.bindText (1, to);
                update.bindInt (2, juce::String (from).length() + 1);
                update.bindText (3, juce::String (from) + "/");
                update.bindText (4, juce::String (from) + "0");
                return update.execute();
            });
        };

        bool forward = true;
        for (auto _ : state)
        {
            const char* from = forward ? "/bench/Keys" : "/bench/Pads";
            const char* to = forward ? "/bench/Pads" : "/bench/Keys";
            bool moved = false;
            const double r = millisecondsOf ([&] { moved = db.moveFolderRows (from, to); });
            // Back and forth keeps the rows where the next pass expects them.
            baselineMs += millisecondsOf ([&] { plainUpdate (to, from); });
            plainUpdate (from, to);
            renameMs += r;
            ++runs;
            state.SetIterationTime (r / 1000.0);
            if (! moved)
                state.SkipWithError ("the rename failed");
            forward = ! forward;
        }
    }
    folder.deleteRecursively();
    state.counters["rows"] = rows;
    state.counters["rename_ms"] = renameMs / juce::jmax (1, runs);
    state.counters["baseline_ms"] = baselineMs / juce::jmax (1, runs);
    state.counters["ratio"] = baselineMs > 0 ? renameMs / baselineMs : 0;
}
} // namespace

BENCHMARK (BM_FolderRename)->UseManualTime()->Iterations (6)->Unit (benchmark::kMillisecond);
