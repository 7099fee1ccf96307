#include "Analysis/AnalysisCoordinator.h"
#include "Analysis/AnalysisManager.h"
#include "Analysis/CategoryMigration.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/ThreadStopping.h"
#include "Platform/WorkerPriority.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <pthread.h>
#include <sched.h>
#include <mutex>
#include <thread>

namespace
{
using velto::test::pumpFor;
using velto::test::pumpUntil;
using FileList = AnalysisCoordinator::FileList;

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

// A library of `count` enrolled rows whose files need not exist (the fake analyser never
// opens them). Ids are those SQLite gave, in table order.
struct FixtureLibrary
{
    explicit FixtureLibrary (int count, const juce::String& name = "velto.db")
        : file (velto::test::freshDatabaseFile (name)), db (file)
    {
        std::vector<juce::String> paths;
        for (int i = 0; i < count; ++i)
            paths.push_back ("/library/pack/sample_" + juce::String (i) + ".wav");
        db.insertSampleBatch (paths);

        velto::test::RawDatabase raw (file);
        for (const auto& id : raw.column ("SELECT ID FROM SAMPLES ORDER BY ID"))
            ids.push_back (std::stoi (id));
        for (int id : ids)
            files.emplace_back (id, juce::File ("/library/pack/sample_" + juce::String (id) + ".wav"));
    }

    int count (const std::string& where)
    {
        velto::test::RawDatabase raw (file);
        return std::stoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE " + where));
    }

    juce::File file;
    DatabaseManager db;
    std::vector<int> ids;
    FileList files;
};

// Counts completed analyses per id; optionally slow, failing or blocking.
struct FakeAnalyser
{
    AnalysisCoordinator::AnalyzeFunction function()
    {
        return [this] (const juce::File&, int id, std::atomic<bool>& cancel, const AnalysisEngine::Callback& done)
        {
            if (id == blockId)
                while (! release.load())
                    sleepMs (1);
            else if (delayMs > 0)
                sleepMs (delayMs);

            ProcessedAudio result;
            if (cancel.load() && id != blockId)
            {
                done (result); // id -1: a cancelled analysis
                return;
            }
            result.id = id;
            result.durMs = id == blockId ? 1111 : durMs.load();
            result.failed = failEvery > 0 && id % failEvery == 0;
            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++analysed[id];
            }
            done (result);
        };
    }

    int calls()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        int n = 0;
        for (auto& [id, c] : analysed)
            n += c;
        return n;
    }

    std::mutex mutex;
    std::map<int, int> analysed;
    int delayMs = 0;
    int failEvery = 0;
    int blockId = -100;
    std::atomic<bool> release { false };
    std::atomic<int> durMs { 1000 };
};

// Records every batch the hook receives, on the message thread.
struct BatchLog
{
    AnalysisCoordinator::BatchHook hook()
    {
        return [this] (std::vector<ProcessedAudio> batch)
        {
            sizes.push_back ((int) batch.size());
            for (auto& r : batch)
                results.push_back (r);
        };
    }
    int totalResults() const { return (int) results.size(); }

    std::vector<int> sizes;
    std::vector<ProcessedAudio> results;
};

bool waitForRunEnd (AnalysisCoordinator& c, int timeoutMs = 8000)
{
    return pumpUntil ([&] { return ! c.running.load() && c.getNumPoolJobs() == 0; }, timeoutMs);
}
} // namespace

TEST (AnalysisScheduler, EveryRowAnalysedOnceInBatchesOfAtMost150FailedRecordsNotStored)
{
    FixtureLibrary lib (700);
    FakeAnalyser fake;
    fake.failEvery = 10;
    BatchLog log;

    AnalysisCoordinator c (&lib.db, nullptr, 4);
    c.analyzeFunction = fake.function();
    c.fileProvider = [&] (bool) { return lib.files; };
    c.onBatch = log.hook();

    c.trigger (false);
    ASSERT_TRUE (waitForRunEnd (c));
    const int failed = (int) std::count_if (lib.ids.begin(), lib.ids.end(), [] (int id) { return id % 10 == 0; });
    ASSERT_TRUE (pumpUntil ([&] { return log.totalResults() == 700 - failed; }));

    EXPECT_EQ (c.total.load(), 700);
    EXPECT_EQ (c.done.load(), 700); // failed records count as done
    for (int id : lib.ids)
        EXPECT_EQ (fake.analysed[id], 1) << id;
    for (int size : log.sizes)
        EXPECT_LE (size, AnalysisCoordinator::maxBatchSize);
    for (auto& r : log.results)
        EXPECT_FALSE (r.failed);

    EXPECT_EQ (lib.count ("DUR_MS=1000"), 700 - failed);
    EXPECT_EQ (lib.count ("DUR_MS=0 AND ID % 10 = 0"), failed);
}

