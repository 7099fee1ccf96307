// "Remove ALL Folders & Data..." while work on the old library is still running: the
// window shows that the library is being cleared and keeps running while that work winds
// down, then wipes the library.
#include "SampleOpsWindowSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/CoverArtCache.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"
#include "Controllers/SimilarityEngine.h"
#include "Support/FingerprintFixtures.h"
#include "Support/HeldStep.h"
#include "Support/LibraryImport.h"
#include "Analysis/AnalysisCoordinator.h"
#include "Audio/RmsBackfillJob.h"
#include "Support/XPropertyReads.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableListBox.h"
#include "UI/TabManagerPanel.h"
#include "UI/UiSymbols.h"
#include "UI/WaveformPanel.h"
#include "Support/WriteWhenFree.h"
#include "Platform/PoolJobs.h"
#include "Platform/ThreadStopping.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

TEST (UIMainWindowRemoveAllGui, TheWindowKeepsRunningWhileWorkOnTheOldLibraryWindsDown)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };

    // A missing-file pass that is slow to notice the library going: held until the test
    // lets it go (a window that waited for it would freeze until its wait gave up).
    for (auto& f : w.pack.findChildFiles (juce::File::findFiles, false, "*.wav"))
        f.deleteFile();
    std::atomic<bool> entered { false }, released { false };
    main.repairTestHook = [&] (const BackgroundWorkGuard&)
    {
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    main.repairMissingFiles (false);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return entered.load(); }, 10000));

    // A wait on the held step would last until it is let go (seconds); the ordinary work
    // takes a few hundred ms in a ThreadSanitizer build on a busy machine.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;

    // While the pass is held: the busy window is up, the loop runs, nothing is wiped yet.
    EXPECT_TRUE (w.ui.waitUntil (showsClearingTheLibrary, 2000));
    EXPECT_TRUE (main.isWindingDownForRemoveAll());
    pumpFor (300);
    EXPECT_EQ (main.getDatabase().getTotalCount(), 2);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";

    // Let go: the library is wiped and the busy window goes.
    released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (showsClearingTheLibrary());
    EXPECT_EQ (w.browser().rowCount.load(), 0);
    watchdog.stop();
    main.repairTestHook = nullptr;
}

// A folder job queued before "Remove ALL" that is stuck (its drive gone): the removal waits for
// it with the busy window up and the loop running, then wipes the library; the job ran on the
// old library, before the wipe.
TEST (UIMainWindowRemoveAllGui, AStuckFolderJobIsWaitedForWithTheWindowRunning)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();

    struct Held
    {
        juce::WaitableEvent entered, released;
        std::atomic<int> countSeen { -1 };
    };
    auto held = std::make_shared<Held>();
    // Lets itself go after a while, so a window that waits for it stalls rather than hangs.
    main.getFolderController()->enqueueDbWork ([held, &database]
    {
        held->entered.signal();
        held->released.wait (4000);
        held->countSeen = database.getTotalCount();
    });
    ASSERT_TRUE (held->entered.wait (10000));

    // Well below the job's own limit, well above a loaded machine's ordinary work.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE (w.ui.waitUntil (showsClearingTheLibrary, 2000));
    pumpFor (500);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the folder job";
    EXPECT_TRUE (main.isWindingDownForRemoveAll());
    EXPECT_EQ (database.getTotalCount(), 2);

    held->released.signal();
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (showsClearingTheLibrary());
    EXPECT_EQ (held->countSeen.load(), 2);
    EXPECT_EQ (w.browser().rowCount.load(), 0);
}

// A missing-file pass stuck past the wind-down's limit (a read of a gone drive): the removal
// goes on without it and the window is never held by it; let go after the wipe, the pass
// writes nothing into the new library.
TEST (UIMainWindowRemoveAllGui, AJobStuckPastTheWindDownNeverHoldsTheWindow)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();

    for (auto& f : w.pack.findChildFiles (juce::File::findFiles, false, "*.wav"))
        f.deleteFile();
    struct Held
    {
        std::atomic<bool> entered { false }, released { false };
    };
    auto held = std::make_shared<Held>();
    main.repairTestHook = [held] (const BackgroundWorkGuard&)
    {
        held->entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! held->released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    main.repairMissingFiles (false);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return held->entered.load(); }, 10000));

    // Well below the reset's own wait for the pass, well above a loaded machine's ordinary work.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    watchdog.stop();
    EXPECT_TRUE (held->entered.load() && ! held->released.load());
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the pass";

    held->released = true;
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    EXPECT_EQ (database.getTotalCount(), 0);
    EXPECT_EQ (w.browser().rowCount.load(), 0);
    main.repairTestHook = nullptr;
}

