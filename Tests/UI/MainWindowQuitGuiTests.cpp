// Quitting and "Remove ALL" with work in flight, in the composed window: every job is held
// inside its work by a test hook when the quit or the reset starts, so nothing is left to
// timing. A quit closes open dialogs and call-outs first and stops every job before what
// it uses goes; "Remove ALL" stops a playing stack, forgets the old library's stacks and
// choices, and no write of a job that started on the old library lands on the new one.
#include "UI/SampleOpsWindowSupport.h"
#include "Support/LibraryImport.h"
#include "Analysis/AnalysisCoordinator.h"
#include "Audio/AudioEngine.h"
#include "Audio/BatchExportJob.h"
#include "Bridge/ProToolsBridgeController.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/AuditionCoordinator.h"
#include "Controllers/SampleOperationsController.h"
#include "Controllers/SimilarityEngine.h"
#include "Controllers/StackController.h"
#include "UI/BatchExportDialog.h"
#include "UI/SettingsPanel.h"
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"
#include "Platform/ThreadStopping.h"
#include "Support/DesktopFakes.h"
#include "Support/FingerprintFixtures.h"
#include "Support/HeldFileLook.h"
#include "Support/HookedReader.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

using namespace velto::test;

namespace
{
// Blocks a worker until `until` holds or the test lets it go; the safety limit only keeps
// a failing run from hanging.
struct Hold
{
    std::atomic<bool> entered { false }, released { false }, returned { false };

    template <typename Until>
    void block (Until&& until)
    {
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! released.load() && ! until() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        returned = true;
    }
};

int modalCount()
{
    auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating();
    return modal != nullptr ? modal->getNumModalComponents() : 0;
}

// A new folder after the reset, enrolled and analysed: the new library's rows reuse the
// old library's ids.
void addNewFolder (SampleOpsWindow& w, const juce::File& folder, int files)
{
    folder.createDirectory();
    for (int i = 0; i < files; ++i)
        writeMono (folder.getChildFile ("pad_new_" + juce::String (i) + ".wav"), sine (90.0 + 20.0 * i, 0.6, 22050.0),
                   FixtureSpec { 22050.0 });
    auto& main = w.ui.main();
    main.getFolderController()->enrolChosenFolders ({ folder });
    ASSERT_TRUE (w.ui.waitUntil ([&]
    {
        RawDatabase raw (AppPaths::databaseFile());
        return ! main.getFolderController()->enrolling.load() && ! main.getAnalysisStatus().running
               && std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0;").c_str()) == files;
    }, 30000));
}

std::string column (const std::string& sql)
{
    RawDatabase raw (AppPaths::databaseFile());
    return raw.value (sql);
}

// The first sample-menu edit's write held, as a busy writer would hold it, until the test
// lets it go or the window starts to quit; the hook goes with it.
struct FirstEditHeld
{
    explicit FirstEditHeld (std::shared_ptr<BackgroundWorkGuard> guard)
    {
        SampleOperationsController::testHookBeforeWork = [this, guard]
        {
            if (! hold.entered.load())
                hold.block ([&guard] { return guard->isShuttingDown(); });
        };
    }
    ~FirstEditHeld()
    {
        hold.released = true;
        SampleOperationsController::testHookBeforeWork = nullptr;
    }
    Hold hold;
};

// The prompt that shows next, its field typed into and its button pressed.
void answerPrompt (SampleOpsWindow& w, const juce::String& field, const juce::String& text, const juce::String& button)
{
    auto* alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    auto* editor = alert->getTextEditor (field);
    ASSERT_NE (editor, nullptr);
    w.ui.typeInto (*editor, text);
    ASSERT_TRUE (w.ui.pressAlertButton (button));
}

// "Edit Tags..." from the file's row menu, answered with `tags`.
void editTags (SampleOpsWindow& w, const juce::String& fileName, const juce::String& tags)
{
    w.openMenu (fileName);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Edit Tags..."));
    answerPrompt (w, "tags", tags, "Save");
}

// The batch export of kick_a and `second`, chosen from the table's menu and started into `out`.
void startBatchExportOfTwo (SampleOpsWindow& w, const char* second, const juce::File& out)
{
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::nameColumn));
    w.ui.click (w.table(), w.cell (second, SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 2; }));
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.table(), w.cell (second, SampleTableModel::nameColumn)); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Export Selected (2)..."));
    auto* window = w.ui.waitForWindow ("Batch Export");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    dialog->destinationChosen (out);
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    w.ui.click (dialog->startButton);
}
} // namespace

TEST (UIMainWindowQuitGui, AQuitDuringABatchExportClosesTheDialogAndStopsTheJobFirst)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    const auto out = w.pack.getSiblingFile ("Exports");
    out.createDirectory();

    // The job is held between its reads of the library until something cancels it.
    Hold hold;
    BatchExportJob::testHookBetweenReads = [&hold] (const std::atomic<bool>& cancel) { hold.block ([&] { return cancel.load(); }); };

    // Two selected rows, then the batch export from the table menu.
    ASSERT_NO_FATAL_FAILURE (startBatchExportOfTwo (w, "hat_c.wav", out));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));

    w.ui.quit();
    BatchExportJob::testHookBetweenReads = nullptr;

    // The dialog went before the window, and took its job with it.
    EXPECT_TRUE (hold.returned.load()) << "the export job still ran after the window was gone";
    EXPECT_EQ (modalCount(), 0);
    EXPECT_EQ (WindowDriver::findWindow ("Batch Export"), nullptr);
    EXPECT_TRUE (out.findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty());
    hold.released = true;
    pumpFor (100);
}

