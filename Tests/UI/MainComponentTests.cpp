/*
 * Checks how the main window and its helpers start, share work between thread pools and shut down.
 * The window tests build a real MainComponent, give it work, destroy it and look at what stayed
 * behind: threads, settings on disk, staging folders and late results. Atomics and events held by
 * the test control the timing, while pumping messages delivers hand-backs. The save counter, the
 * abandoned-thread counter and the static hooks outlive a single window, so tests compare
 * differences and put the hooks back. Settings have to be written before the window is built.
 */
#include "Controllers/AuditionCoordinator.h"
#include "Controllers/LibraryFolderController.h"
#include "Platform/AppPaths.h"
#include "Platform/ThreadStopping.h"
#include "Platform/StagingFolderCleaner.h"
#include "Platform/UsableCores.h"
#include "Support/KeptToProcessors.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/GuardedJob.h"
#include "UI/MainComponent.h"
#include "UI/ThumbnailCacheStore.h"

#include <gtest/gtest.h>

#include <limits>

#include <chrono>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

void sleepMs (int ms) { std::this_thread::sleep_for (std::chrono::milliseconds (ms)); }

// Fills the settings file a window will find at start, so it has to run before the window is
// built. The ASSERT leaves this helper only: a failed save is recorded, but the calling test
// carries on.
void writeSettings (const std::vector<std::pair<const char*, juce::String>>& pairs)
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    for (auto& [key, value] : pairs)
        props.setValue (key, value);
    ASSERT_TRUE (props.save());
}
} // namespace

// Follows one guard from normal use through shutdown. The jobs capture locals by reference, so the
// test waits for them to end before those locals can go.
TEST (UIGuardedJob, JobsAfterShutdownDoNothingAndHandBacksNeedALiveOwner)
{
    velto::test::TestPool pool (2);
    auto guard = BackgroundWorkGuard::create();
    auto owner = std::make_unique<juce::Component>();

    // `worked` is raised on a pool thread and must be atomic; the hand-back flags are set while
    // this thread pumps messages, so plain bools do.
    std::atomic<int> worked { 0 };
    bool handedBack = false;
    GuardedJob::launch<juce::Component> (pool, guard, owner.get(), [&] (const BackgroundWorkGuard&)
                                         {
                                             ++worked;
                                             return [&] (juce::Component&) { handedBack = true; };
                                         });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return handedBack; }));

    // Finished work whose owner is gone: the hand-back is dropped.
    std::atomic<bool> release { false };
    bool lateHandBack = false;
    GuardedJob::launch<juce::Component> (pool, guard, owner.get(), [&] (const BackgroundWorkGuard&)
                                         {
                                             while (! release) sleepMs (1);
                                             return [&] (juce::Component&) { lateHandBack = true; };
                                         });
    sleepMs (20);
    owner.reset();
    release = true;
    velto::test::pumpUntil ([&] { return guard->getInFlight() == 0 && pool.getNumJobs() == 0; }, 2000);
    // A hand-back posted by mistake would still be waiting in the message queue; without this pump
    // the check below could pass too early.
    velto::test::pumpFor (30);
    EXPECT_FALSE (lateHandBack);

    // After shutdown a job starts, does nothing and leaves the count as it was.
    ASSERT_TRUE (guard->beginShutdownAndWait (std::chrono::seconds (2)));
    auto another = std::make_unique<juce::Component>();
    const int before = worked;
    GuardedJob::launch<juce::Component> (pool, guard, another.get(), [&] (const BackgroundWorkGuard&)
                                         {
                                             ++worked;
                                             return GuardedJob::HandBack<juce::Component>();
                                         });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return pool.getNumJobs() == 0; }, 2000));
    EXPECT_EQ (worked.load(), before);
    EXPECT_EQ (guard->getInFlight(), 0);

    // A throwing job still leaves the count balanced.
    auto fresh = BackgroundWorkGuard::create();
    // Uses a new guard because the first one is shut and would skip the body. The return type is
    // spelled out since a lambda that only throws would otherwise return void.
    GuardedJob::launch<juce::Component> (pool, fresh, another.get(), [] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<juce::Component>
                                         { throw std::runtime_error ("bad file"); });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return pool.getNumJobs() == 0; }, 2000));
    EXPECT_EQ (fresh->getInFlight(), 0);
}

