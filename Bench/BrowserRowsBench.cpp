// Costs on the browser's hot paths: the per-tick planners, the row cache, and single-field
// edits on a cached versus a freshly prepared statement.
// VELTO_BENCH_LIBRARY_ROWS sets the number of samples in the edit benchmarks' library.
#include "Controllers/BrowserScrollCoordinator.h"
#include "Controllers/BrowserWarmCoordinator.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleCache.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace
{
// Fifty consecutive ids share a folder, so id 123 becomes /library/pack2/sample_123.wav. The
// display strings are refreshed last, once the fields they may draw on are filled in.
SampleRecord makeRecord (int id)
{
    SampleRecord r;
    r.id = id;
    r.fileName = "sample_" + juce::String (id) + ".wav";
    r.parentDir = "/library/pack" + juce::String (id / 50);
    r.filePath = r.parentDir + "/" + r.fileName;
    r.tags = "dark punchy";
    r.refreshDisplayStrings();
    return r;
}

// A block is 100 rows, and the row index doubles as the record id: block 3 holds 300 to 399.
std::vector<std::pair<int, SampleRecord>> blockRows (int block)
{
    std::vector<std::pair<int, SampleRecord>> rows;
    for (int i = 0; i < 100; ++i)
        rows.emplace_back (block * 100 + i, makeRecord (block * 100 + i));
    return rows;
}

int libraryRows()
{
    return benchfixtures::envCount ("VELTO_BENCH_LIBRARY_ROWS", 5000, 1);
}

// One library per process, removed when the process ends.
struct BenchLibrary
{
    // Inserts paths alone; no audio files are created, since these benchmarks work on database
    // rows. The folder name is unique, so a leftover folder is not reused.
    BenchLibrary()
    {
        folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-rows", "");
        folder.createDirectory();
        manager = std::make_unique<DatabaseManager> (folder.getChildFile ("velto.db"));
        std::vector<juce::String> paths;
        for (int i = 0; i < libraryRows(); ++i)
            paths.push_back ("/library/pack" + juce::String (i / 50) + "/sample_" + juce::String (i) + ".wav");
        manager->insertSampleBatch (paths);
    }
    ~BenchLibrary()
    {
        // Closes the database before its folder is deleted.
        manager.reset();
        folder.deleteRecursively();
    }

    juce::File folder;
    std::unique_ptr<DatabaseManager> manager;
};

// Created on first use and shared, so edits made by one benchmark are still there for the next.
BenchLibrary& library()
{
    static BenchLibrary lib;
    return lib;
}
} // namespace

static void BM_ScrollTick (benchmark::State& state)
{
    BrowserScrollCoordinator coordinator;
    BrowserScrollCoordinator::View view;
    view.hasTable = true;
    view.totalRows = 1000000;
    view.rowHeight = 24;
    view.visibleRows = 40;
    int tick = 0;
    for (auto _ : state)
    {
        // 24 is the row height, so the view moves by exactly one row: ticks 0 to 3 stay at 0,
        // ticks 4 to 7 at 24.
        view.scrollY = (tick++ / 4) * 24; // moves every fourth tick
        benchmark::DoNotOptimize (coordinator.tick (view));
    }
}
BENCHMARK (BM_ScrollTick);

static void BM_CacheMarkAndInsertBlock (benchmark::State& state)
{
    SampleCache cache;
    // The records are built up front, so the loop times the cache and not string building.
    std::vector<std::vector<std::pair<int, SampleRecord>>> blocks;
    for (int b = 0; b < 40; ++b)
        blocks.push_back (blockRows (b));
    int block = 0;
    for (auto _ : state)
    {
        // The answer is ignored and the block is inserted either way. After the first 40
        // iterations the loop returns to blocks it has already inserted.
        cache.tryMarkPending (block);
        cache.insertBlock (blocks[(size_t) block], block);
        block = (block + 1) % 40;
    }
    state.SetItemsProcessed (state.iterations() * 100);
}
BENCHMARK (BM_CacheMarkAndInsertBlock);

static void BM_WarmPlanAndSnapshot (benchmark::State& state)
{
    SampleCache cache;
    // 17 blocks of 100 rows match the 1700 rows of the view below, so the whole list has been put
    // into the cache.
    for (int b = 0; b < 17; ++b)
        cache.insertBlock (blockRows (b), b);
    BrowserWarmCoordinator warm;
    BrowserWarmCoordinator::View view;
    view.totalRows = 1700;
    view.rowHeight = 24;
    view.visibleRows = 40;
    int step = 0;
    for (auto _ : state)
    {
        // The top row runs from 0 to 999 and then wraps; with 40 visible rows the view stays well
        // inside the 1700.
        view.scrollY = (step++ % 1000) * 24;
        benchmark::DoNotOptimize (BrowserWarmCoordinator::buildVisibleSnapshot (view, cache));
        benchmark::DoNotOptimize (warm.buildPlan (view, cache));
    }
}
BENCHMARK (BM_WarmPlanAndSnapshot);

static void BM_ToggleFavouriteCached (benchmark::State& state)
{
    auto& db = *library().manager;
    const int rows = libraryRows();
    int id = 0;
    for (auto _ : state)
    {
        // Maps the counter onto ids 1 to rows: with 5000 rows, 4999 gives id 5000 and 5000 starts
        // again at 1. The flag is true for odd counters.
        db.toggleFavourite (id % rows + 1, (id & 1) != 0);
        ++id;
    }
}
BENCHMARK (BM_ToggleFavouriteCached);

static void BM_SetRatingPrepared (benchmark::State& state)
{
    auto& db = *library().manager;
    const int rows = libraryRows();
    int id = 0;
    for (auto _ : state)
    {
        // Ratings cycle through 0 to 5 while the ids wrap on their own.
        db.setSampleRating (id % rows + 1, id % 6);
        ++id;
    }
}
BENCHMARK (BM_SetRatingPrepared);

static void BM_ManualTempoKey1000Ids (benchmark::State& state)
{
    auto& db = *library().manager;
    juce::Array<int> ids;
    // A library smaller than 1000 rows shortens the list, and the item count below follows its
    // real size.
    for (int i = 1; i <= juce::jmin (1000, libraryRows()); ++i)
        ids.add (i);
    int tempo = 60;
    // The tempo stays within 1 to 200, starting at 61, and changes on each call, so successive
    // writes carry different values.
    for (auto _ : state)
        db.setManualBpmKey (ids, tempo++ % 200 + 1, 3);
    state.SetItemsProcessed (state.iterations() * ids.size());
}
BENCHMARK (BM_ManualTempoKey1000Ids);

static void BM_SamplesByIds500 (benchmark::State& state)
{
    auto& db = *library().manager;
    std::vector<int> ids;
    // The large stride scatters the ids instead of reading neighbouring rows: with 5000 rows the
    // list starts 1, 2920, 839. A library of fewer than 500 rows makes ids repeat.
    for (int i = 0; i < 500; ++i)
        ids.push_back ((i * 7919) % libraryRows() + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize (db.getSamplesByIds (ids));
}
BENCHMARK (BM_SamplesByIds500);
