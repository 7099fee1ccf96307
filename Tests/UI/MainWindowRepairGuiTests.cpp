// A library folder whose drive goes away and comes back, seen through the heartbeat's
// mount poll in the composed window: rows turn missing, none is deleted, then they return.
#include "RepairWindowSupport.h"

#include "Controllers/CoverArtCache.h"
#include "Controllers/MissingFileLooks.h"
#include "Platform/WorkerPriority.h"
#include "Support/LibraryImport.h"
#include "UI/SettingsPanel.h"
#include "Support/WriteWhenFree.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
int missingCount()
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE IS_MISSING=1;").c_str());
}

int rowCount()
{
    RawDatabase raw (AppPaths::databaseFile());
    return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES;").c_str());
}

bool rowExists (int id)
{
    RawDatabase raw (AppPaths::databaseFile());
    return raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE ID=" + std::to_string (id) + ";") == "1";
}

// Sixty heartbeat ticks: one mount poll.
void tickSixty (MainComponent& m)
{
    for (int i = 0; i < 60; ++i)
        m.timerCallback();
}
} // namespace

TEST (UIMainWindowRepairGui, UnpluggedFolderShowsMissingAndComesBack)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    // Focus changes under the test's window manager must not start repairs of their own.
    m.isForegroundProcess = [] { return false; };

    // The first poll only learns the folder's state.
    tickSixty (m);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! m.getFolderMountStates().empty(); }));

    const auto away = w.pack.getSiblingFile ("Pack-unplugged");
    ASSERT_TRUE (w.pack.moveFileTo (away));
    tickSixty (m);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return r.isMissing; }) && w.rowHas ("snare_b.wav", [] (const SampleRecord& r) { return r.isMissing; }); }, 10000));
    EXPECT_EQ (missingCount(), 2);
    EXPECT_EQ (rowCount(), 2);
    w.ui.snapshot ("unplugged");

    ASSERT_TRUE (away.moveFileTo (w.pack));
    tickSixty (m);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return ! r.isMissing; }) && w.rowHas ("snare_b.wav", [] (const SampleRecord& r) { return ! r.isMissing; }); }, 10000));
    EXPECT_EQ (missingCount(), 0);
    EXPECT_EQ (rowCount(), 2);
}

TEST (UIMainWindowRepairGui, ComingToTheFrontRechecksAtMostEveryFiveSeconds)
{
    LibraryWindow w ({ "hat_c.wav" });
    auto& m = w.ui.main();
    bool front = false;
    const juce::int64 start = juce::Time::currentTimeMillis() + 100000;
    juce::int64 now = start;
    m.isForegroundProcess = [&] { return front; };
    m.currentTimeMs = [&] { return now; };
    m.timerCallback();

    const auto frontAndBack = [&]
    {
        front = true;
        m.timerCallback();
        front = false;
        m.timerCallback();
    };

    const int before = m.repairsCompleted;
    frontAndBack();
    EXPECT_EQ (m.getLastMissingCheckMs(), start);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return m.repairsCompleted > before; }));

    now += 5000;
    frontAndBack();
    EXPECT_EQ (m.getLastMissingCheckMs(), start);

    now += 1;
    frontAndBack();
    EXPECT_EQ (m.getLastMissingCheckMs(), start + 5001);
}

TEST (UIMainWindowRepairGui, StartUpCleanupKeepsEveryRowWhileNoFolderIsRegistered)
{
    {
        DatabaseManager database (AppPaths::databaseFile());
        ASSERT_EQ (database.insertSampleBatch ({ "/loose/a.wav", "/loose/b.wav" }), 2);
    }
    WindowDriver ui;
    auto& m = ui.main();
    ASSERT_TRUE (ui.waitUntil ([&] { return m.startupCleanupDone; }, 15000));
    // Repairs run one at a time: this one ends after the one the clean-up started.
    const int repairs = m.repairsCompleted;
    m.repairMissingFiles (false);
    ASSERT_TRUE (ui.waitUntil ([&] { return m.repairsCompleted > repairs; }, 10000));
    EXPECT_EQ (rowCount(), 2);
}