namespace
{
// A step of the wipe, held where it runs until the test lets it go (a few seconds at most).
struct HeldWipeStep
{
    std::function<void()> hook()
    {
        return [this]
        {
            if (juce::MessageManager::getInstance()->isThisTheMessageThread())
                onMessageThread = true;
            ++runs;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
            while (! released.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
    }
    std::atomic<int> runs { 0 };
    std::atomic<bool> onMessageThread { false }, released { false };
};

// "Remove ALL" through the sidebar with the step held at hook `at`, until the step is reached:
// it runs off the message thread, and while it is held the busy window is up and the loop
// keeps running.
void removeAllUntilHeld (SampleOpsWindow& w, std::function<void()>& at, HeldWipeStep& step)
{
    at = step.hook();
    // A wait on the held step would last until it is let go (seconds); the ordinary work
    // takes a few hundred ms in a ThreadSanitizer build on a busy machine.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    if (::testing::Test::HasFatalFailure())
        return;

    ASSERT_TRUE (w.ui.waitUntil ([&] { return step.runs.load() > 0; }, 10000));
    EXPECT_FALSE (step.onMessageThread.load());
    EXPECT_TRUE (showsClearingTheLibrary());
    EXPECT_TRUE (w.ui.main().isWindingDownForRemoveAll());
    pumpFor (300);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
    watchdog.stop();
}
} // namespace

// The new, empty library's schema (writes and syncs) is written before the hand-back, off
// the message thread: held there, the busy window stays up and the loop keeps running.
TEST (UIMainWindowRemoveAllGui, TheNewLibraryIsWrittenWhileTheWindowKeepsRunning)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();

    HeldWipeStep written;
    removeAllUntilHeld (w, database.onEmptyLibraryWritten, written);
    if (HasFatalFailure())
        return;
    // Still held: the old library is still open.
    EXPECT_EQ (database.getTotalCount(), 2);

    // Let go: the wipe puts it in place without writing one of its own.
    written.released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (showsClearingTheLibrary());
    EXPECT_EQ (written.runs.load(), 1);
    EXPECT_TRUE (database.ftsAvailable.load());
    const auto folder = database.getDatabaseFile().getParentDirectory();
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, database.getDatabaseFile().getFileName() + ".new-*").isEmpty());
    database.onEmptyLibraryWritten = nullptr;
}

// Without an empty library written beforehand (the wind-down's was lost), the wipe writes one
// itself. Those writes can take seconds behind a busy disk: held there, a worker's write
// through the library still lands and its pool drains, the reset then ends in time, and the
// quit after it lets no pool or thread go.
TEST (UIMainWindowRemoveAllGui, TheWipesOwnLibraryWritesHoldNoWorkerOfTheWindow)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();
    const auto folder = database.getDatabaseFile().getParentDirectory();
    const auto written = database.getDatabaseFile().getFileName() + ".new-*";
    const int abandonedBefore = ThreadStopping::abandonedCount().load();

    std::atomic<int> writes { 0 };
    HeldWipeStep held;
    database.onEmptyLibraryWritten = [&, hold = held.hook()]
    {
        if (++writes == 1)
        {
            for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, written))
                f.deleteFile();
            return;
        }
        hold();
    };
    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return held.runs.load() > 0; }, 10000));
    EXPECT_FALSE (held.onMessageThread.load());
    EXPECT_TRUE (main.isWindingDownForRemoveAll());

    std::atomic<bool> landed { false };
    PoolJobs::add (main.getUndoWritePool(), [&database, &landed, library = database.getLibraryGeneration()]
    {
        database.writeIfLibrary (library, [] {});
        landed = true;
    });
    EXPECT_TRUE (w.ui.waitUntil ([&] { return landed.load(); }, 2000));
    EXPECT_TRUE (main.getUndoWritePool().removeAllJobs (true, 500));
    EXPECT_EQ (held.runs.load(), 1);

    held.released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 5000));
    EXPECT_TRUE (landed.load());
    EXPECT_TRUE (database.ftsAvailable.load());
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, written).isEmpty());
    database.onEmptyLibraryWritten = nullptr;

    w.ui.close();
    EXPECT_EQ (ThreadStopping::abandonedCount().load(), abandonedBefore);
}

// An import whose walk sits in a folder listing on a dead drive when "Remove ALL" comes: the
// reset gives it the wind-down's time, then goes on without it; the window keeps running, and
// the files the walk had found before its read stuck never reach the new library.
TEST (UIMainWindowRemoveAllGui, AWalkStuckInAListingNeitherHoldsTheWindowNorAddsItsRowsToTheNewLibrary)
{
    const auto root = makeTempFolder ("stuck-walk");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (writeMono (root.getChildFile ("loop_" + juce::String (i) + ".wav"), sine (300.0 + 50.0 * i, 0.1, 22050.0),
                                { 22050.0 }));
    ASSERT_TRUE (writeMono (root.getChildFile ("sub").getChildFile ("deep.wav"), sine (500.0, 0.1, 22050.0), { 22050.0 }));

    WindowDriver ui;
    auto& main = ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();
    // A folder already in the library: the folders menu offers "Remove ALL" once it has one.
    const auto kept = makeTempFolder ("kept-folder");
    ASSERT_TRUE (writeMono (kept.getChildFile ("kept.wav"), sine (700.0, 0.1, 22050.0), { 22050.0 }));
    main.getFolderController()->enrolChosenFolders ({ kept });
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getFolderController()->enrolling.load() && database.getTotalCount() == 1; }, 30000));

    // The second listing (the subfolder's, after the root's files are found) is held; the
    // safety limit only keeps a failing run from hanging.
    struct Held
    {
        std::atomic<int> listings { 0 };
        std::atomic<bool> entered { false }, released { false }, returned { false };
    };
    auto held = std::make_shared<Held>();
    LibraryFolderController::testHookInFolderListing = [held]
    {
        if (held->listings++ != 1)
            return;
        held->entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (15);
        while (! held->released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        held->returned = true;
    };
    main.getFolderController()->enrolChosenFolders ({ root });
    ASSERT_TRUE (ui.waitUntil ([&] { return held->entered.load(); }, 10000));

    // Watched from the confirmation on: the reset runs once the wind-down gives up on the walk.
    removeAllThroughSidebar (ui);
    if (HasFatalFailure())
        return;
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    EXPECT_TRUE (ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll() && database.folders.activePaths().isEmpty(); }, 12000));
    pumpFor (200);
    watchdog.stop();
    EXPECT_FALSE (held->returned.load()) << "the reset waited for the stuck walk";
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";

    // Let go, the walk ends on the old library's generation: what it had found is dropped.
    held->released = true;
    EXPECT_TRUE (ui.waitUntil ([&] { return held->returned.load() && ! main.getFolderController()->hasBackgroundWork(); }, 10000));
    pumpFor (300);
    EXPECT_EQ (database.getTotalCount(), 0) << "the old walk's rows landed in the new library";
    LibraryFolderController::testHookInFolderListing = nullptr;
}

