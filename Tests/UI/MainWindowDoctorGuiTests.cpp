// The library doctor in the main window: its window over the user's library, a scan of the
// whole library, loading a finding's sample into the browser, and the repairs reaching the
// library and the browser. Closing the window in the middle of a scan leaves nothing running.
#include "Analysis/ProcessedAudio.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Platform/FreedesktopTrash.h"
#include "Support/AudioFixtures.h"
#include "Support/DesktopFakes.h"
#include "Support/DoctorFixture.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "Support/WindowDriver.h"
#include "UI/LibraryDoctorPanel.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"

#include <atomic>
#include <chrono>
#include <map>

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct DoctorWindow
{
    DoctorWindow()
    {
        paths = writeDoctorLibrary (folder, ui.main().getDatabase());
        auto* browser = ui.main().getBrowserController();
        browser->applyFilter ({});
        EXPECT_TRUE (ui.waitUntil ([browser] { return browser->rowCount.load() == 4; }));
    }

    LibraryDoctorPanel& open()
    {
        ui.main().showLibraryDoctor();
        auto* window = ui.main().getLibraryDoctorWindow();
        EXPECT_NE (window, nullptr);
        WindowDriver::bringToFront (*window);
        return *ui.main().getLibraryDoctorPanel();
    }

    ::testing::AssertionResult scan (LibraryDoctorPanel& panel)
    {
        ui.click (*WindowDriver::findButton (panel, "Start scan"));
        if (! ui.waitUntil ([&panel] { return panel.getStatusText() != "Idle"; }))
            return ::testing::AssertionFailure() << "the click on Start scan did not start a scan";
        // The scan's own work: a long limit, for sanitizer builds on a busy machine.
        if (ui.waitUntil ([&panel] { return panel.getStatusText().startsWith ("Complete."); }, 60000))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the scan did not complete: " << panel.getStatusText();
    }

    void selectFirst (LibraryDoctorPanel& panel, int kind)
    {
        auto& kinds = panel.getKindList();
        ui.click (*kinds.getViewport()->getViewedComponent(), kinds.getRowPosition (kind + 1, false).getCentre());
        auto& list = panel.getFindingsList();
        ui.click (*list.getViewport()->getViewedComponent(), list.getRowPosition (0, false).getCentre());
    }

    int idOf (int index) { return *ui.main().getDatabase().getSampleIdByFilepath (paths[(size_t) index]); }

    juce::File folder = makeTempFolder ("doctor-window");
    WindowDriver ui { { 1200, 900 } };
    std::vector<juce::String> paths;
};

// A scan whose read of the library's ids holds until released; it lets itself go after
// `limitMs`, so a window that waits for it stalls rather than hangs.
struct HeldScan
{
    juce::WaitableEvent entered, released;
};

std::shared_ptr<HeldScan> startScanHeldInItsRead (DoctorWindow& d, LibraryDoctorPanel& panel, int limitMs)
{
    auto held = std::make_shared<HeldScan>();
    panel.allIds = [held, limitMs, read = panel.allIds] (const std::function<bool()>& keepGoing)
    {
        held->entered.signal();
        held->released.wait (limitMs);
        return read (keepGoing);
    };
    d.ui.click (*WindowDriver::findButton (panel, "Start scan"));
    return held;
}
} // namespace

TEST (UIMainWindowDoctorGui, ScansTheLibraryAndLoadsAFindingInTheBrowser)
{
    DoctorWindow d;
    auto& panel = d.open();
    // A second request brings the same window forward instead of opening another.
    auto* window = d.ui.main().getLibraryDoctorWindow();
    d.ui.main().showLibraryDoctor();
    EXPECT_EQ (d.ui.main().getLibraryDoctorWindow(), window);

    ASSERT_TRUE (d.scan (panel));
    EXPECT_EQ (panel.kindRowText (0), "All  (2)");
    EXPECT_EQ (panel.kindRowText (1), "Exact Duplicate  (1)");
    EXPECT_EQ (panel.kindRowText (3), "Missing File  (1)");
    d.ui.snapshot ("findings", *window);

    d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
    d.ui.click (*WindowDriver::findButton (panel, "Load in Browser"));
    auto* active = d.ui.main().getActiveSample();
    const int keep = d.idOf (0);
    ASSERT_TRUE (d.ui.waitUntil ([&] { return active->currentSampleId == keep; }));
    EXPECT_EQ (active->currentFile.getFullPathName(), d.paths[0]);

    // The window's close button closes it.
    window->closeButtonPressed();
    EXPECT_EQ (d.ui.main().getLibraryDoctorWindow(), nullptr);
    EXPECT_EQ (d.ui.main().getLibraryDoctorPanel(), nullptr);
}

