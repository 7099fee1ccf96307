// A pool is taken down without JUCE's destructor ever having a thread to kill.
#include "Platform/ThreadStopping.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
// Only the pools' own threads: a sanitizer's runtime or the message loop may start threads
// of their own at any time.
int poolThreadsOfThisProcess()
{
    int count = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        if (task.getChildFile ("comm").loadFileAsString().trim() == "Pool")
            ++count;
    return count;
}
} // namespace

TEST (UIPlatformThreadStopping, APoolIsTakenDownWithEveryThreadEndedBeforeItsDestructorRuns)
{
    const int before = poolThreadsOfThisProcess();
    auto pool = std::make_unique<juce::ThreadPool> (3);
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 6; ++i)
        pool->addJob ([&ran] { ++ran; });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return pool->getNumJobs() == 0; }));
    // A thread names itself once it first runs, and one thread may have run every job
    // before the others were scheduled.
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return poolThreadsOfThisProcess() >= before + 3; }, 5000));

    // Ended one by one before the pool goes: its destructor then has nothing left to stop,
    // so nothing to kill however late a thread would have been scheduled.
    ASSERT_TRUE (ThreadStopping::endPoolThreads (*pool, 5000));
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return poolThreadsOfThisProcess() <= before; }, 5000));
    EXPECT_EQ (ran.load(), 6);
    pool.reset();

    // A thread still in its job cannot be ended: the pool is let go, never destroyed.
    auto stuck = std::make_unique<juce::ThreadPool> (2);
    juce::WaitableEvent release;
    std::atomic<bool> inJob { false };
    stuck->addJob ([&]
                   {
                       inJob = true;
                       release.wait (10000);
                   });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return inJob.load(); }));
    const int abandonedBefore = ThreadStopping::abandonedCount().load();
    auto* kept = stuck.get();
    EXPECT_FALSE (ThreadStopping::drainOrAbandon (stuck, 200));
    EXPECT_EQ (stuck, nullptr);
    EXPECT_EQ (ThreadStopping::abandonedCount().load(), abandonedBefore + 1);
    release.signal();
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return kept->getNumJobs() == 0; }));
}
