#include "Audio/AudioFileOpener.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/EditStatesReadAhead.h"

#include "Audio/AudioEngine.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldWriter.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/SampleEditWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
using namespace velto::test;

constexpr double rate = 44100.0;

class ControllersActiveSample : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AudioFileOpener::registerFormats (formats);
        engine->prepareToPlay (512, rate);
        controller = std::make_unique<ActiveSampleController> (engine.get(), database.get(), &formats, &pool, guard);
    }

    void TearDown() override
    {
        controller.reset();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 2000);
        analysisPool.removeAllJobs (true, 2000);
        engine.reset();
        database.reset();
    }

    // Enrols the files and returns their records, in the given order.
    std::vector<SampleRecord> enrol (const std::vector<juce::File>& files)
    {
        std::vector<juce::String> paths;
        for (auto& f : files)
            paths.push_back (f.getFullPathName());
        EXPECT_EQ (database->insertSampleBatch (paths), (int) paths.size());

        std::vector<SampleRecord> records;
        const auto rows = database->getFilesNeedingRmsBackfill (0);
        for (auto& path : paths)
            for (auto& [id, rowPath] : rows)
                if (rowPath == path)
                    records.push_back (database->getSampleFullRecord (id).value_or (SampleRecord {}));
        EXPECT_EQ (records.size(), paths.size());
        return records;
    }

    juce::File write (const juce::String& name, const std::vector<float>& samples)
    {
        auto file = folder.getChildFile (name);
        EXPECT_TRUE (writeMono (file, samples, { rate, 1, 16, FixtureFormat::wav }));
        return file;
    }

    bool waitIdle() { return pumpUntil ([&] { return guard->getInFlight() == 0 && pool.getNumJobs() == 0; }, 8000); }

    juce::File folder = makeTempFolder ("active");
    std::unique_ptr<DatabaseManager> database = std::make_unique<DatabaseManager> (freshDatabaseFile());
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine> (deviceManager);
    juce::AudioFormatManager formats;
    TestPool pool { 2 };
    TestPool analysisPool { 1 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<ActiveSampleController> controller;
};

SampleEditStateRepository::EditState edits (double fadeIn, double fadeOut, double gainDb)
{
    SampleEditStateRepository::EditState s;
    s.hasEdits = true;
    s.fadeIn = fadeIn;
    s.fadeOut = fadeOut;
    s.gainDb = gainDb;
    return s;
}
} // namespace

TEST_F (ControllersActiveSample, LoadingBSavesAsEditStateAndRestoresBs)
{
    auto recs = enrol ({ write ("a.wav", sine (440.0, 0.2, rate)), write ("b.wav", sine (220.0, 0.2, rate)) });
    const auto& a = recs[0];
    const auto& b = recs[1];
    database->editStates.saveEditState (b.id, edits (0.05, 0.1, -6.0));

    int changed = 0;
    std::vector<bool> sameFlags;
    controller->onActiveSampleChanged = [&] { ++changed; };
    controller->onSampleLoaded = [&] (const SampleRecord&, const juce::File&, bool, bool same) { sameFlags.push_back (same); };
    controller->getPitchSemitones = [] { return 3.0; };

    controller->loadSample (a, false);
    EXPECT_EQ (controller->currentSampleId, a.id);
    controller->selectionStart = 0.01;
    controller->selectionEnd = 0.1;
    controller->fadeIn = 0.02;
    controller->fadeOut = 0.03;
    controller->gain = 2.0f;

    const int generation = controller->getSampleGeneration();
    controller->loadSample (b, false);
    // Neither read ahead nor waiting to be saved: B's edits are read on a worker.
    EXPECT_TRUE (controller->storedEditsPending());
    ASSERT_TRUE (pumpUntil ([&] { return ! controller->storedEditsPending(); }));

    EXPECT_EQ (controller->currentSampleId, b.id);
    EXPECT_EQ (controller->currentFile, juce::File (b.filePath));
    EXPECT_EQ (controller->getSampleGeneration(), generation + 1);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.05);
    EXPECT_DOUBLE_EQ (controller->fadeOut, 0.1);
    EXPECT_NEAR (controller->gain, 0.501, 0.001);
    EXPECT_EQ (controller->selectionStart, 0.0);
    EXPECT_EQ (controller->selectionEnd, 0.0);
    EXPECT_EQ (changed, 2);
    EXPECT_EQ (sameFlags, (std::vector<bool> { false, false }));
    EXPECT_EQ (engine->fadeInSec.load(), 0.0f);

    ASSERT_TRUE (pumpUntil ([&] { return database->editStates.getEditState (a.id).hasEdits; }));
    const auto saved = database->editStates.getEditState (a.id);
    EXPECT_DOUBLE_EQ (saved.selectionStart, 0.01);
    EXPECT_DOUBLE_EQ (saved.selectionEnd, 0.1);
    EXPECT_DOUBLE_EQ (saved.fadeIn, 0.02);
    EXPECT_DOUBLE_EQ (saved.fadeOut, 0.03);
    EXPECT_NEAR (saved.gainDb, 6.0206, 0.001);
    EXPECT_DOUBLE_EQ (saved.pitchSemitones, 3.0);

    // Back on A, the selection it was left with comes back with its fades.
    controller->loadSample (a, false);
    EXPECT_DOUBLE_EQ (controller->selectionStart, 0.01);
    EXPECT_DOUBLE_EQ (controller->selectionEnd, 0.1);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.02);
}