// A finding's "Audition" and "Load in Browser" load its sample with the row read on a
// worker: the message thread reads no sample row, and the sample loaded is the finding's.
TEST (UIMainWindowDoctorGui, AFindingAuditionedOrLoadedReadsItsRowOffTheMessageThread)
{
    DoctorWindow d;
    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
    auto* active = d.ui.main().getActiveSample();
    const int keep = d.idOf (0);
    for (const char* button : { "Audition", "Load in Browser" })
    {
        SCOPED_TRACE (button);
        // Every read of a sample's row starts so.
        MessageThreadStatements rowReads (d.ui.main().getDatabase(), "SELECT ID,FILENAME,FILEPATH");
        d.ui.click (*WindowDriver::findButton (panel, button));
        ASSERT_TRUE (d.ui.waitUntil ([&] { return active->currentSampleId == keep; }));
        pumpFor (200);
        EXPECT_EQ (rowReads.count(), 0) << "the finding's row was read on the message thread";
        EXPECT_EQ (active->currentFile.getFullPathName(), d.paths[0]);
    }
}

// "Reveal in File Manager" and "Move to Trash" read the finding's paths, and look at its
// files, on a worker: the message thread reads no path, and each still acts on the finding's
// own files.
TEST (UIMainWindowDoctorGui, RevealAndMoveToTrashReadTheFindingsPathsOffTheMessageThread)
{
    DoctorWindow d;
    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
    const auto work = makeTempFolder ("doctor-reveal");
    const auto opened = work.getChildFile ("opened.txt");
    installFakeXdgOpen (work.getChildFile ("bin"), opened);
    ScopedPathPrefix path (work.getChildFile ("bin"));

    // Every read of a sample's path starts so.
    MessageThreadStatements pathReads (d.ui.main().getDatabase(), "SELECT FILEPATH FROM SAMPLES");
    {
        // The reveal looks at the file before showing it: not on the message thread either.
        MessageThreadFileLooks looks (d.paths[0].toStdString());
        d.ui.click (*WindowDriver::findButton (panel, "Reveal in File Manager"));
        ASSERT_TRUE (d.ui.waitUntil ([&] { return opened.existsAsFile(); }));
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    }
    EXPECT_TRUE (opened.loadFileAsString().contains (juce::File (d.paths[0]).getParentDirectory().getFullPathName()))
        << opened.loadFileAsString();

    d.ui.click (*WindowDriver::findButton (panel, "Move to Trash"));
    auto* alert = d.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains ("dup b.wav")) << WindowDriver::alertMessage (*alert);
    ASSERT_TRUE (d.ui.pressAlertButton ("Cancel"));
    EXPECT_EQ (pathReads.count(), 0) << "a finding's path was read on the message thread";
    EXPECT_TRUE (juce::File (d.paths[0]).existsAsFile());
    EXPECT_TRUE (juce::File (d.paths[1]).existsAsFile());
}

TEST (UIMainWindowDoctorGui, ClosingDuringAScanStopsItAndTheWindowClosesCleanly)
{
    DoctorWindow d;
    // Enough audio that the hashing and decoding are still going when the window closes.
    std::vector<juce::String> more;
    for (int i = 0; i < 60; ++i)
    {
        const auto f = d.folder.getChildFile ("bulk " + juce::String (i) + ".wav");
        ASSERT_TRUE (writeMono (f, sine (200.0 + i, 2.0, 44100.0), { 44100.0 }));
        more.push_back (f.getFullPathName());
    }
    d.ui.main().getDatabase().insertSampleBatch (more);

    auto& panel = d.open();
    d.ui.click (*WindowDriver::findButton (panel, "Start scan"));
    ASSERT_TRUE (d.ui.waitUntil ([&panel] { return panel.getStatusText() != "Idle"; }));
    d.ui.main().getLibraryDoctorWindow()->closeButtonPressed();
    EXPECT_EQ (d.ui.main().getLibraryDoctorWindow(), nullptr);

    // Opened again, it starts idle and scans to the end.
    auto& again = d.open();
    ASSERT_TRUE (d.scan (again));
    d.ui.close();
}