// Opening the new library reads its schema on every handle, tens of ms on a busy machine: a
// thread of its own does it. Held there, the busy window stays up and the loop keeps running;
// let go, the window is a new, empty library that takes an import.
TEST (UIMainWindowRemoveAllGui, TheNewLibraryOpensOffTheMessageThreadAndThenTakesAnImport)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();

    HeldWipeStep opened;
    removeAllUntilHeld (w, database.onWipedLibraryOpened, opened);
    if (HasFatalFailure())
        return;

    opened.released = true;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (showsClearingTheLibrary());
    EXPECT_EQ (opened.runs.load(), 1);
    EXPECT_EQ (database.getTotalCount(), 0);
    EXPECT_EQ (w.browser().rowCount.load(), 0);
    EXPECT_TRUE (database.ftsAvailable.load());
    database.onWipedLibraryOpened = nullptr;

    const auto kit = makeTempFolder ("after-wipe");
    touchAudioNamedFiles (kit, 3, "hat");
    importThroughSidebar (w.ui, kit);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 3 && w.browser().rowCount.load() == 3; }, 15000))
        << database.getTotalCount() << " in the library, " << w.browser().rowCount.load() << " rows";
    EXPECT_TRUE (findSidebarRow (*main.getSidebar(), kit.getFileName()).has_value());
}

// A quit while the new library is being opened waits for the open, and leaves that empty
// library in place for the next start.
TEST (UIMainWindowRemoveAllGui, AQuitWhileTheNewLibraryOpensLeavesItInPlace)
{
    auto w = std::make_unique<SampleOpsWindow> (juce::StringArray { "kick_a.wav", "snare_b.wav" });
    auto& main = w->ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();
    const auto file = database.getDatabaseFile();

    std::atomic<bool> opened { false }, released { false };
    database.onWipedLibraryOpened = [&]
    {
        opened = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    removeAllThroughSidebar (w->ui);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE (w->ui.waitUntil ([&] { return opened.load(); }, 10000));
    EXPECT_TRUE (main.isWindingDownForRemoveAll());

    std::thread letGo ([&]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        released = true;
    });
    w->ui.quit();
    letGo.join();
    w.reset();

    DatabaseManager next (file);
    ASSERT_TRUE (next.isOpen());
    EXPECT_TRUE (next.ftsAvailable.load());
    EXPECT_EQ (next.getTotalCount(), 0);
    EXPECT_TRUE (next.folders.list().empty());
}

// The start-up sweep of what earlier runs left beside the library comes a few seconds after
// start: a "Remove ALL" whose empty library is written and waiting then keeps it, and the
// wipe puts that one in place rather than writing another.
TEST (UIMainWindowRemoveAllGui, TheStartupSweepLeavesTheNewLibraryOfAWipeUnderWay)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();

    std::atomic<int> written { 0 };
    std::atomic<bool> released { false };
    database.onEmptyLibraryWritten = [&]
    {
        ++written;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return written.load() > 0; }, 10000));

    // The sweep runs while the new library waits.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.startupCleanupDone; }, 15000));
    released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_EQ (written.load(), 1);
    EXPECT_TRUE (database.ftsAvailable.load());
    database.onEmptyLibraryWritten = nullptr;
}