// The saves of A wait behind a writer that holds the database, so coming back to A
// must take its edits from the save still under way, and the older save must not land
// after the newer one.
// The owner draws what marks the active sample (its row in the table, its dot on the map)
// from the change hook: every road that makes another sample active, or none, calls it once
// the new one is in place.
TEST_F (ControllersActiveSample, EveryChangeOfTheActiveSampleIsTold)
{
    auto recs = enrol ({ write ("a.wav", sine (440.0, 0.2, rate)), write ("b.wav", sine (220.0, 0.2, rate)) });
    const auto& a = recs[0];
    const auto& b = recs[1];
    std::vector<int> told;
    controller->onActiveSampleChanged = [&] { told.push_back (controller->currentSampleId); };

    struct Step
    {
        const char* road;
        std::function<void()> run;
        int activeAfter;
    };
    const Step steps[] = {
        { "a load", [&] { controller->loadSample (a, false); }, a.id },
        { "a quick preview", [&] { controller->beginQuickPreview (b); }, b.id },
        { "a load after the preview", [&] { controller->loadSample (a, false); }, a.id },
        { "the file let go", [&] { controller->releaseSample(); }, -1 },
        { "a load after that", [&] { controller->loadSample (b, false); }, b.id },
        { "the library wiped", [&] { controller->forgetSample(); }, -1 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.road);
        told.clear();
        step.run();
        EXPECT_EQ (told, std::vector<int> { step.activeAfter });
    }
    EXPECT_TRUE (waitIdle());
}

TEST_F (ControllersActiveSample, QuickABASwitchRestoresTheLatestStateOfA)
{
    auto recs = enrol ({ write ("a.wav", sine (440.0, 0.2, rate)), write ("b.wav", sine (220.0, 0.2, rate)) });
    const auto& a = recs[0];
    const auto& b = recs[1];

    std::atomic<bool> holding { false }, release { false };
    std::thread blocker ([&]
    {
        database->withWriterTransaction ([&]
        {
            holding = true;
            for (int i = 0; i < 5000 && ! release; ++i)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return false;
        });
    });
    while (! holding)
        std::this_thread::yield();

    controller->loadSample (a, false);
    controller->fadeIn = 0.1;
    controller->loadSample (b, false);
    controller->loadSample (a, false);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.1);

    controller->fadeIn = 0.3;
    controller->gain = 1.5f;
    controller->loadSample (b, false);
    controller->gain = 1.0f;
    controller->loadSample (a, false);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.3);
    EXPECT_FLOAT_EQ (controller->gain, 1.5f);

    release = true;
    blocker.join();

    ASSERT_TRUE (pumpUntil ([&] { return database->editStates.getEditState (a.id).fadeIn == 0.3; }));
    pumpFor (100);
    EXPECT_DOUBLE_EQ (database->editStates.getEditState (a.id).fadeIn, 0.3);
}

// Edits read ahead for a sample about to be loaded are what its load restores, and never
// hold less than the library: here the read runs after the user has loaded the sample,
// changed it and left it, while its save waits, and the save lands after the read.
TEST_F (ControllersActiveSample, EditsReadAheadAreRestoredAndYieldToASaveWrittenAfterThem)
{
    auto recs = enrol ({ write ("a.wav", sine (440.0, 0.2, rate)), write ("b.wav", sine (220.0, 0.2, rate)),
                         write ("c.wav", sine (330.0, 0.2, rate)) });
    const auto& a = recs[0];
    const auto& b = recs[1];
    const auto& c = recs[2];
    database->editStates.saveEditState (b.id, edits (0.05, 0.1, -6.0));
    database->editStates.saveEditState (c.id, edits (0.07, 0.0, 0.0));

    // Read ahead, then loaded: restored from what was read.
    controller->loadSample (a, false);
    EditStatesReadAhead::read (pool, guard, *database, { c.id });
    ASSERT_TRUE (waitIdle());
    database->editStates.saveEditState (c.id, edits (0.0, 0.0, 0.0)); // behind the controller's back
    controller->loadSample (c, false);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.07) << "the load read the library instead of what was read ahead";

    juce::WaitableEvent reading, carryOn;
    EditStatesReadAhead::testHookBeforeRead = [&]
    {
        reading.signal();
        carryOn.wait (10000);
    };
    EditStatesReadAhead::read (pool, guard, *database, { b.id });
    ASSERT_TRUE (reading.wait (5000));
    controller->loadSample (b, false);
    ASSERT_TRUE (pumpUntil ([&] { return ! controller->storedEditsPending(); }));
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.05);
    controller->fadeIn = 0.2;
    controller->loadSample (a, false);
    carryOn.signal();
    ASSERT_TRUE (waitIdle());
    EditStatesReadAhead::testHookBeforeRead = nullptr;
    ASSERT_TRUE (pumpUntil ([&] { return database->editStates.getEditState (b.id).fadeIn == 0.2; }));
    pumpFor (50);

    controller->loadSample (b, false);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.2) << "restored the edits read before the save";
}