TEST (AnalysisScheduler, PauseHoldsTheFeederAndResumeFinishes)
{
    FixtureLibrary lib (1500);
    FakeAnalyser fake;
    fake.delayMs = 1;
    AnalysisCoordinator c (&lib.db, nullptr, 2);
    c.analyzeFunction = fake.function();
    c.fileProvider = [&] (bool) { return lib.files; };

    c.trigger (false);
    c.paused = true;

    // Whatever was already handed to the pool finishes; nothing new starts.
    ASSERT_TRUE (pumpUntil ([&] { return c.total.load() == 1500 && c.getNumPoolJobs() == 0; }));
    const int held = fake.calls();
    sleepMs (150);
    EXPECT_EQ (fake.calls(), held);
    EXPECT_LT (held, 1500);
    EXPECT_TRUE (c.running.load());

    c.paused = false;
    ASSERT_TRUE (waitForRunEnd (c, 20000));
    EXPECT_EQ (fake.calls(), 1500);
    EXPECT_EQ (c.done.load(), 1500);
}

TEST (AnalysisScheduler, CancelEndsTheRunAndTheNextRunAnalysesOnlyWhatIsLeft)
{
    FixtureLibrary lib (600);
    FakeAnalyser fake;
    fake.delayMs = 2;
    juce::AudioFormatManager unused;
    auto manager = std::make_unique<AnalysisManager> (lib.db, unused, 2);
    auto& c = manager->getCoordinator();
    c.analyzeFunction = fake.function();

    manager->trigger (false);
    ASSERT_TRUE (pumpUntil ([&] { return c.done.load() >= 50; }));
    c.cancelRequested = true;
    c.paused = false;
    ASSERT_TRUE (waitForRunEnd (c));
    sleepMs (2 * AnalysisCoordinator::writerWaitMs + 50); // the writer's last batch lands
    const int savedFirst = lib.count ("DUR_MS=1000");
    EXPECT_LT (savedFirst, 600);
    EXPECT_LE (c.done.load(), c.total.load());

    // A result finished just as the stop came is dropped, not saved; the next run picks
    // up exactly the rows without analysis.
    manager->trigger (false);
    EXPECT_EQ (c.cancelRequested.load(), false);
    ASSERT_TRUE (pumpUntil ([&] { return c.total.load() >= 0; }));
    EXPECT_EQ (c.total.load(), 600 - savedFirst);
    ASSERT_TRUE (waitForRunEnd (c));
    EXPECT_EQ (c.done.load(), 600 - savedFirst);
    ASSERT_TRUE (pumpUntil ([&] { return lib.count ("DUR_MS=1000") == 600; }));

    // Nothing left: a trigger does nothing (once its feeder has looked) and the status keeps
    // the last run's counts.
    const int lastTotal = c.total.load();
    manager->trigger (false);
    EXPECT_FALSE (manager->getStatus().running);
    ASSERT_TRUE (waitForRunEnd (c));
    const auto status = manager->getStatus();
    EXPECT_EQ (status.total, lastTotal);
    EXPECT_EQ (status.text, "Up to date");
}

