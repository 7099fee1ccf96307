/*
 * Tests a background job that measures the RMS level of library files lacking one and stores it in
 * the database. The fixture writes small WAV files to a temporary folder, enrols them, runs the
 * job on its own thread and reads the levels back, partly through a second raw connection. The job
 * is steered from outside by the engine's playing flag, an analysis flag and the thread's exit
 * signal. The tripwire format sets such signals from inside a file open, which ties them to an
 * exact file instead of to timing.
 */
#include "Audio/RmsBackfillJob.h"

#include "Audio/AudioEngine.h"
#include "Platform/WorkerPriority.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>

namespace
{
using namespace velto::test;

constexpr double rate = 8000.0;
// 0.5 / sqrt (2) = 0.35355.
constexpr float sineRms = 0.35355f; // a 0.5 sine

// A WAV format that runs a callback each time it opens a file, so a test can change the
// world at an exact point of the job's walk.
class TripwireWavFormat : public juce::WavAudioFormat
{
public:
    explicit TripwireWavFormat (std::function<void (int)> onOpen) : callback (std::move (onOpen)) {}

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteStreamIfOpeningFails) override
    {
        // Runs on the thread that opens the file, before the reader exists; the first file counts
        // as 1.
        callback (++opened);
        return juce::WavAudioFormat::createReaderFor (stream, deleteStreamIfOpeningFails);
    }

    std::atomic<int> opened { 0 };

private:
    std::function<void (int)> callback;
};

class AudioRmsBackfill : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The job holds raw pointers to the database and the engine, so it must be gone before
        // they are.
        job.reset();
        engine.reset();
        database.reset();
    }

    // Enrols the files; returns path -> id.
    std::map<juce::String, int> enrol (const std::vector<juce::File>& files)
    {
        std::vector<juce::String> paths;
        for (auto& f : files)
            paths.push_back (f.getFullPathName());
        EXPECT_EQ (database->insertSampleBatch (paths), (int) paths.size());

        std::map<juce::String, int> ids;
        // The ids come from the query for files without a level, so a file that already has one
        // would be absent from the map. With 0 the query is not cut to a batch: the first test
        // gets all of its 110 files back.
        for (auto& [id, path] : database->getFilesNeedingRmsBackfill (0))
            ids[path] = id;
        return ids;
    }

    juce::File writeSine (const juce::String& name, double seconds = 0.05)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeMono (file, sine (440.0, seconds, rate), { rate, 1, 16, FixtureFormat::wav }));
        return file;
    }

    // Needs an id that enrol returned, as the record is dereferenced directly.
    float level (int id) { return database->getSampleFullRecord (id)->rmsPeak; }
    int filled() { return std::stoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE RMS_PEAK > 0;")); }

    // The flag is handed over by pointer and watched while the job runs, so it must outlive the
    // run. A second call replaces the job object, which the tests do only after the previous run
    // has ended.
    void start (const std::atomic<bool>* analysisRunning = nullptr)
    {
        job = std::make_unique<RmsBackfillJob> (database.get(), &formats, engine.get(), analysisRunning);
        job->startThread (juce::Thread::Priority::background);
    }

    bool waitFinished() { return pumpUntil ([&] { return ! job->isThreadRunning(); }, 20000); }

    // Members are initialised in the order they are declared: dbFile must come before the two
    // connections that open it, and deviceManager before the engine that refers to it.
    juce::File folder = makeTempFolder ("backfill");
    juce::File dbFile = freshDatabaseFile();
    std::unique_ptr<DatabaseManager> database = std::make_unique<DatabaseManager> (dbFile);
    RawDatabase raw { dbFile };
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine> (deviceManager);
    // Starts without any format; each test registers either the basic ones or the tripwire before
    // it starts the job.
    juce::AudioFormatManager formats;
    std::unique_ptr<RmsBackfillJob> job;
};
} // namespace