// A key held through the list leaves a sample per step. Behind a writer that holds the
// database, the saves wait in one queue on one thread (not a thread each), a sample left
// twice keeps its last edits, none of the others is lost, and a quit writes what is left.
TEST_F (ControllersActiveSample, SavesOfManyStepsWaitBehindABusyWriterOnOneThread)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 12; ++i)
        files.push_back (write ("step" + juce::String (i) + ".wav", sine (220.0 + 20.0 * i, 0.05, rate)));
    auto recs = enrol (files);
    ASSERT_EQ (recs.size(), files.size());

    const auto threads = []
    {
        return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
    };
    std::atomic<bool> holding { false }, release { false };
    const auto holdTheWriter = [&]
    {
        holding = false;
        release = false;
        return std::thread ([&]
        {
            database->withWriterTransaction ([&]
            {
                holding = true;
                for (int i = 0; i < 10000 && ! release; ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                return false;
            });
        });
    };
    auto blocker = holdTheWriter();
    while (! holding)
        std::this_thread::yield();
    const int before = threads();

    // A gets a fade, is left, comes back with it, gets another and is left again; B gets
    // one on the way; the rest are only passed through.
    controller->loadSample (recs[0], false);
    controller->fadeIn = 0.1;
    controller->loadSample (recs[1], false);
    controller->fadeOut = 0.05;
    for (size_t i = 2; i < recs.size(); ++i)
        controller->loadSample (recs[i], false);
    controller->loadSample (recs[0], false);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.1);
    controller->fadeIn = 0.3;
    controller->loadSample (recs[2], false);
    controller->loadSample (recs[1], false);
    EXPECT_DOUBLE_EQ (controller->fadeOut, 0.05);
    controller->loadSample (recs[3], false);

    EXPECT_LE (threads() - before, 1) << "threads started for " << recs.size() + 3 << " saves behind a busy writer";
    release = true;
    blocker.join();

    ASSERT_TRUE (pumpUntil ([&]
    {
        return database->editStates.getEditState (recs[0].id).fadeIn == 0.3
               && database->editStates.getEditState (recs[1].id).fadeOut == 0.05;
    }));
    ASSERT_TRUE (waitIdle());
    EXPECT_DOUBLE_EQ (database->editStates.getEditState (recs[0].id).fadeIn, 0.3);
    EXPECT_DOUBLE_EQ (database->editStates.getEditState (recs[1].id).fadeOut, 0.05);
    for (size_t i = 2; i < recs.size(); ++i)
        EXPECT_FALSE (database->editStates.getEditState (recs[i].id).hasEdits) << i;

    // A quit while the writer is still held: what the queue did not get to is written then.
    blocker = holdTheWriter();
    while (! holding)
        std::this_thread::yield();
    controller->fadeIn = 0.2; // on recs[3]
    controller->loadSample (recs[4], false);
    std::thread letGo ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        release = true;
    });
    guard->beginShutdownAndWait (std::chrono::seconds (5));
    controller->flushEdits();
    letGo.join();
    blocker.join();
    EXPECT_DOUBLE_EQ (database->editStates.getEditState (recs[3].id).fadeIn, 0.2);
}

TEST_F (ControllersActiveSample, LeftStateFollowsTheStoredRules)
{
    struct Case
    {
        double selStart, selEnd, fadeIn;
        float gain;
        double pitch;
        bool hasEdits;
        double storedStart, storedEnd, gainDb;
    };
    const Case cases[] = {
        { 0.0, 0.0, 0.0, 1.0f, 0.0, false, -1.0, -1.0, 0.0 },   // untouched
        { 0.5, 0.5, 0.0, 1.0f, 0.0, false, -1.0, -1.0, 0.0 },   // end <= start is no selection
        { 0.7, 0.2, 0.0, 1.0f, 0.0, false, -1.0, -1.0, 0.0 },
        { 0.0, 0.0, 0.0, 0.0f, 0.0, true, -1.0, -1.0, -60.0 },  // silence is stored as -60 dB
        { 0.0, 0.0, 0.0, 1.0f, 0.5, true, -1.0, -1.0, 0.0 },    // pitch alone is an edit
        { 0.0, 0.0, 0.01, 1.0f, 0.0, true, -1.0, -1.0, 0.0 },
        { 0.2, 0.4, 0.0, 1.0f, 0.0, true, 0.2, 0.4, 0.0 },
    };
    for (const auto& c : cases)
    {
        controller->selectionStart = c.selStart;
        controller->selectionEnd = c.selEnd;
        controller->fadeIn = c.fadeIn;
        controller->fadeOut = 0.0;
        controller->gain = c.gain;
        controller->getPitchSemitones = [p = c.pitch] { return p; };

        const auto s = controller->captureEditState();
        EXPECT_EQ (s.hasEdits, c.hasEdits) << c.selStart << " " << c.gain << " " << c.pitch;
        EXPECT_DOUBLE_EQ (s.selectionStart, c.storedStart);
        EXPECT_DOUBLE_EQ (s.selectionEnd, c.storedEnd);
        EXPECT_NEAR (s.gainDb, c.gainDb, 1e-9);
    }
}