// Closing the doctor while its scan is stuck in a read (a slow drive) closes it at once: the
// scan ends on its own once the read returns, and its late result lands nowhere, not in a
// doctor opened again meanwhile, which then scans as before.
TEST (UIMainWindowDoctorGui, ClosingWhileTheScanIsStuckInAReadDoesNotWaitForIt)
{
    DoctorWindow d;
    auto& panel = d.open();
    auto held = startScanHeldInItsRead (d, panel, 6000);
    ASSERT_TRUE (held->entered.wait (10000));
    auto destroyed = std::make_shared<std::atomic<int>> (0);
    LibraryDoctorScanner::testHookDestroyed = [destroyed] { ++*destroyed; };

    // Well below the read's own limit, well above a loaded machine's ordinary work.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    d.ui.click (*WindowDriver::findButton (panel, "Close"));
    EXPECT_EQ (d.ui.main().getLibraryDoctorWindow(), nullptr);
    auto& again = d.open();
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the close waited " << watchdog.longestMilliseconds() << " ms for the scan";
    EXPECT_EQ (destroyed->load(), 0);

    held->released.signal();
    EXPECT_TRUE (d.ui.waitUntil ([&] { return destroyed->load() == 1; }, 10000));
    LibraryDoctorScanner::testHookDestroyed = nullptr;
    pumpFor (100);
    EXPECT_EQ (again.getStatusText(), "Idle");
    ASSERT_TRUE (d.scan (again));
    EXPECT_EQ (again.kindRowText (1), "Exact Duplicate  (1)");
}

// A scan has handed back its findings, but its thread has not ended yet (a busy machine, or
// what it read still being freed): "Start scan" starts the next scan at once instead of
// waiting for that thread, and the last scan's scanner is freed once its thread ends.
TEST (UIMainWindowDoctorGui, StartScanRightAfterAScanDoesNotWaitForTheLastScansThread)
{
    DoctorWindow d;
    auto& panel = d.open();
    struct Held
    {
        juce::WaitableEvent reached, released;
        std::atomic<int> calls { 0 }, destroyed { 0 };
    };
    auto held = std::make_shared<Held>();
    // The first scan's thread only; it lets itself go after a while, so a window that waits
    // for it stalls rather than hangs.
    LibraryDoctorScanner::testHookAfterComplete = [held]
    {
        if (held->calls++ > 0)
            return;
        held->reached.signal();
        held->released.wait (6000);
    };
    LibraryDoctorScanner::testHookDestroyed = [held] { ++held->destroyed; };
    ASSERT_TRUE (d.scan (panel));
    ASSERT_TRUE (held->reached.wait (10000));

    // Well below the first scan's hold, well above a loaded machine's ordinary work; the
    // scanner's own start waits 500 ms for a thread that is ending.
    MessageThreadWatchdog watchdog (400.0);
    watchdog.start();
    d.ui.click (*WindowDriver::findButton (panel, "Start scan"));
    // The second scan's thread hands back its findings too; one that never started fails.
    EXPECT_TRUE (d.ui.waitUntil ([&] { return held->calls.load() == 2 || panel.getStatusText().startsWith ("Scan failed"); }, 60000));
    pumpFor (200);
    watchdog.stop();
    EXPECT_EQ (held->calls.load(), 2) << panel.getStatusText();
    EXPECT_TRUE (panel.getStatusText().startsWith ("Complete.")) << panel.getStatusText();
    EXPECT_EQ (panel.kindRowText (1), "Exact Duplicate  (1)");
    EXPECT_TRUE (watchdog.getStalls().empty()) << "Start scan waited " << watchdog.longestMilliseconds() << " ms for the last scan";
    EXPECT_EQ (held->destroyed.load(), 0) << "the last scan's scanner was freed while its thread ran";

    held->released.signal();
    EXPECT_TRUE (d.ui.waitUntil ([&] { return held->destroyed.load() == 1; }, 10000));
    // The second scan's scanner goes with the window.
    d.ui.main().getLibraryDoctorWindow()->closeButtonPressed();
    EXPECT_TRUE (d.ui.waitUntil ([&] { return held->destroyed.load() == 2; }, 10000));
    LibraryDoctorScanner::testHookAfterComplete = nullptr;
    LibraryDoctorScanner::testHookDestroyed = nullptr;
}