// A folder cover found just as "Remove ALL" comes: held right before its row is written
// until the library is wiped, the old folder gets no row in the new library.
TEST (UIMainWindowRemoveAllGui, ACoverFoundForTheOldLibraryAddsNoRowToTheNewOne)
{
    startWithoutLoadingASample();
    const auto paths = writeShortSineLibrary ("late-cover", { "kick_a.wav", "snare_b.wav" });
    ASSERT_EQ (paths.size(), 2u);
    const auto folder = juce::File (paths[0]).getParentDirectory();
    {
        juce::Image cover (juce::Image::RGB, 64, 64, true);
        cover.clear (cover.getBounds(), juce::Colours::orange);
        juce::FileOutputStream out (folder.getChildFile ("cover.png"));
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (cover, out));
    }
    {
        DatabaseManager database (AppPaths::databaseFile());
        database.folders.create ({ folder.getFullPathName() });
    }

    std::atomic<bool> entered { false }, released { false };
    CoverArtCache::testHookBeforeRowWrite = [&] (const juce::String& dir)
    {
        if (dir != folder.getFullPathName())
            return;
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    WindowDriver ui;
    auto& main = ui.main();
    // The rows on show ask for their folder's cover; its load is held before its row.
    ASSERT_TRUE (ui.waitUntil ([&] { return entered.load(); }, 15000));

    removeAllThroughSidebar (ui);
    if (HasFatalFailure())
    {
        released = true;
        CoverArtCache::testHookBeforeRowWrite = nullptr;
        return;
    }
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 15000));

    released = true;
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getCoverArtPool().getNumJobs() == 0; }, 10000));
    RawDatabase raw (AppPaths::databaseFile());
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM COVER_ART_CACHE;"), "0");
    EXPECT_FALSE (CoverArtCache::thumbPathForDirectory (folder.getFullPathName()).exists());
    CoverArtCache::testHookBeforeRowWrite = nullptr;
}