TEST (UIMainComponent, PoolSizesAndStartupTokenAnswers)
{
    // The four answers fit half the processors with a floor of two: 8 gives 4, 4 gives 2, and 1
    // would give 0 but still gets 2.
    EXPECT_EQ (MainComponent::coverArtPoolThreadCount (1), 2);
    EXPECT_EQ (MainComponent::coverArtPoolThreadCount (2), 2);
    EXPECT_EQ (MainComponent::coverArtPoolThreadCount (4), 2);
    EXPECT_EQ (MainComponent::coverArtPoolThreadCount (8), 4);

    MainComponent main;
    EXPECT_EQ (main.getBrowserPool().getNumThreads(), 2);
    EXPECT_EQ (main.getPeakPool().getNumThreads(), 2);
    EXPECT_EQ (main.getCoverArtPool().getNumThreads(),
               MainComponent::coverArtPoolThreadCount (UsableCores::physical()));
    for (int token : { -1, 0, 1, 1000 })
        EXPECT_FALSE (main.isStartupLoadPendingForToken (token));
    EXPECT_EQ (main.getSampleTable(), main.getSampleTableListBox());
    EXPECT_TRUE (main.getDatabase().isOpen());
    EXPECT_EQ (main.getDatabase().getDatabaseFile(), AppPaths::databaseFile());
    EXPECT_EQ (main.getWidth(), 880);
    EXPECT_EQ (main.getHeight(), 900);
}

// A window started kept to two processors of a larger machine (taskset, a container's
// cpuset) sizes its pools for those two: more workers would only take turns with the
// message thread.
TEST (UIMainComponent, PoolsAreSizedForTheProcessorsTheProcessMayUse)
{
    // Built before the window because the pools get their sizes during construction, and declared
    // first so the restriction outlasts the window.
    velto::test::KeptToProcessors kept (2);
    ASSERT_EQ (kept.kept, 2) << "needs two processors";
    MainComponent main;
    EXPECT_EQ (main.getCoverArtPool().getNumThreads(), MainComponent::coverArtPoolThreadCount (2));
    ASSERT_NE (main.getAnalysisManager(), nullptr);
    EXPECT_EQ (main.getAnalysisManager()->getCoordinator().getPool().getNumThreads(),
               AnalysisManager::poolSizeFor (2, juce::SystemStats::getEnvironmentVariable ("VELTO_ANALYZE_POOL_CAP", {})));
}