// A quit while the doctor's scan is stuck in a read waits for it no longer than for any job,
// and the library it reads stays for it: released, the scan ends and is freed.
TEST (UIMainWindowDoctorGui, AQuitWithTheScanStuckInAReadWaitsOnlyTheWindowsLimit)
{
    DoctorWindow d;
    auto& panel = d.open();
    auto held = startScanHeldInItsRead (d, panel, 15000);
    ASSERT_TRUE (held->entered.wait (10000));
    auto destroyed = std::make_shared<std::atomic<int>> (0);
    LibraryDoctorScanner::testHookDestroyed = [destroyed] { ++*destroyed; };

    d.ui.main().setBackgroundWaitLimitForTesting (300);
    const auto t0 = std::chrono::steady_clock::now();
    d.ui.quit();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    held->released.signal();
    EXPECT_LT (ms, MainComponent::backgroundWaitLimitMs) << "the quit waited for the stuck scan";
    EXPECT_TRUE (pumpUntil ([&] { return destroyed->load() == 1; }, 15000));
    LibraryDoctorScanner::testHookDestroyed = nullptr;
}

TEST (UIMainWindowDoctorGui, RemoveMissingAndMoveToTrashReachTheLibraryTheBrowserAndTheTrash)
{
    DoctorWindow d;
    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    auto* browser = d.ui.main().getBrowserController();
    const int goneId = d.idOf (2), copyId = d.idOf (1);

    d.selectFirst (panel, LibraryDoctorFinding::MissingFile);
    d.ui.click (*WindowDriver::findButton (panel, "Remove Missing"));
    ASSERT_TRUE (d.ui.pressAlertButton ("Remove"));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return browser->rowCount.load() == 3; })) << browser->rowCount.load();
    EXPECT_TRUE (d.ui.main().getDatabase().getFilePath (goneId).isEmpty());
    EXPECT_TRUE (panel.getStatusText().startsWith ("Remove Missing: 1 done")) << panel.getStatusText();

    // The duplicate pair keeps its first copy; the second goes to the trash with its row.
    d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
    d.ui.click (*WindowDriver::findButton (panel, "Move to Trash"));
    ASSERT_TRUE (d.ui.pressAlertButton ("Move to Trash"));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return browser->rowCount.load() == 2; }, 10000)) << browser->rowCount.load();
    EXPECT_TRUE (d.ui.main().getDatabase().getFilePath (copyId).isEmpty());
    EXPECT_FALSE (juce::File (d.paths[1]).exists());
    EXPECT_TRUE (juce::File (d.paths[0]).existsAsFile());
    EXPECT_TRUE (FreedesktopTrash::homeTrash().getChildFile ("files").getChildFile ("dup b.wav").existsAsFile());
    EXPECT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Move to Trash: 1 done"); }))
        << panel.getStatusText();
    EXPECT_EQ (panel.kindRowText (0), "All  (0)");
}

TEST (UIMainWindowDoctorGui, AFileEditedInPlaceWhileTheTrashQuestionIsOpenIsLeftAlone)
{
    DoctorWindow d;
    auto& panel = d.open();
    auto* browser = d.ui.main().getBrowserController();
    const int copyId = d.idOf (1);

    // The same size, other bytes: a gain change or a fade written over the file.
    const auto editInPlace = [] (const juce::File& file)
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (file.getSize() - 64));
        for (int i = 0; i < 32; ++i)
            out.writeShort ((short) (1000 + i * 7));
    };
    const auto sizeBefore = juce::File (d.paths[1]).getSize();

    // The copy to be trashed is edited; then, after a new scan, the copy to keep is.
    for (const int edited : { 1, 0 })
    {
        ASSERT_TRUE (d.scan (panel));
        d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
        d.ui.click (*WindowDriver::findButton (panel, "Move to Trash"));
        ASSERT_NE (d.ui.waitForAlert(), nullptr);
        editInPlace (juce::File (d.paths[(size_t) edited]));
        ASSERT_EQ (juce::File (d.paths[(size_t) edited]).getSize(), sizeBefore);
        ASSERT_TRUE (d.ui.pressAlertButton ("Move to Trash"));
        ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Move to Trash"); }, 10000));

        EXPECT_TRUE (juce::File (d.paths[0]).existsAsFile());
        EXPECT_TRUE (juce::File (d.paths[1]).existsAsFile()) << "edited " << edited;
        EXPECT_EQ (d.ui.main().getDatabase().getFilePath (copyId), d.paths[1]);
        EXPECT_FALSE (FreedesktopTrash::homeTrash().getChildFile ("files").getChildFile ("dup b.wav").exists());
        EXPECT_EQ (browser->rowCount.load(), 4);
        if (edited == 1)
            EXPECT_EQ (panel.getStatusText(), "Move to Trash: 0 done, 1 left alone (changed since the scan)");
        else
            EXPECT_TRUE (panel.getStatusText().contains ("the file to keep changed since the scan")) << panel.getStatusText();
        // The finding stays for the user to look at again.
        EXPECT_EQ (panel.kindRowText (1), "Exact Duplicate  (1)");

        // Both copies equal again for the next round.
        ASSERT_TRUE (juce::File (d.paths[(size_t) (1 - edited)]).copyFileTo (juce::File (d.paths[(size_t) edited])));
    }
}

