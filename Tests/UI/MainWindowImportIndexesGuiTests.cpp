// A large import builds some of its indexes only after its rows are in. The window lists
// the rows and reports the import done while that build is still to come; a quit, "Remove
// ALL" or a second import arriving then stops the build without the window waiting for
// it, and loses no row: what is left is built by the next import or the next start.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Support/LibraryImport.h"
#include "Support/MissingIndexes.h"
#include "UI/FileBrowserPanel.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SidebarPanel.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
// Holds the first index build after an import until the test lets it go or the build is
// asked to stop; later builds run at once. The safety limit only keeps a failing run from
// hanging.
struct HeldIndexBuild
{
    std::atomic<int> calls { 0 };
    std::atomic<bool> entered { false }, released { false }, stopped { false }, returned { false };

    HeldIndexBuild()
    {
        LibraryFolderController::testHookBeforeIndexBuild = [this] (const std::function<bool()>& shouldContinue)
        {
            if (calls++ > 0)
                return;
            entered = true;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! released.load() && std::chrono::steady_clock::now() < end)
            {
                if (! shouldContinue())
                {
                    stopped = true;
                    break;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
            returned = true;
        };
    }

    // Only once the window, and with it every enrolment thread, is gone.
    ~HeldIndexBuild() { LibraryFolderController::testHookBeforeIndexBuild = nullptr; }
};
} // namespace

TEST (UIMainWindowImportIndexesGui, AnImportIsListedBeforeItsIndexesAndAQuitRemoveAllOrNextImportStopsTheirBuild)
{
    constexpr int bigRows = 2600;   // more than one batch, into an empty library: indexes are dropped
    constexpr int smallRows = 12;
    enum class Then { quit, removeAll, secondImport };
    for (const auto& [then, name] : { std::pair { Then::quit, "quit" }, std::pair { Then::removeAll, "Remove ALL" },
                                      std::pair { Then::secondImport, "second import" } })
    {
        SCOPED_TRACE (name);
        // Each case starts from an empty library.
        deleteLibraryDatabase();
        const auto base = makeTempFolder ("import-indexes");
        touchAudioNamedFiles (base.getChildFile ("Big"), bigRows, "hit");
        touchAudioNamedFiles (base.getChildFile ("Small"), smallRows, "pad");

        HeldIndexBuild held;
        SampleOpsWindow::MigrationMarkedDone migrationDone;
        WindowDriver ui;
        auto& main = ui.main();
        auto& folders = *main.getFolderController();
        auto& browser = *main.getBrowserController();

        // Done and listed, searchable, while the dropped indexes are still to be built.
        importThroughSidebar (ui, base.getChildFile ("Big"));
        ASSERT_TRUE (ui.waitUntil ([&] { return held.entered.load() && ! folders.enrolling.load() && browser.rowCount.load() == bigRows; },
                                   15000))
            << "rows " << browser.rowCount.load() << ", enrolling " << folders.enrolling.load();
        EXPECT_TRUE (folders.hasBackgroundWork());
        EXPECT_EQ (main.getDatabase().missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount());
        EXPECT_EQ (main.getSidebar()->getFolders(), juce::StringArray (base.getChildFile ("Big").getFullPathName()));
        EXPECT_EQ (main.getDatabase().getTotalCount(), bigRows);
        // Searchable meanwhile: "hit12", "hit120".."hit129", "hit1200".."hit1299".
        auto& search = main.getFileBrowser()->searchBox;
        ui.typeInto (search, "hit12");
        EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 111; }, 10000)) << browser.rowCount.load();
        ui.typeInto (search, "");
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == bigRows; }, 10000));
        EXPECT_EQ (main.getDatabase().missingSampleIndexCount(), DatabaseManager::importDroppedIndexCount());

        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        switch (then)
        {
            case Then::quit:
            {
                // A quit holds the message thread until its threads end, by design, and the
                // reopen is a whole start-up; the quit's own limit is checked instead.
                watchdog.stop();
                // Every row stays; the indexes are left to the next start, which builds them
                // after its first rows.
                quitDuringAnIndexBuildThenReopen (ui, held.stopped, DatabaseManager::importDroppedIndexCount(), bigRows);
                break;
            }
            case Then::removeAll:
            {
                auto& sidebar = *main.getSidebar();
                ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), findSidebarRow (sidebar, "+ Import Folders")); }).empty());
                ASSERT_TRUE (ui.chooseMenuItem ("Remove ALL Folders & Data..."));
                ASSERT_TRUE (ui.pressAlertButton ("Remove All"));
                EXPECT_TRUE (ui.waitUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 10000));
                EXPECT_TRUE (held.stopped.load());
                EXPECT_FALSE (folders.hasBackgroundWork());
                // The new library has every index, and the old library's build never reached it.
                EXPECT_EQ (main.getDatabase().missingSampleIndexCount(), 0);
                EXPECT_EQ (held.calls.load(), 1);

                // It takes an import as any new library does.
                importThroughSidebar (ui, base.getChildFile ("Small"));
                EXPECT_TRUE (ui.waitUntil ([&] { return ! folders.enrolling.load() && browser.rowCount.load() == smallRows; }, 20000));
                break;
            }
            case Then::secondImport:
            {
                // The second import is taken while the first build is held: it is listed,
                // and its thread builds what the first left.
                importThroughSidebar (ui, base.getChildFile ("Small"));
                EXPECT_TRUE (ui.waitUntil ([&] { return ! folders.hasBackgroundWork() && browser.rowCount.load() == bigRows + smallRows; },
                                           10000))
                    << "rows " << browser.rowCount.load();
                EXPECT_TRUE (held.stopped.load());
                EXPECT_EQ (held.calls.load(), 2);
                EXPECT_EQ (main.getDatabase().missingSampleIndexCount(), 0);
                EXPECT_EQ (main.getDatabase().getTotalCount(), bigRows + smallRows);
                RawDatabase raw (AppPaths::databaseFile());
                EXPECT_EQ (raw.value ("PRAGMA integrity_check;"), "ok");
                break;
            }
        }
        EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
        watchdog.stop();
        held.released = true;
        ui.close();
    }
}

