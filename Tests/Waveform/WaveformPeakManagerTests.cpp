// The peak manager: lookup order memory, peak file, blob, decode; newest request wins;
// invalidation and clearing; the memory cache's limits; lane layout.
#include "Support/TestPool.h"
#include "WaveformTestSupport.h"
#include "Audio/AudioFileOpener.h"
#include "Database/DatabaseManager.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "Waveform/WaveformLaneLayout.h"
#include "Waveform/WaveformPeakManager.h"
#include "UI/MessageThreadWatchdog.h"

#include <thread>

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct Delivery
{
    int calls = 0;
    juce::int64 id = -1;
    std::shared_ptr<const WaveformPeakPyramid> pyramid;
};

struct Fixture
{
    Fixture() : db (makeTempFolder ("peakdb").getChildFile ("velto.db"))
    {
        AudioFileOpener::registerFormats (formats);
        formats.registerFormat (new GatedFormat (gate), false);
        audio = folder.getChildFile ("tone.wav");
        writeMono (audio, sine (220.0, 2.0, 44100.0, 0.5f));
        gated = folder.getChildFile ("held.gated");
        gated.replaceWithText ("held");
    }

    std::unique_ptr<WaveformPeakManager> makeManager (int entries = 200, juce::int64 bytes = 125829120)
    {
        return std::make_unique<WaveformPeakManager> (db, formats, pool, guard, peaks, entries, bytes);
    }

    ~Fixture()
    {
        release.signal();
        gate->signal();
        pool.removeAllJobs (true, 10000);
    }

    WaveformPeakManager::Callback recordInto (Delivery& d)
    {
        return [&d] (juce::int64 id, std::shared_ptr<const WaveformPeakPyramid> p)
        {
            ++d.calls;
            d.id = id;
            d.pyramid = std::move (p);
        };
    }

    // Occupies both pool threads until released.
    void blockPool()
    {
        for (int i = 0; i < 2; ++i)
            pool.addJob ([this] { ++blockersRunning; release.wait (10000); });
        ASSERT_TRUE (pumpUntil ([this] { return blockersRunning.load() == 2; }));
    }

    void drain() { ASSERT_TRUE (pumpUntil ([this] { return pool.getNumJobs() == 0; }, 10000)); }

    // Sample 1's pyramid decoded and cached; only the cache keeps it alive afterwards.
    std::weak_ptr<const WaveformPeakPyramid> decodeAndCache (WaveformPeakManager& m)
    {
        Delivery d;
        m.requestPyramid (1, audio, recordInto (d));
        EXPECT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        drain();
        return d.pyramid;
    }

    juce::File folder = makeTempFolder ("audio");
    juce::File peaks = makeTempFolder ("peaks");
    juce::File audio, gated;
    DatabaseManager db;
    juce::AudioFormatManager formats;
    std::shared_ptr<juce::WaitableEvent> gate = std::make_shared<juce::WaitableEvent> (true);
    juce::WaitableEvent release { true };
    std::atomic<int> blockersRunning { 0 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    TestPool pool { 2 };
};
} // namespace

