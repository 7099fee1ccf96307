#include "Controllers/AuditionCoordinator.h"

#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/IBrowserFilterSource.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace
{
using namespace velto::test;

struct FakeBrowser : IBrowserFilterSource
{
    const BrowserFilter& getCurrentFilter() const override { return filter; }
    BrowserFilter filter;
};

SampleRecord makeRecord (int id, int key = -1)
{
    SampleRecord r;
    r.id = id;
    r.key = key;
    // Not on disk: the engine is asked to load it and clears playback; nothing sounds.
    r.filePath = "/nonexistent/library/" + juce::String (id) + ".wav";
    return r;
}

class ControllersAuditionCoordinator : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coordinator = std::make_unique<AuditionCoordinator> (database.get(), &active, &browser);
        coordinator->setPitchSemitones = [this] (double s) { pitchCalls.push_back (s); };
    }

    void TearDown() override
    {
        coordinator.reset();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
    }

    juce::File dbFile = freshDatabaseFile();
    std::unique_ptr<DatabaseManager> database = std::make_unique<DatabaseManager> (dbFile);
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine { deviceManager };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    ActiveSampleController active { &engine, database.get(), nullptr, nullptr, guard };
    FakeBrowser browser;
    std::unique_ptr<AuditionCoordinator> coordinator;
    std::vector<double> pitchCalls;
};
} // namespace

TEST (ControllersAuditionCoordinatorFold, ReferenceTransposeFoldsIntoSixSemitonesEachWay)
{
    struct Case { int reference, sample, expected; };
    const Case cases[] = {
        { 9, 0, -3 }, { 0, 11, 1 }, { 6, 0, 6 }, { 0, 6, -6 }, { 0, 0, 0 },
        { 11, 0, -1 }, { 0, 7, 5 }, { 7, 0, -5 }, { 5, 11, -6 }, { 11, 5, 6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AuditionCoordinator::referenceTranspose (c.reference, c.sample), c.expected) << c.reference << " " << c.sample;

    for (int reference = 0; reference < 12; ++reference)
        for (int sample = 0; sample < 12; ++sample)
        {
            const int d = AuditionCoordinator::referenceTranspose (reference, sample);
            EXPECT_TRUE (d >= -6 && d <= 6);
            EXPECT_EQ (((sample + d) % 12 + 12) % 12, reference);
        }
}

TEST_F (ControllersAuditionCoordinator, PitchIsResetForANewSampleAndSetToTheReferenceKey)
{
    bool locked = false;
    coordinator->isPitchLocked = [&] { return locked; };

    // Unlocked, new sample, no reference match: reset only.
    coordinator->audition (makeRecord (1, 4), false);
    EXPECT_EQ (pitchCalls, (std::vector<double> { 0.0 }));

    // The same sample again: no reset.
    pitchCalls.clear();
    coordinator->audition (makeRecord (1, 4), false);
    EXPECT_TRUE (pitchCalls.empty());

    // Reference match: reset, then the folded transpose (A over C: -3).
    browser.filter.matchReference = true;
    browser.filter.referenceKey = 9;
    coordinator->audition (makeRecord (2, 0), false);
    EXPECT_EQ (pitchCalls, (std::vector<double> { 0.0, -3.0 }));

    // Locked: no reset, but the reference key still applies.
    pitchCalls.clear();
    locked = true;
    coordinator->audition (makeRecord (3, 11), false);
    EXPECT_EQ (pitchCalls, (std::vector<double> { -2.0 }));

    // A sample or reference without a key leaves the transpose alone while locked.
    pitchCalls.clear();
    coordinator->audition (makeRecord (4, -1), false);
    browser.filter.referenceKey = -1;
    coordinator->audition (makeRecord (5, 3), false);
    EXPECT_TRUE (pitchCalls.empty());

    // No lock hook: never a reset.
    coordinator->isPitchLocked = nullptr;
    browser.filter.matchReference = false;
    coordinator->audition (makeRecord (6, 3), false);
    EXPECT_TRUE (pitchCalls.empty());
    EXPECT_EQ (active.currentSampleId, 6);
}

TEST_F (ControllersAuditionCoordinator, AutoGainSeesTheLevelsTheLoadEstimated)
{
    std::vector<std::pair<float, float>> calls;
    bool enabled = true;
    coordinator->isAutoGainEnabled = [&] { return enabled; };
    coordinator->applyAutoGain = [&] (float peak, float rms) { calls.emplace_back (peak, rms); };

    auto record = makeRecord (10);
    record.hasPeaks = true;
    record.peaks[5] = 3;
    record.rmsPeak = 0.05f;
    coordinator->audition (record, false);
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_NEAR (calls[0].first, 0.2f, 1e-5);
    EXPECT_FLOAT_EQ (calls[0].second, 0.05f);

    enabled = false;
    coordinator->audition (makeRecord (11), false);
    EXPECT_EQ (calls.size(), 1u);
}

// The test holds the writer lock on the message thread while it auditions and then rolls
// back: a history write made on this thread would be undone, the worker's writes wait and
// land afterwards.
TEST_F (ControllersAuditionCoordinator, HistoryIsWrittenInOrderOffTheMessageThreadAndPruned)
{
    RawDatabase raw (dbFile);
    ASSERT_TRUE (raw.exec ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 495) "
                           "INSERT INTO AUDITION_HISTORY (SAMPLE_ID, FILEPATH, HEARD_AT) SELECT 100000 + i, '/old', i FROM n;"));

    size_t queuedWhileHeld = 0;
    database->withWriterTransaction ([&]
    {
        for (int i = 0; i < 20; ++i)
            coordinator->audition (makeRecord (1 + i), false);
        coordinator->audition (makeRecord (-1), false); // not in the library: not recorded
        SampleRecord noPath;
        noPath.id = 77;
        coordinator->audition (noPath, false);
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
        queuedWhileHeld = coordinator->getQueuedHistoryCount();
        return false;
    });
    EXPECT_GE (queuedWhileHeld, 19u);

    ASSERT_TRUE (pumpUntil ([&] { return raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY WHERE SAMPLE_ID < 100000;") == "20"; }));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY;"), "500");
    EXPECT_EQ (raw.value ("SELECT GROUP_CONCAT(SAMPLE_ID) FROM (SELECT SAMPLE_ID FROM AUDITION_HISTORY WHERE SAMPLE_ID < 100000 ORDER BY ID);"),
               "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20");
    EXPECT_EQ (raw.value ("SELECT FILEPATH FROM AUDITION_HISTORY WHERE SAMPLE_ID = 3;"), "/nonexistent/library/3.wav");
    // The oldest rows made room.
    EXPECT_EQ (raw.value ("SELECT MIN(SAMPLE_ID) FROM AUDITION_HISTORY WHERE SAMPLE_ID >= 100000;"), "100016");
}