// A second import taken while the first one's index build sits in a long statement waits for
// that build on its own thread. "Remove ALL" then gives the wind-down's time and goes on
// without it; once the build lets go, the waiting import belongs to the removed library: it
// registers no folder and adds no row to the new one (nor reads the old analysis' flags).
TEST (UIMainWindowImportIndexesGui, AnImportWaitingBehindABuildWhenRemoveAllComesLeavesTheNewLibraryEmpty)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("import-behind-build");
    touchAudioNamedFiles (base.getChildFile ("Big"), 2600, "hit");   // into an empty library: indexes are dropped
    touchAudioNamedFiles (base.getChildFile ("Small"), 12, "pad");

    // The build holds on whatever it is asked (one CREATE INDEX over many rows does not look
    // up); the safety limit only keeps a failing run from hanging.
    struct Held
    {
        std::atomic<bool> entered { false }, released { false }, returned { false };
    };
    auto held = std::make_shared<Held>();
    LibraryFolderController::testHookBeforeIndexBuild = [held] (const std::function<bool()>&)
    {
        if (held->entered.exchange (true))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! held->released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        held->returned = true;
    };
    const std::unique_ptr<void, void (*) (void*)> hookCleared (held.get(), [] (void*) { LibraryFolderController::testHookBeforeIndexBuild = nullptr; });

    {
        SampleOpsWindow::MigrationMarkedDone migrationDone;
        WindowDriver ui;
        auto& main = ui.main();
        main.isForegroundProcess = [] { return false; };
        auto& folders = *main.getFolderController();
        auto& database = main.getDatabase();

        importThroughSidebar (ui, base.getChildFile ("Big"));
        ASSERT_TRUE (ui.waitUntil ([&] { return held->entered.load() && ! folders.enrolling.load() && database.getTotalCount() == 2600; }, 20000));

        // Taken: its thread waits for the build.
        importThroughSidebar (ui, base.getChildFile ("Small"));
        ASSERT_TRUE (ui.waitUntil ([&] { return folders.enrolling.load(); }, 5000));
        pumpFor (200);
        EXPECT_EQ (database.getTotalCount(), 2600);

        removeAllThroughSidebar (ui);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isWindingDownForRemoveAll() && database.getTotalCount() == 0; }, 15000));
        EXPECT_FALSE (held->returned.load()) << "the reset waited for the held build";

        held->released = true;
        EXPECT_TRUE (ui.waitUntil ([&] { return held->returned.load() && ! folders.hasBackgroundWork(); }, 10000));
        pumpFor (500);
        EXPECT_TRUE (database.folders.activePaths().isEmpty())
            << "the removed library's import registered " << database.folders.activePaths().joinIntoString (", ");
        EXPECT_EQ (database.getTotalCount(), 0) << "the removed library's import added its rows to the new one";
        EXPECT_TRUE (main.getSidebar()->getFolders().isEmpty()) << main.getSidebar()->getFolders().joinIntoString (", ");

        // The new library takes an import as any does.
        importThroughSidebar (ui, base.getChildFile ("Small"));
        EXPECT_TRUE (ui.waitUntil ([&] { return ! folders.enrolling.load() && database.getTotalCount() == 12; }, 20000))
            << database.getTotalCount();
        ui.close();
    }
}
