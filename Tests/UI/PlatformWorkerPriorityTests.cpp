// Background workers run below the message thread and the audio threads, which keep the
// process's own priority: the window's own reads a few steps down, the passes over the
// library further down still. Each worker carries a name of its own.
#include "Platform/WorkerPriority.h"
#include "SampleOpsWindowSupport.h"
#include "UI/WaveformPanel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <set>
#include <thread>

using namespace velto::test;

namespace
{
struct ThreadSeen
{
    int id = 0, niceness = 0;
    juce::String name;
};

juce::String currentThreadName()
{
    char name[32] = {};
    pthread_getname_np (pthread_self(), name, sizeof (name));
    return name;
}

// Every thread of a pool, by one job per thread held until all have started. Waits behind
// whatever the pool is already doing.
std::vector<ThreadSeen> everyThreadOf (juce::ThreadPool& pool)
{
    struct Shared
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<ThreadSeen> seen;
    };
    const int threads = pool.getNumThreads();
    auto shared = std::make_shared<Shared>();
    for (int i = 0; i < threads; ++i)
        pool.addJob ([shared, threads]
                     {
                         std::unique_lock<std::mutex> lock (shared->mutex);
                         shared->seen.push_back ({ WorkerPriority::currentThreadId(), WorkerPriority::currentThreadNiceness(), currentThreadName() });
                         shared->changed.notify_all();
                         shared->changed.wait_for (lock, std::chrono::seconds (20),
                                                   [&] { return (int) shared->seen.size() >= threads; });
                     });
    EXPECT_TRUE (pumpUntil ([&]
                            {
                                const std::lock_guard<std::mutex> lock (shared->mutex);
                                return (int) shared->seen.size() == threads;
                            }, 20000));
    const std::lock_guard<std::mutex> lock (shared->mutex);
    return shared->seen;
}

} // namespace

// A lowered pool has every thread at its level's niceness and name (each thread, not just the
// one that happened to take a job); a pool only named, and the main thread, keep their
// niceness; a thread lowered twice ends at the lower of the two levels, never raised; a
// thread started by a lowered one inherits its niceness (why an audio thread must never be
// started from one).
TEST (UIPlatformWorkerPriority, LoweredThreadsRunAtTheirLevelBelowTheMainThreadAndNoOthers)
{
    using Level = WorkerPriority::Level;
    const int mainNice = WorkerPriority::mainThreadNiceness();
    ASSERT_EQ (WorkerPriority::currentThreadNiceness(), mainNice); // the test runs on the main thread
    const int window = WorkerPriority::nicenessOf (Level::window), library = WorkerPriority::nicenessOf (Level::library);
    ASSERT_GT (window, mainNice) << "the tests run at the lowest priority already";
    ASSERT_GT (library, window) << "the tests run too low for two levels";

    struct Case
    {
        int threads;
        std::optional<Level> level;
        int niceness;
    };
    for (const auto& c : { Case { 3, Level::library, library }, Case { 1, Level::window, window }, Case { 2, std::nullopt, mainNice } })
    {
        SCOPED_TRACE (juce::String (c.threads) + " at " + juce::String (c.niceness));
        juce::ThreadPool pool (c.threads);
        if (c.level)
            WorkerPriority::lowerPoolThreads (pool, *c.level, "lowered pool");
        else
            WorkerPriority::namePoolThreads (pool, "named pool");
        const auto seen = everyThreadOf (pool);
        std::set<int> ids;
        for (const auto& t : seen)
        {
            ids.insert (t.id);
            EXPECT_EQ (t.niceness, c.niceness);
            EXPECT_EQ (t.name, c.level ? "lowered pool" : "named pool");
        }
        EXPECT_EQ ((int) ids.size(), c.threads);
    }

    struct Seen
    {
        int first = 0, second = 0, child = 0;
        juce::String name;
    };
    const auto lowerTwice = [] (Level first, Level second)
    {
        Seen seen;
        std::thread ([&]
                     {
                         WorkerPriority::lowerCurrentThread (first, "first name");
                         seen.first = WorkerPriority::currentThreadNiceness();
                         // A null name keeps the one it has.
                         WorkerPriority::lowerCurrentThread (second, nullptr);
                         seen.second = WorkerPriority::currentThreadNiceness();
                         seen.name = currentThreadName();
                         std::thread ([&] { seen.child = WorkerPriority::currentThreadNiceness(); }).join();
                     }).join();
        return seen;
    };
    const auto down = lowerTwice (Level::window, Level::library);
    EXPECT_EQ (down.first, window);
    EXPECT_EQ (down.second, library);
    EXPECT_EQ (down.child, library);
    EXPECT_EQ (down.name, "first name");
    const auto notUp = lowerTwice (Level::library, Level::window);
    EXPECT_EQ (notUp.first, library);
    EXPECT_EQ (notUp.second, library);
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), mainNice);
}