TEST (WaveformPeakManager, AnswersFromMemoryThenFileThenBlobThenDecode)
{
    Fixture f;
    {
        auto m = f.makeManager();
        Delivery d;
        m->requestPyramid (1, f.audio, f.recordInto (d));
        EXPECT_EQ (d.calls, 0); // decoded on the pool, delivered later
        ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        ASSERT_NE (d.pyramid, nullptr);
        EXPECT_EQ (d.id, 1);
        EXPECT_EQ (d.pyramid->totalSamples, 88200);
        EXPECT_EQ (d.pyramid->channels[0][0].samplesPerPeak, 32);
        EXPECT_EQ (m->getStats().decodes.load(), 1);
        f.drain();
        EXPECT_TRUE (juce::File (m->fileCachePathForId (1)).existsAsFile());
        EXPECT_FALSE (f.db.peakPyramids.getBlob (1).empty());

        // In memory: answered before the call returns, nothing queued.
        Delivery again;
        m->requestPyramid (1, f.audio, f.recordInto (again));
        EXPECT_EQ (again.calls, 1);
        EXPECT_EQ (again.pyramid, d.pyramid);
        EXPECT_EQ (f.pool.getNumJobs(), 0);
        EXPECT_EQ (m->getStats().memoryHits.load(), 1);
    }

    // A new run starts with an empty memory: the peak file answers.
    {
        auto m = f.makeManager();
        Delivery d;
        m->requestPyramid (1, f.audio, f.recordInto (d));
        ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        EXPECT_EQ (m->getStats().fileHits.load(), 1);
        EXPECT_EQ (m->getStats().decodes.load(), 0);
        EXPECT_EQ (d.pyramid->totalSamples, 88200);
        f.drain();
    }

    // Without the file, the blob answers and writes no file.
    {
        auto m = f.makeManager();
        juce::File (m->fileCachePathForId (1)).deleteFile();
        Delivery d;
        m->requestPyramid (1, f.audio, f.recordInto (d));
        ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        EXPECT_EQ (m->getStats().blobHits.load(), 1);
        EXPECT_EQ (m->getStats().decodes.load(), 0);
        ASSERT_NE (d.pyramid, nullptr);
        EXPECT_EQ (d.pyramid->channels[0].size(), 13u); // 2757 base peaks rebuilt into 13 levels
        f.drain();
        EXPECT_FALSE (juce::File (m->fileCachePathForId (1)).existsAsFile());
    }

    // A corrupt peak file is replaced; a corrupt blob is dropped; the decode writes both anew.
    {
        auto m = f.makeManager();
        juce::File (m->fileCachePathForId (1)).replaceWithText ("VHPK not really");
        const std::uint8_t junk[30] = { 'V', 'H', 'P', 'K', 3 };
        f.db.peakPyramids.saveBlob (1, junk, 30);
        Delivery d;
        m->requestPyramid (1, f.audio, f.recordInto (d));
        ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        EXPECT_EQ (m->getStats().decodes.load(), 1);
        ASSERT_NE (d.pyramid, nullptr);
        f.drain();
        EXPECT_NE (WaveformPeakPyramid::loadFromFile (m->fileCachePathForId (1).toStdString()), nullptr);
        const auto blob = f.db.peakPyramids.getBlob (1);
        EXPECT_NE (WaveformPeakPyramid::loadFromBlob (blob.data(), blob.size()), nullptr);
    }
}

TEST (WaveformPeakManager, UnreadableAudioDeliversEmptyOnce)
{
    Fixture f;
    auto m = f.makeManager();
    const auto notAudio = f.folder.getChildFile ("notes.wav");
    writeNonAudio (notAudio);

    for (const auto& file : { notAudio, f.folder.getChildFile ("missing.wav") })
    {
        Delivery d;
        m->requestPyramid (9, file, f.recordInto (d));
        ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        f.drain();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        EXPECT_EQ (d.calls, 1);
        EXPECT_EQ (d.id, 9);
        EXPECT_EQ (d.pyramid, nullptr);
    }
    EXPECT_FALSE (juce::File (m->fileCachePathForId (9)).exists());
}

TEST (WaveformPeakManager, NewestRequestWins)
{
    Fixture f;
    auto m = f.makeManager();

    // Two requests while the pool is busy: the first is removed before it starts and its
    // callback is never called. A queued blob deletion is not removed with it.
    f.db.peakPyramids.saveBlob (7, "x", 1);
    f.blockPool();
    m->invalidate (7);
    Delivery first, second;
    m->requestPyramid (1, f.audio, f.recordInto (first));
    m->requestPyramid (2, f.audio, f.recordInto (second));
    EXPECT_EQ (f.pool.getNumJobs(), 2 + 2); // two blockers, the deletion, the newest decode
    f.release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return second.calls == 1; }));
    f.drain();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (first.calls, 0);
    EXPECT_EQ (second.id, 2);
    EXPECT_TRUE (f.db.peakPyramids.getBlob (7).empty());

    // A decode held mid-way and superseded stores and delivers nothing.
    f.gate->reset();
    Delivery held, newer;
    m->requestPyramid (3, f.gated, f.recordInto (held));
    ASSERT_TRUE (pumpUntil ([&] { return f.pool.getNumJobs() == 1 && m->getStats().decodes.load() == 2; }));
    m->requestPyramid (4, f.audio, f.recordInto (newer));
    ASSERT_TRUE (pumpUntil ([&] { return newer.calls == 1; }));
    f.gate->signal();
    f.drain();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (held.calls, 0);
    EXPECT_FALSE (juce::File (m->fileCachePathForId (3)).exists());
    EXPECT_TRUE (f.db.peakPyramids.getBlob (3).empty());
    EXPECT_EQ (m->getCache().get (3), nullptr);
}