namespace
{
// Runs `change` once, on the thread that writes, as the first sample row is deleted: a
// temporary trigger on the writer's handle, gone with the handle.
struct AsTheFirstRowGoes
{
    AsTheFirstRowGoes (DatabaseManager& db, std::function<void()> changeToMake) : change (std::move (changeToMake))
    {
        const juce::ScopedLock sl (db.connection.writerLock);
        auto* handle = db.connection.writer.load();
        EXPECT_EQ (sqlite3_create_function (handle, "as_the_first_row_goes", 0, SQLITE_UTF8, this, &AsTheFirstRowGoes::run, nullptr, nullptr),
                   SQLITE_OK);
        EXPECT_TRUE (SqliteConnection::exec (handle, "CREATE TEMP TRIGGER as_the_first_row_goes AFTER DELETE ON SAMPLES"
                                                     " BEGIN SELECT as_the_first_row_goes(); END;"));
    }

    static void run (sqlite3_context* context, int, sqlite3_value**)
    {
        auto* self = static_cast<AsTheFirstRowGoes*> (sqlite3_user_data (context));
        if (self->runs++ == 0)
            self->change();
        sqlite3_result_null (context);
    }

    std::function<void()> change;
    std::atomic<int> runs { 0 };
};
} // namespace

// The kept file of three identical copies is deleted, or edited in place, while the copies
// go: the first one has gone, the other stays with its row, and the user is told how many
// went before the change.
TEST (UIMainWindowDoctorGui, AKeptFileChangedWhileTheCopiesGoStopsTheRestAndSaysHowManyWent)
{
    for (const bool deleted : { true, false })
    {
        SCOPED_TRACE (deleted ? "deleted" : "edited");
        std::unique_ptr<AsTheFirstRowGoes> hook; // outlives the window's handle
        DoctorWindow d;
        auto& db = d.ui.main().getDatabase();
        const auto third = d.folder.getChildFile ("dup c.wav");
        ASSERT_TRUE (juce::File (d.paths[0]).copyFileTo (third));
        db.insertSampleBatch ({ third.getFullPathName() });
        auto* browser = d.ui.main().getBrowserController();
        browser->applyFilter ({});
        ASSERT_TRUE (d.ui.waitUntil ([browser] { return browser->rowCount.load() == 5; })) << browser->rowCount.load();
        auto& panel = d.open();
        ASSERT_TRUE (d.scan (panel));

        const auto& findings = panel.getFindings();
        const auto group = std::find_if (findings.begin(), findings.end(),
                                         [] (const LibraryDoctorFinding& f) { return f.kind == LibraryDoctorFinding::ExactDuplicate; });
        ASSERT_NE (group, findings.end());
        ASSERT_EQ (group->sampleIds.size(), 3u);
        const juce::File keep (db.getFilePath (group->keepSampleId));
        std::vector<int> copies;
        for (const int id : group->sampleIds)
            if (id != group->keepSampleId)
                copies.push_back (id);
        std::map<int, juce::File> copyFiles;
        for (const int id : copies)
            copyFiles[id] = juce::File (db.getFilePath (id));

        hook = std::make_unique<AsTheFirstRowGoes> (db, [keep, deleted]
        {
            if (deleted)
            {
                keep.deleteFile();
                return;
            }
            juce::FileOutputStream out (keep);
            out.setPosition (keep.getSize() - 64);
            for (int i = 0; i < 32; ++i)
                out.writeShort ((short) (1000 + i * 7));
        });
        d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
        d.ui.click (*WindowDriver::findButton (panel, "Move to Trash"));
        ASSERT_TRUE (d.ui.pressAlertButton ("Move to Trash"));
        ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Move to Trash") && ! panel.isRepairRunning(); }, 10000));
        EXPECT_EQ (hook->runs.load(), 1);

        EXPECT_EQ (panel.getStatusText(),
                   "Move to Trash failed: 1 file was moved to the trash, then the file to keep changed, so nothing else was moved.");
        EXPECT_EQ (keep.existsAsFile(), ! deleted);
        int onDisk = 0;
        for (const auto& [id, file] : copyFiles)
        {
            const bool kept = file.existsAsFile();
            onDisk += kept ? 1 : 0;
            // Each copy either went with its row or stayed with it.
            EXPECT_EQ (db.getFilePath (id).isNotEmpty(), kept) << file.getFileName();
        }
        EXPECT_EQ (onDisk, 1) << "a copy went to the trash after the file it duplicates had changed";
        EXPECT_TRUE (d.ui.waitUntil ([&] { return browser->rowCount.load() == 4; })) << browser->rowCount.load();
        // The group stays for the user to look at again.
        EXPECT_EQ (panel.kindRowText (1), "Exact Duplicate  (1)");

        // The next window opens the same library: it starts again from no rows.
        std::vector<juce::String> added (d.paths);
        added.push_back (third.getFullPathName());
        for (const auto& path : added)
            if (const auto id = db.getSampleIdByFilepath (path))
                db.removeSample (*id);
    }
}