TEST (UIMainWindowRepairGui, WholeLibraryScansWaitForTheFirstRows)
{
    // A library of files on disk under a registered folder, enrolled before the window opens.
    const auto pack = makeTempFolder ("scans").getChildFile ("Pack");
    pack.createDirectory();
    std::vector<juce::String> paths;
    for (int i = 0; i < 40; ++i)
    {
        const auto file = pack.getChildFile ("Sub" + juce::String (i % 4)).getChildFile ("hit_" + juce::String (i) + ".wav");
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE (writeMono (file, sine (330.0, 0.05, 22050.0), FixtureSpec { 22050.0 }));
        paths.push_back (file.getFullPathName());
    }
    {
        DatabaseManager database (AppPaths::databaseFile());
        database.folders.create ({ pack.getFullPathName() });
        ASSERT_EQ (database.insertSampleBatch (paths), 40);
    }

    WindowDriver::Options options;
    options.waitForStartup = false;
    WindowDriver ui (options);
    auto& m = ui.main();
    auto* covers = m.getCoverArtCache();
    ASSERT_NE (covers, nullptr);

    // The cover-art prewarm and the missing-file check each read the whole library: until
    // rows are painted neither has started.
    bool early = false;
    const auto scanned = [&]
    {
        return covers->getPrewarmsStarted() > 0 || m.repairsCompleted > 0 || m.haveBackgroundScansStarted()
               || m.getDatabase().queries.columnsMemory() > 0;
    };
    early = scanned() && ! m.haveRowsBeenPainted();
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        early = early || (scanned() && ! m.haveRowsBeenPainted());
        return m.haveRowsBeenPainted();
    }, 10000));
    EXPECT_FALSE (early);

    // Then both run, once, and the columns lists filter and sort on are read into memory.
    ASSERT_TRUE (ui.waitUntil ([&] { return covers->getPrewarmsStarted() == 1 && m.repairsCompleted > 0; }, 10000));
    EXPECT_TRUE (ui.waitUntil ([&] { return m.getDatabase().queries.columnsMemory() > 0; }, 10000));
    EXPECT_EQ (rowCount(), 40);
    EXPECT_EQ (missingCount(), 0);
}

// A drive unplugged while the program was closed: the next start shows its rows missing, and
// the start after it was plugged in again shows them back, a file deleted by hand meanwhile
// included (its folder is there). Neither start asks the file system about a single sample
// file: the folder's presence answers for every row below it.
TEST (UIMainWindowRepairGui, ADriveGoneBetweenStartsShowsMissingAtTheNextStartWithoutALookPerFile)
{
    const auto pack = makeTempFolder ("between-starts").getChildFile ("Pack");
    pack.createDirectory();
    const juce::StringArray names { "kick_a.wav", "snare_b.wav", "hat_c.wav" };
    std::vector<juce::String> paths;
    for (const auto& name : names)
    {
        ASSERT_TRUE (writeMono (pack.getChildFile (name), sine (330.0, 0.05, 22050.0), FixtureSpec { 22050.0 }));
        paths.push_back (pack.getChildFile (name).getFullPathName());
    }
    {
        DatabaseManager database (AppPaths::databaseFile());
        database.folders.create ({ pack.getFullPathName() });
        ASSERT_EQ (database.insertSampleBatch (paths), 3);
    }
    const auto unplugged = pack.getSiblingFile ("Pack-unplugged");
    ASSERT_TRUE (pack.moveFileTo (unplugged));

    // The start-up repair and the one after the clean-up have both run.
    const auto startUpRepairsDone = [] (WindowDriver& ui)
    {
        auto& m = ui.main();
        return ui.waitUntil ([&] { return m.startupCleanupDone && m.repairsCompleted >= 2; }, 20000)
               && backgroundWorkEndedAndHandedBack (ui);
    };
    const auto allShow = [] (WindowDriver& ui, const juce::StringArray& files, bool missing)
    {
        return ui.waitUntil ([&]
        {
            for (const auto& name : files)
                if (! cachedRowHas (*ui.main().getBrowserController(), name, [missing] (const SampleRecord& r) { return r.isMissing == missing; }))
                    return false;
            return true;
        }, 10000);
    };

    auto looks = MissingFileLooks::count().load();
    WindowDriver ui;
    EXPECT_TRUE (allShow (ui, names, true)) << "the rows of the unplugged drive do not show missing";
    ASSERT_TRUE (startUpRepairsDone (ui));
    EXPECT_EQ (missingCount(), 3);
    EXPECT_EQ (rowCount(), 3);
    EXPECT_EQ (MissingFileLooks::count().load() - looks, 0) << "files were looked at one by one";
    ui.close();

    ASSERT_TRUE (unplugged.moveFileTo (pack));
    ASSERT_TRUE (pack.getChildFile ("hat_c.wav").deleteFile());
    looks = MissingFileLooks::count().load();
    ui.reopen();
    EXPECT_TRUE (allShow (ui, names, false)) << "the rows of the drive that is back still show missing";
    ASSERT_TRUE (startUpRepairsDone (ui));
    EXPECT_EQ (missingCount(), 0);
    EXPECT_EQ (rowCount(), 3);
    EXPECT_EQ (MissingFileLooks::count().load() - looks, 0) << "files were looked at one by one";
}