// The start-up sweep comes a few seconds after the window opens. When "Remove ALL" is
// winding down then, neither the sweep nor what it hands back starts a check of the
// library that is going (that would only hold the wipe up).
TEST (UIMainWindowRemoveAllGui, TheStartupSweepStartsNoCheckOfTheLibraryBeingRemoved)
{
    startWithoutLoadingASample();
    const auto paths = writeShortSineLibrary ("sweep-wipe", { "kick_a.wav", "snare_b.wav" });
    ASSERT_EQ (paths.size(), 2u);
    {
        DatabaseManager database (AppPaths::databaseFile());
        database.folders.create ({ juce::File (paths[0]).getParentDirectory().getFullPathName() });
    }

    // The sweep is taken when it falls due and run once the wipe is under way, however long
    // the window took to start.
    std::function<void()> dueSweep;
    MainComponent::testHookStartupCleanupDue = [&] (std::function<void()> sweep) { dueSweep = std::move (sweep); };
    struct ClearHook { ~ClearHook() { MainComponent::testHookStartupCleanupDue = nullptr; } } clearHook;
    WindowDriver ui;
    auto& main = ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();
    std::atomic<bool> windingDown { false };
    std::atomic<int> checksOfTheOldLibrary { 0 };
    main.repairTestHook = [&] (const BackgroundWorkGuard&)
    {
        if (windingDown.load())
            ++checksOfTheOldLibrary;
    };
    // The check every window makes once its first rows show has come and gone.
    ASSERT_TRUE (ui.waitUntil ([&] { return main.repairsCompleted > 0 && main.isRepairWorkerIdle(); }, 10000));

    // The wind-down is held until the sweep has run.
    std::atomic<bool> released { false };
    database.onEmptyLibraryWritten = [&]
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    windingDown = true;
    removeAllThroughSidebar (ui);
    if (! HasFatalFailure())
    {
        EXPECT_FALSE (main.startupCleanupDone);
        EXPECT_TRUE (ui.waitUntil ([&] { return dueSweep != nullptr; }, 15000));
        if (dueSweep)
            dueSweep();
        EXPECT_TRUE (ui.waitUntil ([&] { return main.startupCleanupDone && main.isRepairWorkerIdle(); }, 15000));
        EXPECT_TRUE (main.isWindingDownForRemoveAll());
    }
    released = true;
    EXPECT_TRUE (ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_EQ (checksOfTheOldLibrary.load(), 0);
    database.onEmptyLibraryWritten = nullptr;
    main.repairTestHook = nullptr;
}

// A table long enough for its scroll bar, emptied by "Remove ALL": each part of it that
// moves while showing asks the X server whether the window is minimised, a round trip that
// took 16 ms in a wipe on a busy machine. The reset asks nothing, and the table then takes
// a new import.
TEST (UIMainWindowRemoveAllGui, ALongTableIsEmptiedWithoutAnXRoundTrip)
{
    startWithoutLoadingASample();
    WindowDriver ui;
    auto& main = ui.main();
    auto* table = main.getSampleTableListBox();
    ASSERT_NE (table, nullptr);
    const auto rows = [&main] { return main.getBrowserController()->rowCount.load(); };

    const auto kit = makeTempFolder ("long-table");
    touchAudioNamedFiles (kit, 300, "pad");
    importThroughSidebar (ui, kit);
    ASSERT_TRUE (ui.waitUntil ([&] { return rows() == 300 && table->getViewport()->getVerticalScrollBar().isVisible(); }, 20000))
        << rows() << " rows";

    auto& folders = *main.getFolderController();
    const auto reset = folders.onRemoveAllFolders;
    int firstHalf = -1, secondHalf = -1;
    // Counted over each half of the reset (the second comes once the new library is open),
    // not over the loop between them, where the window manager's focus events go by.
    folders.onRemoveAllFolders = [&]
    {
        const XPropertyReads counted;
        reset();
        firstHalf = counted.count();
    };
    main.removeAllSecondHalfTestHook = [&] (const std::function<void()>& half)
    {
        const XPropertyReads counted;
        half();
        secondHalf = counted.count();
    };
    removeAllThroughSidebar (ui);
    ASSERT_TRUE (ui.waitUntil ([&] { return secondHalf >= 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    folders.onRemoveAllFolders = reset;
    main.removeAllSecondHalfTestHook = nullptr;
    const int reads = firstHalf + secondHalf;
    EXPECT_EQ (reads, 0) << "X property reads while the wipe reset the window";
    EXPECT_EQ (rows(), 0);
    EXPECT_EQ (table->getNumRows(), 0);
    EXPECT_FALSE (table->getViewport()->getVerticalScrollBar().isVisible());
    EXPECT_TRUE (table->getViewport()->getViewedComponent()->isVisible());
    EXPECT_TRUE (table->getHeader().isVisible());

    const auto again = makeTempFolder ("after-long-table");
    touchAudioNamedFiles (again, 40, "hat");
    importThroughSidebar (ui, again);
    EXPECT_TRUE (ui.waitUntil ([&] { return rows() == 40 && table->getNumRows() == 40; }, 20000)) << rows() << " rows";
}

namespace
{
void storeFingerprints (SampleOpsWindow& w, const std::map<juce::String, std::vector<float>>& byName)
{
    RawDatabase raw (AppPaths::databaseFile());
    for (const auto& [name, values] : byName)
    {
        const auto record = w.recordOf (name);
        ASSERT_TRUE (record.has_value()) << name;
        ASSERT_TRUE (storeFingerprint (raw, record->id, values));
    }
}

// "Find Similar Sounds" started on the old library and ending after "Remove ALL": nothing of
// it shows (no match, no word about fingerprints), and the new library's searches answer from
// the new library's fingerprints, never from an index read from the old one (its ids name
// other samples there).
void searchOfTheOldLibraryEndingAfterRemoveAll (bool indexBuiltBefore)
{
    const juce::StringArray names { "ref.wav", "close.wav", "closer.wav", "away.wav" };
    SampleOpsWindow w (names);
    auto& main = w.ui.main();
    storeFingerprints (w, { { "ref.wav", fingerprint (2) }, { "close.wav", fingerprint (2, 0.5f) },
                            { "closer.wav", fingerprint (2, 0.2f) }, { "away.wav", fingerprint (9) } });
    const auto findSimilarTo = [&] (const juce::String& name)
    {
        w.openMenu (name);
        ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
    };
    const auto findSimilarToRef = [&] { findSimilarTo ("ref.wav"); };

    // Held in its read of the library, or (the index already built) before it starts.
    HeldAtHook held (SimilarityEngine::Slot::testHookBeforeStore);
    HeldAtHook search (SampleOperationsController::testHookBeforeWork);
    held.step.armed = ! indexBuiltBefore;
    search.step.armed = false;
    if (indexBuiltBefore)
    {
        // Its matches list ref.wav, which the next search starts from.
        findSimilarTo ("close.wav");
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == 3 && w.rowOf ("ref.wav") >= 0; }, 15000));
        search.step.armed = true;
    }
    findSimilarToRef();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return held.step.entered.load() || search.step.entered.load(); }, 15000));

    removeAllAndWaitForTheWipe (w.ui);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    held.step.release();
    search.step.release();
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    if (auto* alert = WindowDriver::currentAlert())
    {
        ADD_FAILURE() << "the old library's search said: " << WindowDriver::alertMessage (*alert);
        w.ui.pressAlertButton ("OK");
    }

    // A new library of the same names, whose sounds lie the other way round.
    const auto folder = makeTempFolder ("similar-new").getChildFile ("New");
    folder.createDirectory();
    for (const auto& name : names)
        writeMono (folder.getChildFile (name), sine (330.0, 0.4, 22050.0), FixtureSpec { 22050.0 });
    importThroughSidebar (w.ui, folder);
    RawDatabase raw (AppPaths::databaseFile());
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     return ! main.getFolderController()->enrolling.load() && ! main.getAnalysisStatus().running
                                            && raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0;") == "4"
                                            && w.browser().rowCount.load() == 4;
                                 },
                                 30000));
    for (const auto& name : names)
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf (name) >= 0; })) << name;
    storeFingerprints (w, { { "ref.wav", fingerprint (2) }, { "close.wav", fingerprint (9) },
                            { "closer.wav", fingerprint (2, 0.5f) }, { "away.wav", fingerprint (2, 0.2f) } });

    findSimilarToRef();
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     return main.getSearchText() == "Similar to: ref.wav" && w.browser().rowCount.load() == 3
                                            && w.browser().cache.hasRow (2);
                                 },
                                 15000));
    juce::StringArray listed;
    for (int row = 0; row < 3; ++row)
        listed.add (w.browser().cache.getRow (row)->fileName);
    EXPECT_EQ (listed, juce::StringArray ({ "away.wav", "closer.wav", "close.wav" })) << listed.joinIntoString (", ");
}
} // namespace

TEST (UIMainWindowRemoveAllGui, ASimilarityIndexReadFromTheOldLibraryAnswersNoSearchOfTheNewOne)
{
    searchOfTheOldLibraryEndingAfterRemoveAll (false);
}

TEST (UIMainWindowRemoveAllGui, ASearchOfTheOldLibraryStartingAfterRemoveAllShowsNothing)
{
    searchOfTheOldLibraryEndingAfterRemoveAll (true);
}