// The look for work runs on the feeder, after the trigger has returned. While it looks the
// status shows no run and the last run's counts, and `total` is -1 (what a caller waiting
// for the new run's total relies on). Finding nothing, or a library wiped meanwhile, puts
// the last counts back; finding work starts the run.
TEST (AnalysisScheduler, TheLookForWorkShowsNoRunAndKeepsTheLastCountsUnlessItFindsWork)
{
    enum class Answer { nothing, work, libraryWiped };
    for (const auto answer : { Answer::nothing, Answer::work, Answer::libraryWiped })
    {
        SCOPED_TRACE ((int) answer);
        FixtureLibrary lib (30);
        FakeAnalyser fake;
        std::atomic<bool> looking { false }, answered { false };
        juce::AudioFormatManager unused;
        AnalysisManager manager (lib.db, unused, 2);
        auto& c = manager.getCoordinator();
        c.analyzeFunction = fake.function();
        const FileList firstFiles (lib.files.begin(), lib.files.begin() + 20);
        const FileList rest (lib.files.begin() + 20, lib.files.end());
        bool firstRun = true;
        c.fileProvider = [&] (bool) { return firstRun ? firstFiles : rest; };
        manager.trigger (false);
        ASSERT_TRUE (waitForRunEnd (c));
        ASSERT_EQ (c.total.load(), 20);
        firstRun = false;

        c.workCheck = [&] (bool)
        {
            looking = true;
            while (! answered.load())
                sleepMs (1);
            if (answer == Answer::libraryWiped)
                lib.db.beginLibraryReset();
            return answer != Answer::nothing;
        };
        manager.trigger (false);
        ASSERT_TRUE (pumpUntil ([&] { return looking.load(); }));
        for (int poll = 0; poll < 20; ++poll)
        {
            const auto status = manager.getStatus();
            EXPECT_FALSE (status.running);
            EXPECT_EQ (status.total, 20);
            EXPECT_EQ (status.done, 20);
            EXPECT_EQ (status.text, "Up to date");
        }
        EXPECT_EQ (c.total.load(), -1);
        EXPECT_TRUE (c.running.load());
        answered = true;

        if (answer == Answer::work)
        {
            ASSERT_TRUE (pumpUntil ([&] { return c.total.load() >= 0; }));
            EXPECT_EQ (c.total.load(), 10);
            ASSERT_TRUE (waitForRunEnd (c));
            EXPECT_EQ (c.done.load(), 10);
            EXPECT_EQ (fake.calls(), 30);
            continue;
        }
        ASSERT_TRUE (waitForRunEnd (c));
        EXPECT_EQ (c.total.load(), 20);
        EXPECT_EQ (c.done.load(), 20);
        EXPECT_EQ (fake.calls(), 20);
        EXPECT_EQ (manager.getStatus().text, "Up to date");
    }
}

// A request made while a look for work holds an answer it read before: an import's rows
// came after that read, and "All Files" asks more than the look was asked. The look asks
// again (over every file when so asked) instead of ending the run with the request lost.
TEST (AnalysisScheduler, ARequestDuringTheLookForWorkIsAnsweredByTheRun)
{
    struct Case
    {
        const char* name;
        bool lookFindsWork; // two rows wait for analysis before the look reads
        bool allFiles;      // the request is "All Files"
    };
    for (const auto& test : { Case { "nothing pending, an import asks", false, false },
                              Case { "nothing pending, All Files asked", false, true },
                              Case { "rows pending, All Files asked", true, true } })
    {
        SCOPED_TRACE (test.name);
        FixtureLibrary lib (20);
        FakeAnalyser fake;
        juce::AudioFormatManager unused;
        AnalysisManager manager (lib.db, unused, 2);
        auto& c = manager.getCoordinator();
        c.analyzeFunction = fake.function();
        manager.trigger (false);
        ASSERT_TRUE (waitForRunEnd (c));
        ASSERT_TRUE (pumpUntil ([&] { return lib.count ("DUR_MS=1000") == 20; }));
        if (test.lookFindsWork)
        {
            velto::test::RawDatabase raw (lib.file);
            ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET DUR_MS=0 WHERE ID IN (" + std::to_string (lib.ids[0]) + ","
                                   + std::to_string (lib.ids[1]) + ");"));
        }

        // The real question, then a wait (as behind busy readers) before the answer counts.
        std::atomic<int> looks { 0 };
        std::atomic<bool> holding { false }, release { false };
        const auto realCheck = c.workCheck;
        c.workCheck = [&] (bool full)
        {
            const bool any = realCheck (full);
            if (looks++ == 0)
            {
                holding = true;
                while (! release.load())
                    sleepMs (1);
            }
            return any;
        };
        manager.trigger (false);
        ASSERT_TRUE (pumpUntil ([&] { return holding.load(); }));

        lib.db.insertSampleBatch ({ "/library/pack/late_0.wav", "/library/pack/late_1.wav" });
        manager.trigger (test.allFiles);
        release = true;

        EXPECT_TRUE (pumpUntil ([&] { return lib.count ("DUR_MS=1000") == 22; }, 8000))
            << lib.count ("DUR_MS=1000") << " of 22 rows analysed after " << looks.load() << " looks";
        ASSERT_TRUE (waitForRunEnd (c));
        if (test.allFiles)
        {
            // Every row of the library once more, the late ones once.
            EXPECT_EQ (c.total.load(), 22);
            EXPECT_EQ (fake.calls(), 20 + 22);
            const std::lock_guard<std::mutex> lock (fake.mutex);
            for (const int id : lib.ids)
                EXPECT_EQ (fake.analysed[id], 2) << "row " << id;
        }
        else
        {
            EXPECT_EQ (fake.calls(), 22);
        }
        c.workCheck = realCheck;
    }
}