TEST_F (ControllersActiveSample, RestoredGainIsClampedAndMissingEditsKeepTheCurrentGain)
{
    auto recs = enrol ({ write ("loud.wav", sine (440.0, 0.1, rate)), write ("quiet.wav", sine (440.0, 0.1, rate)),
                         write ("plain.wav", sine (440.0, 0.1, rate)) });
    database->editStates.saveEditState (recs[0].id, edits (0.0, -1.0, 20.0));
    database->editStates.saveEditState (recs[1].id, edits (0.0, 0.0, -6.0));

    const auto landed = [&] { return pumpUntil ([&] { return ! controller->storedEditsPending(); }); };
    controller->loadSample (recs[0], false);
    ASSERT_TRUE (landed());
    EXPECT_FLOAT_EQ (controller->gain, 4.0f);
    EXPECT_EQ (controller->fadeOut, 0.0); // a stored value of 0 or less leaves 0

    controller->loadSample (recs[1], false);
    ASSERT_TRUE (landed());
    EXPECT_NEAR (controller->gain, 0.501, 0.001);

    controller->gain = 1.7f;
    controller->loadSample (recs[2], false);
    ASSERT_TRUE (landed());
    EXPECT_FLOAT_EQ (controller->gain, 1.7f);
}

TEST_F (ControllersActiveSample, PeakEstimateFromTheOverviewSetsTheDisplayGain)
{
    struct Case
    {
        bool hasPeaks;
        uint8_t maxLevel;
        float calibration;
        float peak, displayGain;
    };
    const Case cases[] = {
        { false, 0, 1.0f, 1.0f, 0.8f },
        { true, 0, 1.0f, 1.0f, 0.8f },
        { true, 15, 1.0f, 1.0f, 0.8f },
        { true, 3, 1.0f, 0.2f, 4.0f },
        { true, 1, 1.0f, 0.0666667f, 12.0f },
        { true, 3, 5.0f, 0.2f, 16.0f },     // upper clamp
        { true, 15, 0.01f, 1.0f, 0.1f },    // lower clamp
    };

    auto recs = enrol ({ write ("x.wav", sine (440.0, 0.1, rate)), write ("y.wav", sine (440.0, 0.1, rate)) });
    int which = 0;
    for (const auto& c : cases)
    {
        auto record = recs[(size_t) (which++ % 2)];
        record.hasPeaks = c.hasPeaks;
        record.peaks.fill (0);
        record.peaks[37] = c.maxLevel;
        record.rmsPeak = 0.125f;
        controller->verticalCalibration = c.calibration;

        controller->loadSample (record, false);
        EXPECT_NEAR (controller->peakLevel, c.peak, 1e-5) << (int) c.maxLevel;
        EXPECT_NEAR (controller->displayGain, c.displayGain, 1e-3) << (int) c.maxLevel << " cal " << c.calibration;
        EXPECT_FLOAT_EQ (controller->rmsLevel, 0.125f);
    }
}

TEST_F (ControllersActiveSample, SameSampleIsDecidedByIdThenByExactPath)
{
    auto recs = enrol ({ write ("Kick.wav", sine (60.0, 0.2, rate)), write ("kick.wav", sine (80.0, 0.2, rate)) });
    const auto& upper = recs[0];

    controller->loadSample (upper, false);
    controller->fadeIn = 0.2;
    controller->transients = { 0.05 };
    const int generation = controller->getSampleGeneration();

    std::vector<bool> sameFlags;
    controller->onSampleLoaded = [&] (const SampleRecord&, const juce::File&, bool, bool same) { sameFlags.push_back (same); };

    // Same id: restarted, nothing saved or restored.
    controller->loadSample (upper, true);
    EXPECT_EQ (sameFlags.back(), true);
    EXPECT_EQ (controller->getSampleGeneration(), generation);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.2);
    EXPECT_EQ (controller->transients.size(), 1u);

    SampleRecord external; // not in the library
    external.filePath = upper.filePath;
    EXPECT_TRUE (controller->isSameSample (external));
    external.filePath = folder.getChildFile ("KICK.wav").getFullPathName();
    EXPECT_FALSE (controller->isSameSample (external));
    // Different ids are different samples even if the paths were equal.
    SampleRecord other = recs[1];
    other.filePath = upper.filePath;
    EXPECT_FALSE (controller->isSameSample (other));

    // A name differing only in case is another file on Linux.
    controller->loadSample (recs[1], false);
    EXPECT_EQ (sameFlags.back(), false);
    EXPECT_EQ (controller->getSampleGeneration(), generation + 1);
    EXPECT_EQ (controller->fadeIn, 0.0);
    ASSERT_TRUE (pumpUntil ([&] { return database->editStates.getEditState (upper.id).fadeIn == 0.2; }));

    // Nothing is active yet: an external file is never "the same" as nothing.
    ActiveSampleController fresh (engine.get(), database.get(), &formats, &pool, guard);
    SampleRecord none;
    EXPECT_FALSE (fresh.isSameSample (none));
}