// A file dropped on the window is matched against the library it was dropped on; "Remove
// ALL" while it is analysed ends it: nothing of it shows in the new library.
TEST (UIMainWindowRemoveAllGui, AReferenceDroppedBeforeRemoveAllShowsNothingInTheNewLibrary)
{
    SampleOpsWindow w ({ "near.wav", "far.wav" });
    auto& main = w.ui.main();
    storeFingerprints (w, { { "near.wav", fingerprint (0, 0.2f) }, { "far.wav", fingerprint (6) } });
    const auto reference = makeTempFolder ("dropped-ref").getChildFile ("my_reference.wav");
    writeMono (reference, sine (330.0, 0.4, 22050.0), FixtureSpec { 22050.0 });

    HeldStep analysis;
    main.analyseReferenceFile = [&analysis] (const juce::File&)
    {
        analysis.holdHere();
        ProcessedAudio result;
        const auto v = fingerprint (0);
        std::copy (v.begin(), v.end(), result.mfcc.begin());
        return result;
    };
    EXPECT_TRUE (w.ui.dropFiles ({ reference.getFullPathName() }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return analysis.entered.load(); }, 15000));

    removeAllAndWaitForTheWipe (w.ui);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    analysis.release();
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr) << WindowDriver::alertMessage (*WindowDriver::currentAlert());
    EXPECT_TRUE (main.getTabManager()->tabs.empty());
}

// The desktop's file chooser leaves the window usable. A relink whose file is chosen after
// "Remove ALL" points no sample of the new library (which reuses the old ids) at that file.
TEST (UIMainWindowRemoveAllGui, ARelinkAnsweredAfterRemoveAllPointsNoNewSampleAtTheFile)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& main = w.ui.main();
    auto& database = main.getDatabase();
    const auto moved = makeTempFolder ("relink-moved").getChildFile ("pad b moved.wav");
    ASSERT_TRUE (w.pack.getChildFile ("pad_b.wav").moveFileTo (moved));
    const int padB = w.recordOf ("pad_b.wav")->id;
    database.setMissing (padB, true);
    w.browser().applyFilter (main.getSearchText());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("pad_b.wav", [] (const SampleRecord& r) { return r.isMissing; }); }));

    std::function<void (const juce::File&)> answer;
    main.getSampleOperations()->chooseFile = [&answer] (const SampleOperationsController::FileRequest&,
                                                        std::function<void (const juce::File&)> chosen)
    { answer = std::move (chosen); };
    w.openMenu ("pad_b.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Relink File..."));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return answer != nullptr; }));

    removeAllAndWaitForTheWipe (w.ui);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    const auto folder = makeTempFolder ("relink-new").getChildFile ("New");
    folder.createDirectory();
    for (const auto* name : { "new_a.wav", "new_b.wav" })
        writeMono (folder.getChildFile (name), sine (330.0, 0.4, 22050.0), FixtureSpec { 22050.0 });
    importThroughSidebar (w.ui, folder);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 2 && ! main.getFolderController()->enrolling.load(); }, 30000));
    const auto newPath = database.getFilePath (padB);
    ASSERT_TRUE (newPath.startsWith (folder.getFullPathName())) << newPath;

    answer (moved);
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    EXPECT_EQ (database.getFilePath (padB), newPath);
    EXPECT_FALSE (database.getSampleIdByFilepath (moved.getFullPathName()).has_value());
    EXPECT_FALSE (database.folders.activePaths().contains (moved.getFullPathName()));
    auto* alert = w.ui.waitForAlert (10000);
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Relink File");
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "The library was removed meanwhile, so nothing was relinked.");
    EXPECT_TRUE (w.ui.pressAlertButton ("OK"));
}

namespace
{
// Clicks the file's row and waits until its waveform is the loaded one; its sample id.
int loadByClick (SampleOpsWindow& w, const juce::String& name)
{
    auto& main = w.ui.main();
    const int id = w.recordOf (name)->id;
    w.ui.click (w.table(), w.cell (name, SampleTableModel::nameColumn));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == id; }));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getWaveformPanel()->fileAvailable; }));
    return id;
}
} // namespace

// "Strip Silence" scans the loaded file in the background. A scan of the old library's file
// that ends after "Remove ALL" leaves the selection of the new sample with that id alone.
TEST (UIMainWindowRemoveAllGui, AStripSilenceScanOfTheOldLibraryLeavesTheNewSampleWithItsIdAlone)
{
    constexpr double rate = 22050.0;
    auto padded = silence (0.25, rate);
    const auto sound = sine (440.0, 0.5, rate, 0.7f);
    padded.insert (padded.end(), sound.begin(), sound.end());
    const auto tail = silence (0.25, rate);
    padded.insert (padded.end(), tail.begin(), tail.end());
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" }, padded);
    auto& main = w.ui.main();
    auto& active = *main.getActiveSample();
    const int padA = loadByClick (w, "pad_a.wav");

    HeldAtHook scan (SampleOperationsController::testHookBeforeWork);
    auto& panel = *main.getWaveformPanel();
    w.ui.openMenu ([&] { w.ui.rightClick (panel, juce::Point<int> (panel.getWidth() / 2, panel.getHeight() / 4)); });
    EXPECT_TRUE (w.ui.chooseMenuItem ("Strip Silence (" + UiSymbols::minus() + " 40 dBFS)"));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return scan.step.entered.load(); }, 10000));

    removeAllAndWaitForTheWipe (w.ui);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    const auto folder = makeTempFolder ("strip-new").getChildFile ("New");
    folder.createDirectory();
    for (const auto* name : { "new_a.wav", "new_b.wav" })
        writeMono (folder.getChildFile (name), sine (330.0, 1.0, rate), FixtureSpec { rate });
    importThroughSidebar (w.ui, folder);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == 2 && w.rowOf ("new_a.wav") >= 0
                                              && w.rowOf ("new_b.wav") >= 0; }, 30000));
    const auto reused = w.recordOf ("new_a.wav")->id == padA ? "new_a.wav" : "new_b.wav";
    ASSERT_EQ (loadByClick (w, reused), padA);
    const double start = active.selectionStart, end = active.selectionEnd;

    scan.step.release();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getSampleMenu()->getStripsRunning() == 0; }, 10000));
    EXPECT_EQ (active.selectionStart, start);
    EXPECT_EQ (active.selectionEnd, end);
}