TEST (UIMainComponent, ShutdownUnderLoadWaitsForRunningJobsDropsTheRestAndSavesOnce)
{
    // The "whiteTheme" flag has to come out as the theme named "Light", and the save at shutdown
    // must drop the flag; the last checks read that back from disk.
    writeSettings ({ { "transportBpm", "500" }, { "whiteTheme", "1" }, { "shortcut.play", "space" } });
    auto main = std::make_unique<MainComponent>();
    EXPECT_EQ (main->getThemeManager().name, "Light");

    std::atomic<int> started { 0 }, finished { 0 };
    bool earlyHandBack = false, lateHandBack = false;

    // Shows that hand-backs do reach this window before the quit; otherwise a lateHandBack that
    // stays false would prove nothing.
    main->runInBackground (main->getBrowserPool(), [&] (const BackgroundWorkGuard&)
                           { return [&] (MainComponent&) { earlyHandBack = true; }; });
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return earlyHandBack; }));

    // More jobs than threads: the running ones loop until shutdown, then take a while
    // to finish; the queued ones start only after the flag is up.
    auto loadJob = [&] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
    {
        // Counted before the wait, so a queued job that got a thread after shutdown would push the
        // count above `running`.
        ++started;
        while (! guard.isShuttingDown())
            sleepMs (1);
        // Still busy after seeing the flag: a destructor that did not wait would return with
        // `finished` below `running`.
        sleepMs (150);
        ++finished;
        return [&] (MainComponent&) { lateHandBack = true; };
    };
    const int coverThreads = main->getCoverArtPool().getNumThreads();
    for (int i = 0; i < 4; ++i)
        main->runInBackground (main->getBrowserPool(), loadJob);
    for (int i = 0; i < coverThreads + 2; ++i)
        main->runInBackground (main->getCoverArtPool(), loadJob);
    // The browser pool has two threads. With four cover art threads, 4 + 6 = 10 jobs are
    // submitted, 6 run and 4 stay queued.
    const int running = 2 + coverThreads;
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return started.load() == running; }));

    // Staging folders this run made go at shutdown whatever their age; another running
    // instance's (as young, never noted here) and other folders stay.
    const auto staging = AppPaths::stagingFolder();
    staging.getChildFile ("var-just-made").createDirectory();
    StagingFolderCleaner::noteMadeByThisRun (staging.getChildFile ("var-just-made"));
    staging.getChildFile ("var-other-instance").createDirectory();
    staging.getChildFile ("not-staging").createDirectory();

    const int savesBefore = AppSettings::getSaveCount();
    const auto t0 = Clock::now();
    main.reset();
    const auto seconds = std::chrono::duration<double> (Clock::now() - t0).count();

    EXPECT_EQ (finished.load(), running) << "the destructor returned before running work ended";
    EXPECT_EQ (started.load(), running) << "queued work ran after shutdown";
    EXPECT_LT (seconds, MainComponent::backgroundWaitLimitMs / 1000.0);
    EXPECT_EQ (AppSettings::getSaveCount(), savesBefore + 1);

    velto::test::pumpFor (50);
    EXPECT_FALSE (lateHandBack);
    EXPECT_FALSE (staging.getChildFile ("var-just-made").exists());
    EXPECT_TRUE (staging.getChildFile ("var-other-instance").isDirectory());
    EXPECT_TRUE (staging.getChildFile ("not-staging").isDirectory());

    juce::PropertiesFile saved (AppPaths::settingsFile(), AppSettings::makeOptions());
    EXPECT_DOUBLE_EQ (saved.getDoubleValue ("transportBpm"), 500.0);
    EXPECT_EQ (saved.getValue ("activeTheme"), "Light");
    EXPECT_FALSE (saved.containsKey ("whiteTheme"));
    EXPECT_EQ (saved.getValue ("shortcut.play"), "space");
    EXPECT_TRUE (ThumbnailCacheStore::defaultFile().existsAsFile());
}

namespace
{
// Linux keeps one directory per live thread under /proc/self/task, so the count needs no help from
// the code being tested.
int threadsOfThisProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}
} // namespace