TEST_F (AudioRmsBackfill, FillsOnlyMissingLevelsAcrossBatchesAndMarksWhatGivesNothing)
{
    formats.registerBasicFormats();

    std::vector<juce::File> files;
    for (int i = 0; i < 104; ++i)
        files.push_back (writeSine ("s" + juce::String (i) + ".wav"));

    // 16 s: the first 15 s are a 0.5 sine, the last second full scale, which must not count.
    auto longFile = folder.getChildFile ("long.wav");
    auto longSignal = sine (440.0, 15.0, rate);
    // Counting the last second too would give sqrt ((15 x 0.125 + 1) / 16), about 0.424, far
    // outside the 0.002 allowed below.
    longSignal.resize ((size_t) (16.0 * rate), 1.0f);
    ASSERT_TRUE (writeMono (longFile, longSignal, { rate, 1, 16, FixtureFormat::wav }));

    // Ten channels: the first eight carry the sine, the last two full scale, which must not count.
    auto wide = folder.getChildFile ("wide.wav");
    std::vector<std::vector<float>> channels (8, sine (440.0, 0.5, rate));
    // Averaged over all ten channels the level would be sqrt ((8 x 0.125 + 2) / 10), about 0.548.
    channels.resize (10, std::vector<float> ((size_t) (0.5 * rate), 1.0f));
    ASSERT_TRUE (writeAudioFile (wide, channels, { rate, 10, 16, FixtureFormat::wav }));

    auto silent = folder.getChildFile ("silent.wav");
    ASSERT_TRUE (writeMono (silent, silence (0.5, rate), { rate, 1, 16, FixtureFormat::wav }));
    auto notAudio = folder.getChildFile ("text.wav");
    ASSERT_TRUE (writeNonAudio (notAudio));
    // Enrolled below but never written to disk.
    auto missing = folder.getChildFile ("gone.wav");
    auto stored = writeSine ("stored.wav");

    files.insert (files.end(), { longFile, wide, silent, notAudio, missing, stored });
    auto ids = enrol (files);
    ASSERT_EQ (ids.size(), files.size());
    // Stored after enrol, so the file still has an id in the map. Its content would measure
    // 0.35355, so an unwanted second measurement would show.
    database->updateSampleRms (ids[stored.getFullPathName()], 0.7f);

    start();
    ASSERT_TRUE (waitFinished());

    for (int i = 0; i < 104; ++i)
        ASSERT_NEAR (level (ids[files[(size_t) i].getFullPathName()]), sineRms, 0.002f) << i;
    EXPECT_NEAR (level (ids[longFile.getFullPathName()]), sineRms, 0.002f);
    EXPECT_NEAR (level (ids[wide.getFullPathName()]), sineRms, 0.002f);
    EXPECT_FLOAT_EQ (level (ids[stored.getFullPathName()]), 0.7f);
    // Silence, undecodable data and a missing file all end with the marker; without it the query
    // would return them on each run.
    for (auto& f : { silent, notAudio, missing })
        EXPECT_FLOAT_EQ (level (ids[f.getFullPathName()]), RmsBackfillJob::markerLevel) << f.getFileName();

    // Marked files are not picked again, so a new run ends at once.
    EXPECT_TRUE (database->getFilesNeedingRmsBackfill (0).empty());
    start();
    ASSERT_TRUE (waitFinished());
}

TEST_F (AudioRmsBackfill, MeasuresOnlyTheGivenFramesOfAtMostEightChannels)
{
    formats.registerBasicFormats();

    // Two seconds at 44.1 kHz: 22 blocks, the last of 2184 frames; the level covers them all.
    auto file = folder.getChildFile ("two.wav");
    // 441 Hz at 44.1 kHz is 100 samples a period, so two seconds hold 882 whole periods and the
    // RMS has no error from a cut one.
    auto signal = sine (441.0, 2.0, 44100.0);
    signal.back() = 0.0f;
    ASSERT_TRUE (writeMono (file, signal, { 44100.0, 1, 24, FixtureFormat::wav }));
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 88200);
    // With an empty stop callback the measurement runs to the end.
    const auto whole = RmsBackfillJob::measureLevel (*reader, reader->lengthInSamples, {});
    EXPECT_TRUE (whole.completed);
    EXPECT_NEAR (whole.level, sineRms, 0.001f);

    int asked = 0;
    // False for the first three questions and true at the fourth, so three of the 22 blocks are
    // measured before it gives up.
    const auto stopped = RmsBackfillJob::measureLevel (*reader, reader->lengthInSamples, [&] { return ++asked > 3; });
    EXPECT_FALSE (stopped.completed);
    EXPECT_EQ (asked, 4); // asked before every block
}

