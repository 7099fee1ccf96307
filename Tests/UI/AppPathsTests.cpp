/*
 * Checks that the data and temp folders sit inside the test run's home, with the temp ones at mode
 * 0700, and that a background-work guard refuses new jobs after shutdown and waits, up to a limit,
 * for running ones.
 */
#include "Platform/AppPaths.h"
#include "Platform/BackgroundWorkGuard.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

TEST (UIAppPaths, FoldersLiveUnderTheUsersHomeAndTempIsPrivate)
{
    const auto home = velto::test::testHome();
    EXPECT_TRUE (AppPaths::dataFolder().isAChildOf (home));
    EXPECT_TRUE (AppPaths::databaseFile().getParentDirectory() == AppPaths::dataFolder());

    const auto temp = AppPaths::tempFolder();
    EXPECT_TRUE (temp.isAChildOf (home));
    EXPECT_FALSE (temp.getFullPathName().startsWith ("/tmp/velto-test") && ! temp.isAChildOf (home));
    struct stat info {};
    ASSERT_EQ (::stat (temp.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    const auto cache = AppPaths::renderCacheFolder();
    EXPECT_EQ (cache.getParentDirectory(), temp);
    ASSERT_EQ (::stat (cache.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST (UIBackgroundWorkGuard, JobsAfterShutdownDoNothingAndShutdownWaitsForRunningJobs)
{
    auto guard = BackgroundWorkGuard::create();
    std::atomic<bool> finished { false };
    std::thread worker;
    {
        // Taken before the thread starts, so the job already counts as in flight when shutdown
        // begins; taken inside the thread, it could come too late and be refused.
        auto token = BackgroundWorkGuard::tryEnter (guard);
        ASSERT_TRUE (token);
        worker = std::thread ([t = std::move (token), &finished]() mutable {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            finished = true;
            // Released only after finished is set, so a successful wait proves the job's work was
            // done.
            t.release();
        });
    }
    EXPECT_TRUE (guard->beginShutdownAndWait (std::chrono::seconds (5)));
    EXPECT_TRUE (finished.load());
    worker.join();

    EXPECT_FALSE (BackgroundWorkGuard::tryEnter (guard));
    EXPECT_EQ (guard->getInFlight(), 0);

    auto stuck = BackgroundWorkGuard::create();
    // Held to the end of the test, so the 20 ms wait runs out and returns false.
    auto held = BackgroundWorkGuard::tryEnter (stuck);
    EXPECT_FALSE (stuck->beginShutdownAndWait (std::chrono::milliseconds (20)));
}