// The sample is pointed at another file while the trash question is open (a relink landing
// meanwhile): its row stays with the file it names now, and the copy the scan saw stays too.
TEST (UIMainWindowDoctorGui, ASampleRelinkedWhileTheTrashQuestionIsOpenKeepsItsRowAndFiles)
{
    DoctorWindow d;
    auto& panel = d.open();
    auto* browser = d.ui.main().getBrowserController();
    const int copyId = d.idOf (1);
    const juce::File seen (d.paths[1]);
    const auto other = seen.getParentDirectory().getChildFile ("dup b take 2.wav");

    ASSERT_TRUE (d.scan (panel));
    d.selectFirst (panel, LibraryDoctorFinding::ExactDuplicate);
    d.ui.click (*WindowDriver::findButton (panel, "Move to Trash"));
    ASSERT_NE (d.ui.waitForAlert(), nullptr);
    ASSERT_TRUE (seen.copyFileTo (other));
    ASSERT_TRUE (d.ui.main().getDatabase().updateSamplePath (copyId, other.getFileName(), other.getFullPathName()));
    ASSERT_TRUE (d.ui.pressAlertButton ("Move to Trash"));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Move to Trash"); }, 10000));

    EXPECT_EQ (panel.getStatusText(), "Move to Trash: 0 done, 1 left alone (changed since the scan)");
    EXPECT_EQ (d.ui.main().getDatabase().getFilePath (copyId), other.getFullPathName());
    EXPECT_TRUE (other.existsAsFile());
    EXPECT_TRUE (seen.existsAsFile());
    EXPECT_TRUE (juce::File (d.paths[0]).existsAsFile());
    EXPECT_FALSE (FreedesktopTrash::homeTrash().getChildFile ("files").getChildFile ("dup b.wav").exists());
    EXPECT_EQ (browser->rowCount.load(), 4);
}

TEST (UIMainWindowDoctorGui, ACutFileIsDamagedAndAFailingScanSaysSo)
{
    DoctorWindow d;
    // A FLAC file cut in half: its header promises frames that are not there.
    const auto cut = d.folder.getChildFile ("cut.flac");
    {
        juce::FlacAudioFormat flac;
        auto sound = sine (440.0, 2.0, 44100.0, 0.5f);
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (cut);
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), 44100.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        juce::AudioBuffer<float> buffer (1, (int) sound.size());
        buffer.copyFrom (0, 0, sound.data(), (int) sound.size());
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
    }
    juce::MemoryBlock bytes;
    ASSERT_TRUE (cut.loadFileAsData (bytes));
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), bytes.getSize() / 2));
    d.ui.main().getDatabase().insertSampleBatch ({ cut.getFullPathName() });
    const int cutId = *d.ui.main().getDatabase().getSampleIdByFilepath (cut.getFullPathName());

    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    bool corrupt = false, silent = false;
    for (const auto& f : panel.getFindings())
        if (! f.sampleIds.empty() && f.sampleIds.front() == cutId)
        {
            corrupt = corrupt || f.kind == LibraryDoctorFinding::CorruptUnreadable;
            silent = silent || f.kind == LibraryDoctorFinding::SilentNearSilent;
        }
    EXPECT_TRUE (corrupt);
    EXPECT_FALSE (silent);

    // The scan itself failing (its scope cannot be read) is an error, not a cancel.
    panel.allIds = [] (const std::function<bool()>&) -> std::vector<int> { throw std::runtime_error ("the library could not be read"); };
    panel.idsForFilter = [] (BrowserFilter, const std::function<bool()>&) -> std::vector<int>
    { throw std::runtime_error ("the library could not be read"); };
    d.ui.click (*WindowDriver::findButton (panel, "Start scan"));
    ASSERT_TRUE (d.ui.waitUntil ([&panel] { return panel.getStatusText().startsWith ("Scan failed"); }, 15000)) << panel.getStatusText();
    EXPECT_EQ (panel.getStatusText(), "Scan failed: the library could not be read. 0 findings");
}