// A quit while the batch export is stuck in a read (a slow drive) that does not see its
// cancel: the dialog closes at once and leaves its job to the background work the quit waits
// for, so the quit waits no longer than the window's limit, not the dialog's on top of it.
// The library stays for the job, which writes nothing once its read returns.
TEST (UIMainWindowQuitGui, AQuitDuringABatchExportStuckInAReadWaitsOnlyTheWindowsLimit)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    const auto out = w.pack.getSiblingFile ("Exports");
    out.createDirectory();

    auto hold = std::make_shared<Hold>();
    BatchExportJob::testHookBetweenReads = [hold] (const std::atomic<bool>&) { hold->block ([] { return false; }); };

    ASSERT_NO_FATAL_FAILURE (startBatchExportOfTwo (w, "snare_b.wav", out));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return hold->entered.load(); }, 10000));

    w.ui.main().setBackgroundWaitLimitForTesting (300);
    const auto t0 = std::chrono::steady_clock::now();
    w.ui.quit();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (ms, BatchExportDialog::jobStopLimitMs) << "the quit waited for the stuck export";
    EXPECT_EQ (WindowDriver::findWindow ("Batch Export"), nullptr);
    EXPECT_FALSE (hold->returned.load());

    hold->released = true;
    EXPECT_TRUE (pumpUntil ([&] { return hold->returned.load(); }, 10000));
    pumpFor (300);
    BatchExportJob::testHookBetweenReads = nullptr;
    EXPECT_TRUE (out.findChildFiles (juce::File::findFiles, false, "*").isEmpty());
}

TEST (UIMainWindowQuitGui, AQuitDuringASliceExportStopsItBeforeItWrites)
{
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "beat.wav", clickTrain (120.0, 4.0, 22050.0) } }, SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    const auto out = w.pack.getSiblingFile ("Slices");
    out.createDirectory();

    // Loaded in the editor, so its transients cut it.
    w.ui.click (w.table(), w.cell ("beat.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->transients.size() >= 3; }, 10000));

    Hold hold;
    main.sliceExportTestHook = [&hold] (const BackgroundWorkGuard& guard) { hold.block ([&] { return guard.isShuttingDown(); }); };
    main.getSampleOperations()->chooseFile = [out] (const auto&, std::function<void (const juce::File&)> onChosen) { onChosen (out); };
    ASSERT_FALSE (w.openMenu ("beat.wav").empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Export Slices (Transients)"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));

    // The quit's flag lets the job go: it sees the flag and writes nothing more.
    w.ui.quit();
    EXPECT_TRUE (hold.returned.load());
    EXPECT_TRUE (out.findChildFiles (juce::File::findFiles, false, "*").isEmpty())
        << out.getNumberOfChildFiles (juce::File::findFiles) << " slices written after the quit began";
    hold.released = true;
    pumpFor (100);
}

TEST (UIMainWindowQuitGui, AQuitWithAudioOutputOrABridgeAlertOpenClosesThemFirst)
{
    // One row per call-out: the gear menu's "Audio Output..." and a bridge alert from a
    // row's spot entry. Either borrows from the window (its device manager, the bridge's look).
    for (const auto* which : { "audio output", "bridge alert" })
    {
        SCOPED_TRACE (which);
        SampleOpsWindow w ({ "kick_a.wav" });
        auto& main = w.ui.main();
        if (juce::String (which) == "audio output")
        {
            ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (main.getSettingsPanel()->gearButton); }).empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Audio Output..."));
            ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::find<juce::AudioDeviceSelectorComponent> (
                                                         *juce::Desktop::getInstance().getComponent (
                                                             juce::Desktop::getInstance().getNumComponents() - 1))
                                                     != nullptr; }));
        }
        else
        {
            ASSERT_FALSE (w.openMenu ("kick_a.wav").empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Spot to New Track"));
            ASSERT_TRUE (w.ui.waitUntil ([&] { return WindowDriver::find<juce::CallOutBox> (main) != nullptr; }));
        }
        ASSERT_GT (modalCount(), 0);

        w.ui.quit();
        // Nothing is left for the modal manager to delete after the window has gone.
        EXPECT_EQ (modalCount(), 0);
        pumpFor (100);
    }
}

