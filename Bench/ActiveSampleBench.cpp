// Active-sample timings: the message-thread cost of switching to another sample (edit
// state read, save thread launch, engine load request), the time from analyze to the
// applied result for a loop (the walk pauses 1 ms every 20 hops on purpose), and the
// RMS back-fill's rate over a generated library.
// VELTO_BENCH_BACKFILL_FILES sets the back-fill library size (default 200 two-second files).
#include "Audio/AudioEngine.h"
#include "Audio/RmsBackfillJob.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
constexpr double rate = 44100.0;

int backfillFileCount()
{
    return benchfixtures::envCount ("VELTO_BENCH_BACKFILL_FILES", 200, 1);
}

// One folder for the whole run, removed when the program ends.
struct BenchFolder
{
    BenchFolder()
    {
        folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-active", "");
        folder.createDirectory();
    }
    ~BenchFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

juce::File benchFolder()
{
    static BenchFolder holder;
    return holder.folder;
}

juce::File writeTone (const juce::String& name, double seconds, bool clicks)
{
    auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    const int frames = (int) (seconds * rate);
    juce::AudioBuffer<float> data (1, frames);
    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / rate;
        float v = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 110.0 * t));
        if (clicks)
        {
            const double sinceBeat = std::fmod (t, 0.5);
            v += (float) (0.6 * std::exp (-sinceBeat * 60.0));
        }
        data.setSample (0, i, v);
    }
    if (! benchfixtures::writeWav (file, data, rate))
        return {};
    return file;
}

std::vector<SampleRecord> enrol (DatabaseManager& database, const std::vector<juce::File>& files)
{
    std::vector<juce::String> paths;
    for (auto& f : files)
        paths.push_back (f.getFullPathName());
    database.insertSampleBatch (paths);

    std::vector<SampleRecord> records;
    for (auto& [id, path] : database.getFilesNeedingRmsBackfill (0))
        if (auto record = database.getSampleFullRecord (id))
            records.push_back (*record);
    return records;
}

struct Rig
{
    explicit Rig (const juce::String& name)
        : database (benchFolder().getChildFile (name + ".db"))
    {
        formats.registerBasicFormats();
        engine.prepareToPlay (512, rate);
    }

    ~Rig()
    {
        guard->beginShutdownAndWait (std::chrono::seconds (10));
        pool.removeAllJobs (true, 2000);
    }

    DatabaseManager database;
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine { deviceManager };
    juce::AudioFormatManager formats;
    juce::ThreadPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
};

void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
} // namespace

static void BM_ActiveSampleSwitch (benchmark::State& state)
{
    Rig rig ("switch");
    auto records = enrol (rig.database, { writeTone ("a.wav", 1.0, false), writeTone ("b.wav", 1.0, false) });
    if (records.size() < 2)
    {
        state.SkipWithError ("enrolment failed");
        return;
    }

    ActiveSampleController controller (&rig.engine, &rig.database, &rig.formats, &rig.pool, rig.guard);
    size_t next = 0;
    for (auto _ : state)
    {
        controller.loadSample (records[next], false);
        controller.fadeIn = 0.01 * (double) (next + 1); // something to save on the way out
        next = 1 - next;

        state.PauseTiming();
        pump (1); // lets the engine's hand-backs and the save threads run between switches
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ActiveSampleSwitch)->Unit (benchmark::kMicrosecond)->Iterations (300);

static void BM_ActiveSampleAnalyzeLoop (benchmark::State& state)
{
    Rig rig ("analyze");
    auto records = enrol (rig.database, { writeTone ("loop20s.wav", 20.0, true) });
    if (records.empty())
    {
        state.SkipWithError ("enrolment failed");
        return;
    }

    ActiveSampleController controller (&rig.engine, &rig.database, &rig.formats, &rig.pool, rig.guard);
    bool done = false;
    controller.onAnalysisFinished = [&] (bool) { done = true; };
    controller.loadSample (records[0], false);

    for (auto _ : state)
    {
        state.PauseTiming();
        rig.database.execSql ("DELETE FROM TRANSIENTS;"); // every run walks the file
        done = false;
        state.ResumeTiming();

        controller.analyze (juce::File (records[0].filePath));
        while (! done)
            pump (1);
    }
    state.counters["markers"] = (double) controller.transients.size();
}
BENCHMARK (BM_ActiveSampleAnalyzeLoop)->Unit (benchmark::kMillisecond)->Iterations (5);

static void BM_RmsBackfillLibrary (benchmark::State& state)
{
    Rig rig ("backfill");
    const int count = backfillFileCount();
    std::vector<juce::File> files;
    for (int i = 0; i < count; ++i)
        files.push_back (writeTone ("fill" + juce::String (i) + ".wav", 2.0, i % 2 == 0));
    enrol (rig.database, files);

    for (auto _ : state)
    {
        state.PauseTiming();
        rig.database.execSql ("UPDATE SAMPLES SET RMS_PEAK = 0;");
        RmsBackfillJob job (&rig.database, &rig.formats, &rig.engine, nullptr);
        state.ResumeTiming();

        job.startThread (juce::Thread::Priority::normal);
        while (job.isThreadRunning())
            juce::Thread::sleep (1);
    }
    state.counters["files/s"] = benchmark::Counter ((double) count * (double) state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_RmsBackfillLibrary)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