TEST (UIMainWindowDoctorGui, ASampleRelinkedOutsideEveryFolderSurvivesTheNextRepair)
{
    DoctorWindow d;
    auto& m = d.ui.main();
    m.getDatabase().folders.create ({ d.folder.getFullPathName() });
    const int goneId = d.idOf (2);
    m.getDatabase().setSampleRating (goneId, 5);
    const auto outside = makeTempFolder ("relink-outside").getChildFile ("found again.wav");
    ASSERT_TRUE (writeMono (outside, sine (330.0, 0.2, 22050.0), { 22050.0 }));

    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    panel.chooseReplacement = [outside] (int, std::function<void (juce::File)> done) { done (outside); };
    d.selectFirst (panel, LibraryDoctorFinding::MissingFile);
    d.ui.click (*WindowDriver::findButton (panel, "Relink..."));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Relink: 1 done"); })) << panel.getStatusText();

    // The window comes to the front (closing a chooser does that): a repair pass runs.
    bool front = false;
    m.isForegroundProcess = [&] { return front; };
    m.currentTimeMs = [] { return juce::Time::currentTimeMillis() + 1000000; };
    m.timerCallback();
    const int before = m.repairsCompleted;
    front = true;
    m.timerCallback();
    ASSERT_TRUE (d.ui.waitUntil ([&] { return m.repairsCompleted > before; }, 10000));

    EXPECT_EQ (m.getDatabase().getFilePath (goneId), outside.getFullPathName());
    EXPECT_EQ (m.getDatabase().getSampleFullRecord (goneId)->rating, 5);
    // It is a loose file of the library now, listed with the folders.
    EXPECT_TRUE (m.getDatabase().folders.activePaths().contains (outside.getFullPathName()));
}

// Closing the window after a scan does not free what the scan read (a whole library's rows
// and paths) on the message thread.
TEST (UIMainWindowDoctorGui, ClosingAfterAScanFreesItsRowsOffTheMessageThread)
{
    DoctorWindow d;
    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));

    std::atomic<int> destroyed { 0 };
    std::atomic<bool> onMessageThread { false };
    LibraryDoctorScanner::testHookDestroyed = [&]
    {
        onMessageThread = onMessageThread || juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++destroyed;
    };
    d.ui.main().getLibraryDoctorWindow()->closeButtonPressed();
    EXPECT_EQ (d.ui.main().getLibraryDoctorWindow(), nullptr);
    EXPECT_TRUE (d.ui.waitUntil ([&] { return destroyed.load() == 1; }));
    LibraryDoctorScanner::testHookDestroyed = nullptr;
    EXPECT_FALSE (onMessageThread.load());

    // Opened again, it scans as before.
    auto& again = d.open();
    ASSERT_TRUE (d.scan (again));
    EXPECT_EQ (again.kindRowText (1), "Exact Duplicate  (1)");
}