TEST_F (ControllersActiveSample, ReverseIsClearedOnLoadWhenNotStickyBeforeTheEngineHearsIt)
{
    auto recs = enrol ({ write ("r.wav", sine (440.0, 0.2, rate)) });
    engine->setReverse (true);
    controller->reverse = true;
    controller->reverseSticky = false;

    std::vector<bool> engineReverseAtHook;
    controller->onPlaybackOptionsChanged = [&] { engineReverseAtHook.push_back (engine->reversed.load()); };

    controller->loadSample (recs[0], false);
    EXPECT_FALSE (controller->reverse);
    EXPECT_EQ (engineReverseAtHook, (std::vector<bool> { true }));
    EXPECT_FALSE (engine->reversed.load());

    // The same sample again: reverse set by the user is cleared as well.
    controller->reverse = true;
    controller->loadSample (recs[0], false);
    EXPECT_FALSE (controller->reverse);
    EXPECT_EQ (engineReverseAtHook.size(), 2u);

    // Sticky: kept, and passed to the engine.
    controller->reverseSticky = true;
    controller->reverse = true;
    controller->loadSample (recs[0], false);
    EXPECT_TRUE (controller->reverse);
    EXPECT_TRUE (engine->reversed.load());
}

TEST_F (ControllersActiveSample, AutoplayUsesTheAuditionVoiceOnlyWithoutPitchOrReverse)
{
    auto recs = enrol ({ write ("p1.wav", sine (440.0, 0.5, rate)), write ("p2.wav", sine (330.0, 0.5, rate)),
                         write ("p3.wav", sine (220.0, 0.5, rate)), write ("p4.wav", sine (110.0, 0.5, rate)) });
    struct Case
    {
        double ratio;
        bool reverse;
        bool voice;
    };
    const Case cases[] = { { 1.0, false, true }, { 1.0005, false, true }, { 1.002, false, false }, { 1.0, true, false } };

    size_t i = 0;
    for (const auto& c : cases)
    {
        engine->setPitchRatio (c.ratio, PlaybackMode::TimeStretch);
        controller->reverse = c.reverse;
        engine->playWhenLoaded.store (false);

        controller->loadSample (recs[i++], true);
        EXPECT_EQ (engine->auditionStartMs.load() != 0, c.voice) << c.ratio << " reverse " << c.reverse;
        EXPECT_EQ (engine->playWhenLoaded.load(), ! c.voice) << c.ratio << " reverse " << c.reverse;
    }

    // A missing file loads without playing, on the voice or the transport: the opens on
    // workers fail, and the audition's start or the play after the load is taken back.
    SampleRecord missing;
    missing.filePath = folder.getChildFile ("gone.wav").getFullPathName();
    for (const double ratio : { 1.0, 1.002 })
    {
        engine->setPitchRatio (ratio, PlaybackMode::TimeStretch);
        controller->reverse = false;
        engine->playWhenLoaded.store (false);
        missing.id = ratio == 1.0 ? 999 : 998;
        controller->loadSample (missing, true);
        EXPECT_TRUE (pumpUntil ([&] { return engine->auditionStartMs.load() == 0 && ! engine->playWhenLoaded.load(); }, 5000))
            << ratio;
        EXPECT_FALSE (engine->getAuditionPool().hasActiveVoices()) << ratio;
        EXPECT_FALSE (engine->playing.load()) << ratio;
    }
}

TEST_F (ControllersActiveSample, AnalysisHandsBackOnlyForTheCurrentGeneration)
{
    // Long enough that the walk is still under way when the next sample loads.
    auto recs = enrol ({ write ("long.wav", noise (30.0, rate, 0.3f)),
                         write ("clicks.wav", clickTrain (120.0, 2.0, rate, 0.9f)) });
    const auto& longRec = recs[0];
    const auto& clicks = recs[1];

    int transientsChanged = 0;
    std::vector<bool> finished;
    controller->onTransientsChanged = [&] { ++transientsChanged; };
    controller->onAnalysisFinished = [&] (bool found) { finished.push_back (found); };

    controller->loadSample (longRec, false);
    controller->analyze (juce::File (longRec.filePath));
    controller->loadSample (clicks, false);
    ASSERT_TRUE (waitIdle());
    pumpFor (30);

    EXPECT_EQ (transientsChanged, 0);
    EXPECT_TRUE (finished.empty());
    // The stopped walk stored nothing: a partial list would pass for a complete one.
    EXPECT_TRUE (database->editStates.getTransients (longRec.id, 0.0f, 0).first.empty());
    EXPECT_EQ (database->getSampleFullRecord (longRec.id)->rmsPeak, 0.0f);

    controller->analyze (juce::File (clicks.filePath));
    ASSERT_TRUE (pumpUntil ([&] { return ! finished.empty(); }, 8000));
    EXPECT_EQ (finished, (std::vector<bool> { true }));
    EXPECT_EQ (transientsChanged, 1);
    // Two seconds at 120 BPM: four clicks.
    ASSERT_EQ (controller->transients.size(), 4u);
    EXPECT_NEAR (controller->transients[1], 0.5, 0.01);
    EXPECT_FALSE (controller->transientsEdited);
    EXPECT_NEAR (controller->peakLevel, 0.9f, 0.01f);
    EXPECT_GT (controller->rmsLevel, 0.0001f);
    EXPECT_NEAR (controller->displayGain, 0.8f / controller->peakLevel, 1e-4);

    // The walk filled the library's caches.
    const auto stored = database->editStates.getTransients (clicks.id, 0.0f, 0);
    EXPECT_EQ (stored.first, controller->transients);
    EXPECT_NEAR (database->getSampleFullRecord (clicks.id)->rmsPeak, controller->rmsLevel, 1e-6);
}