TEST (UIMainWindowQuitGui, AQuitOrRemoveAllEndsTheSimilarityIndexReadInsteadOfReadingOn)
{
    // "Find Similar Sounds" first reads every fingerprint of the library, seconds at a
    // million rows. Held inside that read when the quit or the reset starts, it ends at the
    // next check rather than reading on to the end (and then storing nothing).
    for (const bool quit : { true, false })
    {
        SCOPED_TRACE (quit ? "quit" : "Remove ALL");
        SampleOpsWindow w ({ "ref.wav", "close.wav", "away.wav" });
        auto& main = w.ui.main();
        {
            RawDatabase raw (AppPaths::databaseFile());
            int shape = 2;
            for (const auto* name : { "ref.wav", "close.wav", "away.wav" })
                ASSERT_TRUE (storeFingerprint (raw, w.recordOf (name)->id, fingerprint (shape++)));
        }

        Hold hold;
        std::atomic<bool> readToTheEnd { false };
        using Slot = SimilarityEngine::Slot;
        Slot::testHookWhileReading = [&hold] (const std::function<bool()>& stopAsked)
        {
            if (! hold.entered.load())
                hold.block (stopAsked);
        };
        Slot::testHookBeforeStore = [&readToTheEnd] { readToTheEnd = true; };
        const std::unique_ptr<Hold, void (*) (Hold*)> hooksCleared (&hold, [] (Hold* h)
        {
            h->released = true;
            Slot::testHookWhileReading = nullptr;
            Slot::testHookBeforeStore = nullptr;
        });

        w.openMenu ("ref.wav");
        ASSERT_TRUE (w.ui.chooseMenuItem ("Find Similar Sounds"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));

        if (quit)
        {
            w.ui.quit();
        }
        else
        {
            removeAllAndWaitForTheWipe (w.ui);
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            EXPECT_EQ (main.getDatabase().getTotalCount(), 0);
            EXPECT_EQ (main.getSimilarityEngine(), nullptr);
        }
        ASSERT_TRUE (hold.returned.load()) << "the read was still held after its stop was asked";
        EXPECT_FALSE (readToTheEnd.load()) << "the index read went on to the end after it was asked to stop";
    }
}

namespace
{
// A desktop file chooser that never answers: it writes its process id and waits.
juce::File writeStandInChooser (const juce::File& folder, const juce::File& pidFile)
{
    folder.createDirectory();
    const auto script = "#!/bin/sh\necho $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 60\n";
    for (const auto* name : { "zenity", "kdialog" })
    {
        const auto exe = folder.getChildFile (name);
        exe.replaceWithText (script, false, false, "\n");
        exe.setExecutePermission (true);
    }
    return folder;
}

// Running (not gone, not a zombie waiting to be reaped).
bool processRuns (int pid)
{
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    return stat.isNotEmpty() && stat.fromLastOccurrenceOf (")", false, false).trim().substring (0, 1) != "Z";
}
} // namespace

TEST (UIMainWindowQuitGui, AQuitClosesADesktopFileChooserTheSampleMenuOpened)
{
    // JUCE picks its desktop chooser once per process, from the programs on the PATH: the
    // window runs in a process of its own whose PATH finds a stand-in one first.
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto pidFile = juce::SystemStats::getEnvironmentVariable ("VELTO_TEST_CHOOSER_PID", {});
    if (pidFile.isEmpty())
    {
        const auto folder = makeTempFolder ("chooser");
        const auto pid = folder.getChildFile ("chooser.pid");
        const auto bin = writeStandInChooser (folder.getChildFile ("bin"), pid);
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
        setenv ("PATH", (bin.getFullPathName() + ":" + path).toRawUTF8(), 1);
        setenv ("VELTO_TEST_CHOOSER_PID", pid.getFullPathName().toRawUTF8(), 1);
        juce::ChildProcess child;
        const bool started = child.start (juce::StringArray { juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName(),
                                                              juce::String ("--gtest_filter=") + info->test_suite_name() + "." + info->name() },
                                          juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr);
        setenv ("PATH", path.toRawUTF8(), 1);
        unsetenv ("VELTO_TEST_CHOOSER_PID");
        ASSERT_TRUE (started);
        const auto output = child.readAllProcessOutput();
        ASSERT_TRUE (child.waitForProcessToFinish (120000));
        EXPECT_EQ (child.getExitCode(), 0u) << output;
        EXPECT_TRUE (output.contains ("[  PASSED  ] 1 test")) << output;
        // Whatever the window left behind goes with the test.
        if (const int left = pid.loadFileAsString().getIntValue(); left > 0 && processRuns (left))
            kill (left, SIGKILL);
        return;
    }

    SampleOpsWindow w ({ "kick_a.wav" });
    ASSERT_TRUE (juce::FileChooser::isPlatformDialogAvailable());
    ASSERT_FALSE (w.openMenu ("kick_a.wav").empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Export..."));
    int pid = 0;
    ASSERT_TRUE (w.ui.waitUntil ([&] { return (pid = juce::File (pidFile).loadFileAsString().getIntValue()) > 0; }, 10000));
    ASSERT_TRUE (processRuns (pid));

    w.ui.quit();
    const bool closed = ! processRuns (pid);
    if (! closed)
        kill (pid, SIGKILL);
    EXPECT_TRUE (closed) << "the file chooser stayed on screen after the quit";
}

TEST (UIMainWindowQuitGui, TagEditsBehindABusyWriterLandInTheOrderMadeEvenAtAQuit)
{
    // Two "Edit Tags..." answers for one sample, the first one's write held as a busy writer
    // would hold it: the second answer is what the library keeps, whether the first is let go
    // or the window quits meanwhile.
    for (const bool quit : { false, true })
    {
        SCOPED_TRACE (quit ? "quit" : "let go");
        SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
        auto& main = w.ui.main();
        const auto id = std::to_string (w.recordOf ("pad_a.wav")->id);
        FirstEditHeld first (main.getBackgroundGuard());
        auto& hold = first.hold;

        editTags (w, "pad_a.wav", "first");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));
        editTags (w, "pad_a.wav", "second");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        pumpFor (200);

        if (quit)
        {
            w.ui.quit();
        }
        else
        {
            hold.released = true;
            ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.returned.load() && main.getUndoWritePool().getNumJobs() == 0; }, 10000));
        }
        EXPECT_EQ (column ("SELECT TAGS FROM SAMPLES WHERE ID=" + id + ";"), "second");
    }
}