TEST (AnalysisScheduler, ShutdownWhileRunningSavesEverythingQueuedAndRunsNoHook)
{
    FixtureLibrary lib (2000);
    FakeAnalyser fake;
    fake.blockId = lib.ids.front(); // holds one pool thread until shutdown
    fake.release = false;
    BatchLog log;

    auto c = std::make_unique<AnalysisCoordinator> (&lib.db, nullptr, 2);
    c->analyzeFunction = fake.function();
    const FileList runFiles (lib.files.begin(), lib.files.begin() + 1500);
    c->fileProvider = [&] (bool) { return runFiles; };
    c->onBatch = log.hook();
    c->trigger (false);

    // Results queued outside the run, faster than the writer's 200 ms tick drains them.
    for (int i = 1; i <= 450; ++i)
    {
        ProcessedAudio r;
        r.id = lib.ids[(size_t) (2000 - i)];
        r.durMs = 777;
        c->enqueueResult (r, false, 0);
    }
    std::thread releaser ([&] { sleepMs (50); fake.release = true; });
    c.reset();
    releaser.join();
    const int hooksBefore = (int) log.sizes.size();
    pumpFor (100);

    EXPECT_EQ (lib.count ("DUR_MS=777"), 450);
    EXPECT_EQ ((int) log.sizes.size(), hooksBefore);
    EXPECT_EQ (hooksBefore, 0); // no message was pumped while it ran
    EXPECT_LT (fake.calls(), 1500);
}

TEST (AnalysisScheduler, ShutdownLeavesAStuckAnalysisBehindInsteadOfWaitingForIt)
{
    // A file that never answers (a hung mount): the analysis ignores the cancel flag.
    FixtureLibrary lib (3);
    auto entered = std::make_shared<std::atomic<bool>> (false);
    auto release = std::make_shared<std::atomic<bool>> (false);
    juce::AudioFormatManager unused;
    auto manager = std::make_unique<AnalysisManager> (lib.db, unused, 2);
    manager->getCoordinator().analyzeFunction = [entered, release] (const juce::File&, int id, std::atomic<bool>&,
                                                                    const AnalysisEngine::Callback& done)
    {
        entered->store (true);
        while (! release->load())
            sleepMs (1);
        ProcessedAudio result;
        result.id = id;
        done (result);
    };
    manager->trigger (false);
    ASSERT_TRUE (pumpUntil ([&] { return entered->load(); }, 10000));

    // Destroying the manager returns although the worker is still inside the file; the
    // coordinator and engine it runs in stay allocated for it.
    auto& coordinator = manager->getCoordinator();
    manager.reset();
    EXPECT_TRUE (coordinator.wasAbandoned());

    // When the worker comes back nobody is listening: nothing is saved.
    release->store (true);
    EXPECT_EQ (lib.count ("DUR_MS > 0"), 0);
}

// A writer let go at shutdown (its write outlasts the wait) finishes that write later, when
// the window and then the message manager may be going with the process: it posts nothing
// to the message thread once shutdown has returned.
TEST (AnalysisScheduler, AWriterLetGoAtShutdownPostsNothingAfterIt)
{
    static std::atomic<bool> entered { false }, release { false };
    entered = false;
    release = false;
    AnalysisCoordinator::testHookBeforeBatchWrite = []
    {
        entered = true;
        while (! release.load())
            sleepMs (1);
    };
    struct Unhook
    {
        ~Unhook()
        {
            release = true;
            AnalysisCoordinator::testHookBeforeBatchWrite = nullptr;
        }
    } unhook;

    FixtureLibrary lib (3);
    auto c = std::make_unique<AnalysisCoordinator> (&lib.db, nullptr, 1);
    // Each message on its way to the window holds a copy of the hook, and so of this.
    const auto carried = std::make_shared<int> (0);
    c->onBatch = [carried] (std::vector<ProcessedAudio>) {};
    const auto heldWithoutPosts = carried.use_count();
    ProcessedAudio result;
    result.id = lib.ids.front();
    result.durMs = 555;
    c->enqueueResult (result, false, 0);
    ASSERT_TRUE (pumpUntil ([] { return entered.load(); }, 10000));

    const int abandonedBefore = ThreadStopping::abandonedCount().load();
    EXPECT_FALSE (c->shutdown (50));
    ASSERT_GT (ThreadStopping::abandonedCount().load(), abandonedBefore);
    release = true;
    // No message is pumped meanwhile: one posted stays in the queue with its copy.
    for (int i = 0; i < 10000 && ! ThreadStopping::allAbandonedWorkEnded(); ++i)
        sleepMs (1);
    ASSERT_TRUE (ThreadStopping::allAbandonedWorkEnded());
    EXPECT_EQ (lib.count ("DUR_MS=555"), 1) << "the write the writer was in was lost";
    EXPECT_EQ (carried.use_count(), heldWithoutPosts) << "the writer posted to the message thread after shutdown";
    pumpFor (50);
    // Let go with the writer, as its owner does.
    (void) c.release();
}