// A transient added by hand while a long write holds the library, the sample left and found
// again before the edit is written: its analysis restores the user's list, not the one the
// library still holds, and writes nothing over the edit.
TEST_F (ControllersActiveSample, TransientsEditedAndWaitingForTheWriterComeBackWithTheirSample)
{
    auto recs = enrol ({ write ("clicks.wav", clickTrain (120.0, 2.0, rate)), write ("other.wav", sine (220.0, 0.5, rate)) });
    const auto& clicks = recs[0];
    const auto& other = recs[1];
    SampleEditWriter editWriter (*database, pool, guard);
    controller->editedTransientsWaiting = editWriter.waitingTransients();
    std::vector<bool> finished;
    controller->onAnalysisFinished = [&] (bool levels) { finished.push_back (levels); };
    const auto loadAndAnalyse = [&] (const SampleRecord& record)
    {
        finished.clear();
        controller->loadSample (record, false);
        controller->analyze (juce::File (record.filePath));
        return pumpUntil ([&] { return ! finished.empty(); }, 8000);
    };
    ASSERT_TRUE (loadAndAnalyse (clicks));
    const auto detected = controller->transients;
    ASSERT_EQ (detected.size(), 4u);
    // The other sample's list is in the library: its load writes nothing.
    database->editStates.saveTransients (other.id, { 0.1 }, controller->transientThreshold, controller->transientMode, false);

    auto edited = detected;
    edited.push_back (1.75);
    {
        HeldWriter writer (*database, std::chrono::seconds (10));
        controller->transients = edited;
        controller->transientsEdited = true;
        editWriter.saveTransients (clicks.id, edited, controller->transientThreshold, controller->transientMode);
        ASSERT_TRUE (loadAndAnalyse (other));
        ASSERT_TRUE (loadAndAnalyse (clicks));
        EXPECT_EQ (controller->transients, edited) << "the list stored before the edit came back";
        EXPECT_TRUE (controller->transientsEdited);
    }
    ASSERT_TRUE (waitIdle());
    const auto stored = database->editStates.getTransients (clicks.id, controller->transientThreshold, controller->transientMode);
    EXPECT_EQ (stored.first, edited);
    EXPECT_TRUE (stored.second);
}

// A load neither read ahead nor waiting for a save reads the stored edits on a worker. A
// field the user set before they landed stays the user's, the others take the stored
// values; a later load's read makes an earlier one land nowhere; and a sample left before its
// read landed keeps the stored values of the fields the user did not set.
TEST_F (ControllersActiveSample, StoredEditsReadOnAWorkerLeaveTheFieldsTheUserSet)
{
    auto recs = enrol ({ write ("a.wav", sine (440.0, 0.2, rate)), write ("b.wav", sine (220.0, 0.2, rate)),
                         write ("c.wav", sine (330.0, 0.2, rate)), write ("d.wav", sine (550.0, 0.2, rate)) });
    auto stored = edits (0.05, 0.1, -6.0);
    stored.selectionStart = 0.02;
    stored.selectionEnd = 0.15;
    for (const auto& r : recs)
        database->editStates.saveEditState (r.id, stored);
    const auto landed = [&] { return pumpUntil ([&] { return ! controller->storedEditsPending(); }); };

    controller->loadSample (recs[0], false);
    EXPECT_TRUE (controller->storedEditsPending());
    EXPECT_EQ (controller->fadeIn, 0.0);
    controller->fadeOut = 0.03; // the user's, before the read lands
    ASSERT_TRUE (landed());
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.05);
    EXPECT_DOUBLE_EQ (controller->fadeOut, 0.03);
    EXPECT_DOUBLE_EQ (controller->selectionStart, 0.02);
    EXPECT_NEAR (controller->gain, 0.501, 0.001);

    // B is left before its read lands, with only its fade-in set; C's read lands on C alone.
    controller->loadSample (recs[1], false);
    controller->fadeIn = 0.2;
    controller->loadSample (recs[2], false);
    ASSERT_TRUE (landed());
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.05);
    EXPECT_EQ (controller->currentSampleId, recs[2].id);
    ASSERT_TRUE (pumpUntil ([&] { return database->editStates.getEditState (recs[1].id).fadeIn == 0.2; }));
    const auto b = database->editStates.getEditState (recs[1].id);
    EXPECT_TRUE (b.hasEdits);
    EXPECT_DOUBLE_EQ (b.fadeOut, 0.1);
    EXPECT_DOUBLE_EQ (b.selectionStart, 0.02);
    EXPECT_DOUBLE_EQ (b.selectionEnd, 0.15);
    EXPECT_NEAR (b.gainDb, -6.0, 1e-9);

    // D left untouched before its read landed: nothing is written over what it holds.
    controller->loadSample (recs[3], false);
    EXPECT_TRUE (controller->storedEditsPending());
    controller->loadSample (recs[0], false);
    ASSERT_TRUE (waitIdle());
    pumpFor (50);
    const auto d = database->editStates.getEditState (recs[3].id);
    EXPECT_DOUBLE_EQ (d.fadeIn, 0.05);
    EXPECT_DOUBLE_EQ (d.selectionEnd, 0.15);
    EXPECT_NEAR (d.gainDb, -6.0, 1e-9);
}