// The repair reads every row and may rewrite most of them (a drive of a million samples gone):
// it runs below the message thread, which keeps the process's priority.
TEST (UIMainWindowRepairGui, TheRepairRunsBelowTheMessageThread)
{
    LibraryWindow w ({ "kick_a.wav" });
    auto& m = w.ui.main();
    const int mainNice = WorkerPriority::mainThreadNiceness();
    std::atomic<int> seen { -100 };
    m.repairTestHook = [&seen] (const BackgroundWorkGuard&) { seen = WorkerPriority::currentThreadNiceness(); };
    const int repairs = m.repairsCompleted;
    m.repairMissingFiles (false);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.repairsCompleted > repairs; }, 10000));
    m.repairTestHook = nullptr;
    EXPECT_EQ (seen.load(), WorkerPriority::nicenessOf (WorkerPriority::Level::library));
    EXPECT_EQ (WorkerPriority::currentThreadNiceness(), mainNice);
}

// A mount poll waiting behind a long repair pass when "Remove ALL" empties the repair queue
// never reports back. Polling must still go on for the new library: its drive going away
// shows its rows missing.
TEST (UIMainWindowRepairGui, AMountPollRemoveAllDroppedLeavesPollingToTheNewLibrary)
{
    LibraryWindow w ({ "kick_a.wav" });
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.repairsCompleted > 0 && m.isRepairWorkerIdle(); }, 10000));

    // The one repair worker is held in a pass, so the next poll waits in its queue.
    std::atomic<bool> entered { false }, released { false };
    m.repairTestHook = [&] (const BackgroundWorkGuard&)
    {
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    m.repairMissingFiles (false);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return entered.load(); }, 10000));
    tickSixty (m);
    ASSERT_TRUE (m.isMountPollInFlight());

    removeAllThroughSidebar (w.ui);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (w.ui.waitUntil (showsClearingTheLibrary, 5000));
    released = true;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rowCount() == 0 && ! m.isWindingDownForRemoveAll(); }, 15000));
    m.repairTestHook = nullptr;

    // A new library on a drive that then goes away.
    const auto drive = makeTempFolder ("window-repair-drive").getChildFile ("Drive");
    drive.createDirectory();
    ASSERT_TRUE (writeMono (drive.getChildFile ("hat_c.wav"), sine (440.0, 0.3, 22050.0), FixtureSpec { 22050.0 }));
    m.getFolderController()->enrolChosenFolders ({ drive });
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rowCount() == 1 && ! m.getFolderController()->enrolling.load(); }, 15000));

    // The first poll of the new library learns the drive's state, the next sees it gone.
    tickSixty (m);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! m.isMountPollInFlight(); }, 10000)) << "mount polling has stopped";
    ASSERT_TRUE (drive.moveFileTo (drive.getSiblingFile ("Drive-unplugged")));
    tickSixty (m);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return missingCount() == 1; }, 10000)) << "the unplugged drive's row is not missing";
}

// "Rescan Missing Files..." chosen while nothing else runs; a folder is added while its pass
// is held after its start. The rows of the new folder are rows of a registered folder when
// the pass reaches them: none of them is deleted as lying outside every folder.
TEST (UIMainWindowRepairGui, RescanKeepsTheRowsOfAFolderAddedDuringItsPass)
{
    LibraryWindow w ({ "kick_a.wav" });
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.repairsCompleted > 0 && m.isRepairWorkerIdle(); }, 10000));
    // The start-up clean-up's own repair is done too: only the rescan's pass is held below.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.startupCleanupDone && m.isRepairWorkerIdle(); }, 15000));
    const int repairsBefore = m.repairsCompleted;

    std::atomic<bool> entered { false }, released { false };
    m.repairTestHook = [&] (const BackgroundWorkGuard&)
    {
        if (entered.exchange (true))
            return;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };

    auto* strip = m.getSettingsPanel();
    ASSERT_NE (strip, nullptr);
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (strip->gearButton); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuPath ({ "Rescan Missing Files..." }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return entered.load(); }, 10000));

    // An import of another folder while the pass waits.
    const auto drums = makeTempFolder ("window-repair-added").getChildFile ("Drums");
    drums.createDirectory();
    for (const auto* name : { "tom_a.wav", "tom_b.wav" })
        ASSERT_TRUE (writeMono (drums.getChildFile (name), sine (220.0, 0.3, 22050.0), FixtureSpec { 22050.0 }));
    m.getFolderController()->enrolChosenFolders ({ drums });
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rowCount() == 3 && ! m.getFolderController()->enrolling.load(); }, 15000));
    std::vector<int> added;
    {
        RawDatabase raw (AppPaths::databaseFile());
        for (const auto* name : { "tom_a.wav", "tom_b.wav" })
            added.push_back (std::atoi (raw.value ("SELECT ID FROM SAMPLES WHERE FILEPATH='"
                                                   + drums.getChildFile (name).getFullPathName().toStdString() + "';")
                                            .c_str()));
    }
    ASSERT_GT (added[0], 0);
    ASSERT_GT (added[1], 0);

    released = true;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.repairsCompleted > repairsBefore; }, 15000));
    m.repairTestHook = nullptr;
    // The rows the import wrote, not new ones from the rescan's re-enrolment.
    for (const int id : added)
        EXPECT_TRUE (rowExists (id)) << "the rescan deleted the new folder's row " << id;
}

