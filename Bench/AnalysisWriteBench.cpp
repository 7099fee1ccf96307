// Storing the analysis of 100,000 samples (VELTO_BENCH_ANALYSIS_ROWS) as the analysis does, in
// batches of its largest size, each row given a tempo, key, category and tags; beside a plain
// UPDATE of the same columns of the same rows in batches of the same size (baseline_ms, ratio).
#include "Analysis/AnalysisCoordinator.h"
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;

// Values follow from id and pass alone, so both writers store the same kind of data. A new pass
// changes tempo, key, category and tags: id 1 has 60, 1, 1 and "dark|punchy" in pass 1, then 90,
// 2, 2 and "warm" in pass 2. Length and loop flag stay the same.
ProcessedAudio analysedRow (int id, int pass)
{
    const char* const tags[] = { "", "wet", "dark|punchy", "warm" };
    ProcessedAudio r;
    r.id = id;
    r.durMs = 500 + id % 5000;
    r.bpmInt = ((id + pass) % 5) * 30;
    // Runs from -1 to 11; the category below runs from -1 to 17.
    r.keyInt = (id + pass) % 13 - 1;
    r.isLoop = (id % 2) == 0;
    r.category = (int8_t) ((id + pass) % 19 - 1);
    r.autoTags = tags[(id + pass) % 4];
    r.rmsPeak = 0.5f;
    return r;
}

void BM_AnalysisBatchWrite (benchmark::State& state)
{
    const int rows = benchfixtures::envCount ("VELTO_BENCH_ANALYSIS_ROWS", 100000, 1000);
    const int batchSize = AnalysisCoordinator::maxBatchSize;
    const auto folder = AppPaths::tempFolder().getChildFile ("velto-bench-analysis-write");
    // Clears what an interrupted run may have left, so that row ids start at 1 as the loops below
    // assume.
    folder.deleteRecursively();
    folder.createDirectory();
    double writeMs = 0, baselineMs = 0;
    int runs = 0;
    {
        // The enclosing block closes the database before its folder is deleted.
        DatabaseManager db (folder.getChildFile ("bench.db"));
        std::vector<juce::String> batch;
        for (int i = 0; i < rows; ++i)
        {
            batch.push_back ("/bench/Kit" + juce::String (i / 1000) + "/hit_" + juce::String (i) + ".wav");
            // Inserts in groups of 20,000; the second test sends the remainder when rows is not a
            // multiple of that.
            if ((int) batch.size() == 20000 || i == rows - 1)
            {
                db.insertSampleBatch (batch);
                batch.clear();
            }
        }

        int pass = 0;
        for (auto _ : state)
        {
            // Raised before each of the two writes, so passes run 1, 2, then 3, 4, and neither
            // writer stores the values a row already holds.
            ++pass;
            const auto start = Clock::now();
            for (int first = 1; first <= rows; first += batchSize)
            {
                std::vector<ProcessedAudio> results;
                // The second test shortens the last batch: 1,000 rows in batches of 300 would
                // start at 1, 301, 601 and 901, the last holding 100. Building the rows is timed
                // here and in the baseline alike.
                for (int id = first; id < first + batchSize && id <= rows; ++id)
                    results.push_back (analysedRow (id, pass));
                if (! db.saveAnalysisBatch (results))
                    state.SkipWithError ("a batch was not stored");
            }
            const double ms = std::chrono::duration<double, std::milli> (Clock::now() - start).count();

            // The same columns of the same rows by one plain statement per row, in batches.
            ++pass;
            const auto baseStart = Clock::now();
            for (int first = 1; first <= rows; first += batchSize)
                db.connection.withWriterTransaction ([&] (sqlite3* h)
                {
                    // One statement serves the whole batch, bound anew for each row.
                    SqliteStatement update (h, "UPDATE SAMPLES SET DUR_MS=?, BPM_INT=?, KEY_INT=?, IS_LOOP=?, CATEGORY=?, TAGS=? WHERE ID=?;");
                    for (int id = first; id < first + batchSize && id <= rows; ++id)
                    {
                        const auto r = analysedRow (id, pass);
                        update.bindInt (1, r.durMs);
                        update.bindInt (2, r.bpmInt);
                        update.bindInt (3, r.keyInt);
                        update.bindInt (4, r.isLoop ? 1 : 0);
                        update.bindInt (5, r.category);
                        // Tags are stored here separated by spaces: "dark|punchy" becomes "dark
                        // punchy".
                        update.bindText (6, r.autoTags.replace ("|", " "));
                        update.bindInt (7, id);
                        if (! update.execute())
                            return false;
                        // SQLite refuses new bindings on a statement that has been stepped until
                        // it is reset.
                        update.reset();
                    }
                    return true;
                });
            baselineMs += std::chrono::duration<double, std::milli> (Clock::now() - baseStart).count();
            writeMs += ms;
            ++runs;
            // Only the analysis write becomes the benchmark's time; the baseline appears in the
            // counters alone.
            state.SetIterationTime (ms / 1000.0);
        }
    }
    folder.deleteRecursively();
    state.counters["rows"] = rows;
    // The floor of 1 avoids dividing by zero when no iteration ran.
    state.counters["write_ms"] = writeMs / juce::jmax (1, runs);
    state.counters["baseline_ms"] = baselineMs / juce::jmax (1, runs);
    state.counters["ratio"] = baselineMs > 0 ? writeMs / baselineMs : 0;
}
} // namespace

// Manual time makes the benchmark use the value given to SetIterationTime, which leaves the
// baseline out.
BENCHMARK (BM_AnalysisBatchWrite)->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