// A left sample's save stuck behind a busy writer holds back no read ahead of the next
// steps: the reads are made and kept while the save waits, and the save's own sample, read
// beside it, is not kept from before it.
TEST_F (ControllersActiveSample, ASaveWaitingForABusyWriterHoldsNoReadAheadBack)
{
    auto recs = enrol ({ write ("a.wav", sine (440.0, 0.2, rate)), write ("b.wav", sine (220.0, 0.2, rate)),
                         write ("c.wav", sine (330.0, 0.2, rate)) });
    const auto& a = recs[0];
    const auto& b = recs[1];
    const auto& c = recs[2];
    database->editStates.saveEditState (c.id, edits (0.07, 0.0, 0.0));
    controller->loadSample (b, false);
    controller->fadeIn = 0.2;
    {
        HeldWriter writer (*database, std::chrono::seconds (10));
        controller->loadSample (a, false); // b's save now waits for the writer
        pumpFor (200);
        EditStatesReadAhead::read (pool, guard, *database, { c.id, b.id });
        std::optional<SampleEditStateRepository::EditState> ahead;
        EXPECT_TRUE (pumpUntil ([&] { return (ahead = EditStatesReadAhead::take (*database, c.id)).has_value(); }, 3000))
            << "the read ahead waited for the save behind the writer";
        if (ahead.has_value())
            EXPECT_DOUBLE_EQ (ahead->fadeIn, 0.07);
        EXPECT_FALSE (EditStatesReadAhead::take (*database, b.id).has_value()) << "kept b as read before its save";
    }
    ASSERT_TRUE (pumpUntil ([&] { return database->editStates.getEditState (b.id).fadeIn == 0.2; }));
    pumpFor (50);
    controller->loadSample (b, false);
    EXPECT_DOUBLE_EQ (controller->fadeIn, 0.2);
}

// Each save of a left sample notes when it began, for the reads ahead beside it. Over a long
// browse only what such a read needs is kept: the saves made while one was under way, until
// it ends.
TEST_F (ControllersActiveSample, TheSavesNotedForReadsAheadStayFewOverALongBrowse)
{
    std::vector<juce::File> files;
    for (int i = 0; i < 24; ++i)
        files.push_back (write ("s" + juce::String (i) + ".wav", sine (220.0 + 10.0 * i, 0.05, rate)));
    const auto recs = enrol (files);
    ASSERT_EQ (recs.size(), files.size());

    // Each sample loaded and given its own fade-in; the next load saves it.
    const auto fadeOf = [] (size_t i) { return 0.01 * (double) (i + 1); };
    const auto browse = [&] (size_t from, size_t to)
    {
        for (size_t i = from; i < to; ++i)
        {
            controller->loadSample (recs[i], false);
            controller->fadeIn = fadeOf (i);
        }
    };
    const auto saved = [&] (size_t i) { return std::abs (database->editStates.getEditState (recs[i].id).fadeIn - fadeOf (i)) < 1e-9; };
    const auto remembered = [&] { return EditStatesReadAhead::writesRemembered (*database); };

    browse (0, 12);
    ASSERT_TRUE (pumpUntil ([&] { return saved (10); }));
    EXPECT_TRUE (pumpUntil ([&] { return remembered() == 0; }, 3000)) << remembered() << " saves remembered with no read under way";

    juce::WaitableEvent reading, carryOn;
    EditStatesReadAhead::testHookBeforeRead = [&]
    {
        reading.signal();
        carryOn.wait (10000);
    };
    EditStatesReadAhead::read (pool, guard, *database, { recs[23].id });
    ASSERT_TRUE (reading.wait (5000));
    browse (12, 20);
    ASSERT_TRUE (pumpUntil ([&] { return saved (18); }));
    EXPECT_EQ (remembered(), 8u) << "the saves beside the read must be known to it";
    carryOn.signal();
    ASSERT_TRUE (waitIdle());
    EditStatesReadAhead::testHookBeforeRead = nullptr;
    EXPECT_TRUE (pumpUntil ([&] { return remembered() == 0; }, 3000)) << remembered() << " saves remembered after the read";
    EXPECT_TRUE (EditStatesReadAhead::take (*database, recs[23].id).has_value());
}