TEST (UIMainComponent, AWorkerStuckPastTheWaitLimitDoesNotHoldShutdownAndLeavesNoThread)
{
    // Singletons the window starts once per process (timer thread, device scanners) stay.
    std::make_unique<MainComponent>().reset();
    // Lets leftovers of the first window finish before the baseline is taken; counting them would
    // let a leaked thread of the second window go unnoticed.
    velto::test::pumpFor (50);
    const int threadsBefore = threadsOfThisProcess();

    auto main = std::make_unique<MainComponent>();
    constexpr int waitLimitMs = 100;
    main->setBackgroundWaitLimitForTesting (waitLimitMs);

    // One worker ignores shutdown until shutdown has gone past its wait (the settings are
    // saved after it), an event rather than a time; the others are busy until they see it.
    std::atomic<int> started { 0 }, savesWhenStuckEnded { -1 }, savesBeforeQuit { std::numeric_limits<int>::max() };
    std::atomic<bool> stuckStarted { false }, stuckEnded { false };
    bool handedBack = false;
    main->runInBackground (main->getBrowserPool(), [&] (const BackgroundWorkGuard&) -> GuardedJob::HandBack<MainComponent>
                           {
                               stuckStarted = true;
                               ++started;
                               // Upper bound for a shutdown that waits for this worker: without it
                               // both would hang, whereas now the checks fail.
                               const auto safety = Clock::now() + std::chrono::seconds (20);
                               // With 3 saves before the quit the loop runs while the count is 3
                               // or less and ends at 4, the save that follows the wait.
                               while (AppSettings::getSaveCount() <= savesBeforeQuit.load() && Clock::now() < safety)
                                   sleepMs (1);
                               savesWhenStuckEnded = AppSettings::getSaveCount();
                               stuckEnded = true;
                               return [&] (MainComponent&) { handedBack = true; };
                           });
    // These jobs obey the flag, so the stuck worker alone uses up the wait. The pool may have just
    // two threads, so the third job can stay queued.
    for (int i = 0; i < 3; ++i)
        main->runInBackground (main->getCoverArtPool(), [&] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
                               {
                                   ++started;
                                   while (! guard.isShuttingDown())
                                       sleepMs (1);
                                   return {};
                               });
    // The stuck one among them: on a busy machine the browser pool can still be reading the
    // first page when the cover art jobs have started.
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return stuckStarted.load() && started.load() >= 2; }));

    const int savesBefore = AppSettings::getSaveCount();
    // Must be stored before reset(): from here on the next save frees the worker.
    savesBeforeQuit = savesBefore;
    const auto t0 = Clock::now();
    main.reset();
    const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();

    // Past the wait limit shutdown went on; the pool drain then waited for the worker.
    EXPECT_TRUE (stuckEnded.load()) << "the pool drain left a worker using the window's objects";
    EXPECT_LT (ms, MainComponent::backgroundWaitLimitMs);
    // Had shutdown waited, the worker would have left through its safety limit with the count
    // still at savesBefore.
    EXPECT_EQ (savesWhenStuckEnded.load(), savesBefore + 1) << "shutdown waited for the stuck worker past the limit";
    EXPECT_EQ (AppSettings::getSaveCount(), savesBefore + 1);
    velto::test::pumpFor (50);
    EXPECT_FALSE (handedBack) << "a result reached a destroyed window";
    // Threads take a moment to leave the process, so the count is polled; "<=" allows for a
    // baseline thread that ended meanwhile.
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return threadsOfThisProcess() <= threadsBefore; }, 15000))
        << threadsOfThisProcess() << " threads, " << threadsBefore << " before the window";
}