namespace
{
// "Rescan Missing Files..." once a drive is back: its restored row has the analysis look for
// work (held here, as behind busy readers, before or after its read). That look is no run:
// the rescan still brings the file added to the folder meanwhile, and it is analysed.
void rescanWhileTheAnalysisLooksForWork (bool heldAfterItsRead)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& m = w.ui.main();
    m.isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.repairsCompleted > 0 && m.isRepairWorkerIdle(); }, 10000));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return m.startupCleanupDone && m.isRepairWorkerIdle(); }, 15000));
    ASSERT_NE (m.getAnalysisManager(), nullptr);
    auto& coordinator = m.getAnalysisManager()->getCoordinator();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! coordinator.running.load(); }, 15000));

    struct Look
    {
        std::atomic<int> count { 0 };
        std::atomic<bool> read { false }, released { false };
    };
    auto look = std::make_shared<Look>();
    const auto original = coordinator.workCheck;
    coordinator.workCheck = [look, original, heldAfterItsRead] (bool full)
    {
        const bool first = look->count++ == 0;
        const bool any = heldAfterItsRead ? original (full) : false;
        look->read = true;
        if (first)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (! look->released.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
        return heldAfterItsRead ? any : original (full);
    };
    // The rescan's walk, and so its new row, comes after the look's read.
    if (heldAfterItsRead)
        LibraryFolderController::testHookInFolderListing = [look]
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            while (! look->read.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
    const std::unique_ptr<void, void (*) (void*)> walkHookCleared (look.get(), [] (void*) { LibraryFolderController::testHookInFolderListing = nullptr; });
    const auto analysed = []
    {
        RawDatabase raw (AppPaths::databaseFile());
        return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0;").c_str());
    };

    // The drive was away (its row flagged) and is back; a file was added to it meanwhile.
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET IS_MISSING=1 WHERE FILEPATH LIKE '%kick_a.wav';"));
    }
    ASSERT_EQ (missingCount(), 1);
    ASSERT_TRUE (writeMono (w.pack.getChildFile ("hat_c.wav"), sine (440.0, 0.3, 22050.0), FixtureSpec { 22050.0 }));

    auto* strip = m.getSettingsPanel();
    ASSERT_NE (strip, nullptr);
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (strip->gearButton); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuPath ({ "Rescan Missing Files..." }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return look->count.load() >= 1; }, 10000)) << "the restored row asked for no analysis";
    EXPECT_EQ (missingCount(), 0);

    EXPECT_TRUE (w.ui.waitUntil ([&] { return rowCount() == 3 && ! m.getFolderController()->enrolling.load(); }, 15000))
        << "the rescan brought nothing: the look for work was taken for a run";
    look->released = true;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return analysed() == 3 && ! coordinator.running.load(); }, 20000))
        << "the new file was not analysed (" << analysed() << " of " << rowCount() << " rows analysed, "
        << look->count.load() << " looks)";
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("hat_c.wav") >= 0; }, 10000));
    coordinator.workCheck = original;
}
} // namespace

TEST (UIMainWindowRepairGui, ARescanWhileTheAnalysisLooksForWorkBringsTheNewFileAndAnalysesIt)
{
    rescanWhileTheAnalysisLooksForWork (false);
}

// The look read before the rescan's rows came: the rescan's own request for analysis, made
// while it looked, has it look again.
TEST (UIMainWindowRepairGui, ARescanWhoseRowsComeAfterTheLookForWorkReadHasItLookAgain)
{
    rescanWhileTheAnalysisLooksForWork (true);
}