TEST_F (ControllersActiveSample, CachedMarkersSkipTheWalkAndQueueTheLibraryLevelOnlyWhenMissing)
{
    auto recs = enrol ({ write ("c.wav", sine (440.0, 0.5, rate, 0.5f)) });
    auto rec = recs[0];
    const std::vector<double> cachedMarkers { 0.1, 0.2 };
    database->editStates.saveTransients (rec.id, cachedMarkers, 0.3f, 1, true);

    std::vector<bool> finished;
    controller->onAnalysisFinished = [&] (bool found) { finished.push_back (found); };
    controller->getAnalysisPool = [&] { return &analysisPool; };
    controller->transientThreshold = 0.3f;
    controller->transientMode = 1;

    controller->loadSample (rec, false);
    controller->analyze (juce::File (rec.filePath));
    ASSERT_TRUE (pumpUntil ([&] { return ! finished.empty(); }));
    EXPECT_EQ (controller->transients, cachedMarkers);
    EXPECT_TRUE (controller->transientsEdited);
    EXPECT_FLOAT_EQ (controller->shownTransientThreshold, 0.3f);
    EXPECT_NEAR (controller->peakLevel, 0.5f, 0.01f);

    // The level the library lacked is measured on the analysis pool: a 0.5 sine, 0.3536.
    ASSERT_TRUE (pumpUntil ([&] { return database->getSampleFullRecord (rec.id)->rmsPeak > 0.0f; }));
    EXPECT_NEAR (database->getSampleFullRecord (rec.id)->rmsPeak, 0.3536f, 0.002f);

    // With a stored level no job is queued: the stored value stays exactly as it was.
    database->updateSampleRms (rec.id, 0.25f);
    rec = *database->getSampleFullRecord (rec.id);
    controller->loadSample (enrol ({ write ("d.wav", sine (440.0, 0.1, rate)) })[0], false);
    controller->loadSample (rec, false);
    finished.clear();
    controller->analyze (juce::File (rec.filePath));
    ASSERT_TRUE (pumpUntil ([&] { return ! finished.empty(); }));
    ASSERT_TRUE (pumpUntil ([&] { return analysisPool.getNumJobs() == 0; }));
    EXPECT_FLOAT_EQ (database->getSampleFullRecord (rec.id)->rmsPeak, 0.25f);
    EXPECT_FLOAT_EQ (controller->rmsLevel, 0.25f);
}

TEST_F (ControllersActiveSample, UnreadableFileReportsFailureAndKeepsTheLevels)
{
    auto bad = folder.getChildFile ("bad.wav");
    ASSERT_TRUE (writeNonAudio (bad));
    auto recs = enrol ({ bad });

    int transientsChanged = 0;
    std::vector<bool> finished;
    controller->onTransientsChanged = [&] { ++transientsChanged; };
    controller->onAnalysisFinished = [&] (bool found) { finished.push_back (found); };

    controller->loadSample (recs[0], true);
    const float peakBefore = controller->peakLevel;
    controller->analyze (bad);
    ASSERT_TRUE (pumpUntil ([&] { return ! finished.empty(); }));
    EXPECT_EQ (finished, (std::vector<bool> { false }));
    EXPECT_EQ (transientsChanged, 0);
    EXPECT_EQ (controller->peakLevel, peakBefore);
}

TEST_F (ControllersActiveSample, JobsOfAGoneControllerOrAfterShutdownTouchNothing)
{
    auto recs = enrol ({ write ("s.wav", clickTrain (120.0, 1.0, rate)) });
    std::vector<bool> finished;
    controller->onAnalysisFinished = [&] (bool found) { finished.push_back (found); };
    controller->loadSample (recs[0], false);
    controller->analyze (juce::File (recs[0].filePath));
    controller.reset();
    ASSERT_TRUE (waitIdle());
    pumpFor (30);
    EXPECT_TRUE (finished.empty());

    // After shutdown a save or an analysis does nothing and leaves the count at 0.
    controller = std::make_unique<ActiveSampleController> (engine.get(), database.get(), &formats, &pool, guard);
    auto more = enrol ({ write ("t.wav", sine (440.0, 0.1, rate)) });
    controller->loadSample (recs[0], false);
    controller->fadeIn = 0.4;
    ASSERT_TRUE (guard->beginShutdownAndWait (std::chrono::seconds (2)));
    controller->loadSample (more[0], false);
    controller->analyze (juce::File (more[0].filePath));
    ASSERT_TRUE (pumpUntil ([&] { return pool.getNumJobs() == 0; }));
    pumpFor (50);
    EXPECT_EQ (guard->getInFlight(), 0);
    EXPECT_FALSE (database->editStates.getEditState (recs[0].id).hasEdits);
}