TEST_F (AudioRmsBackfill, PausesWhileAnythingPlaysAndResumesAfterwards)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 30; ++i)
        files.push_back (writeSine ("p" + juce::String (i) + ".wav"));
    enrol (files);

    // Playback starts while the job opens its third file.
    auto* engineForTrip = engine.get();
    // The format manager takes ownership of the format. It is the only one registered, so each
    // file the job opens passes through the callback.
    formats.registerFormat (new TripwireWavFormat ([engineForTrip] (int opened)
                                                   {
                                                       if (opened == 3)
                                                           engineForTrip->playing.store (true);
                                                   }),
                            true);

    // While the analysis runs nothing is read.
    std::atomic<bool> analysisRunning { true };
    start (&analysisRunning);
    pumpFor (100);
    EXPECT_EQ (filled(), 0);

    analysisRunning = false;
    // The busy test comes before every tenth file: files 1..9 are done, the tenth waits.
    ASSERT_TRUE (pumpUntil ([&] { return filled() == 9; }));
    // Long enough for a job that ignored the flag to get past file nine; the thread must still be
    // alive, waiting rather than finished.
    pumpFor (700);
    EXPECT_EQ (filled(), 9);
    EXPECT_TRUE (job->isThreadRunning());

    engine->playing.store (false);
    ASSERT_TRUE (waitFinished());
    EXPECT_EQ (filled(), 30);
}

TEST_F (AudioRmsBackfill, AskedToExitMidFileWritesNothingForIt)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 5; ++i)
        files.push_back (writeSine ("x" + juce::String (i) + ".wav"));
    enrol (files);

    // Captured by reference because the format is registered before the job exists. The pointer is
    // set between construction and startThread, which is why start() is not used here: the
    // callback would otherwise find it null.
    RmsBackfillJob* running = nullptr;
    formats.registerFormat (new TripwireWavFormat ([&running] (int opened)
                                                   {
                                                       if (opened == 2)
                                                           running->signalThreadShouldExit();
                                                   }),
                            true);

    job = std::make_unique<RmsBackfillJob> (database.get(), &formats, engine.get(), nullptr);
    running = job.get();
    job->startThread (juce::Thread::Priority::background);
    ASSERT_TRUE (waitFinished());
    // The first file was stored before the signal. The second had been opened but gets neither a
    // level nor a marker.
    EXPECT_EQ (filled(), 1);
}

TEST_F (AudioRmsBackfill, EndsAtOnceOnAFullLibraryAndWhenNoLevelCanBeStored)
{
    formats.registerBasicFormats();

    // Nothing is enrolled yet, so there is no file to pick.
    start();
    ASSERT_TRUE (waitFinished());

    // Updates that always fail bring the same batch back; the job gives up instead of spinning.
    enrol ({ writeSine ("a.wav"), writeSine ("b.wav") });
    // The trigger lives in the database file, so it also binds the job's own connection. It aborts
    // marker writes as well as levels, which keeps both files in the query.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_levels BEFORE UPDATE OF RMS_PEAK ON SAMPLES BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    start();
    ASSERT_TRUE (waitFinished());
    EXPECT_EQ (filled(), 0);
}

TEST_F (AudioRmsBackfill, RunsBelowTheMessageThreadForItsWholeLife)
{
    // Its thread is found by name while it waits for a busy analysis to end.
    enrol ({ writeSine ("lowered.wav") });
    // Holds the job in its wait, so that its thread exists long enough to be looked up.
    std::atomic<bool> analysisRunning { true };
    start (&analysisRunning);
    const int lowered = WorkerPriority::nicenessOf (WorkerPriority::Level::library);
    const auto nicenessOfTheJob = []
    {
        // Linux lists each thread of the process as a directory named after its thread id; its
        // comm file holds the thread name followed by a newline, hence the trim.
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "RmsBackfill")
                return WorkerPriority::threadNiceness (task.getFileName().getIntValue());
        // Outside the range of nice values, -20 to 19, so a thread not found cannot pass for a
        // lowered one.
        return -100;
    };
    // Polled, because the thread may not yet have its name or its lowered priority when first
    // looked up.
    EXPECT_TRUE (pumpUntil ([&] { return nicenessOfTheJob() == lowered; }, 5000)) << "niceness " << nicenessOfTheJob();
    // Only the job's thread is lowered; the one running the test keeps its niceness.
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), WorkerPriority::mainThreadNiceness());

    analysisRunning = false;
    ASSERT_TRUE (waitFinished());
    EXPECT_EQ (filled(), 1);
}
