// A pool is taken down without JUCE's destructor ever having a thread to kill.
#include "Platform/ThreadStopping.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

namespace
{
int threadsOfThisProcess()
{
    return (int) juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false).size();
}
} // namespace

TEST (UIPlatformThreadStopping, APoolIsTakenDownWithEveryThreadEndedBeforeItsDestructorRuns)
{
    const int before = threadsOfThisProcess();
    auto pool = std::make_unique<juce::ThreadPool> (3);
    std::atomic<int> ran { 0 };
    for (int i = 0; i < 6; ++i)
        pool->addJob ([&ran] { ++ran; });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return pool->getNumJobs() == 0; }));
    EXPECT_GE (threadsOfThisProcess(), before + 3);

    // Ended one by one before the pool goes: its destructor then has nothing left to stop,
    // so nothing to kill however late a thread would have been scheduled.
    ASSERT_TRUE (ThreadStopping::endPoolThreads (*pool, 5000));
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return threadsOfThisProcess() <= before; }, 5000));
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
