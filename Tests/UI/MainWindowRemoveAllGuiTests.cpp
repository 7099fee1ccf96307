// "Remove ALL Folders & Data..." while work on the old library is still running: the
// window shows that the library is being cleared and keeps running while that work winds
// down, then wipes the library.
#include "SampleOpsWindowSupport.h"
#include "Controllers/CoverArtCache.h"
#include "Support/LibraryImport.h"
#include "Support/XPropertyReads.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableListBox.h"

#include <atomic>
#include <chrono>
#include <optional>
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

// The new, empty library's schema (writes and syncs) is written before the hand-back, off
// the message thread: held there, the busy window stays up and the loop keeps running.
TEST (UIMainWindowRemoveAllGui, TheNewLibraryIsWrittenWhileTheWindowKeepsRunning)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    main.isForegroundProcess = [] { return false; };
    auto& database = main.getDatabase();

    std::atomic<int> written { 0 };
    std::atomic<bool> onMessageThread { false }, released { false };
    database.onEmptyLibraryWritten = [&]
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            onMessageThread = true;
        ++written;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    // A wait on the held step would last until it is let go (seconds); the ordinary work
    // takes a few hundred ms in a ThreadSanitizer build on a busy machine.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE (w.ui.waitUntil ([&] { return written.load() > 0; }, 10000));
    EXPECT_FALSE (onMessageThread.load());
    // While it is held: the busy window is up, the loop runs, the old library is still open.
    EXPECT_TRUE (showsClearingTheLibrary());
    EXPECT_TRUE (main.isWindingDownForRemoveAll());
    pumpFor (300);
    EXPECT_EQ (database.getTotalCount(), 2);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";

    // Let go: the wipe puts it in place without writing one of its own.
    released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (showsClearingTheLibrary());
    EXPECT_EQ (written.load(), 1);
    EXPECT_TRUE (database.ftsAvailable.load());
    const auto folder = database.getDatabaseFile().getParentDirectory();
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, database.getDatabaseFile().getFileName() + ".new-*").isEmpty());
    watchdog.stop();
    database.onEmptyLibraryWritten = nullptr;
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

    std::atomic<int> opened { 0 };
    std::atomic<bool> onMessageThread { false }, released { false };
    database.onWipedLibraryOpened = [&]
    {
        if (juce::MessageManager::getInstance()->isThisTheMessageThread())
            onMessageThread = true;
        ++opened;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.ui);
    if (HasFatalFailure())
        return;

    ASSERT_TRUE (w.ui.waitUntil ([&] { return opened.load() > 0; }, 10000));
    EXPECT_FALSE (onMessageThread.load());
    // While it is held: the busy window is up and the loop runs.
    EXPECT_TRUE (showsClearingTheLibrary());
    EXPECT_TRUE (main.isWindingDownForRemoveAll());
    pumpFor (300);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
    watchdog.stop();

    released = true;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (showsClearingTheLibrary());
    EXPECT_EQ (opened.load(), 1);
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
    if (main.startupCleanupDone)
        GTEST_SKIP() << "the window took too long to start: its sweep ran before the wipe";
    windingDown = true;
    removeAllThroughSidebar (ui);
    if (! HasFatalFailure())
    {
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
    std::optional<XPropertyReads> counted;
    int reads = -1;
    // Counted from the reset's start until it is over: its second half comes once the new
    // library is open.
    folders.onRemoveAllFolders = [&]
    {
        counted.emplace();
        reset();
    };
    removeAllThroughSidebar (ui);
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        if (counted && ! main.isWindingDownForRemoveAll())
            reads = counted->count();
        return reads >= 0;
    }, 20000));
    counted.reset();
    folders.onRemoveAllFolders = reset;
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
