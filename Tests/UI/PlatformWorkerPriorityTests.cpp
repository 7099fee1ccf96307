// Background workers run below the message thread and the audio threads, which keep the
// process's own priority.
#include "Platform/WorkerPriority.h"
#include "SampleOpsWindowSupport.h"
#include "UI/WaveformPanel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

using namespace velto::test;

namespace
{
struct ThreadSeen
{
    int id = 0, niceness = 0;
};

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
                         shared->seen.push_back ({ WorkerPriority::currentThreadId(), WorkerPriority::currentThreadNiceness() });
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

// A lowered pool has every thread below the main thread (each thread, not just the one that
// happened to take a job); a pool left alone, and the main thread, keep their niceness; a
// thread started by a lowered one inherits it (why an audio thread must never be started
// from one).
TEST (UIPlatformWorkerPriority, LoweredThreadsRunBelowTheMainThreadAndNoOthers)
{
    const int mainNice = WorkerPriority::mainThreadNiceness();
    ASSERT_EQ (WorkerPriority::currentThreadNiceness(), mainNice); // the test runs on the main thread
    const int lowered = juce::jmin (19, mainNice + WorkerPriority::backgroundSteps);
    ASSERT_GT (lowered, mainNice) << "the tests run at the lowest priority already";

    struct Case
    {
        int threads;
        bool lower;
    };
    for (const auto& c : { Case { 3, true }, Case { 1, true }, Case { 2, false } })
    {
        SCOPED_TRACE (juce::String (c.threads) + (c.lower ? " lowered" : " left alone"));
        juce::ThreadPool pool (c.threads);
        if (c.lower)
            WorkerPriority::lowerPoolThreads (pool);
        const auto seen = everyThreadOf (pool);
        std::set<int> ids;
        for (const auto& t : seen)
        {
            ids.insert (t.id);
            EXPECT_EQ (t.niceness, c.lower ? lowered : mainNice);
        }
        EXPECT_EQ ((int) ids.size(), c.threads);
    }

    int own = 0, twice = 0, child = 0;
    std::thread ([&]
                 {
                     WorkerPriority::lowerCurrentThread();
                     own = WorkerPriority::currentThreadNiceness();
                     WorkerPriority::lowerCurrentThread();
                     twice = WorkerPriority::currentThreadNiceness();
                     std::thread ([&] { child = WorkerPriority::currentThreadNiceness(); }).join();
                 }).join();
    EXPECT_EQ (own, lowered);
    EXPECT_EQ (twice, lowered);
    EXPECT_EQ (child, lowered);
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), mainNice);
}

// In the composed window: peak decoding, cover art and the waveform strip's image run
// below the message thread; the message thread, the browser's pool (rows a user waits
// for), the waveform panel's image (drawn after every step through the list) and the
// audio threads keep the process's priority.
TEST (UIPlatformWorkerPriorityGui, TheWindowsBackgroundWorkRunsBelowItAndTheAudioDoesNot)
{
    const int mainNice = WorkerPriority::mainThreadNiceness();
    const int lowered = juce::jmin (19, mainNice + WorkerPriority::backgroundSteps);
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    auto* panelWorkers = main.getWaveformPanel()->getRenderer().getWorkerPool();
    auto* stripWorkers = main.getWaveformPanel()->getMinimap().getRenderer().getWorkerPool();
    ASSERT_TRUE (panelWorkers != nullptr && stripWorkers != nullptr);

    struct Pool
    {
        const char* name;
        juce::ThreadPool& pool;
        int niceness;
    };
    // The analysis pool's threads are lowered as they take their first file (see the
    // analysis tests), so not all of them need be by now.
    for (const auto& p : { Pool { "peaks", main.getPeakPool(), lowered },
                           Pool { "cover art", main.getCoverArtPool(), lowered },
                           Pool { "browser", main.getBrowserPool(), mainNice },
                           Pool { "waveform image", *panelWorkers, mainNice },
                           Pool { "waveform strip", *stripWorkers, lowered } })
    {
        SCOPED_TRACE (p.name);
        const auto seen = everyThreadOf (p.pool);
        EXPECT_EQ ((int) seen.size(), p.pool.getNumThreads());
        for (const auto& t : seen)
            EXPECT_EQ (t.niceness, p.niceness);
    }

    // The threads outside pools (the message thread, the audio engine's read-ahead and
    // reaper, the audition reader, the history writer...) keep the process's priority, once
    // the short-lived workers of the start (enrolment, warm-up) have ended.
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), mainNice);
    const auto loweredOutsidePools = [&]
    {
        juce::StringArray names;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            const auto name = task.getChildFile ("comm").loadFileAsString().trim();
            if (name != "Pool" && WorkerPriority::threadNiceness (task.getFileName().getIntValue()) != mainNice)
                names.add (name);
        }
        return names;
    };
    EXPECT_TRUE (w.ui.waitUntil ([&] { return loweredOutsidePools().isEmpty(); }, 10000))
        << loweredOutsidePools().joinIntoString (", ");
}