TEST (WaveformPeakManager, InvalidateAndClearAllForgetEverything)
{
    Fixture f;
    auto m = f.makeManager();
    for (juce::int64 id : { 1, 2 })
    {
        Delivery d;
        m->requestPyramid (id, f.audio, f.recordInto (d));
        ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
        f.drain();
    }
    EXPECT_EQ (m->getStats().decodes.load(), 2);

    // The file is gone when invalidate returns; a request right after decodes afresh,
    // even with the blob deletion still queued behind busy threads.
    f.blockPool();
    const int before = m->getGeneration();
    m->invalidate (1);
    EXPECT_GT (m->getGeneration(), before);
    EXPECT_FALSE (juce::File (m->fileCachePathForId (1)).exists());
    EXPECT_EQ (m->getCache().get (1), nullptr);
    Delivery fresh;
    m->requestPyramid (1, f.audio, f.recordInto (fresh));
    f.release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return fresh.calls == 1; }));
    f.drain();
    EXPECT_EQ (m->getStats().decodes.load(), 3);
    EXPECT_EQ (m->getStats().blobHits.load(), 0);

    // clearAll empties memory and the peak folder (temporary files included).
    f.peaks.getChildFile (".2.vhpk.tmp-abc").replaceWithText ("left over");
    m->clearAll();
    EXPECT_EQ (m->getCache().size(), 0);
    EXPECT_EQ (f.peaks.getNumberOfChildFiles (juce::File::findFiles, "*"), 0);
    Delivery after;
    m->requestPyramid (2, f.audio, f.recordInto (after));
    ASSERT_TRUE (pumpUntil ([&] { return after.calls == 1; }));
    EXPECT_EQ (m->getStats().memoryHits.load(), 0);
    f.drain();
}

TEST (WaveformPeakManager, AnInvalidationTheWipeTookOffTheQueueLeavesTheIdStorable)
{
    // "Remove ALL" empties the pool before its wipe: an invalidation still queued then never
    // runs, and the new library's sample of that id must still get its peaks stored.
    Fixture f;
    auto m = f.makeManager();
    f.decodeAndCache (*m);
    f.blockPool();
    m->invalidate (1);
    f.pool.removeAllJobs (false, 0);
    f.release.signal();
    f.drain();
    f.db.wipeAllData();
    m->clearAll();
    f.drain();

    Delivery d;
    m->requestPyramid (1, f.audio, f.recordInto (d));
    ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
    f.drain();
    EXPECT_TRUE (juce::File (m->fileCachePathForId (1)).existsAsFile()) << "the peaks were never stored for the id again";
    EXPECT_FALSE (f.db.peakPyramids.getBlob (1).empty());
}

TEST (WaveformPeakManager, ForgettingNeverWaitsForAWriteInFlightAndUndoesIt)
{
    // A decode finishing behind a busy database writer: forgetting its sample (a rename,
    // a relink) or every sample (a wipe) returns at once, and what the job then writes
    // is removed again when it ends.
    for (const bool everything : { false, true })
    {
        SCOPED_TRACE (everything ? "clearAll" : "invalidate");
        Fixture f;
        auto m = f.makeManager();
        MessageThreadWatchdog watchdog (100.0);
        watchdog.start();

        juce::WaitableEvent writerFree;
        std::atomic<bool> writerHeld { false };
        std::thread busyWriter ([&]
                                {
                                    const juce::ScopedLock sl (f.db.connection.writerLock);
                                    writerHeld = true;
                                    writerFree.wait (3000);
                                });
        ASSERT_TRUE (pumpUntil ([&] { return writerHeld.load(); }));

        Delivery d;
        m->requestPyramid (1, f.audio, f.recordInto (d));
        // The pyramid is shown before it is stored (the store waits for the writer).
        EXPECT_TRUE (pumpUntil ([&] { return d.calls == 1; }, 1500));

        const double before = juce::Time::getMillisecondCounterHiRes();
        {
            MessageThreadWatchdog::Scope scope ("forget peaks");
            if (everything)
                m->clearAll();
            else
                m->invalidate (1);
        }
        const double took = juce::Time::getMillisecondCounterHiRes() - before;
        pumpFor (150);
        for (const auto& stall : watchdog.getStalls())
            EXPECT_NE (stall.scope, "forget peaks") << stall.milliseconds << " ms";
        EXPECT_LT (took, 100.0);

        writerFree.signal();
        busyWriter.join();
        f.drain();
        EXPECT_EQ (m->getCache().get (1), nullptr);
        EXPECT_FALSE (juce::File (m->fileCachePathForId (1)).exists());
        EXPECT_TRUE (f.db.peakPyramids.getBlob (1).empty());
        watchdog.stop();
    }
}