// Each round builds a window, blocks one of its threads inside a hook, quits, and then checks that
// the quit went on without that thread and that the thread ended by itself once released.
TEST (UIMainComponent, AQuitLetsGoOfAStuckFolderWalkHistoryWriteOrAnalysisListing)
{
    std::make_unique<MainComponent>().reset();
    velto::test::pumpFor (50);
    const int threadsBefore = threadsOfThisProcess();

    // The analysis feeder reads twice: whether there is work, then the list.
    enum class Job { walk, historyWrite, analysisCheck, analysisListing };
    for (const auto job : { Job::walk, Job::historyWrite, Job::analysisCheck, Job::analysisListing })
    {
        SCOPED_TRACE (job == Job::walk ? "folder walk" : job == Job::historyWrite ? "audition history write"
                      : job == Job::analysisCheck ? "analysis feeder looking for work" : "analysis feeder listing");
        const auto folder = velto::test::makeTempFolder ("stuck-read");
        folder.getChildFile ("sub").createDirectory();

        auto main = std::make_unique<MainComponent>();
        main->setBackgroundWaitLimitForTesting (200);
        // Stands for a read on a dead drive: held until the test lets it go, after the quit.
        // `left` hands the thread's last touch of these events to the test before they go.
        juce::WaitableEvent entered, release, left;
        // The 30 second limit frees the thread should the test fail to signal. The events live on
        // this round's stack, so no thread may touch them after `left` is signalled.
        const std::function<void()> hook = [&] { entered.signal(); release.wait (30000); left.signal(); };
        if (job == Job::walk)
        {
            LibraryFolderController::testHookInFolderListing = hook;
            main->getFolderController()->runEnrollment ({ folder.getFullPathName() });
        }
        else if (job == Job::analysisCheck || job == Job::analysisListing)
        {
            ASSERT_TRUE (velto::test::pumpUntil ([&] { return main->getAnalysisManager() != nullptr; }));
            auto& coordinator = main->getAnalysisManager()->getCoordinator();
            // The callbacks may be replaced only while no run is calling them.
            ASSERT_TRUE (velto::test::pumpUntil ([&] { return ! coordinator.running.load(); }));
            // To block the first read, the check itself hangs; to block the second, the check
            // answers true at once and the list provider hangs.
            if (job == Job::analysisCheck)
                coordinator.workCheck = [hook] (bool) { hook(); return false; };
            else
                coordinator.workCheck = [] (bool) { return true; };
            coordinator.fileProvider = [hook] (bool) { hook(); return AnalysisCoordinator::FileList {}; };
            coordinator.trigger (true);
        }
        else
        {
            AuditionCoordinator::testHookBeforeHistoryWrite = hook;
            main->getAuditionCoordinator()->enqueueHistoryWrite (1, folder.getChildFile ("a.wav").getFullPathName());
        }
        ASSERT_TRUE (entered.wait (10000));

        const int abandonedBefore = ThreadStopping::abandonedCount().load();
        const auto t0 = Clock::now();
        main.reset();
        const auto ms = std::chrono::duration<double, std::milli> (Clock::now() - t0).count();
        // Signalled after reset() has returned, so the quit cannot have been helped by it.
        release.signal();
        // Must come before the end of the round, where the three events are destroyed.
        EXPECT_TRUE (left.wait (15000));

        EXPECT_LT (ms, MainComponent::backgroundWaitLimitMs) << "the quit waited for the stuck thread";
        EXPECT_EQ (ThreadStopping::abandonedCount().load(), abandonedBefore + 1);
        // Let go, not killed: it leaves its read, sees the quit and ends on its own.
        EXPECT_TRUE (velto::test::pumpUntil ([&] { return threadsOfThisProcess() <= threadsBefore; }, 15000))
            << threadsOfThisProcess() << " threads, " << threadsBefore << " before the window";
        // The hooks are static and refer to this round's events; left in place they would reach
        // dead locals from the next window.
        LibraryFolderController::testHookInFolderListing = nullptr;
        AuditionCoordinator::testHookBeforeHistoryWrite = nullptr;
    }
}

TEST (UIMainComponent, EditedThemeSurvivesARestartAsModified)
{
    writeSettings ({ { "activeTheme", "Light" }, { "themeStash", "" } });
    {
        MainComponent main;
        // Role 0 is the background, as the `bg` checks show. The inner scope destroys this window,
        // and with it writes its state, before the next one reads the settings.
        main.getThemeManager().setRole (0, juce::Colour (0xFF123456));
    }
    MainComponent again;
    EXPECT_TRUE (again.getThemeManager().modified);
    EXPECT_EQ (again.getThemeManager().palette.bg, juce::Colour (0xFF123456));
    EXPECT_EQ (ThemeManager::current().bg, juce::Colour (0xFF123456));
    // ThemeManager::current() is shared through a static call, so the built-in theme goes back for
    // the tests that follow.
    again.getThemeManager().selectBuiltin();
}

