// Batch export throughput: VELTO_BENCH_EXPORT_SAMPLES library samples (default 20) of
// 2 s stereo 24-bit 44.1 kHz, exported per iteration into a fresh folder as plain copies
// (same format, unedited), as FLAC, and as FLAC with a stored edit (gain and fades, so each
// sample is rendered first). Counter samples_per_s.
#include "Audio/BatchExportJob.h"
#include "Database/DatabaseManager.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace
{
// Limited to 1 to 10000; text that is not a number reads as 0 and so gives one sample.
int sampleCount()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("VELTO_BENCH_EXPORT_SAMPLES", "20");
    return juce::jlimit (1, 10000, text.getIntValue());
}

// The name is fixed rather than unique, so whatever an interrupted run left behind is found and
// removed when Library is constructed.
juce::File benchRoot() { return AppPaths::tempFolder().getChildFile ("velto-export-bench"); }

struct Library
{
    Library()
    {
        benchRoot().deleteRecursively();
        benchRoot().getChildFile ("src").createDirectory();
        database = std::make_unique<DatabaseManager> (benchRoot().getChildFile ("velto.db"));
        // 88200 frames are 2 s at 44.1 kHz. The step of 0.0627 radians a frame is about 440 Hz on
        // the left, and the factor c + 1 doubles it on the right.
        juce::AudioBuffer<float> audio (2, 88200);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            for (int c = 0; c < 2; ++c)
                audio.setSample (c, i, 0.4f * std::sin ((float) i * 0.0627f * (float) (c + 1)));
        std::vector<juce::String> paths;
        for (int n = 0; n < sampleCount(); ++n)
        {
            const auto file = benchRoot().getChildFile ("src").getChildFile ("sample " + juce::String (n) + ".wav");
            benchfixtures::writeWav (file, audio, 44100.0, 24);
            paths.push_back (file.getFullPathName());
        }
        database->insertSampleBatch (paths);
        // Ids are looked up by path after the batch insert. A path without a row would give -1,
        // which keeps one entry in ids per path.
        for (auto& p : paths)
            ids.push_back (database->getSampleIdByFilepath (p).value_or (-1));
        formats.registerBasicFormats();
    }
    ~Library()
    {
        // The database is closed before its folder is deleted, so no open file is left inside the
        // tree being removed.
        database.reset();
        benchRoot().deleteRecursively();
    }

    // Stores the same gain and fades in both cases and changes just the hasEdits flag. The library
    // outlives a single benchmark, so the flag has to be written before each one or the previous
    // setting would carry over.
    void setEdited (bool edited)
    {
        SampleEditStateRepository::EditState state;
        state.hasEdits = edited;
        state.gainDb = -3.0;
        state.fadeIn = 0.1;
        state.fadeOut = 0.2;
        for (int id : ids)
            database->editStates.saveEditState (id, state);
    }

    std::unique_ptr<DatabaseManager> database;
    juce::AudioFormatManager formats;
    std::vector<int> ids;
};

Library& library()
{
    static Library lib;
    return lib;
}

// The format number is passed straight to the job: 0 for the plain copy, 3 for both FLAC cases.
// Building the library and storing the edit state happen before the loop and are not timed.
void exportAll (benchmark::State& state, int format, bool edited)
{
    auto& lib = library();
    lib.setEdited (edited);
    int run = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        // Numbering restarts at out0 whenever the benchmark function is entered again; that works
        // because each folder is deleted at the end of its iteration.
        const auto out = benchRoot().getChildFile ("out" + juce::String (run++));
        out.createDirectory();
        state.ResumeTiming();

        BatchExportJob job (*lib.database, lib.formats, lib.ids, out, { format, 0, 0.0, 0 });
        job.run(); // on this thread; no callbacks set

        // Clean-up runs with the timer paused, so deletion does not count towards export time.
        state.PauseTiming();
        out.deleteRecursively();
        AppPaths::renderCacheFolder().deleteRecursively(); // every edited render misses the cache
        state.ResumeTiming();
    }
    // kIsRate divides the total by the elapsed time, which UseRealTime makes wall time. With 20
    // samples, 10 iterations and 4 s, the counter shows 50.
    state.counters["samples_per_s"] = benchmark::Counter ((double) lib.ids.size() * (double) state.iterations(),
                                                          benchmark::Counter::kIsRate);
}

void BM_BatchExportPlainCopy (benchmark::State& state) { exportAll (state, 0, false); }
void BM_BatchExportFlac (benchmark::State& state) { exportAll (state, 3, false); }
void BM_BatchExportEditedFlac (benchmark::State& state) { exportAll (state, 3, true); }
} // namespace

BENCHMARK (BM_BatchExportPlainCopy)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_BatchExportFlac)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_BatchExportEditedFlac)->Unit (benchmark::kMillisecond)->UseRealTime();