// A new collection made from a row's "Add to Collection..." and ticked rows sent with
// "+ Basket" wait on the queue of edits behind an earlier edit that a busy writer holds:
// a quit then writes them, as it writes the edit ahead of them.
TEST (UIMainWindowQuitGui, CollectionAndBasketEditsWaitingBehindAHeldEditAreWrittenAtAQuit)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& main = w.ui.main();
    const auto padA = std::to_string (w.recordOf ("pad_a.wav")->id);
    const auto padB = std::to_string (w.recordOf ("pad_b.wav")->id);
    FirstEditHeld first (main.getBackgroundGuard());
    editTags (w, "pad_a.wav", "held");
    ASSERT_FALSE (HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return first.hold.entered.load(); }, 10000));

    w.openMenu ("pad_b.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Add to Collection..."));
    ASSERT_FALSE (w.ui.waitForMenu().empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("New Collection..."));
    answerPrompt (w, "name", "Keepers", "Create");
    ASSERT_FALSE (HasFatalFailure());

    w.ui.click (w.table(), w.cell ("pad_a.wav", SampleTableModel::tickColumn));
    auto* basket = WindowDriver::findButton (main, "+ Basket");
    ASSERT_NE (basket, nullptr);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return basket->isShowing() && basket->isEnabled(); }));
    w.ui.click (*basket);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! basket->isEnabled(); }));
    pumpFor (200);

    w.ui.quit();
    EXPECT_EQ (column ("SELECT TAGS FROM SAMPLES WHERE ID=" + padA + ";"), "held");
    EXPECT_EQ (column ("SELECT COUNT(*) FROM CRATE_MEMBERS i JOIN CRATES c ON c.ID = i.CRATE_ID "
                       "WHERE c.NAME = 'Keepers' AND i.SAMPLE_ID = " + padB + ";"), "1")
        << "the new collection was lost at the quit";
    EXPECT_EQ (column ("SELECT COUNT(*) FROM BASKET WHERE SAMPLE_ID = " + padA + ";"), "1")
        << "the basket add was lost at the quit";
}

// "Tag Selected" and "Remove Selected" waiting on the queue of edits behind an edit a busy
// writer holds: a quit writes them on every selected row, as it writes the edit ahead of
// them (a removal stopped there came back at the next start).
TEST (UIMainWindowQuitGui, SelectionEditsWaitingBehindAHeldEditAreWrittenAtAQuit)
{
    struct Case
    {
        const char* item;
        const char* field; // empty: a confirmation without one
        const char* button;
        const char* written; // over the selected rows: 2 once the edit is written
    };
    for (const auto& edit : { Case { "Tag Selected (2)...", "tags", "Apply", "SUM(TAGS = 'drums')" },
                              Case { "Remove Selected (2)", "", "Remove", "2 - COUNT(*)" } })
    {
        SCOPED_TRACE (edit.item);
        SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav", "pad_c.wav" });
        auto& main = w.ui.main();
        const auto selected = std::to_string (w.recordOf ("pad_a.wav")->id) + ", " + std::to_string (w.recordOf ("pad_b.wav")->id);
        const auto held = std::to_string (w.recordOf ("pad_c.wav")->id);
        FirstEditHeld first (main.getBackgroundGuard());
        editTags (w, "pad_c.wav", "held");
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return first.hold.entered.load(); }, 10000));

        w.ui.click (w.table(), w.cell ("pad_a.wav", SampleTableModel::nameColumn));
        w.ui.click (w.table(), w.cell ("pad_b.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 2; }));
        w.openMenu ("pad_b.wav");
        ASSERT_TRUE (w.ui.chooseMenuItem (edit.item));
        if (juce::String (edit.field).isNotEmpty())
            answerPrompt (w, edit.field, "drums", edit.button);
        else
            ASSERT_TRUE (w.ui.waitForAlert() != nullptr && w.ui.pressAlertButton (edit.button));
        ASSERT_FALSE (HasFatalFailure());
        pumpFor (200);

        w.ui.quit();
        EXPECT_EQ (column (std::string ("SELECT ") + edit.written + " FROM SAMPLES WHERE ID IN (" + selected + ");"), "2")
            << "the edit was lost at the quit";
        EXPECT_EQ (column ("SELECT TAGS FROM SAMPLES WHERE ID = " + held + ";"), "held");
    }
}

