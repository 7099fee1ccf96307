// Background analysis of a generated library through the scheduler with the real analyser:
// wall time, files per second and CPU use (process CPU seconds per wall second), with one
// pool thread and with the machine's default pool, for parallel efficiency.
// VELTO_BENCH_SCHEDULER_FILES sets the library size (default 2000).
#include "Analysis/AnalysisManager.h"
#include "Database/DatabaseManager.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

#include <sys/resource.h>

namespace
{
int fileCount()
{
    return benchfixtures::envCount ("VELTO_BENCH_SCHEDULER_FILES", 2000, 10);
}

// User plus system time of all threads of the process, so pool work counts: 2 s and 500,000
// microseconds give 2.5.
double processCpuSeconds()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return (double) usage.ru_utime.tv_sec + (double) usage.ru_stime.tv_sec
           + 1.0e-6 * ((double) usage.ru_utime.tv_usec + (double) usage.ru_stime.tv_usec);
}

// Two thirds one-shots (0.2 to 1.2 s: decaying tones and noise hits), one third loops
// (2 to 4 s of clicks on a bass tone). Kept on disk between runs.
std::vector<juce::String> makeLibrary (int count)
{
    const double rate = 44100.0;
    // The count is part of the folder name, so libraries of different sizes never share files.
    auto folder = AppPaths::tempFolder().getChildFile ("bench-scheduler-" + juce::String (count));
    folder.createDirectory();
    std::vector<juce::String> paths;
    juce::Random random (7);

    for (int i = 0; i < count; ++i)
    {
        const bool loop = i % 3 == 2;
        const auto file = folder.getChildFile ((loop ? "groove_" : "hit_") + juce::String (i) + ".wav");
        paths.push_back (file.getFullPathName());
        // The path is already in the list, so a file kept from an earlier run still counts. To
        // change the generated sound, delete the folder first, or the old files stay in use.
        if (file.existsAsFile())
            continue;

        const double bpm = 90.0 + 5.0 * (i % 12);
        const double seconds = loop ? 2.0 + (i % 3) : 0.2 + 0.1 * (i % 11);
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (1, n);
        for (int s = 0; s < n; ++s)
        {
            const double t = s / rate;
            float v;
            if (loop)
            {
                // Seconds since the last beat; at 100 BPM it runs from 0 to 0.6. Noise sounds only
                // in the first 10 ms, by which time exp(-6) has brought it down to about 0.25 %,
                // so the cut makes no second click.
                const double beat = std::fmod (t, 60.0 / bpm);
                v = 0.3f * (float) std::sin (juce::MathConstants<double>::twoPi * 55.0 * t)
                    + (beat < 0.01 ? 0.8f * (float) std::exp (-beat * 600.0) * (random.nextFloat() * 2.0f - 1.0f) : 0.0f);
            }
            else
            {
                const float env = (float) std::exp (-t * 6.0);
                // Even one-shots are tones, odd ones noise. The pitch depends on the index: i = 4
                // gives 190 Hz.
                v = i % 2 == 0 ? env * 0.7f * (float) std::sin (juce::MathConstants<double>::twoPi * (110.0 + 20.0 * (i % 24)) * t)
                               : env * 0.6f * (random.nextFloat() * 2.0f - 1.0f);
            }
            audio.setSample (0, s, v);
        }
        benchfixtures::writeWav (file, audio, rate);
    }
    return paths;
}

// Arg 0: pool threads; 0 = the default size for this machine.
void BM_SchedulerFullLibrary (benchmark::State& state)
{
    const auto paths = makeLibrary (fileCount());
    const int threads = state.range (0) > 0 ? (int) state.range (0) : AnalysisManager::defaultPoolSize();
    const auto dbFile = AppPaths::tempFolder().getChildFile ("bench-scheduler.db");

    double wall = 0.0, cpu = 0.0;
    int rounds = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // The -wal and -shm files belong to the old database and must go with it, so that each run
        // starts from an empty one.
        for (auto suffix : { "", "-wal", "-shm" })
            juce::File (dbFile.getFullPathName() + suffix).deleteFile();
        auto db = std::make_unique<DatabaseManager> (dbFile);
        db->insertSampleBatch (paths);
        juce::AudioFormatManager unused;
        auto manager = std::make_unique<AnalysisManager> (*db, unused, threads);
        auto& c = manager->getCoordinator();
        state.ResumeTiming();

        const auto cpu0 = processCpuSeconds();
        const auto t0 = std::chrono::steady_clock::now();
        manager->trigger (false);
        // Both conditions are needed: pool jobs may still be finishing when the running flag
        // drops. Dispatching messages meanwhile lets work posted to this thread go on.
        while (c.running.load() || c.getNumPoolJobs() > 0)
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        }
        const auto t1 = std::chrono::steady_clock::now();
        wall += std::chrono::duration<double> (t1 - t0).count();
        cpu += processCpuSeconds() - cpu0;
        ++rounds;

        state.PauseTiming();
        // A run that missed files would report too high a rate, so it is marked as an error.
        if (c.done.load() != (int) paths.size())
            state.SkipWithError ("not every file was counted");
        // The manager was given a reference to the database, so it must be destroyed first.
        manager.reset();
        db.reset();
        state.ResumeTiming();
    }

    const double files = (double) paths.size() * rounds;
    state.counters["files"] = (double) paths.size();
    state.counters["threads"] = threads;
    state.counters["wall_s_per_run"] = wall / rounds;
    state.counters["files_per_s"] = files / wall;
    // CPU seconds per wall second: 12 s of CPU in 4 s of wall time means three cores busy on
    // average.
    state.counters["cpu_cores_busy"] = cpu / wall;
}
} // namespace

// The run with one thread is the base for judging how the others scale. Real time is used because
// the work is done on pool threads, not on this one.
BENCHMARK (BM_SchedulerFullLibrary)->Arg (1)->Arg (2)->Arg (4)->Arg (0)->Unit (benchmark::kSecond)->Iterations (1)->UseRealTime();
