// Active-sample timings: the message-thread cost of switching to another sample (edit
// state read, the left sample's save handed to the writer, engine load request), that
// edit state read alone beside the simplest read of one row by id, the time from analyze to the
// applied result for a loop (the walk pauses 1 ms every 20 hops on purpose), and the
// RMS back-fill's rate over a generated library.
// VELTO_BENCH_BACKFILL_FILES sets the back-fill library size (default 200 two-second files).
#include "Audio/AudioEngine.h"
#include "Audio/RmsBackfillJob.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
// Used both for the generated tones and for preparing the engine, so file rate and engine rate
// match in each rig.
constexpr double rate = 44100.0;

int backfillFileCount()
{
    return benchfixtures::envCount ("VELTO_BENCH_BACKFILL_FILES", 200, 1);
}

// One folder for the whole run, removed when the program ends.
struct BenchFolder
{
    // A name not yet in use is picked, so files and databases left by an interrupted run are never
    // taken for this run's.
    BenchFolder()
    {
        folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-active", "");
        folder.createDirectory();
    }
    ~BenchFolder() { folder.deleteRecursively(); }
    juce::File folder;
};

// The static holder is built on the first call and destroyed at program exit. All benchmarks here
// share the folder, so file and database names must differ wherever the contents do.
juce::File benchFolder()
{
    static BenchFolder holder;
    return holder.folder;
}

// Writes a mono 110 Hz tone, with a click every half second (120 BPM) if asked. A file that
// already has this name is returned as it is, whatever length or clicks are asked for, so a name
// must stand for one content. A failed write gives an empty File.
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
            // Seconds since the last beat: t = 1.25 gives 0.25. The click starts at 0.6 and has
            // fallen to about 0.33 after 10 ms; with the tone's 0.3 the sum stays below 0.9 or so,
            // short of clipping.
            const double sinceBeat = std::fmod (t, 0.5);
            v += (float) (0.6 * std::exp (-sinceBeat * 60.0));
        }
        data.setSample (0, i, v);
    }
    if (! benchfixtures::writeWav (file, data, rate))
        return {};
    return file;
}

// Inserts the files and reads their full records back. The records come in the order of the
// back-fill query, not of the list passed in, and an id without a record is left out, so callers
// check the size before indexing.
std::vector<SampleRecord> enrol (DatabaseManager& database, const std::vector<juce::File>& files)
{
    std::vector<juce::String> paths;
    for (auto& f : files)
        paths.push_back (f.getFullPathName());
    database.insertSampleBatch (paths);

    std::vector<SampleRecord> records;
    // New rows have no RMS value yet, so the back-fill query doubles as a way to learn their ids.
    for (auto& [id, path] : database.getFilesNeedingRmsBackfill (0))
        if (auto record = database.getSampleFullRecord (id))
            records.push_back (*record);
    return records;
}

// Member order matters: the engine keeps to the device manager declared before it, and destruction
// runs in reverse, so the pool goes before the engine and database its jobs may use.
struct Rig
{
    explicit Rig (const juce::String& name)
        : database (benchFolder().getChildFile (name + ".db"))
    {
        formats.registerBasicFormats();
        engine.prepareToPlay (512, rate);
    }

    // Runs before any member is destroyed: the guard is shut down first, with up to 10 s to wait,
    // then the pool drops its queued jobs and gives running ones up to 2 s to stop. Controllers
    // are declared after the rig, so they are already gone here.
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

// The benchmark occupies the message thread, so callbacks posted to it are delivered only while
// this runs.
void pump (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }
} // namespace

static void BM_ActiveSampleSwitch (benchmark::State& state)
{
    Rig rig ("switch");
    auto records = enrol (rig.database, { writeTone ("a.wav", 1.0, false), writeTone ("b.wav", 1.0, false) });
    // The loop alternates between indices 0 and 1, so both records must exist.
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
        // Flips 0, 1, 0, so every load after the first leaves a different sample than the one it
        // loads.
        next = 1 - next;

        state.PauseTiming();
        pump (1); // lets the engine's hand-backs and the save threads run between switches
        state.ResumeTiming();
    }
}
BENCHMARK (BM_ActiveSampleSwitch)->Unit (benchmark::kMicrosecond)->Iterations (300);