TEST (WaveformPeakManager, ALibraryWipedBetweenTheDecodeAndItsWriteGetsNoPeaksForTheReusedId)
{
    // "Remove ALL" lands after the decode and before its store: the new library's sample 1
    // is another file, so neither its blob nor its peak file may be written.
    Fixture f;
    auto m = f.makeManager();
    m->onWriteStarting = [&f] (juce::int64) { f.db.wipeAllData(); };
    Delivery d;
    m->requestPyramid (1, f.audio, f.recordInto (d));
    ASSERT_TRUE (pumpUntil ([&] { return d.calls == 1; }));
    f.drain();
    EXPECT_TRUE (f.db.peakPyramids.getBlob (1).empty()) << "the old sample's peaks were stored for the new sample 1";
    EXPECT_FALSE (juce::File (m->fileCachePathForId (1)).exists());
}

TEST (WaveformPeakManager, AWipeDuringAWriteLeavesTheNewLibrarysPeaksForTheReusedId)
{
    // "Remove ALL" and the reset of the peaks land as a finished decode of the old sample 1
    // starts its write, and the new library's sample 1 has its own peaks stored before that
    // write gives up. The old job wrote nothing, so it undoes nothing: the new peaks stay.
    Fixture f;
    auto m = f.makeManager();
    Delivery other;
    m->requestPyramid (2, f.audio, f.recordInto (other));
    ASSERT_TRUE (pumpUntil ([&] { return other.calls == 1 && other.pyramid != nullptr; }));
    f.drain();
    const auto newPeaks = other.pyramid;

    juce::WaitableEvent stored;
    std::atomic<bool> reset { false };
    m->onWriteStarting = [&] (juce::int64 id)
    {
        if (id != 1)
            return;
        juce::MessageManager::callAsync ([&]
        {
            f.db.wipeAllData();
            m->clearAll();
            m->saveToWarmCache (1, *newPeaks);
            m->saveToFileCache (1, *newPeaks);
            reset = true;
            stored.signal();
        });
        stored.wait (10000);
    };
    Delivery d;
    m->requestPyramid (1, f.audio, f.recordInto (d));
    ASSERT_TRUE (pumpUntil ([&] { return reset.load() && f.pool.getNumJobs() == 0; }, 10000));
    f.drain();
    m->onWriteStarting = nullptr;
    EXPECT_FALSE (f.db.peakPyramids.getBlob (1).empty()) << "the new library's blob for sample 1 was deleted";
    EXPECT_TRUE (juce::File (m->fileCachePathForId (1)).existsAsFile()) << "the new library's peak file for sample 1 was deleted";
}

// A forgotten pyramid (tens of megabytes for an hour) is freed on the pool, not inside
// the call on the message thread.
TEST (WaveformPeakManager, AForgottenPyramidIsFreedOnThePool)
{
    for (const bool all : { false, true })
    {
        SCOPED_TRACE (all ? "clearAll" : "invalidate");
        Fixture f;
        auto m = f.makeManager();
        const auto kept = f.decodeAndCache (*m);
        ASSERT_FALSE (kept.expired()) << "the cache holds it";

        f.blockPool();
        if (all)
            m->clearAll();
        else
            m->invalidate (1);
        EXPECT_EQ (m->getCache().get (1), nullptr);
        EXPECT_FALSE (kept.expired()) << "not freed by the call";
        f.release.signal();
        f.drain();
        EXPECT_TRUE (kept.expired());
    }
}