namespace
{
// Whether the thread is asleep in the kernel (waiting on a lock, a join or a condition).
bool isThreadBlocked (pid_t tid)
{
    if (tid == 0)
        return false;
    const auto stat = juce::File ("/proc/self/task/" + juce::String (tid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim();
    return state.startsWithChar ('S') || state.startsWithChar ('D');
}
} // namespace

TEST_F (ControllersAuditionCoordinator, DestroyingWhileEntriesWaitDropsThemAfterAtMostOneWrite)
{
    RawDatabase raw (dbFile);
    // The database stays locked until the destructor is under way (waiting for the worker),
    // so the worker can finish at most the one write it has started, however slow the run.
    std::atomic<bool> holding { false }, destroying { false };
    std::atomic<pid_t> destroyerTid { 0 };
    std::thread blocker ([&]
    {
        database->withWriterTransaction ([&]
        {
            holding = true;
            // Not a timing: the limit only keeps a broken build from hanging.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds (60);
            while (! (destroying.load() && isThreadBlocked (destroyerTid.load())) && std::chrono::steady_clock::now() < limit)
                std::this_thread::yield();
            return false;
        });
    });
    while (! holding)
        std::this_thread::yield();

    for (int i = 0; i < 20; ++i)
        coordinator->audition (makeRecord (1 + i), false);
    // The worker has taken the first entry and waits for the database.
    ASSERT_TRUE (pumpUntil ([&] { return coordinator->getQueuedHistoryCount() == 19; }, 60000));

    std::thread destroyer ([&]
    {
        destroyerTid = (pid_t) ::syscall (SYS_gettid);
        destroying = true;
        coordinator.reset();
    });
    destroyer.join();
    blocker.join();

    const auto written = std::stoi (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY;"));
    EXPECT_LE (written, 1);
}