TEST (UIMainWindowQuitGui, RemoveAllStopsAPlayingStackAndForgetsTheOldLibrarysStacksAndChoices)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    w.ui.startFakeAudio (2.0);
    auto& sidebar = *main.getSidebar();

    w.ui.click (sidebar.getContent(), findSidebarRow (sidebar, "+ New Stack"));
    auto* rack = main.getStackRack();
    ASSERT_TRUE (rack != nullptr && w.ui.waitUntil ([&] { return rack->isShowing(); }));
    const int oldStack = main.getStackController()->getCurrentStackId();
    ASSERT_GE (oldStack, 0);
    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    ASSERT_TRUE (main.getStackController()->isPlaying());
    ASSERT_EQ (sidebar.getSelection().type, 2);

    removeAllAndWaitForTheWipe (w.ui);

    EXPECT_FALSE (main.getStackController()->isPlaying());
    EXPECT_EQ (main.getAudioEngine().stackMixer.load(), nullptr) << "the stack plays on after the wipe";
    EXPECT_FALSE (rack->isVisible());
    EXPECT_EQ (main.getStackController()->getCurrentStackId(), -1);
    EXPECT_FALSE (findSidebarRow (sidebar, "Stack 1").has_value()) << "the sidebar keeps a wiped stack";
    EXPECT_EQ (sidebar.getSelection().type, 0);
    EXPECT_TRUE (main.getDatabase().stacks.list().empty());
}

TEST (UIMainWindowQuitGui, RemoveAllDuringAutoTagOrARepairPassLetsNoOldTagOrFlagLandOnTheNewRows)
{
    // One row per job on the repair worker: the "Auto-Tag All Samples..." batch and a
    // missing-file pass. Each is held inside its loop while "Remove ALL" runs and a new
    // folder comes in, then let go.
    for (const auto* which : { "auto-tag", "repair" })
    {
        SCOPED_TRACE (which);
        // Bright noise bursts: their generated tags differ from the new folder's pads.
        std::vector<float> noise (22050);
        juce::Random random (7);
        for (auto& s : noise)
            s = random.nextFloat() * 1.6f - 0.8f;
        SampleOpsWindow w ({ "hat_bright_1.wav", "hat_bright_2.wav" }, noise);
        auto& main = w.ui.main();
        main.isForegroundProcess = [] { return false; };

        Hold hold;
        const bool autoTag = juce::String (which) == "auto-tag";
        if (autoTag)
        {
            main.autoTagTestHook = [&hold] (const BackgroundWorkGuard&) { hold.block ([] { return false; }); };
            main.autoTagSamples();
            ASSERT_TRUE (w.ui.pressAlertButton ("Start"));
        }
        else
        {
            // The old files are gone from their folder: the pass would flag their rows.
            for (auto& f : w.pack.findChildFiles (juce::File::findFiles, false, "*.wav"))
                f.deleteFile();
            main.repairTestHook = [&hold] (const BackgroundWorkGuard&) { hold.block ([] { return false; }); };
            main.repairMissingFiles (false);
        }
        ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));

        removeAllAndWaitForTheWipe (w.ui);
        addNewFolder (w, w.pack.getSiblingFile ("NewPads"), 2);
        const auto tagsBefore = column ("SELECT GROUP_CONCAT(TAGS, '/') FROM SAMPLES;");

        hold.released = true;
        ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.returned.load() && main.isRepairWorkerIdle(); }, 10000));
        pumpFor (50);
        EXPECT_EQ (column ("SELECT GROUP_CONCAT(TAGS, '/') FROM SAMPLES;"), tagsBefore) << "an old tag landed on a new row";
        EXPECT_EQ (column ("SELECT COUNT(*) FROM SAMPLES WHERE IS_MISSING=1;"), "0") << "an old missing flag landed on a new row";
        EXPECT_EQ (column ("SELECT COUNT(*) FROM SAMPLES;"), "2");
    }
}

TEST (UIMainWindowQuitGui, AQuitOrRemoveAllEndsTheAutoTagBatchAtItsFirstPageInsteadOfReadingOn)
{
    // "Auto-Tag All Samples..." reads the analysed rows in pages; a read of every row first
    // would keep a quit or a reset waiting for seconds at a million rows. Held after its
    // first page when the quit or the reset starts, it reads no further page and tags nothing.
    for (const bool quit : { true, false })
    {
        SCOPED_TRACE (quit ? "quit" : "Remove ALL");
        for (const auto* suffix : { "", "-wal", "-shm" })
            juce::File (AppPaths::databaseFile().getFullPathName() + suffix).deleteFile();
        SampleOpsWindow w ({ "hat_1.wav", "hat_2.wav", "hat_3.wav" });
        auto& main = w.ui.main();
        main.isForegroundProcess = [] { return false; };
        ASSERT_EQ (column ("SELECT COUNT(*) FROM SAMPLES WHERE length(FEATURES_BLOB) = 12;"), "3");

        Hold hold;
        std::atomic<int> pages { 0 }, rows { 0 }, tags { 0 };
        main.autoTagPageRows = 1;
        main.autoTagPageTestHook = [&] (const BackgroundWorkGuard& guard, int read)
        {
            ++pages;
            rows += read;
            if (! hold.entered.load())
                hold.block ([&guard] { return guard.isShuttingDown(); });
        };
        main.autoTagTestHook = [&tags] (const BackgroundWorkGuard&) { ++tags; };
        const std::unique_ptr<Hold, void (*) (Hold*)> released (&hold, [] (Hold* h) { h->released = true; });

        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (main.getSettingsPanel()->gearButton); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuPath ({ "Auto-Tag All Samples..." }));
        ASSERT_NE (w.ui.waitForAlert(), nullptr);
        ASSERT_TRUE (w.ui.pressAlertButton ("Start"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));

        if (quit)
        {
            w.ui.quit();
            ASSERT_TRUE (hold.returned.load()) << "the batch was still held after the quit stopped it";
        }
        else
        {
            removeAllAndWaitForTheWipe (w.ui);
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            hold.released = true;
            ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.returned.load() && main.isRepairWorkerIdle(); }, 10000));
            pumpFor (50);
            auto* alert = WindowDriver::currentAlert();
            EXPECT_FALSE (alert != nullptr && alert->getName() == "Auto-Tag Complete") << "the stopped batch reported its end";
        }
        EXPECT_EQ (rows.load(), 1) << "the batch read on past its first page";
        EXPECT_EQ (pages.load(), 1);
        EXPECT_EQ (tags.load(), 0);
    }
}