TEST (AnalysisScheduler, StaleResultOfAnOlderRunIsNeitherCountedNorSaved)
{
    FixtureLibrary lib (300);
    FakeAnalyser fake;
    const int heldId = lib.ids.front();
    fake.blockId = heldId;
    BatchLog log;
    std::atomic<int> run { 1 };

    AnalysisCoordinator c (&lib.db, nullptr, 1);
    c.analyzeFunction = fake.function();
    c.onBatch = log.hook();
    c.fileProvider = [&] (bool) { return run.load() == 1 ? lib.files : FileList { lib.files.back() }; };

    // Run 1: the only pool thread holds the first file; the feeder fills the pool and waits.
    c.trigger (false);
    ASSERT_TRUE (pumpUntil ([&] { return c.getNumPoolJobs() > AnalysisCoordinator::maxPoolJobs; }));
    c.cancelRequested = true;
    ASSERT_TRUE (pumpUntil ([&] { return ! c.running.load(); }));

    run = 2;
    fake.durMs = 2000;
    c.trigger (false);
    fake.release = true; // the held run-1 result arrives during run 2
    ASSERT_TRUE (waitForRunEnd (c));
    ASSERT_TRUE (pumpUntil ([&] { return log.totalResults() >= 1; }));
    pumpFor (50);

    EXPECT_EQ (c.total.load(), 1);
    EXPECT_EQ (c.done.load(), 1);
    for (auto& r : log.results)
        EXPECT_NE (r.durMs, 1111);
    EXPECT_EQ (lib.count ("DUR_MS=1111"), 0);
    EXPECT_EQ (lib.count ("DUR_MS=2000"), 1);
}

TEST (AnalysisScheduler, ReanalysisIsSavedOutsideTheRunsProgress)
{
    FixtureLibrary lib (60);
    FakeAnalyser fake;
    fake.delayMs = 2;
    BatchLog log;
    AnalysisCoordinator c (&lib.db, nullptr, 2);
    c.analyzeFunction = fake.function();
    c.onBatch = log.hook();
    FileList firstFifty (lib.files.begin(), lib.files.begin() + 50);
    c.fileProvider = [&] (bool) { return firstFifty; };

    c.reanalyzeSingle (-1, "/library/pack/x.wav");
    c.reanalyzeSingle (lib.ids.back(), {});
    EXPECT_EQ (c.getNumPoolJobs(), 0);

    c.trigger (false);
    c.reanalyzeSingle (lib.ids.back(), lib.files.back().second.getFullPathName());
    ASSERT_TRUE (waitForRunEnd (c));
    ASSERT_TRUE (pumpUntil ([&] { return lib.count ("DUR_MS=1000") == 51; }));
    EXPECT_EQ (c.total.load(), 50);
    EXPECT_EQ (c.done.load(), 50);
    ASSERT_TRUE (pumpUntil ([&] { return log.totalResults() == 51; }));
}

TEST (AnalysisScheduler, FailedBatchWriteIsNotReportedAsSaved)
{
    // A folder where the database file should be: nothing opens, every write fails.
    auto folder = velto::test::makeTempFolder ("notadb");
    DatabaseManager closed (folder);
    ASSERT_FALSE (closed.isOpen());
    FakeAnalyser fake;
    BatchLog log;
    AnalysisCoordinator c (&closed, nullptr, 2);
    c.analyzeFunction = fake.function();
    c.onBatch = log.hook();
    FileList files;
    for (int id = 1; id <= 40; ++id)
        files.emplace_back (id, juce::File ("/library/f" + juce::String (id) + ".wav"));
    c.fileProvider = [&] (bool) { return files; };

    c.trigger (false);
    ASSERT_TRUE (waitForRunEnd (c));
    pumpFor (100);
    EXPECT_EQ (c.done.load(), 40);
    EXPECT_TRUE (log.sizes.empty());
}

TEST (AnalysisScheduler, StatusTexts)
{
    FixtureLibrary lib (0);
    juce::AudioFormatManager unused;
    AnalysisManager manager (lib.db, unused, 1);
    auto& c = manager.getCoordinator();

    EXPECT_EQ (manager.getStatus().text, "Up to date");

    c.total = -1;
    c.running = true;
    EXPECT_EQ (manager.getStatus().text, "Preparing...");

    c.done = 5;
    c.total = 1234;
    auto status = manager.getStatus();
    EXPECT_EQ (status.text, "5/1.2k");
    EXPECT_DOUBLE_EQ (status.progress, 5.0 / 1234.0);

    const std::pair<int, const char*> formats[] = { { 0, "0" }, { 999, "999" }, { 1000, "1.0k" }, { 1234, "1.2k" },
                                                    { 15999, "16.0k" }, { 250000, "250.0k" } };
    for (auto& [x, text] : formats)
        EXPECT_EQ (AnalysisManager::formatCount (x), text) << x;

    c.running = false;
    c.total = 0;
    EXPECT_EQ (manager.getStatus().text, "Up to date");
}