TEST (WaveformPeakManager, ClearAllHandsTheOldPeaksAndTheirFolderToThePoolInOneJob)
{
    // Each job added wakes the pool's threads from the message thread: one job frees the
    // pyramids in memory and deletes the folder of old peak files.
    Fixture f;
    auto m = f.makeManager();
    const auto kept = f.decodeAndCache (*m);
    ASSERT_FALSE (kept.expired());
    ASSERT_TRUE (juce::File (m->fileCachePathForId (1)).existsAsFile());

    f.blockPool();
    m->clearAll();
    EXPECT_EQ (f.pool.getNumJobs(), 2 + 1);
    const auto setAside = f.peaks.getParentDirectory().findChildFiles (juce::File::findDirectories, false,
                                                                       f.peaks.getFileName() + ".old-*");
    ASSERT_EQ (setAside.size(), 1);
    EXPECT_FALSE (kept.expired());
    EXPECT_TRUE (f.peaks.isDirectory());
    EXPECT_FALSE (juce::File (m->fileCachePathForId (1)).exists());

    f.release.signal();
    f.drain();
    EXPECT_TRUE (kept.expired());
    EXPECT_FALSE (setAside[0].exists());
}

TEST (WaveformPeakManager, LeftoversOfAnEarlierRunAreDeletedOnThePool)
{
    // A run that quit before its pool deleted what clearAll set aside and what invalidate
    // renamed away: the next run deletes those, on the pool, and nothing else.
    Fixture f;
    const auto setAside = f.peaks.getSiblingFile (f.peaks.getFileName() + ".old-1765700000000");
    ASSERT_TRUE (setAside.createDirectory());
    for (int i = 0; i < 3; ++i)
        setAside.getChildFile (juce::String (i) + ".vhpk").replaceWithText ("old peaks");
    const auto retired = f.peaks.getChildFile ("7.vhpk.retired-2");
    retired.replaceWithText ("old peaks");
    // Not left by us: a peak file in use, a folder and files that only look alike.
    const auto kept = { f.peaks.getChildFile ("7.vhpk"), f.peaks.getChildFile ("notes.vhpk.retired-1"),
                        f.peaks.getChildFile ("8.vhpk.retired-x"), f.peaks.getSiblingFile (f.peaks.getFileName() + ".old-mine") };
    for (const auto& file : kept)
        ASSERT_TRUE (file.getFileName().endsWith ("mine") ? file.createDirectory().wasOk() : file.replaceWithText ("keep"));

    // With the pool busy the start returns and nothing is gone yet: the deleting is a job.
    f.blockPool();
    auto m = f.makeManager();
    m->removeLeftoversOfEarlierRuns();
    EXPECT_TRUE (setAside.isDirectory());
    EXPECT_TRUE (retired.existsAsFile());

    f.release.signal();
    f.drain();
    EXPECT_FALSE (setAside.exists());
    EXPECT_FALSE (retired.exists());
    for (const auto& file : kept)
        EXPECT_TRUE (file.exists()) << file.getFileName();
}

TEST (WaveformPeakManager, NothingRunsOnceShuttingDown)
{
    Fixture f;
    auto m = f.makeManager();
    f.guard->beginShutdownAndWait (std::chrono::milliseconds (100));
    Delivery d;
    m->requestPyramid (1, f.audio, f.recordInto (d));
    f.drain();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_EQ (d.calls, 0);
    EXPECT_FALSE (juce::File (m->fileCachePathForId (1)).exists());
}

TEST (WaveformPeakManager, SavingManyBlobsQueuesOneEviction)
{
    Fixture f;
    auto m = f.makeManager();
    const auto p = pyramidOf ({ testSignal (1000, 0.1f) }, 32);
    f.blockPool();
    for (int id = 1; id <= 10; ++id)
        m->saveToWarmCache (id, *p);
    EXPECT_EQ (f.pool.getNumJobs(), 2 + 1);
    f.release.signal();
    f.drain();
    EXPECT_FALSE (f.db.peakPyramids.getBlob (10).empty());
}

