// Similar sounds. BM_FindSimilar: one search for the 50 nearest of 1,000,000 fingerprints
// (VELTO_BENCH_SIMILAR_VECTORS) against computing every distance and fully sorting them in
// the same iteration (x_full_sort = search time / full-sort time). BM_SimilarityIndexBuild:
// building the index from a library of 100,000 fingerprints (VELTO_BENCH_SIMILAR_ROWS)
// against the bare read of the same fingerprints (x_read = build time / read time), and
// how long a build whose stop is asked once its read is under way (a quit, "Remove ALL")
// still runs (stop_ms; x_stop = stop_ms / build_ms).
#include "Analysis/ProcessedAudio.h"
#include "Controllers/SimilarityEngine.h"
#include "Database/DatabaseManager.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
using Clock = std::chrono::steady_clock;
double seconds (Clock::duration d) { return std::chrono::duration<double> (d).count(); }

// The result is one flat array, row after row, so vector i starts at i * dimensions. A fixed seed
// makes the values repeat from run to run, and the different seeds used below (1, 2, 3) keep the
// queries from being copies of the stored rows.
std::vector<float> randomVectors (size_t count, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<float> normal;
    std::vector<float> values (count * SimilarityEngine::dimensions);
    for (auto& v : values)
        v = normal (random);
    return values;
}

void BM_FindSimilar (benchmark::State& state)
{
    const auto count = (size_t) benchfixtures::envCount ("VELTO_BENCH_SIMILAR_VECTORS", 1000000, 1000);
    // Vectors and engine are static so that a repeated run of the benchmark reuses them instead of
    // filling the index again.
    static const auto vectors = randomVectors (count, 1);
    static const auto engine = [&]
    {
        auto e = std::make_shared<SimilarityEngine>();
        e->reserve (count);
        // The id given to each vector is its row number, which lets the check after the timing
        // compare an id from the search with an index from the full sort.
        for (size_t i = 0; i < count; ++i)
            e->add ((int) i, vectors.data() + i * SimilarityEngine::dimensions);
        return e;
    }();
    const auto queries = randomVectors (64, 2);

    double searchTotal = 0.0, sortTotal = 0.0;
    std::vector<std::pair<float, int>> all (count);
    size_t q = 0;
    for (auto _ : state)
    {
        // Queries are taken in turn and wrap after 64, so no two searches in a row use the same
        // one.
        const float* query = queries.data() + (q++ % 64) * SimilarityEngine::dimensions;
        const auto t0 = Clock::now();
        // Ids start at 0, so -1 matches none of the stored vectors.
        auto found = engine->findSimilar (query, -1, 50);
        benchmark::DoNotOptimize (found.data());
        const auto t1 = Clock::now();

        // The query's inverse norm is computed once per pass, but each row's is worked out again
        // inside the loop, so that cost counts towards the full-sort time.
        const float iq = SimilarityEngine::inverseNorm (query);
        for (size_t i = 0; i < count; ++i)
        {
            const float* row = vectors.data() + i * SimilarityEngine::dimensions;
            // The distance comes first in the pair, so the sort orders by distance and settles
            // equal distances by the lower row number.
            all[i] = { SimilarityEngine::distance (row, SimilarityEngine::inverseNorm (row), query, iq), (int) i };
        }
        std::sort (all.begin(), all.end());
        benchmark::DoNotOptimize (all.data());
        const auto t2 = Clock::now();

        // Done after t2, so the check costs neither side any time. Only the nearest match is
        // compared, not the other 49.
        if (found.empty() || found.front() != all.front().second)
            state.SkipWithError ("search and full sort disagree");
        searchTotal += seconds (t1 - t0);
        sortTotal += seconds (t2 - t1);
    }
    const double n = (double) state.iterations();
    state.counters["search_ms"] = 1000.0 * searchTotal / n;
    state.counters["full_sort_ms"] = 1000.0 * sortTotal / n;
    // Both totals cover the same iterations, so the count cancels out: 50 ms of searching against
    // 1000 ms of sorting gives 0.05.
    state.counters["x_full_sort"] = searchTotal / sortTotal;
}
// The time the library itself reports covers search and sort together; the search alone is in
// search_ms.
BENCHMARK (BM_FindSimilar)->Unit (benchmark::kMillisecond)->Iterations (10)->UseRealTime();