TEST (AnalysisScheduler, StallDetectorEndsTheRunOnThe901stPollWithoutProgress)
{
    FixtureLibrary lib (3);
    juce::AudioFormatManager unused;
    AnalysisManager manager (lib.db, unused, 1);
    auto& c = manager.getCoordinator();
    // An analyser that never answers: the pool empties and `done` freezes.
    std::atomic<int> calls { 0 };
    c.analyzeFunction = [&calls] (const juce::File&, int, std::atomic<bool>&, const AnalysisEngine::Callback&) { ++calls; };

    manager.trigger (false);
    ASSERT_TRUE (pumpUntil ([&] { return calls.load() == 3 && c.getNumPoolJobs() == 0; }));

    // Paused polls never count.
    c.paused = true;
    for (int i = 0; i < 1000; ++i)
        ASSERT_NE (manager.getStatus().text, "Stalled");
    c.paused = false;

    int polls = 0;
    AnalysisStatus status;
    do
    {
        status = manager.getStatus();
        ++polls;
    } while (status.text != "Stalled" && polls < 2000);

    EXPECT_EQ (polls, 901);
    EXPECT_TRUE (status.stalled);
    EXPECT_FALSE (c.running.load());
    EXPECT_TRUE (c.cancelRequested.load());
    EXPECT_EQ (manager.getStatus().text, "Stalled");

    // The next trigger clears it (and starts again, since the rows still lack analysis).
    manager.trigger (false);
    EXPECT_FALSE (manager.stalled);
    EXPECT_TRUE (c.running.load());
}

TEST (AnalysisScheduler, PoolSizeFromCoresAndCap)
{
    struct Case { int cores; const char* cap; int expected; };
    const Case cases[] = { { 8, "", 7 }, { 8, "3", 3 }, { 8, "0", 7 }, { 8, "65", 7 }, { 8, "text", 7 },
                           { 8, "-2", 7 }, { 8, "7", 7 }, { 8, "12", 7 }, { 2, "", 2 }, { 2, "4", 2 },
                           { 2, "1", 1 }, { 1, "", 2 }, { 3, "", 2 }, { 4, "", 3 }, { 16, "64", 15 }, { 96, "64", 64 } };
    for (auto& t : cases)
        EXPECT_EQ (AnalysisManager::poolSizeFor (t.cores, t.cap), t.expected) << t.cores << " cap '" << t.cap << "'";
}