// Selecting a sample starts a walk of its whole file (transients and level) on the browser's
// pool, seconds for a long file. "Remove ALL" ends it at once: the reset on the message thread
// does not wait it out.
TEST (UIMainWindowRemoveAllGui, TheLoadedSamplesFileWalkEndsAtRemoveAllInsteadOfBeingWaitedOut)
{
    constexpr double rate = 22050.0;
    SampleOpsWindow w ({ "long_a.wav", "long_b.wav" }, sine (220.0, 4.0, rate, 0.5f));
    auto& main = w.ui.main();
    // Markers the library's analysis kept would spare the walk.
    ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "DELETE FROM TRANSIENTS;"));

    // Each hop slowed so the walk outlasts every wait of the reset (about 10 s in all).
    std::atomic<bool> walking { false };
    ActiveSampleController::testHookEachHop = [&]
    {
        walking = true;
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
    };
    // The window may have loaded one of them at its start: the other starts a walk now.
    const bool aLoaded = main.getActiveSample()->currentSampleId == w.recordOf ("long_a.wav")->id;
    loadByClick (w, aLoaded ? "long_b.wav" : "long_a.wav");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return walking.load(); }, 10000));

    // A wait for the walk would hold the loop for the reset's whole pool wait (2 s).
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getBrowserPool().getNumJobs() == 0; }, 20000));
    ActiveSampleController::testHookEachHop = nullptr;
}

// The waveform's menu reads its sample off the message thread first. A read of the old library
// that ends after "Remove ALL" opens no menu: its items would act on an id the new library has
// given to another sample.
TEST (UIMainWindowRemoveAllGui, AWaveformMenuReadBeforeRemoveAllOpensNothingAfterIt)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& main = w.ui.main();
    loadByClick (w, "pad_a.wav");

    HeldStep lookup;
    main.sampleLookupTestHook = [&lookup] { lookup.holdHere(); };
    auto& panel = *main.getWaveformPanel();
    w.ui.rightClick (panel, juce::Point<int> (panel.getWidth() / 2, panel.getHeight() / 4));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return lookup.entered.load(); }, 10000));
    main.sampleLookupTestHook = nullptr;

    // The wind-down and the reset each wait for the held read as long as they may, then go on.
    removeAllThroughSidebar (w.ui);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); },
                                 30000));
    lookup.release();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    WindowDriver::dismissMenus();
}

namespace
{
// The first analysis batch write to reach it waits there until released (later ones pass).
HeldStep& heldBatchWrite()
{
    static HeldStep step;
    return step;
}

// The analysis's next batch write held, for as long as this lives.
struct BatchWriteHeld
{
    BatchWriteHeld()
    {
        auto& held = heldBatchWrite();
        held.entered = held.released = held.left = false;
        held.armed = true;
        AnalysisCoordinator::testHookBeforeBatchWrite = [] { heldBatchWrite().holdHere(); };
    }
    ~BatchWriteHeld()
    {
        heldBatchWrite().release();
        AnalysisCoordinator::testHookBeforeBatchWrite = nullptr;
    }
};

// "Re-analyze" on the row's menu, its result's write held.
void reanalyseHeldAtItsWrite (SampleOpsWindow& w, const char* fileName)
{
    w.openMenu (fileName);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Re-analyze"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return heldBatchWrite().entered.load(); }, 10000));
}
} // namespace

// A "Re-analyze" result whose write is held (a slow disk) when "Remove ALL" runs: the old
// library's analysis is let go rather than waited for. When that write goes on after the new
// library took over its ids, it must not land on the new sample with that id.
TEST (UIMainWindowRemoveAllGui, AnAnalysisWriteOfTheOldLibraryLetGoAtRemoveAllLandsOnNoNewSample)
{
    constexpr double rate = 22050.0;
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& main = w.ui.main();
    const int padA = w.recordOf ("pad_a.wav")->id;

    auto& held = heldBatchWrite();
    const BatchWriteHeld hold;
    ASSERT_NO_FATAL_FAILURE (reanalyseHeldAtItsWrite (w, "pad_a.wav"));

    removeAllAndWaitForTheWipe (w.ui);
    ASSERT_FALSE (HasFatalFailure());
    const auto folder = makeTempFolder ("analysis-new").getChildFile ("New");
    folder.createDirectory();
    for (const auto* name : { "new_a.wav", "new_b.wav" })
        writeMono (folder.getChildFile (name), sine (330.0, 1.5, rate), FixtureSpec { rate });
    importThroughSidebar (w.ui, folder);
    const auto duration = [padA]
    {
        RawDatabase raw (AppPaths::databaseFile());
        return std::atoi (raw.value ("SELECT DUR_MS FROM SAMPLES WHERE ID=" + std::to_string (padA) + ";").c_str());
    };
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 2 && ! main.getAnalysisStatus().running
                                              && duration() == 1500; }, 30000));
    ASSERT_TRUE (main.getDatabase().getFilePath (padA).startsWith (folder.getFullPathName()));

    held.release();
    pumpFor (1500);
    EXPECT_EQ (duration(), 1500) << "the old library's analysis landed on the new sample";
}