struct FingerprintLibrary
{
    FingerprintLibrary()
    {
        root = AppPaths::tempFolder().getNonexistentChildFile ("similar-bench", "");
        root.createDirectory();
        database = std::make_unique<DatabaseManager> (root.getChildFile ("velto.db"));
        const int count = benchfixtures::envCount ("VELTO_BENCH_SIMILAR_ROWS", 100000, 100);
        std::vector<juce::String> paths;
        // Only paths are registered. No audio is written, because the fingerprints are stored
        // directly below.
        for (int i = 0; i < count; ++i)
            paths.push_back (root.getChildFile ("Pack/s" + juce::String (i) + ".wav").getFullPathName());
        database->insertSampleBatch (paths);

        const auto values = randomVectors ((size_t) count, 3);
        std::vector<ProcessedAudio> batch;
        int i = 0;
        // The rows must be inserted before this, since each result is saved under the id the
        // database gave its path.
        for (const auto& info : database->getAllFilePaths (0, 0))
        {
            ProcessedAudio r;
            r.id = info.id;
            r.durMs = 250;
            // The modulo keeps the source row inside the generated values whatever number of
            // entries the database returns.
            std::copy_n (values.data() + (size_t) (i++ % count) * SimilarityEngine::dimensions, 13, r.mfcc.begin());
            batch.push_back (r);
            if (batch.size() == 2000)
            {
                database->saveAnalysisBatch (batch);
                batch.clear();
            }
        }
        // Saves what is left after the full batches: 4,500 rows make two batches of 2,000 and
        // leave 500 for this call. With 100,000 rows the batch is empty here.
        database->saveAnalysisBatch (batch);
    }
    ~FingerprintLibrary() { root.deleteRecursively(); }

    juce::File root;
    std::unique_ptr<DatabaseManager> database;
};

void BM_SimilarityIndexBuild (benchmark::State& state)
{
    // Static, so the library is filled once, before the timed loop, and its folder is removed when
    // the program exits.
    static FingerprintLibrary lib;
    double buildTotal = 0.0, readTotal = 0.0, stopTotal = 0.0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        float sum = 0.0f;
        // Adding up one value per row gives the bare read a result that has to be kept, while
        // adding next to no work of its own.
        lib.database->loadAllMfcc ([&sum] (int, const float* v) { sum += v[0]; });
        benchmark::DoNotOptimize (sum);
        const auto t1 = Clock::now();
        auto engine = SimilarityEngine::build (*lib.database);
        benchmark::DoNotOptimize (engine.get());
        const auto t2 = Clock::now();
        if (engine->empty())
            state.SkipWithError ("no fingerprints stored");
        readTotal += seconds (t1 - t0);
        buildTotal += seconds (t2 - t1);

        // Asked just after its second look, a few thousand rows in: seen at the next look,
        // the longest a stop waits.
        SimilarityEngine::Slot slot;
        int looks = 0;
        bool stopAsked = false;
        Clock::time_point asked;
        // The first look returns false, the second notes the time and still returns false, and the
        // third returns true. Answering true on the second look would leave out the wait between
        // two looks, which is what stop_ms is meant to show.
        slot.bringUpToDate (*lib.database, [&]
        {
            if (stopAsked)
                return true;
            if (++looks == 2)
            {
                stopAsked = true;
                asked = Clock::now();
            }
            return false;
        });
        const auto t3 = Clock::now();
        // If the callback was looked at fewer than two times, the stop was never asked and the
        // time in asked means nothing. A stopped build must also leave the slot without an index.
        if (! stopAsked || slot.current() != nullptr)
            state.SkipWithError ("the stopped build did not stop, or stored an index");
        stopTotal += seconds (t3 - asked);
    }
    const double n = (double) state.iterations();
    state.counters["build_ms"] = 1000.0 * buildTotal / n;
    state.counters["read_ms"] = 1000.0 * readTotal / n;
    state.counters["x_read"] = buildTotal / readTotal;
    state.counters["stop_ms"] = 1000.0 * stopTotal / n;
    state.counters["x_stop"] = stopTotal / buildTotal;
}
BENCHMARK (BM_SimilarityIndexBuild)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace
