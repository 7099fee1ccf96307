// Pack building: a basket of VELTO_BENCH_PACK_FILES (default 1000) small files copied into
// a new pack folder with its manifest, against a plain byte copy of the same files into a
// fresh folder in the same run. Counter pack_over_copy: the pack's time over the copy's.
#include "Controllers/PackBuilder.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
juce::File benchRoot() { return AppPaths::tempFolder().getChildFile ("velto-pack-bench"); }

// Writes count files of 4096 bytes each and returns records pointing at them. The fixed seed gives
// the same bytes on every run, and all the files share that content. Ids start at 1 and keys cycle
// through 0 to 11, so file 13 has id 14 and key 1.
std::vector<SampleRecord> makeBasket (int count)
{
    const auto source = benchRoot().getChildFile ("src");
    source.createDirectory();
    juce::MemoryBlock data (4096);
    juce::Random random (7);
    random.fillBitsRandomly (data.getData(), data.getSize());
    std::vector<SampleRecord> basket;
    for (int i = 0; i < count; ++i)
    {
        const auto file = source.getChildFile ("hit " + juce::String (i) + ".wav");
        file.replaceWithData (data.getData(), data.getSize());
        SampleRecord r;
        r.id = i + 1;
        r.fileName = file.getFileName();
        r.filePath = file.getFullPathName();
        r.bpm = 120;
        r.key = i % 12;
        r.durationMs = 1500;
        basket.push_back (r);
    }
    return basket;
}

// Times the pack build and the plain copy back to back in each iteration, over the same source
// files. The benchmark's own reported time covers both halves; only the counter separates them.
void BM_PackBuildVsPlainCopy (benchmark::State& state)
{
    using Clock = std::chrono::steady_clock;
    benchRoot().deleteRecursively();
    const auto basket = makeBasket (benchfixtures::envCount ("VELTO_BENCH_PACK_FILES", 1000, 1));
    double packSeconds = 0.0, copySeconds = 0.0;
    int run = 0;

    for (auto _ : state)
    {
        // A new numbered folder each time, so neither half meets files left by an earlier
        // iteration.
        const auto out = benchRoot().getChildFile ("run" + juce::String (++run));
        out.createDirectory();

        const auto t0 = Clock::now();
        const auto result = PackBuilder::build (basket, out, "Pack");
        const auto t1 = Clock::now();
        // Lies inside the run's folder, so one delete removes both results. Creating it counts
        // towards the copy's time.
        const auto plain = out.getChildFile ("plain");
        plain.createDirectory();
        for (const auto& r : basket)
        {
            const juce::File source (r.filePath);
            source.copyFileTo (plain.getChildFile (source.getFileName()));
        }
        const auto t2 = Clock::now();

        benchmark::DoNotOptimize (result.exported);
        packSeconds += std::chrono::duration<double> (t1 - t0).count();
        copySeconds += std::chrono::duration<double> (t2 - t1).count();
        // Keeps the cleanup out of the reported time; the two sums are already closed at t2.
        state.PauseTiming();
        out.deleteRecursively();
        state.ResumeTiming();
    }

    state.counters["files"] = (double) basket.size();
    // A ratio of totals, not a mean of per-iteration ratios: 3 s of packing over 2 s of copying
    // gives 1.5.
    state.counters["pack_over_copy"] = copySeconds > 0.0 ? packSeconds / copySeconds : 0.0;
    benchRoot().deleteRecursively();
}
} // namespace

BENCHMARK (BM_PackBuildVsPlainCopy)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