TEST (UIMainWindowQuitGui, RemoveAllLetsNoHeldSampleMenuOrAuditionWriteOfTheOldLibraryLandOnTheNewRows)
{
    // One row per writer that takes a sample id: the sample menu's workers ("Edit Tags...",
    // "Rename...", "Set Favourite", which queues with the undo writes) and the audition
    // history's writer (a row clicked). Each is held just before its write while "Remove
    // ALL" runs and a new folder comes in, then let go.
    for (const auto* which : { "edit tags", "rename", "set favourite", "audition history" })
    {
        SCOPED_TRACE (which);
        // Each row on a library of its own, so the new rows reuse the old ids.
        for (const auto* suffix : { "", "-wal", "-shm" })
            juce::File (AppPaths::databaseFile().getFullPathName() + suffix).deleteFile();
        SampleOpsWindow w ({ "hat_old_1.wav", "hat_old_2.wav" });
        auto& main = w.ui.main();
        Hold hold;
        const std::unique_ptr<Hold, void (*) (Hold*)> unhook (&hold, [] (Hold* h)
        {
            AuditionCoordinator::testHookBeforeHistoryWrite = nullptr;
            SampleOperationsController::testHookBeforeWork = nullptr;
            h->released = true;
        });
        const juce::String kind (which);
        const bool history = kind == "audition history";
        if (history)
        {
            AuditionCoordinator::testHookBeforeHistoryWrite = [&hold] { hold.block ([] { return false; }); };
            w.ui.click (w.table(), w.cell ("hat_old_2.wav", SampleTableModel::nameColumn));
        }
        else
        {
            SampleOperationsController::testHookBeforeWork = [&hold] { hold.block ([] { return false; }); };
            ASSERT_FALSE (w.openMenu ("hat_old_2.wav").empty());
            if (kind == "set favourite")
            {
                ASSERT_TRUE (w.ui.chooseMenuItem ("Set Favourite"));
            }
            else
            {
                const bool tags = kind == "edit tags";
                ASSERT_TRUE (w.ui.chooseMenuItem (tags ? "Edit Tags..." : "Rename..."));
                auto* alert = w.ui.waitForAlert();
                ASSERT_NE (alert, nullptr);
                auto* field = alert->getTextEditor (tags ? "tags" : "name");
                ASSERT_NE (field, nullptr);
                w.ui.typeInto (*field, tags ? "old library tag" : "renamed_old_hat");
                ASSERT_TRUE (w.ui.pressAlertButton (tags ? "Save" : "Rename"));
            }
        }
        ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));
        const auto oldId = column ("SELECT ID FROM SAMPLES WHERE FILENAME = 'hat_old_2.wav';");

        removeAllAndWaitForTheWipe (w.ui);
        addNewFolder (w, w.pack.getSiblingFile ("NewPads"), 2);
        ASSERT_EQ (column ("SELECT COUNT(*) FROM SAMPLES WHERE ID = " + oldId + ";"), "1") << "the new rows do not reuse the old id";
        const auto tagsBefore = column ("SELECT GROUP_CONCAT(TAGS, '/') FROM SAMPLES;");
        const auto pathsBefore = column ("SELECT GROUP_CONCAT(FILEPATH, '/') FROM SAMPLES;");

        hold.released = true;
        // Done once the worker has given its token back, or the history writer has ended.
        if (history)
            ASSERT_TRUE (main.getAuditionCoordinator()->stopHistoryWriter (10000));
        else
            ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.returned.load() && main.getBackgroundGuard()->getInFlight() == 0; }, 10000));
        EXPECT_EQ (column ("SELECT COUNT(*) FROM AUDITION_HISTORY;"), "0") << "an old audition landed on a new row";
        EXPECT_EQ (column ("SELECT GROUP_CONCAT(TAGS, '/') FROM SAMPLES;"), tagsBefore) << "an old tag landed on a new row";
        EXPECT_EQ (column ("SELECT GROUP_CONCAT(FILEPATH, '/') FROM SAMPLES;"), pathsBefore) << "an old rename moved a new row";
        EXPECT_EQ (column ("SELECT COUNT(*) FROM SAMPLES WHERE IS_FAV = 1;"), "0") << "an old star landed on a new row";
        EXPECT_TRUE (w.pack.getChildFile ("hat_old_2.wav").existsAsFile()) << "the old file was renamed after the wipe";
        EXPECT_EQ (column ("SELECT COUNT(*) FROM SAMPLES;"), "2");
    }
}

namespace
{
std::atomic<Hold*> slotWriteHold { nullptr };
} // namespace

TEST (UIMainWindowQuitGui, RemoveAllWhileASlotVolumeWriteIsInFlightLeavesTheNewLibraryWithoutSlotRows)
{
    SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
    auto& main = w.ui.main();
    auto& sidebar = *main.getSidebar();
    w.ui.click (sidebar.getContent(), findSidebarRow (sidebar, "+ New Stack"));
    auto* rack = main.getStackRack();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && ! rack->getContent().getRows().empty(); }));

    // The slot writer takes the drag's state and is held just before writing it, so the
    // wipe certainly comes between.
    Hold hold;
    slotWriteHold = &hold;
    StackSlotWriter::testHookBeforeWrite = [] { slotWriteHold.load()->block ([] { return false; }); };
    const std::unique_ptr<Hold, void (*) (Hold*)> unhook (&hold, [] (Hold* h)
    {
        StackSlotWriter::testHookBeforeWrite = nullptr;
        h->released = true;
    });
    auto& slider = rack->getContent().getRows().front()->getVolumeSlider();
    const juce::Point<int> thumb ((int) slider.getPositionOfValue (slider.getValue()), slider.getHeight() / 2);
    w.ui.drag (slider, thumb, { 2, slider.getHeight() / 2 }, {}, 6);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return hold.entered.load(); }, 10000));

    removeAllAndWaitForTheWipe (w.ui);
    ASSERT_EQ (column ("SELECT COUNT(*) FROM STACK_SLOTS;"), "0");

    // Let go, then stopped: everything it still had is written or dropped by then.
    hold.released = true;
    ASSERT_TRUE (main.getStackController()->stopSlotWritesForQuit (10000));
    EXPECT_EQ (column ("SELECT COUNT(*) FROM STACK_SLOTS;"), "0") << "the old stack's slots landed in the new library";
    EXPECT_TRUE (main.getDatabase().stacks.list().empty());
}

namespace
{
// Stands for a read on a dead drive: the first call is held until the test lets it go
// (after the quit); later calls pass. The safety limit only keeps a failing run from hanging.
struct StuckRead
{
    juce::WaitableEvent entered, release, left;
    std::atomic<bool> armed { true };

    void hold()
    {
        if (! armed.exchange (false))
            return;
        entered.signal();
        release.wait (30000);
        left.signal(); // the thread's last touch of this row's events, handed to the test
    }
};

std::atomic<StuckRead*> stuckRead { nullptr };

void holdOnThread (const char* threadName)
{
    auto* thread = juce::Thread::getCurrentThread();
    if (auto* stuck = stuckRead.load(); stuck != nullptr && thread != nullptr && thread->getThreadName() == threadName)
        stuck->hold();
}
} // namespace