// In the composed window: peak decoding, cover art and the images drawn ahead run at the
// library's level; the browser's reads (the rows of a search the user types among them) and
// the waveform strip's image at the window's; the message thread, the waveform panel's image
// (drawn after every step through the list) and the audio threads keep the process's priority.
TEST (UIPlatformWorkerPriorityGui, TheWindowsBackgroundWorkRunsBelowItAndTheAudioDoesNot)
{
    const int mainNice = WorkerPriority::mainThreadNiceness();
    const int window = WorkerPriority::nicenessOf (WorkerPriority::Level::window);
    const int library = WorkerPriority::nicenessOf (WorkerPriority::Level::library);
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    auto& panel = *main.getWaveformPanel();
    auto* panelWorkers = panel.getRenderer().getWorkerPool();
    auto* aheadWorkers = panel.getAheadRenderer().getWorkerPool();
    auto* stripWorkers = panel.getMinimap().getRenderer().getWorkerPool();
    ASSERT_TRUE (panelWorkers != nullptr && aheadWorkers != nullptr && stripWorkers != nullptr);

    // A search typed as a user would: its list's ids are read on the browser's pool.
    std::atomic<int> readAt { -100 };
    main.getBrowserController()->onReadingIds = [&readAt] { readAt = WorkerPriority::currentThreadNiceness(); };
    w.ui.typeInto (main.getSearchBox(), "snare");
    EXPECT_TRUE (w.ui.waitUntil ([&] { return readAt.load() != -100; }, 10000)) << "no list was read";
    main.getBrowserController()->onReadingIds = nullptr;
    EXPECT_EQ (readAt.load(), window) << "the search's list was read at the wrong niceness";

    struct Pool
    {
        const char* name;
        juce::ThreadPool& pool;
        int niceness;
    };
    // The analysis pool's threads are lowered as they take their first file (see the
    // analysis tests), so not all of them need be by now.
    for (const auto& p : { Pool { "peaks", main.getPeakPool(), window },
                           Pool { "cover art", main.getCoverArtPool(), library },
                           Pool { "browser", main.getBrowserPool(), window },
                           Pool { "waveform", *panelWorkers, mainNice },
                           Pool { "drawn ahead", *aheadWorkers, library },
                           Pool { "waveform strip", *stripWorkers, window } })
    {
        SCOPED_TRACE (p.name);
        const auto seen = everyThreadOf (p.pool);
        EXPECT_EQ ((int) seen.size(), p.pool.getNumThreads());
        for (const auto& t : seen)
        {
            EXPECT_EQ (t.niceness, p.niceness);
            EXPECT_EQ (t.name, p.name);
        }
    }

    // Every other thread (the message thread, the audio engine's read-ahead and reaper, the
    // audition reader, the history writer...) keeps the process's priority, once the
    // short-lived workers of the start (enrolment, warm-up) have ended; those lowered are
    // the named workers.
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), mainNice);
    const juce::StringArray lowerNames { "peaks", "cover art", "repair", "browser", "drawn ahead", "waveform strip",
                                         "analysis", "analysis feed", "RmsBackfill", "FingerprintBack" };
    const auto loweredUnknown = [&]
    {
        juce::StringArray names;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();
            if (! lowerNames.contains (name) && WorkerPriority::threadNiceness (task.getFileName().getIntValue()) != mainNice)
                names.add (name);
        }
        return names;
    };
    EXPECT_TRUE (w.ui.waitUntil ([&] { return loweredUnknown().isEmpty(); }, 10000)) << loweredUnknown().joinIntoString (", ");
}
