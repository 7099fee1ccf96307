// Folder covers over a generated tree (VELTO_BENCH_COVER_FOLDERS folders, default 2,000,
// one sample row each, every second folder with an 800x800 PNG cover): the prewarm of a
// fresh cache into an empty database (search, decode, scale, thumbnail, row) and again
// after a restart (rows and thumbnails), each beside a bare recursive walk of the same tree
// (ratio = prewarm time / walk time); and `get` on a memory hit beside a lookup in an empty
// std::unordered_map of the same key type (ratio = get / lookup).
#include "Controllers/CoverArtCache.h"
#include "Database/DatabaseManager.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <unordered_map>

namespace
{
using Clock = std::chrono::steady_clock;

struct CoverTree
{
    CoverTree()
    {
        root = AppPaths::tempFolder().getNonexistentChildFile ("cover-bench", "");
        const int folders = benchfixtures::envCount ("VELTO_BENCH_COVER_FOLDERS", 2000, 10);
        juce::Image cover (juce::Image::RGB, 800, 800, false);
        juce::Graphics (cover).fillCheckerBoard (cover.getBounds().toFloat(), 40.0f, 40.0f, juce::Colours::red, juce::Colours::blue);
        juce::MemoryOutputStream png;
        juce::PNGImageFormat().writeImageToStream (cover, png);
        std::vector<juce::String> paths;
        for (int i = 0; i < folders; ++i)
        {
            const auto folder = root.getChildFile ("Pack " + juce::String (i / 50)).getChildFile ("Kit " + juce::String (i));
            folder.createDirectory();
            if (i % 2 == 0)
                folder.getChildFile ("cover.png").replaceWithData (png.getData(), png.getDataSize());
            paths.push_back (folder.getChildFile ("s.wav").getFullPathName());
        }
        dbFile = root.getChildFile ("velto.db");
        DatabaseManager (dbFile).insertSampleBatch (paths);
        count = folders;
    }
    ~CoverTree() { root.deleteRecursively(); }

    juce::File root, dbFile;
    int count = 0;
};

CoverTree& tree()
{
    static CoverTree t;
    return t;
}

double walkSeconds (const juce::File& root)
{
    const auto start = Clock::now();
    int n = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (root, true, "*", juce::File::findFilesAndDirectories))
        n += entry.isDirectory() ? 1 : 0;
    benchmark::DoNotOptimize (n);
    return std::chrono::duration<double> (Clock::now() - start).count();
}

double prewarmSeconds (DatabaseManager& db, int folders)
{
    juce::ThreadPool pool (4);
    CoverArtCache cache (db, pool, {});
    const auto start = Clock::now();
    cache.prewarmAllLibraryDirectories();
    // The prewarm is one job: the pool is idle when it has finished.
    while (pool.getNumJobs() > 0)
        juce::Thread::sleep (1);
    const auto seconds = std::chrono::duration<double> (Clock::now() - start).count();
    juce::ignoreUnused (folders);
    return seconds;
}

void BM_CoverArtPrewarm (benchmark::State& state)
{
    auto& t = tree();
    double cold = 0.0, warm = 0.0, walk = 0.0;
    for (auto _ : state)
    {
        t.dbFile.getSiblingFile ("cache").deleteRecursively();
        AppPaths::cacheFolder().getChildFile ("cover-art").deleteRecursively();
        DatabaseManager db (t.dbFile);
        db.execSql ("DELETE FROM COVER_ART_CACHE;");
        cold += prewarmSeconds (db, t.count);
        warm += prewarmSeconds (db, t.count);
        walk += walkSeconds (t.root);
    }
    const double n = (double) state.iterations();
    state.counters["first_run_folders_per_s"] = t.count * n / cold;
    state.counters["restart_folders_per_s"] = t.count * n / warm;
    state.counters["walk_folders_per_s"] = t.count * n / walk;
    state.counters["first_run_ratio"] = cold / walk;
    state.counters["restart_ratio"] = warm / walk;
}
BENCHMARK (BM_CoverArtPrewarm)->Unit (benchmark::kMillisecond)->Iterations (2)->UseRealTime();

void BM_CoverArtMemoryHit (benchmark::State& state)
{
    auto& t = tree();
    DatabaseManager db (t.dbFile);
    juce::ThreadPool pool (1);
    CoverArtCache cache (db, pool, {});
    const juce::String folder = t.root.getChildFile ("Pack 0/Kit 0").getFullPathName();
    cache.storeImage (folder, juce::Image (juce::Image::ARGB, 80, 80, true), false);
    std::unordered_map<juce::String, int> empty;

    constexpr int rounds = 100000;
    const auto a = Clock::now();
    for (int i = 0; i < rounds; ++i)
        benchmark::DoNotOptimize (empty.find (folder));
    const auto lookup = std::chrono::duration<double> (Clock::now() - a).count();

    double gets = 0.0;
    for (auto _ : state)
    {
        const auto b = Clock::now();
        for (int i = 0; i < rounds; ++i)
            benchmark::DoNotOptimize (cache.get (folder));
        gets += std::chrono::duration<double> (Clock::now() - b).count();
    }
    state.counters["get_ns"] = gets * 1e9 / (rounds * (double) state.iterations());
    state.counters["lookup_ns"] = lookup * 1e9 / rounds;
    state.counters["ratio"] = (gets / (double) state.iterations()) / lookup;
}
BENCHMARK (BM_CoverArtMemoryHit)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