TEST (UIMainWindowQuitGui, AQuitLetsGoOfAnAudioReadOrALibraryWriteStuckInIt)
{
    // One row per job that reads a file or writes the library on its own thread: the
    // instant audition's build, the transport's load, a stack slot's build, the transport's
    // read-ahead, the analysis writer, the stack slot writer and the read of a row's waveform
    // thumbnail. Each is held inside its
    // read or write when the window closes; the quit lets it go instead of waiting or killing it, and once released it
    // finishes on objects that are still there.
    enum class Job { auditionBuild, transportLoad, stackBuild, readAhead, analysisWrite, slotWrite, thumbnailRead };
    const std::vector<std::pair<Job, const char*>> jobs { { Job::auditionBuild, "audition build" },
                                                          { Job::transportLoad, "transport load" },
                                                          { Job::stackBuild, "stack slot build" },
                                                          { Job::readAhead, "read-ahead read" },
                                                          { Job::analysisWrite, "analysis writer" },
                                                          { Job::slotWrite, "stack slot writer" },
                                                          { Job::thumbnailRead, "thumbnail read" } };
    for (const auto& [job, name] : jobs)
    {
        SCOPED_TRACE (name);
        StuckRead stuck;
        SampleOpsWindow w ({ "kick_a.wav", "snare_b.wav" });
        auto& main = w.ui.main();
        main.setBackgroundWaitLimitForTesting (300);
        stuckRead = &stuck;
        // Whatever happens below, no hook is left naming this row's `stuck`.
        const auto clearHooks = [&stuck]
        {
            AuditionPool::testHookInBuildRead = nullptr;
            AudioEngine::testHookInLoadRead = nullptr;
            StackMixerSource::testHookInBuildRead = nullptr;
            ResettableBufferingAudioSource::testHookInRead = nullptr;
            AnalysisCoordinator::testHookBeforeBatchWrite = nullptr;
            StackSlotWriter::testHookBeforeWrite = nullptr;
            stuckRead = nullptr;
            stuck.release.signal();
        };
        const std::unique_ptr<void, std::function<void (void*)>> hooksCleared (&stuck, [clearHooks] (void*) { clearHooks(); });

        switch (job)
        {
            case Job::auditionBuild: AuditionPool::testHookInBuildRead = [&stuck] { stuck.hold(); }; break;
            case Job::transportLoad: AudioEngine::testHookInLoadRead = [&stuck] { stuck.hold(); }; break;
            case Job::stackBuild: StackMixerSource::testHookInBuildRead = [&stuck] { stuck.hold(); }; break;
            case Job::readAhead: ResettableBufferingAudioSource::testHookInRead = [] { holdOnThread ("AudioEngineThread"); }; break;
            case Job::analysisWrite: AnalysisCoordinator::testHookBeforeBatchWrite = [] { stuckRead.load()->hold(); }; break;
            case Job::slotWrite: StackSlotWriter::testHookBeforeWrite = [] { stuckRead.load()->hold(); }; break;
            case Job::thumbnailRead:
                main.getThumbnailWarmer().openedReaderTestHook = [] (juce::AudioFormatReader* reader) -> juce::AudioFormatReader*
                {
                    return new HookedReader (reader, [] { holdOnThread ("thumb cache"); });
                };
                break;
        }

        if (job == Job::slotWrite)
        {
            // A slot's volume dragged in a new stack: its newest value goes to the writer.
            auto& sidebar = *main.getSidebar();
            w.ui.click (sidebar.getContent(), findSidebarRow (sidebar, "+ New Stack"));
            auto* rack = main.getStackRack();
            ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && ! rack->getContent().getRows().empty(); }));
            auto& slider = rack->getContent().getRows().front()->getVolumeSlider();
            const juce::Point<int> thumb ((int) slider.getPositionOfValue (slider.getValue()), slider.getHeight() / 2);
            w.ui.drag (slider, thumb, { 2, slider.getHeight() / 2 }, {}, 6);
        }
        else if (job == Job::stackBuild)
        {
            // A new stack fills its slots from the library and builds their players.
            auto& sidebar = *main.getSidebar();
            w.ui.click (sidebar.getContent(), findSidebarRow (sidebar, "+ New Stack"));
            ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getStackRack()->isShowing(); }));
        }
        else if (job == Job::analysisWrite || job == Job::thumbnailRead)
        {
            // A folder imported from the sidebar: its analysis results go to the writer, and
            // the row it adds gets its waveform thumbnail.
            const auto more = w.pack.getSiblingFile ("More");
            writeMono (more.getChildFile ("pad_more.wav"), sine (220.0, 0.5, 22050.0), FixtureSpec { 22050.0 });
            importThroughSidebar (w.ui, more);
        }
        else
        {
            // A click on a row other than the loaded one sounds it at once and loads it into
            // the transport.
            const auto kick = w.recordOf ("kick_a.wav");
            ASSERT_TRUE (kick.has_value());
            const bool kickLoaded = main.getActiveSample()->currentSampleId == kick->id;
            w.ui.click (w.table(), w.cell (kickLoaded ? "snare_b.wav" : "kick_a.wav", SampleTableModel::nameColumn));
        }
        // The window runs while it waits: an import's analysis is started from the message
        // thread once the import's end is handed back there. (On a loaded two-core machine it
        // can take most of that bound.)
        ASSERT_TRUE (w.ui.waitUntil ([&] { return stuck.entered.wait (0); }, 30000));

        const int abandonedBefore = ThreadStopping::abandonedCount().load();
        const auto t0 = std::chrono::steady_clock::now();
        w.ui.quit();
        const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
        stuck.release.signal();
        EXPECT_TRUE (stuck.left.wait (15000));

        EXPECT_LT (ms, MainComponent::backgroundWaitLimitMs) << "the quit waited for the stuck job";
        EXPECT_GT (ThreadStopping::abandonedCount().load(), abandonedBefore) << "nothing was let go";
        // Released, it leaves its read and finishes its step on what it uses, which the
        // quit kept; it was let go, not killed.
        EXPECT_TRUE (pumpUntil ([] { return ThreadStopping::allAbandonedWorkEnded(); }, 15000));
        pumpFor (50);
    }
}

// The sidebar folder's "Show in File Manager" looks at the folder on a thread of its own: a
// quit while a drive holds that look waits for it (up to the window's limit) instead of
// leaving it running past the window.
TEST (UIMainWindowQuitGui, AQuitWaitsForTheSidebarFoldersShowInFileManagerLook)
{
    SampleOpsWindow w ({ "kick_a.wav" });
    auto& main = w.ui.main();
    const auto work = makeTempFolder ("sidebar-reveal");
    installFakeXdgOpen (work.getChildFile ("bin"), work.getChildFile ("args.txt"));
    ScopedPathPrefix path (work.getChildFile ("bin"));
    auto& sidebar = *main.getSidebar();
    const auto row = findSidebarRow (sidebar, w.pack.getFileName());
    ASSERT_TRUE (row.has_value());

    HeldFileLook stalled (w.pack.getFullPathName().toStdString());
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (sidebar.getContent(), *row); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Show in File Manager"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return stalled.step.entered.load(); }));

    // Let go well after the quit has begun and well within its limit: a quit that does not
    // wait for the look is over by then.
    const auto guard = main.getBackgroundGuard();
    std::atomic<bool> released { false };
    std::thread releaser ([&]
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! guard->isShuttingDown() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        released = true;
        stalled.step.release();
    });
    w.ui.quit();
    const bool quitWaited = released.load();
    releaser.join();
    EXPECT_TRUE (quitWaited) << "the quit did not wait for the look";
    EXPECT_EQ (guard->getInFlight(), 0);
}
