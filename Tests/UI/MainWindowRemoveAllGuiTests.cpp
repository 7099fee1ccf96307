// "Remove ALL Folders & Data..." while work on the old library is still running: the
// window shows that the library is being cleared and keeps running while that work winds
// down, then wipes the library.
#include "SampleOpsWindowSupport.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SidebarPanel.h"
#include "UI/UiSymbols.h"

#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
std::optional<juce::Point<int>> sidebarRow (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}
} // namespace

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
    auto& sidebar = *main.getSidebar();
    const auto import = sidebarRow (sidebar, "+ Import Folders");
    ASSERT_TRUE (import.has_value());
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (sidebar.getContent(), *import); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove ALL Folders & Data..."));
    ASSERT_TRUE (w.ui.pressAlertButton ("Remove All"));

    // While the pass is held: the busy window is up, the loop runs, nothing is wiped yet.
    const auto clearing = []
    {
        auto* alert = WindowDriver::currentAlert();
        return alert != nullptr && WindowDriver::alertMessage (*alert) == "Clearing the library" + UiSymbols::ellipsis();
    };
    EXPECT_TRUE (w.ui.waitUntil (clearing, 2000));
    EXPECT_TRUE (main.isWindingDownForRemoveAll());
    pumpFor (300);
    EXPECT_EQ (main.getDatabase().getTotalCount(), 2);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";

    // Let go: the library is wiped and the busy window goes.
    released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (clearing());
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
    auto& sidebar = *main.getSidebar();
    const auto import = sidebarRow (sidebar, "+ Import Folders");
    ASSERT_TRUE (import.has_value());
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (sidebar.getContent(), *import); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove ALL Folders & Data..."));
    ASSERT_TRUE (w.ui.pressAlertButton ("Remove All"));

    ASSERT_TRUE (w.ui.waitUntil ([&] { return written.load() > 0; }, 10000));
    EXPECT_FALSE (onMessageThread.load());
    // While it is held: the busy window is up, the loop runs, the old library is still open.
    const auto clearing = []
    {
        auto* alert = WindowDriver::currentAlert();
        return alert != nullptr && WindowDriver::alertMessage (*alert) == "Clearing the library" + UiSymbols::ellipsis();
    };
    EXPECT_TRUE (clearing());
    EXPECT_TRUE (main.isWindingDownForRemoveAll());
    pumpFor (300);
    EXPECT_EQ (database.getTotalCount(), 2);
    EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";

    // Let go: the wipe puts it in place without writing one of its own.
    released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_FALSE (clearing());
    EXPECT_EQ (written.load(), 1);
    EXPECT_TRUE (database.ftsAvailable.load());
    const auto folder = database.getDatabaseFile().getParentDirectory();
    EXPECT_TRUE (folder.findChildFiles (juce::File::findFiles, false, database.getDatabaseFile().getFileName() + ".new-*").isEmpty());
    watchdog.stop();
    database.onEmptyLibraryWritten = nullptr;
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

    auto& sidebar = *main.getSidebar();
    const auto import = sidebarRow (sidebar, "+ Import Folders");
    ASSERT_TRUE (import.has_value());
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (sidebar.getContent(), *import); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove ALL Folders & Data..."));
    ASSERT_TRUE (w.ui.pressAlertButton ("Remove All"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return written.load() > 0; }, 10000));

    // The sweep runs while the new library waits.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.startupCleanupDone; }, 15000));
    released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return database.getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
    EXPECT_EQ (written.load(), 1);
    EXPECT_TRUE (database.ftsAvailable.load());
    database.onEmptyLibraryWritten = nullptr;
}