// An analysis write stuck in a slow disk when "Remove ALL" comes: the old analysis is told
// to stop and is ended on a thread of its own, so the window is never held by it; let go, it
// ends and is freed, and the new library is as the removal left it.
TEST (UIMainWindowRemoveAllGui, AnAnalysisWriteStuckAtRemoveAllNeverHoldsTheWindow)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& main = w.ui.main();
    auto& held = heldBatchWrite();
    const BatchWriteHeld hold;
    ASSERT_NO_FATAL_FAILURE (reanalyseHeldAtItsWrite (w, "pad_a.wav"));

    // Well below the analysis's own wait for its writer, well above a loaded machine's
    // ordinary work.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the analysis";
    EXPECT_TRUE (held.entered.load() && ! held.left.load());
    EXPECT_NE (main.getAnalysisManager(), nullptr);

    held.release();
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    EXPECT_EQ (main.getDatabase().getTotalCount(), 0);
    EXPECT_EQ (w.browser().rowCount.load(), 0);
}

// The level back-fill stuck in a read of a slow drive when "Remove ALL" comes: the removal
// goes on without it and the window is never held by it. The new library gets a back-fill of
// its own; the old one, let go, ends before the old analysis whose running flag it reads.
TEST (UIMainWindowRemoveAllGui, ABackfillStuckInAReadNeverHoldsTheWindow)
{
    // Silent, so they have no level after their analysis either: the back-fill reads them.
    const auto pack = makeTempFolder ("backfill-stuck").getChildFile ("Pack");
    pack.createDirectory();
    std::vector<juce::String> paths;
    for (const auto* name : { "quiet_a.wav", "quiet_b.wav" })
    {
        const auto file = pack.getChildFile (name);
        ASSERT_TRUE (writeMono (file, silence (0.5, 22050.0), FixtureSpec { 22050.0 }));
        paths.push_back (file.getFullPathName());
    }
    {
        DatabaseManager database (AppPaths::databaseFile());
        database.folders.create ({ pack.getFullPathName() });
        ASSERT_EQ (database.insertSampleBatch (paths), 2);
    }
    HeldAtHook read (RmsBackfillJob::testHookBeforeRead);
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_TRUE (ui.waitUntil ([&] { return read.step.entered.load(); }, 60000));
    const auto* stuck = main.getRmsBackfill();

    // Well below the reset's own wait for the back-fill, well above a loaded machine's
    // ordinary work.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (ui);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the back-fill";
    EXPECT_TRUE (read.step.entered.load() && ! read.step.left.load());
    EXPECT_NE (main.getRmsBackfill(), nullptr);
    EXPECT_NE (main.getRmsBackfill(), stuck);
    EXPECT_GT (main.getBackgroundGuard()->getInFlight(), 0) << "the old analysis went while the back-fill reading its flag ran";

    read.step.release();
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_EQ (main.getDatabase().getTotalCount(), 0);
}

// The loaded sample's markers and level, found just as "Remove ALL" runs, come back after the
// editor has been emptied: they describe the old sample and are not shown on the empty editor.
TEST (UIMainWindowRemoveAllGui, AnAnalysisOfTheOldLoadedSampleLeavesTheEmptiedEditorAlone)
{
    constexpr double rate = 22050.0;
    std::vector<float> hits;
    for (int i = 0; i < 4; ++i)
        for (const auto& part : { silence (0.15, rate), sine (440.0, 0.1, rate, 0.5f) })
            hits.insert (hits.end(), part.begin(), part.end());
    SampleOpsWindow w ({ "hits_a.wav", "hits_b.wav" }, hits);
    auto& main = w.ui.main();
    auto& active = *main.getActiveSample();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));

    // The window may have loaded one of them at its start: the other is analysed now.
    HeldAtHook result (ActiveSampleController::testHookBeforeResult);
    const bool aLoaded = active.currentSampleId == w.recordOf ("hits_a.wav")->id;
    loadByClick (w, aLoaded ? "hits_b.wav" : "hits_a.wav");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return result.step.entered.load(); }, 10000));

    removeAllThroughSidebar (w.ui);
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.currentSampleId == -1; }, 20000));
    result.step.release();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    EXPECT_TRUE (active.transients.empty()) << active.transients.size() << " markers of the old sample";
    EXPECT_EQ (active.peakLevel, 1.0f);
    EXPECT_EQ (active.displayGain, 1.0f);
}