// The read of a sample's stored edits that loadSample makes on the message thread, beside
// the simplest read of one row by id through the same readers (its floor), over 10,000 rows.
static void BM_ActiveSampleEditStateRead (benchmark::State& state)
{
    Rig rig ("edit-read");
    std::vector<juce::String> paths;
    // Only the path strings go into the database; no audio files are written for these rows.
    for (int i = 0; i < 10000; ++i)
        paths.push_back (benchFolder().getChildFile ("edits/s" + juce::String (i) + ".wav").getFullPathName());
    // The reads below assume that ids 1 to 10000 all have a row.
    if (rig.database.insertSampleBatch (paths) != (int) paths.size())
    {
        state.SkipWithError ("enrolment failed");
        return;
    }
    SampleEditStateRepository::EditState edits;
    edits.hasEdits = true;
    edits.fadeIn = 0.1;
    // Ids 1, 8, 15 up to 9997 get stored edits, 1,429 in all, so the timed reads mix about one
    // sample with edits to six without.
    for (int id = 1; id <= 10000; id += 7)
        rig.database.editStates.saveEditState (id, edits);

    // The statement is built inside the call, so its setup counts towards the floor as well. An id
    // without a row gives -1.
    const auto minimalRead = [&rig] (int id)
    {
        return rig.database.connection.withReader ([id] (sqlite3* db)
        {
            SqliteStatement select (db, "SELECT ID FROM SAMPLES WHERE ID=?;");
            select.bindInt (1, id);
            return select.next() ? select.columnInt (0) : -1;
        }, -1);
    };
    constexpr int reads = 2000;
    double baselineSeconds = 0.0, editSeconds = 0.0;
    int id = 1;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        // 7919 shares no factor with 10000, so the 2,000 ids of a pass are all different and
        // scattered: with id = 1 they start 2, 7921, 5840. The second loop uses the same formula
        // and so reads the same ids.
        for (int i = 0; i < reads; ++i)
            benchmark::DoNotOptimize (minimalRead (1 + (id + i * 7919) % 10000));
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < reads; ++i)
            benchmark::DoNotOptimize (rig.database.editStates.getEditState (1 + (id + i * 7919) % 10000).fadeIn);
        const auto t2 = std::chrono::steady_clock::now();
        baselineSeconds += std::chrono::duration<double> (t1 - t0).count();
        editSeconds += std::chrono::duration<double> (t2 - t1).count();
        ++id;
    }
    // Both sums cover every iteration: 5 iterations of 2,000 reads make n = 10,000, and a sum of
    // 0.05 s then reports 5 microseconds a read.
    const double n = (double) state.iterations() * reads;
    state.counters["edit_read_us"] = editSeconds / n * 1e6;
    state.counters["minimal_read_us"] = baselineSeconds / n * 1e6;
    state.counters["edit_vs_minimal"] = baselineSeconds > 0.0 ? editSeconds / baselineSeconds : 0.0;
}
BENCHMARK (BM_ActiveSampleEditStateRead)->Unit (benchmark::kMillisecond)->Iterations (5);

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
        // Must be cleared before analyze; a value left from the previous run would end the wait
        // below at once.
        done = false;
        state.ResumeTiming();

        controller.analyze (juce::File (records[0].filePath));
        // Waiting in 1 ms slices keeps messages flowing, and means the end may be noticed about a
        // millisecond late.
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
        // Without this only the first iteration would have work, as the job before it has already
        // filled the rows.
        rig.database.execSql ("UPDATE SAMPLES SET RMS_PEAK = 0;");
        RmsBackfillJob job (&rig.database, &rig.formats, &rig.engine, nullptr);
        state.ResumeTiming();

        job.startThread (juce::Thread::Priority::normal);
        // The job works on its own thread, so this one just polls until it ends.
        while (job.isThreadRunning())
            juce::Thread::sleep (1);
    }
    state.counters["files/s"] = benchmark::Counter ((double) count * (double) state.iterations(), benchmark::Counter::kIsRate);
}
// Real time is needed because this thread mostly sleeps; its CPU time would make the files/s rate
// far too high.
BENCHMARK (BM_RmsBackfillLibrary)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