// "Remove ALL" empties the pool's queue, an eviction waiting there included: the blobs
// stored afterwards still get theirs.
TEST (WaveformPeakManager, AnEvictionTakenOffTheQueueLeavesLaterOnesToRun)
{
    Fixture f;
    auto m = f.makeManager();
    const auto p = pyramidOf ({ testSignal (1000, 0.1f) }, 32);
    f.blockPool();
    m->saveToWarmCache (1, *p);
    ASSERT_EQ (f.pool.getNumJobs(), 2 + 1);
    f.pool.removeAllJobs (false, 0);
    m->clearAll();
    f.release.signal();
    f.drain();

    juce::WaitableEvent held { true };
    std::atomic<int> holding { 0 };
    for (int i = 0; i < 2; ++i)
        f.pool.addJob ([&] { ++holding; held.wait (10000); });
    ASSERT_TRUE (pumpUntil ([&] { return holding.load() == 2; }));
    m->saveToWarmCache (2, *p);
    EXPECT_EQ (f.pool.getNumJobs(), 2 + 1) << "no eviction was queued";
    held.signal();
    f.drain();
}

TEST (WaveformPeakCache, LimitsAndRecency)
{
    const auto single = [] (int peaks)
    {
        std::vector<WaveformPeakPyramid::Peak> base ((size_t) peaks, { -0.5f, 0.5f, 0.3f });
        return std::make_shared<const WaveformPeakPyramid> (
            WaveformPeakPyramid::buildFromChannelBasePeaks ({ base }, 32 * peaks, 32, 44100.0));
    };
    // 10 base peaks make 21 over all levels: 40 + 12 x 21; tiny pyramids are charged 256.
    EXPECT_EQ (single (10)->chargedBytes(), 292);
    EXPECT_EQ (single (3)->chargedBytes(), 256);

    WaveformPeakCache cache (200, 125829120);
    for (int id = 1; id <= 200; ++id)
        cache.put (id, single (10));
    EXPECT_NE (cache.get (1), nullptr); // now the most recent
    cache.put (201, single (10));
    EXPECT_EQ (cache.size(), 200);
    EXPECT_NE (cache.get (1), nullptr);
    EXPECT_EQ (cache.get (2), nullptr); // the least recently used went
    EXPECT_EQ (cache.totalBytes(), 200 * 292);

    // Replacing keeps one entry; empty or invalid pyramids are ignored.
    cache.put (5, single (3));
    EXPECT_EQ (cache.totalBytes(), 199 * 292 + 256);
    cache.put (300, nullptr);
    cache.put (301, std::make_shared<const WaveformPeakPyramid>());
    EXPECT_EQ (cache.get (300), nullptr);
    EXPECT_EQ (cache.get (301), nullptr);
    cache.invalidate (5);
    EXPECT_EQ (cache.get (5), nullptr);
    EXPECT_EQ (cache.totalBytes(), 199 * 292);

    // The byte limit: a pyramid larger than the limit empties the cache.
    WaveformPeakCache small (200, 1000);
    small.put (1, single (10));
    small.put (2, single (10));
    small.put (3, single (10));
    EXPECT_EQ (small.size(), 3);
    small.put (4, single (10));
    EXPECT_EQ (small.size(), 3);
    EXPECT_EQ (small.get (1), nullptr);
    small.put (5, single (100));
    EXPECT_EQ (small.size(), 0);
    EXPECT_EQ (small.totalBytes(), 0);
}

TEST (WaveformLaneLayout, SplitsTheHeight)
{
    struct Case { int height; size_t lanes; std::vector<WaveformLaneLayout::Lane> expected; };
    const std::vector<Case> cases {
        { 101, 2, { { 0, 50, 25 }, { 51, 50, 76 } } },
        { 100, 3, { { 0, 34, 17 }, { 34, 33, 50 }, { 67, 33, 83 } } },
        { 80, 1, { { 0, 80, 40 } } },
        { 80, 0, { { 0, 80, 40 } } },
        { -5, 2, { { 0, 0, 0 }, { 0, 0, 0 } } },
    };
    for (const auto& c : cases)
    {
        const auto lanes = WaveformLaneLayout::build (c.height, c.lanes);
        ASSERT_EQ (lanes.size(), c.expected.size()) << c.height;
        for (size_t i = 0; i < lanes.size(); ++i)
        {
            EXPECT_EQ (lanes[i].top, c.expected[i].top) << c.height << " lane " << i;
            EXPECT_EQ (lanes[i].height, c.expected[i].height) << c.height << " lane " << i;
            EXPECT_EQ (lanes[i].centre, c.expected[i].centre) << c.height << " lane " << i;
        }
    }
}