TEST (UIStagingFolders, StartupKeepsYoungFoldersShutdownDeletesAllVarFolders)
{
    const auto root = velto::test::makeTempFolder ("staging");
    const auto now = juce::Time::getCurrentTime();
    // Makes a folder with a file in it, then sets its age. The order matters: adding the file
    // would renew the folder's modification time.
    auto make = [&] (const char* name, double hoursAgo)
    {
        auto f = root.getChildFile (name);
        f.getChildFile ("out.wav").create();
        f.setLastModificationTime (now - juce::RelativeTime::hours (hoursAgo));
        return f;
    };
    auto young = make ("var-young", 23);
    auto old = make ("var-old", 25);
    auto other = make ("keep-me", 100);
    auto plainFile = root.getChildFile ("var-file.txt");
    plainFile.create();

    EXPECT_EQ (StagingFolderCleaner::deleteStagingFolders (root, juce::RelativeTime::days (1), now), 1);
    EXPECT_TRUE (young.isDirectory());
    EXPECT_FALSE (old.exists());

    auto fresh = make ("var-fresh", 0.0);
    // With an age limit of zero even a folder made just now goes: "var-young" and "var-fresh" make
    // 2, and "keep-me" stays despite its 100 hours.
    EXPECT_EQ (StagingFolderCleaner::deleteStagingFolders (root, juce::RelativeTime(), now), 2);
    EXPECT_FALSE (young.exists());
    EXPECT_FALSE (fresh.exists());
    EXPECT_TRUE (other.isDirectory());
    EXPECT_TRUE (plainFile.existsAsFile());

    EXPECT_EQ (StagingFolderCleaner::deleteStagingFolders (root.getChildFile ("missing"), juce::RelativeTime()), 0);
}

TEST (UIThumbnailCache, SavedFileHoldsOnlyTheCurrentCache)
{
    const auto file = velto::test::makeTempFolder ("thumbs").getChildFile ("thumbnail_cache.dat");
    // 11 characters times 20000 gives 220,000 bytes. A save that overwrote the start without
    // cutting the file would keep that size, and the rest would be stale text.
    ASSERT_TRUE (file.replaceWithText (juce::String::repeatedString ("stale-tail ", 20000)));
    const auto staleSize = file.getSize();

    juce::AudioThumbnailCache cache (500);
    EXPECT_FALSE (ThumbnailCacheStore::load (cache, file.getSiblingFile ("missing.dat")));
    ASSERT_TRUE (ThumbnailCacheStore::save (cache, file));
    EXPECT_LT (file.getSize(), staleSize);

    juce::MemoryOutputStream expected;
    cache.writeToStream (expected);
    juce::MemoryBlock onDisk;
    file.loadFileAsData (onDisk);
    EXPECT_EQ (onDisk, expected.getMemoryBlock());

    juce::AudioThumbnailCache reloaded (500);
    EXPECT_TRUE (ThumbnailCacheStore::load (reloaded, file));
}

TEST (UIMainComponent, StartupBrowseRunsOnceWhicheverPathComesFirst)
{
    MainComponent main;
    EXPECT_EQ (main.getStartupBrowseCount(), 0);
    // The queued start-up job and the first parent both try; only one browse happens.
    juce::Component parent;
    parent.addAndMakeVisible (main);
    velto::test::pumpFor (200);
    EXPECT_EQ (main.getStartupBrowseCount(), 1);
    parent.removeChildComponent (&main);
    parent.addAndMakeVisible (main);
    velto::test::pumpFor (120);
    EXPECT_EQ (main.getStartupBrowseCount(), 1);
}

TEST (UIMainComponent, CountLabelTexts)
{
    struct Case { int shown, total; const char* text; };
    // Nothing shown, or everything shown, gives the bare total in brackets; a real subset gives
    // "shown / total". 999 and 1000 sit on either side of the first thousands separator.
    const Case cases[] = { { 12, 5000, "12 / 5,000" }, { 0, 5000, "(5,000)" }, { 5000, 5000, "(5,000)" },
                           { 0, 999, "(999)" }, { 0, 1000, "(1,000)" }, { 250, 1234567, "250 / 1,234,567" },
                           { 0, 0, "(0)" } };
    for (const auto& c : cases)
        EXPECT_EQ (MainComponent::formatCountLabel (c.shown, c.total), juce::String (c.text));
}