// A process kept to one processor (taskset) gets the pool of a one-core machine, not one
// worker per core of the machine taking turns on it.
TEST (AnalysisScheduler, PoolSizeFollowsTheProcessorsTheProcessMayUse)
{
    int pinned = 0;
    std::thread ([&pinned]
    {
        cpu_set_t one;
        CPU_ZERO (&one);
        CPU_SET (sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
        if (pthread_setaffinity_np (pthread_self(), sizeof (one), &one) == 0)
            pinned = AnalysisManager::defaultPoolSize();
    }).join();
    EXPECT_EQ (pinned, AnalysisManager::poolSizeFor (1, juce::SystemStats::getEnvironmentVariable ("VELTO_ANALYZE_POOL_CAP", {})));
}

TEST (AnalysisScheduler, RealAnalyserStoresReadableFilesAndRemembersUnreadableOnes)
{
    using namespace velto::test;
    auto folder = makeTempFolder ("lib");
    const auto kick = folder.getChildFile ("kick_01.wav");
    const auto pad = folder.getChildFile ("warm pad.flac");
    const auto junk = folder.getChildFile ("broken.wav");
    const auto cut = folder.getChildFile ("cut short.wav");
    ASSERT_TRUE (writeMono (kick, noise (0.3, 44100.0)));
    ASSERT_TRUE (writeMono (pad, chord ({ 220.0, 277.2, 329.6 }, 1.5, 44100.0), { 44100.0, 1, 16, FixtureFormat::flac }));
    ASSERT_TRUE (writeNonAudio (junk));
    ASSERT_TRUE (writeTruncatedWav (cut));

    DatabaseManager db (freshDatabaseFile());
    db.insertSampleBatch ({ kick.getFullPathName(), pad.getFullPathName(), junk.getFullPathName(), cut.getFullPathName() });
    const int cutId = db.getSampleIdByFilepath (cut.getFullPathName()).value_or (-1);

    juce::AudioFormatManager unused;
    AnalysisManager manager (db, unused, 2);
    EXPECT_TRUE (manager.hasFilesNeedingAnalysis (false));
    EXPECT_EQ (manager.getFilesNeedingAnalysis (false).size(), 4u);

    manager.trigger (false);
    auto& c = manager.getCoordinator();
    ASSERT_TRUE (waitForRunEnd (c, 20000));
    EXPECT_EQ (c.done.load(), 4);
    EXPECT_GT (db.getSampleFullRecord (db.getSampleIdByFilepath (kick.getFullPathName()).value_or (-1))->durationMs, 250);
    EXPECT_EQ (db.getSampleFullRecord (cutId)->durationMs, 0); // nothing wrong was stored

    // The two bad files are remembered as failed: a normal run does not queue them again...
    EXPECT_TRUE (manager.getFilesNeedingAnalysis (false).empty());
    EXPECT_FALSE (manager.hasFilesNeedingAnalysis (false));
    const int lastTotal = c.total.load();
    manager.trigger (false);
    EXPECT_FALSE (manager.getStatus().running);
    ASSERT_TRUE (waitForRunEnd (c));
    EXPECT_EQ (c.total.load(), lastTotal);
    EXPECT_EQ (manager.getStatus().text, "Up to date");
    // ...a full one does,
    EXPECT_EQ (manager.getFilesNeedingAnalysis (true).size(), 4u);

    // ...and so does a normal one once the file has changed.
    ASSERT_TRUE (writeMono (cut, noise (0.5, 44100.0)));
    const auto left = manager.getFilesNeedingAnalysis (false);
    ASSERT_EQ (left.size(), 1u);
    EXPECT_EQ (left.front().second, cut);
    manager.trigger (false);
    ASSERT_TRUE (waitForRunEnd (c, 20000));
    EXPECT_GT (db.getSampleFullRecord (cutId)->durationMs, 400);
    EXPECT_TRUE (manager.getFilesNeedingAnalysis (false).empty());
}

TEST (AnalysisScheduler, CategoryMigrationRefilesOnlyByPadToWindNames)
{
    FixtureLibrary lib (0);
    lib.db.insertSampleBatch ({ "/s/warm pad 01.wav", "/s/bass 808.wav", "/s/hat pad.wav", "/s/brass section.wav" });
    const auto idOf = [&] (const char* path) { return lib.db.getSampleIdByFilepath (path).value_or (-1); };
    lib.db.setCategory (idOf ("/s/warm pad 01.wav"), 8);
    lib.db.setCategory (idOf ("/s/bass 808.wav"), -1);
    lib.db.setCategory (idOf ("/s/hat pad.wav"), 3);   // not a candidate
    lib.db.setCategory (idOf ("/s/brass section.wav"), -1);

    EXPECT_EQ (CategoryMigration::run (lib.db), 2);
    const auto categoryOf = [&] (const char* path) { return (int) lib.db.getSampleFullRecord (idOf (path))->category; };
    EXPECT_EQ (categoryOf ("/s/warm pad 01.wav"), 12);
    EXPECT_EQ (categoryOf ("/s/bass 808.wav"), -1);
    EXPECT_EQ (categoryOf ("/s/hat pad.wav"), 3);
    EXPECT_EQ (categoryOf ("/s/brass section.wav"), 17);

    // A second pass finds nothing more to change.
    EXPECT_EQ (CategoryMigration::run (lib.db), 0);

    std::atomic<bool> stop { true };
    lib.db.setCategory (idOf ("/s/warm pad 01.wav"), 8);
    EXPECT_EQ (CategoryMigration::run (lib.db, &stop), 0);
    EXPECT_EQ (categoryOf ("/s/warm pad 01.wav"), 8);
}

TEST (AnalysisScheduler, CategoryMigrationReadsNoFolderWordsAboveTheLibraryFolder)
{
    FixtureLibrary lib (0);
    // "/padma" reads as "/pad" and "/keystore" as keys: above the added folder neither counts.
    lib.db.folders.create ({ "/home/padma/Samples", "/mnt/keystore/Mine/one.wav" });
    lib.db.insertSampleBatch ({ "/home/padma/Samples/tone 01.wav", "/home/padma/Samples/Pads/tone 02.wav",
                                "/mnt/keystore/Mine/one.wav" });
    const auto idOf = [&] (const char* path) { return lib.db.getSampleIdByFilepath (path).value_or (-1); };
    for (const auto* path : { "/home/padma/Samples/tone 01.wav", "/home/padma/Samples/Pads/tone 02.wav", "/mnt/keystore/Mine/one.wav" })
        lib.db.setCategory (idOf (path), 8);

    EXPECT_EQ (CategoryMigration::run (lib.db), 1);
    const auto categoryOf = [&] (const char* path) { return (int) lib.db.getSampleFullRecord (idOf (path))->category; };
    EXPECT_EQ (categoryOf ("/home/padma/Samples/tone 01.wav"), 8);
    EXPECT_EQ (categoryOf ("/home/padma/Samples/Pads/tone 02.wav"), 12);
    EXPECT_EQ (categoryOf ("/mnt/keystore/Mine/one.wav"), 8);
}

// Asked at every start: a library with nothing to analyse must not be read row by row to
// find that out, and the failure list must drive its own join.
TEST (AnalysisScheduler, RunQueriesReadOnlyPendingRowsAndFailures)
{
    FixtureLibrary lib (40);
    velto::test::RawDatabase raw (lib.file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET DUR_MS=100, PEAKS_BLOB=x'01', FEATURES_BLOB=x'02' WHERE ID > 2;"));
    ASSERT_TRUE (raw.exec ("INSERT INTO ANALYSIS_FAILURES (SAMPLE_ID, FILE_SIZE, FILE_MTIME) VALUES (2, 7, 0);"));

    for (const auto* sql : AnalysisManager::libraryQueries())
    {
        std::string plan;
        sqlite3_stmt* explain = nullptr;
        ASSERT_EQ (sqlite3_prepare_v2 (raw.handle, (std::string ("EXPLAIN QUERY PLAN ") + sql).c_str(), -1, &explain, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step (explain) == SQLITE_ROW)
            plan += std::string (reinterpret_cast<const char*> (sqlite3_column_text (explain, 3))) + "; ";
        sqlite3_finalize (explain);

        EXPECT_EQ (plan.find ("SCAN SAMPLES;"), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ (plan.find ("SCAN S "), std::string::npos) << sql << "\n" << plan;
        EXPECT_EQ (plan.find ("SCAN S;"), std::string::npos) << sql << "\n" << plan;
    }

    // Same rows as before: row 1 is pending, row 2 failed and its file (absent) differs.
    juce::AudioFormatManager unused;
    AnalysisManager manager (lib.db, unused, 1);
    EXPECT_TRUE (manager.hasFilesNeedingAnalysis (false));
    const auto files = manager.getFilesNeedingAnalysis (false);
    std::vector<int> ids;
    for (const auto& f : files)
        ids.push_back (f.first);
    EXPECT_EQ (ids, (std::vector<int> { lib.ids[0], lib.ids[1] }));

    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET DUR_MS=100, PEAKS_BLOB=x'01', FEATURES_BLOB=x'02' WHERE ID <= 2;"));
    ASSERT_TRUE (raw.exec ("DELETE FROM ANALYSIS_FAILURES;"));
    EXPECT_FALSE (manager.hasFilesNeedingAnalysis (false));
}

// Files are analysed below the priority of the thread that started the run (the message
// thread), however many pool threads take part; the pool counts no jobs of its own for it.
TEST (AnalysisScheduler, FilesAreAnalysedBelowTheWindowsPriority)
{
    const int mainNice = WorkerPriority::mainThreadNiceness();
    const int lowered = WorkerPriority::nicenessOf (WorkerPriority::Level::library);
    ASSERT_GT (lowered, mainNice) << "the tests run at the lowest priority already";

    FixtureLibrary lib (40);
    AnalysisCoordinator c (&lib.db, nullptr, 4);
    EXPECT_EQ (c.getNumPoolJobs(), 0);
    std::mutex mutex;
    std::map<int, int> nicenessByThread;
    c.analyzeFunction = [&] (const juce::File&, int id, std::atomic<bool>&, const AnalysisEngine::Callback& done)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            nicenessByThread[WorkerPriority::currentThreadId()] = WorkerPriority::currentThreadNiceness();
        }
        sleepMs (2);
        ProcessedAudio result;
        result.id = id;
        result.durMs = 1000;
        done (result);
    };
    c.fileProvider = [&] (bool) { return lib.files; };
    c.trigger (false);
    ASSERT_TRUE (waitForRunEnd (c));

    const std::lock_guard<std::mutex> lock (mutex);
    EXPECT_GT (nicenessByThread.size(), 1u);
    for (const auto& [thread, niceness] : nicenessByThread)
        EXPECT_EQ (niceness, lowered) << "thread " << thread;
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), mainNice);
}