// Relink... and Remove Missing wait for the library's writer on the queue of edits: behind
// a long write (an import building its indexes) the window goes on, the doctor says what it
// is doing, and the repair lands once the writer is free.
TEST (UIMainWindowDoctorGui, RepairsOfMissingFilesBehindABusyWriterLeaveTheWindowRunning)
{
    DoctorWindow d;
    auto& db = d.ui.main().getDatabase();
    // A second missing file, so that each repair has one.
    const auto lost = d.folder.getChildFile ("lost.wav").getFullPathName();
    db.insertSampleBatch ({ lost });
    const int lostId = *db.getSampleIdByFilepath (lost), goneId = d.idOf (2);
    const auto found = d.folder.getChildFile ("found.wav");
    ASSERT_TRUE (writeMono (found, sine (330.0, 0.2, 22050.0), { 22050.0 }));

    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    panel.chooseReplacement = [found] (int, std::function<void (juce::File)> done) { done (found); };
    auto* browser = d.ui.main().getBrowserController();

    struct Step
    {
        const char* button;
        const char* confirm; // the confirmation's button, or none
        const char* busy;
    };
    for (const auto& step : { Step { "Relink...", nullptr, "Relinking" }, Step { "Remove Missing", "Remove", "Removing" } })
    {
        SCOPED_TRACE (step.button);
        d.selectFirst (panel, LibraryDoctorFinding::MissingFile);
        std::vector<double> stalls;
        {
            // Held until the end of this block, however long a loaded machine takes to get there.
            HeldWriter writer (db, std::chrono::seconds (20));
            MessageThreadWatchdog watchdog (1000.0);
            watchdog.start();
            d.ui.click (*WindowDriver::findButton (panel, step.button));
            if (step.confirm != nullptr)
                ASSERT_TRUE (d.ui.pressAlertButton (step.confirm));
            pumpFor (300);
            watchdog.stop();
            for (const auto& stall : watchdog.getStalls())
                stalls.push_back (stall.milliseconds);
            EXPECT_TRUE (panel.getStatusText().startsWith (step.busy)) << panel.getStatusText();
            EXPECT_FALSE (WindowDriver::findButton (panel, step.button)->isEnabled());
        }
        EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";
        ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().contains (" done"); }, 10000)) << panel.getStatusText();
        EXPECT_TRUE (panel.getStatusText().contains ("1 done")) << panel.getStatusText();
    }
    // The first missing sample was relinked, the second removed; the browser shows both.
    const int relinked = db.getFilePath (goneId) == found.getFullPathName() ? goneId : lostId;
    EXPECT_EQ (db.getFilePath (relinked), found.getFullPathName());
    EXPECT_TRUE (db.getFilePath (relinked == goneId ? lostId : goneId).isEmpty());
    EXPECT_TRUE (d.ui.waitUntil ([&] { return browser->rowCount.load() == 4; })) << browser->rowCount.load();
    EXPECT_EQ (panel.kindRowText (3), "Missing File  (0)");
}

// A drive plugged back in between the scan and the repair: Relink... does not point the
// row away from the file that is there again, and Remove Missing keeps the row; both say so.
// A row the user relinked elsewhere meanwhile is not relinked over either.
TEST (UIMainWindowDoctorGui, AFileBackOrARowRelinkedSinceTheScanIsLeftAsItIs)
{
    DoctorWindow d;
    auto& db = d.ui.main().getDatabase();
    const int goneId = d.idOf (2);
    const juce::File gone (d.paths[2]);
    const auto found = d.folder.getChildFile ("found.wav");
    ASSERT_TRUE (writeMono (found, sine (330.0, 0.2, 22050.0), { 22050.0 }));

    auto& panel = d.open();
    ASSERT_TRUE (d.scan (panel));
    panel.chooseReplacement = [found] (int, std::function<void (juce::File)> done) { done (found); };
    ASSERT_TRUE (writeMono (gone, sine (220.0, 0.2, 22050.0), { 22050.0 }));

    d.selectFirst (panel, LibraryDoctorFinding::MissingFile);
    d.ui.click (*WindowDriver::findButton (panel, "Relink..."));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Relink:"); })) << panel.getStatusText();
    EXPECT_EQ (panel.getStatusText(), "Relink: 0 done, 1 left alone (the file is there again)");
    EXPECT_EQ (db.getFilePath (goneId), gone.getFullPathName());

    d.ui.click (*WindowDriver::findButton (panel, "Remove Missing"));
    ASSERT_TRUE (d.ui.pressAlertButton ("Remove"));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Remove Missing:"); })) << panel.getStatusText();
    EXPECT_EQ (panel.getStatusText(), "Remove Missing: 0 done, 1 left alone (the file is there again)");
    EXPECT_EQ (db.getFilePath (goneId), gone.getFullPathName());
    EXPECT_EQ (panel.kindRowText (3), "Missing File  (1)");

    // Gone again, but the row was pointed at another file meanwhile (the row menu's relink).
    ASSERT_TRUE (gone.deleteFile());
    const auto moved = d.folder.getChildFile ("moved.wav");
    ASSERT_TRUE (writeMono (moved, sine (440.0, 0.2, 22050.0), { 22050.0 }));
    ASSERT_TRUE (db.updateSamplePath (goneId, moved.getFileName(), moved.getFullPathName()));
    d.ui.click (*WindowDriver::findButton (panel, "Relink..."));
    ASSERT_TRUE (d.ui.waitUntil ([&] { return panel.getStatusText().startsWith ("Relink failed"); })) << panel.getStatusText();
    EXPECT_EQ (panel.getStatusText(), "Relink failed: The sample points at another file by now, so it was not relinked.");
    EXPECT_EQ (db.getFilePath (goneId), moved.getFullPathName());
}
