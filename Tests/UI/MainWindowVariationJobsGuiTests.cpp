// A variation job as the main window shows it: its pending tab, the progress bar and the
// card, then the new set's tab, a failure, or a cancel from the tab's close box; and what
// closing the window during a job leaves behind.
#include "Controllers/GeneratorHelperBridge.h"
#include "Database/DatabaseTestSupport.h"
#include "Controllers/VariationRequest.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldStep.h"
#include "Support/HeldWriter.h"
#include "Support/LibraryImport.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "Support/StandInHelper.h"
#include "Support/WindowDriver.h"
#include "UI/CreateVariationDialog.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/TabManagerPanel.h"
#include "VariationWindowSupport.h"
#include "Support/WriteWhenFree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace velto::test;

namespace
{
const juce::String emDash = juce::String::fromUTF8 ("\xe2\x80\x94");

// A window with the stand-in helper configured and one library sample, "Loop 07.wav".
struct VariationWindow
{
    // Without `exportFolderSet` the settings name no export folder, as on a first run.
    explicit VariationWindow (std::initializer_list<std::pair<const char*, juce::String>> helperSwitches,
                              bool exportFolderSet = true)
        : environment (helperSwitches),
          settings ({ { "generatorHelperScript", standInHelperScript().getFullPathName() },
                      { "generatorPython", systemPython().getFullPathName() },
                      { "defaultExportFolder", exportFolderSet ? exportFolder.getFullPathName() : juce::String() },
                      { "varAmount", "5" },
                      { "varCount", "2" } })
    {
        environment.set ("VELTO_STANDIN_LOG", folder.getChildFile ("helper.log").getFullPathName());
        // In a library folder, as a user's sample is: a pass that tidies rows outside every
        // folder leaves it alone.
        main.getDatabase().folders.create ({ sample.getParentDirectory().getFullPathName() });
        main.getDatabase().insertSampleBatch ({ sample.getFullPathName() });
        id = *main.getDatabase().getSampleIdByFilepath (sample.getFullPathName());
    }

    // The row's "Create Variation..." in the sample menu, then the dialog's Create button.
    // Returns with the button released: what the press did is not yet followed up.
    void pressCreate()
    {
        chooseCreateVariation (driver, id);
        auto* window = driver.waitForWindow ("Create Variation");
        ASSERT_NE (window, nullptr);
        ASSERT_TRUE (WindowDriver::bringToFront (*window));
        auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
        ASSERT_NE (dialog, nullptr);
        auto& create = *WindowDriver::findButton (*dialog, "Create");
        driver.press (create);
        driver.release (create);
    }

    void create()
    {
        pressCreate();
        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
        ASSERT_TRUE (WindowDriver::bringToFront (driver.window())) << "the focus is held by " << focusHolder();
    }

    // What holds the keyboard focus, said when the window does not get it back.
    static juce::String focusHolder()
    {
        auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating();
        auto* focused = juce::Component::getCurrentlyFocusedComponent();
        auto* alert = WindowDriver::currentAlert();
        return (focused != nullptr ? "\"" + focused->getName() + "\" in \"" + focused->getTopLevelComponent()->getName() + "\""
                                   : juce::String ("nothing of this program"))
               + " (modal components: " + juce::String (modal != nullptr ? modal->getNumModalComponents() : 0)
               + ", alert: " + (alert != nullptr ? alert->getName() : juce::String ("none")) + ")";
    }

    TabManagerPanel& tabs() { return *main.getTabManager(); }
    // The first tab, where the library's table is.
    void backToLibrary()
    {
        if (tabs().activeIndex == 0 || tabs().buttons.isEmpty())
            return;
        driver.click (*tabs().buttons[0]);
        ASSERT_TRUE (pumpUntil ([&] { return tabs().activeIndex == 0; }));
    }
    int countOf (int kind)
    {
        int n = 0;
        for (auto& tab : tabs().tabs)
            n += tab.kind == kind ? 1 : 0;
        return n;
    }
    const TabManagerPanel::SearchTab* pendingTab()
    {
        for (auto& tab : tabs().tabs)
            if (tab.kind == TabManagerPanel::variationPendingKind)
                return &tab;
        return nullptr;
    }
    bool progressBarShown()
    {
        auto* bar = WindowDriver::find<juce::ProgressBar> (main);
        return bar != nullptr && bar->isVisible();
    }
    // After "Remove ALL": a sample of the new library, its variation asked for; the job runs
    // and its set's tab comes.
    void createInTheNewLibrary()
    {
        const auto next = folder.getChildFile ("New/Pad 02.wav");
        next.getParentDirectory().createDirectory();
        writeMono (next, sine (330.0, 0.5, 44100.0));
        id = addLibrarySample (main, next);
        ASSERT_GE (id, 0);
        create();
        ASSERT_TRUE (pumpUntil ([&] { return countOf (TabManagerPanel::variationSetKind) == 1; }, 20000))
            << "the new library's request never made its set (state " << main.getVariationController()->getState() << ", alert: "
            << (WindowDriver::currentAlert() != nullptr ? WindowDriver::alertMessage (*WindowDriver::currentAlert()) : juce::String ("none"))
            << ")";
    }
    // The tab's close box, as a hand reaches it: hover first.
    void closeTab (int index)
    {
        auto& button = *tabs().buttons[index];
        driver.moveTo (button);
        ASSERT_TRUE (pumpUntil ([&] { return button.isHovered; }));
        driver.click (button, button.getCloseBox().getCentre());
    }

    juce::File folder = makeTempFolder ("window-jobs");
    juce::File exportFolder = [this] { auto f = folder.getChildFile ("Generated"); f.createDirectory(); return f; }();
    juce::File sample = [this]
    {
        auto f = folder.getChildFile ("Samples/Loop 07.wav");
        f.getParentDirectory().createDirectory();
        writeMono (f, sine (220.0, 0.5, 44100.0));
        return f;
    }();
    ScopedEnvironment environment;
    ScopedGeneratorSettings settings;
    WindowDriver driver;
    MainComponent& main = driver.main();
    int id = -1;
};

juce::Array<juce::File> stagingFolders()
{
    return VariationRequest::getStagingRoot().findChildFiles (juce::File::findDirectories, false, "var-*");
}

// The rows of one table of the window's library, read as the file holds them.
int rowsIn (MainComponent& main, const char* table)
{
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    return std::atoi (raw.value (std::string ("SELECT COUNT(*) FROM ") + table + ";").c_str());
}
} // namespace

TEST (UIMainWindowVariationJobsGui, CreateShowsAPendingTabAndProgressThenTheNewSetsTab)
{
    VELTO_REQUIRE_PYTHON();
    // The helper waits after its first slot until the test has seen the progress.
    const auto gate = makeTempFolder ("jobs-gate").getChildFile ("go");
    juce::String firstTitle, firstStatus;
    int firstActive = -1;
    VariationWindow w ({ { "VELTO_STANDIN_GATE", gate.getFullPathName() } });
    auto& main = w.main;
    auto* overlay = main.getVariationOverlay();
    EXPECT_FALSE (w.progressBarShown());

    // The job's tab is there as soon as the job starts (once Create is up and the sample is
    // read), waiting for the helper: looked at as it starts, before the render says more.
    auto* controller = main.getVariationController();
    auto shown = controller->onJobStarted;
    controller->onJobStarted = [&, shown] (const VariationJob& job)
    {
        shown (job);
        if (const auto* tab = w.pendingTab())
        {
            firstTitle = tab->title;
            firstStatus = tab->statusText;
        }
        firstActive = w.tabs().activeIndex;
    };
    w.pressCreate();
    ASSERT_TRUE (pumpUntil ([&] { return w.pendingTab() != nullptr; }, 10000));
    controller->onJobStarted = shown;
    EXPECT_EQ (firstTitle, "Loop 07 [Var]");
    EXPECT_EQ (firstStatus, "Preparing...");
    EXPECT_EQ (firstActive, (int) w.tabs().tabs.size() - 1);
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));

    // Progress shows in the bar, the tab and the card while the slots come in.
    EXPECT_TRUE (pumpUntil ([&] { return w.progressBarShown(); }, 10000));
    EXPECT_TRUE (overlay->isVisible());
    EXPECT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText.endsWith ("%"); }, 20000));
    EXPECT_TRUE (pumpUntil ([&] { return overlay->slotsDone >= 1; }, 20000));
    EXPECT_EQ (overlay->slotsTotal, 2);
    w.driver.snapshot ("pending");
    EXPECT_TRUE (gate.create());

    // The tab becomes the set's tab and lists the new samples.
    ASSERT_TRUE (pumpUntil ([&] { return w.countOf (TabManagerPanel::variationSetKind) == 1; }, 20000));
    EXPECT_EQ (w.pendingTab(), nullptr);
    const auto& done = w.tabs().tabs.back();
    EXPECT_EQ (done.title, "Loop 07 [Var]");
    const auto set = main.getDatabase().variations.getSet (done.variationSetId);
    ASSERT_TRUE (set.has_value());
    EXPECT_EQ (set->sourceSampleId, w.id);
    auto* browser = main.getBrowserController();
    EXPECT_EQ (browser->variationSetId, done.variationSetId);
    EXPECT_TRUE (pumpUntil ([&] { return browser->variationSetSourceId == w.id; }));
    // The source heads its two variations.
    EXPECT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == 3; })) << browser->rowCount.load();
    EXPECT_TRUE (pumpUntil ([&] { return ! w.progressBarShown(); }));
    EXPECT_FALSE (overlay->isVisible());
    EXPECT_EQ (main.getVariationProgress(), -1.0);
    w.driver.snapshot ("done");
}

// A set's tab marks its source row, and the source's quick button offers more of the set
// with the set's own amount and count, or, once the set is gone, a variation of the sample
// itself. The set and the source are read off the message thread (with every reader busy
// a read there waits for the writer).
TEST (UIMainWindowVariationJobsGui, TheSetsTabAndItsSourcesQuickButtonReadTheSetOnAWorker)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({});
    auto& main = w.main;
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    const auto setReadsOf = [&] { return std::make_unique<MessageThreadStatements> (main.getDatabase(), "FROM VARIATION_SETS WHERE ID=?",
                                                                                    MessageThreadStatements::Match::anywhere); };

    {
        auto setReads = setReadsOf();
        w.create();
        ASSERT_TRUE (pumpUntil ([&] { return w.countOf (TabManagerPanel::variationSetKind) == 1; }, 20000));
        EXPECT_TRUE (pumpUntil ([&] { return browser.variationSetSourceId == w.id; }));
        EXPECT_EQ (setReads->count(), 0) << "the finished job's set was read on the message thread";
    }
    const int setId = w.tabs().tabs.back().variationSetId;
    ASSERT_GE (setId, 0);

    // Away from the set and back to it through its tab.
    w.backToLibrary();
    EXPECT_EQ (browser.variationSetSourceId, -1);
    {
        auto setReads = setReadsOf();
        w.driver.click (*w.tabs().buttons.getLast());
        ASSERT_TRUE (pumpUntil ([&] { return browser.variationSetId == setId && browser.variationSetSourceId == w.id; }));
        EXPECT_EQ (setReads->count(), 0) << "the set's tab read the set on the message thread";
    }

    // The settings say amount 5 and count 2: the set says otherwise.
    // Written as another program would, once the window's own writes (the new rows' analysis)
    // leave the file free.
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    ASSERT_TRUE (writeWhenFree (raw, "UPDATE VARIATION_SETS SET AMOUNT=3, COUNT=7 WHERE ID=" + std::to_string (setId) + ";"));
    struct Case
    {
        const char* name;
        bool setGone;
        double amount, count;
    };
    for (const auto& c : { Case { "the set", false, 3.0, 7.0 }, Case { "the set gone", true, 5.0, 2.0 } })
    {
        SCOPED_TRACE (c.name);
        if (c.setGone)
            ASSERT_TRUE (writeWhenFree (raw, "DELETE FROM VARIATION_SETS WHERE ID=" + std::to_string (setId) + ";"));
        int row = -1;
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    for (int r = 0; r < browser.rowCount.load() && row < 0; ++r)
                                        if (auto record = browser.cache.getRow (r); record.has_value() && record->id == w.id)
                                            row = r;
                                    return row >= 0;
                                }));
        ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));
        // The source's button shows while the pointer is over its row.
        const auto name = table.getCellPosition (SampleTableModel::nameColumn, row, true);
        const juce::Point<int> quickButton (name.getRight() - 20, name.getCentreY());
        w.driver.moveTo (table, quickButton);
        ASSERT_TRUE (pumpUntil ([&] { return table.hoveredRow == row; }));

        // (The source is read with the set. Its record is not counted here: the new files'
        // analysis batch reads theirs on the message thread meanwhile.)
        juce::Component* window = nullptr;
        {
            auto setReads = setReadsOf();
            w.driver.press (table, quickButton);
            w.driver.release (table, quickButton);
            window = w.driver.waitForWindow ("Create Variation");
            ASSERT_NE (window, nullptr);
            EXPECT_EQ (setReads->count(), 0) << "the quick button read the set on the message thread";
        }
        auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dynamic_cast<juce::Slider*> (WindowDriver::findNamed (*dialog, "amount"))->getValue(), c.amount);
        EXPECT_EQ (dynamic_cast<juce::Slider*> (WindowDriver::findNamed (*dialog, "count"))->getValue(), c.count);
        ASSERT_TRUE (WindowDriver::bringToFront (*window));
        w.driver.key (juce::KeyPress::escapeKey);
        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
        EXPECT_FALSE (main.isVariationBusy());
    }
}

TEST (UIMainWindowVariationJobsGui, AFailedJobSaysWhyAndItsTabStopsWaiting)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({ { "VELTO_STANDIN_MODE", "fail" },
                         { "VELTO_STANDIN_FAIL_CODE", "model_error" },
                         { "VELTO_STANDIN_FAIL_MESSAGE", "The model could not run." } });
    w.create();

    auto* alert = waitForAlertNamed ("Variation Failed", 20000);
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "model_error " + emDash + " The model could not run.");
    EXPECT_EQ (w.pendingTab(), nullptr);
    EXPECT_EQ (w.tabs().tabs.back().title, "Failed");
    EXPECT_TRUE (pumpUntil ([&] { return ! w.progressBarShown(); }));
    EXPECT_EQ (w.main.getVariationOverlay()->currentStatusText(), "Failed: model_error");
    EXPECT_TRUE (w.driver.pressAlertButton ("OK"));
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    EXPECT_TRUE (pumpUntil ([&] { return ! w.main.getVariationOverlay()->isVisible(); }));

    // Closing the failed job's tab asks nothing.
    const auto before = w.tabs().tabs.size();
    ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));
    w.closeTab ((int) before - 1);
    EXPECT_TRUE (pumpUntil ([&] { return w.tabs().tabs.size() == before - 1; }));
    pumpFor (100);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
}

TEST (UIMainWindowVariationJobsGui, ClosingAPendingTabCancelsItsJobAndTheQueuedOneStarts)
{
    VELTO_REQUIRE_PYTHON();
    // The helper holds every job after its first progress until it is cancelled.
    VariationWindow w ({ { "VELTO_STANDIN_HOLD", "1" } });
    auto& main = w.main;
    auto* controller = main.getVariationController();

    w.create();
    ASSERT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText == "5%"; }, 20000));
    const auto firstKey = controller->getCurrentJob()->jobKey;
    const auto firstStaging = controller->getCurrentJob()->stagingDir;
    EXPECT_TRUE (firstStaging.isDirectory());

    // Back in the library, a second request waits behind the first; the running tab says so.
    w.driver.click (*w.tabs().buttons[0]);
    ASSERT_TRUE (pumpUntil ([&] { return w.tabs().activeIndex == 0; }));
    w.create();
    EXPECT_TRUE (pumpUntil ([&] { return w.pendingTab()->statusText == "5% (+1 queued)"; }));
    EXPECT_EQ (main.getVariationQueuedCount(), 1);
    EXPECT_EQ (w.countOf (TabManagerPanel::variationPendingKind), 1);
    int index = (int) w.tabs().tabs.size() - 1;

    // "Keep Running" leaves it all as it was.
    w.closeTab (index);
    auto* alert = waitForAlertNamed ("Cancel Generation?");
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "This will stop the active variation job and delete partial files.");
    EXPECT_TRUE (w.driver.pressAlertButton ("Keep Running"));
    EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    EXPECT_EQ (w.tabs().tabs[(size_t) index].kind, TabManagerPanel::variationPendingKind);
    EXPECT_EQ (controller->getCurrentJob()->jobKey, firstKey);

    // "Cancel Job" ends this job only: its staging goes, its tab goes, the next one starts.
    ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));
    w.closeTab (index);
    ASSERT_NE (waitForAlertNamed ("Cancel Generation?"), nullptr);
    EXPECT_TRUE (w.driver.pressAlertButton ("Cancel Job"));
    ASSERT_TRUE (pumpUntil ([&] { return controller->getCurrentJob().has_value() && controller->getCurrentJob()->jobKey != firstKey; },
                            20000));
    EXPECT_FALSE (firstStaging.exists());
    const auto* next = w.pendingTab();
    ASSERT_NE (next, nullptr);
    EXPECT_EQ (next->jobId, controller->getCurrentJob()->jobKey);
    EXPECT_EQ (w.countOf (TabManagerPanel::variationPendingKind), 1);
    EXPECT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText == "5%"; }, 20000));
    EXPECT_EQ (main.getVariationQueuedCount(), 0);
    EXPECT_TRUE (w.progressBarShown());
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    // Closing the window mid-job ends the helper and leaves no staging behind.
    EXPECT_FALSE (stagingFolders().isEmpty());
    const int pid = main.getGeneratorBridge()->getChildProcessId();
    w.driver.close();
    EXPECT_TRUE (processGone (pid));
    EXPECT_TRUE (childProcesses().empty());
    EXPECT_TRUE (stagingFolders().isEmpty());
}

TEST (UIMainWindowVariationJobsGui, AHelperThatHangsOrDiesEndsInAClearMessageAndTheNextJobWorks)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({});
    auto& timing = w.main.getGeneratorBridge()->timing;
    const auto limits = timing;

    struct Case
    {
        const char* mode;
        const char* hold;
        juce::String says;
    };
    const Case cases[] = {
        { "never_ready", "0", "helper_timeout " + emDash + " The generator helper did not say \"ready\" within 2 s." },
        { "normal", "1", "helper_timeout " + emDash + " The generator helper sent nothing for 2 s while generating." },
        { "deaf", "0", "dispatch_failed " + emDash + " Helper rejected generate command" },
        { "import_error", "0", "helper_exited " + emDash + " The generator helper exited unexpectedly." },
    };
    int done = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mode + juce::String (" hold ") + c.hold);
        w.environment.set ("VELTO_STANDIN_MODE", c.mode);
        w.environment.set ("VELTO_STANDIN_HOLD", c.hold);
        // Only the limit a case is about is short: a slow interpreter start on a busy machine
        // must not end a case, or the good job after it, for another reason.
        if (juce::String (c.mode) == "never_ready")
            timing.readyTimeoutMs = 2000;
        else if (juce::String (c.hold) == "1")
            timing.replyTimeoutMs = 2000;
        // The good helper of the previous round goes, as after a setup change.
        w.main.getGeneratorBridge()->stop();
        w.backToLibrary();
        w.create();

        // A clear message within the limit, not "Generating..." for ever.
        auto* alert = waitForAlertNamed ("Variation Failed", 20000);
        ASSERT_NE (alert, nullptr);
        const auto message = WindowDriver::alertMessage (*alert);
        EXPECT_TRUE (message.startsWith (c.says)) << message;
        if (juce::String (c.mode) == "import_error")
            EXPECT_TRUE (message.contains ("ModuleNotFoundError: No module named 'velto_standin_missing_model'")) << message;
        EXPECT_EQ (w.pendingTab(), nullptr);
        EXPECT_EQ (w.main.getGeneratorBridge()->getChildProcessId(), -1);
        EXPECT_TRUE (w.driver.pressAlertButton ("OK"));
        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));

        // The next job, with a good helper, succeeds in the same window.
        timing = limits;
        w.environment.set ("VELTO_STANDIN_MODE", "normal");
        w.environment.set ("VELTO_STANDIN_HOLD", "0");
        ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));
        w.backToLibrary();
        w.create();
        ++done;
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    int sets = 0;
                                    for (auto& tab : w.tabs().tabs)
                                        sets += tab.kind == TabManagerPanel::variationSetKind && tab.variationSetId >= 0 ? 1 : 0;
                                    return sets == done;
                                },
                                20000));
        EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
    }
    w.driver.close();
    EXPECT_TRUE (childProcesses().empty());
}

// A helper that goes silent while generating and ignores SIGTERM: the limit ends the job with
// its message at once, and the helper's kill (after the whole grace) is not the window's wait.
TEST (UIMainWindowVariationJobsGui, AHelperThatGoesSilentAndIgnoresSigtermEndsTheJobWithoutHoldingTheWindow)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({ { "VELTO_STANDIN_MODE", "ignore_shutdown" }, { "VELTO_STANDIN_HOLD", "1" } });
    auto* bridge = w.main.getGeneratorBridge();
    bridge->timing.replyTimeoutMs = 2000;
    // Well past the watchdog's threshold, well inside the waits below.
    bridge->timing.terminateGraceMs = 3000;

    w.create();
    ASSERT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText == "5%"; }, 20000));
    const int pid = bridge->getChildProcessId();
    ASSERT_GT (pid, 0);

    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    auto* alert = waitForAlertNamed ("Variation Failed", 20000);
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the helper";
    ASSERT_NE (alert, nullptr);
    const auto message = WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (message.startsWith ("helper_timeout " + emDash + " The generator helper sent nothing for 2 s while generating.")) << message;
    EXPECT_EQ (bridge->getChildProcessId(), -1);
    EXPECT_TRUE (w.driver.pressAlertButton ("OK"));

    EXPECT_TRUE (pumpUntil ([&] { return processGone (pid); }, 15000));
    EXPECT_TRUE (pumpUntil ([&] { return zombieChildren().empty(); }, 15000));
    EXPECT_TRUE (readLogLines (w.folder.getChildFile ("helper.log")).contains ("sigterm"));
}

// A helper that reads no more of its input: the generate command waits for room in the
// bridge, not in the window, and the job ends with the refused command's message once the
// helper has taken nothing for the write limit.
TEST (UIMainWindowVariationJobsGui, AHelperThatStopsReadingEndsTheJobWithoutHoldingTheWindow)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({ { "VELTO_STANDIN_MODE", "full_input" } });
    auto* bridge = w.main.getGeneratorBridge();

    // The write this replaces waited the whole limit (2 s) on the message thread.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    w.create();
    auto* alert = waitForAlertNamed ("Variation Failed", 20000);
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the helper";
    ASSERT_NE (alert, nullptr);
    const auto message = WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (message.startsWith ("dispatch_failed " + emDash + " Helper rejected generate command")) << message;
    EXPECT_TRUE (readLogLines (w.folder.getChildFile ("helper.log")).contains ("input full"));
    EXPECT_EQ (bridge->getChildProcessId(), -1);
    EXPECT_EQ (w.pendingTab(), nullptr);
    EXPECT_TRUE (w.driver.pressAlertButton ("OK"));
    EXPECT_TRUE (pumpUntil ([] { return childProcesses().empty(); }, 15000));
    EXPECT_TRUE (pumpUntil ([] { return zombieChildren().empty(); }, 15000));
}

TEST (UIMainWindowVariationJobsGui, AHelperFailingAfterASlotWasKeptLeavesTheFileAndNamesIt)
{
    VELTO_REQUIRE_PYTHON();
    // The helper takes a while to start; meanwhile the export folder goes away, so the
    // slot it finishes waits in staging when the helper fails.
    VariationWindow w ({ { "VELTO_STANDIN_MODE", "fail_after_slot" }, { "VELTO_STANDIN_READY_DELAY_MS", "1500" } });
    w.pressCreate();
    ASSERT_TRUE (pumpUntil ([&] { return w.pendingTab() != nullptr; }, 10000));
    ASSERT_TRUE (w.exportFolder.deleteRecursively());

    auto* alert = waitForAlertNamed ("Variation Failed", 20000);
    ASSERT_NE (alert, nullptr);
    const auto message = WindowDriver::alertMessage (*alert);
    const auto kept = AppPaths::dataFolder().getChildFile ("Recovered Variations").findChildFiles (juce::File::findFiles, true, "var_a*.wav");
    ASSERT_EQ (kept.size(), 1) << message;
    EXPECT_TRUE (message.startsWith ("model_error " + emDash + " The model could not run.")) << message;
    EXPECT_TRUE (message.contains ("Generated files kept in " + kept[0].getParentDirectory().getFullPathName() + ": "
                                   + kept[0].getFileName()))
        << message;
    EXPECT_TRUE (w.driver.pressAlertButton ("OK"));
    kept[0].getParentDirectory().deleteRecursively();
}

// In the export-folder chooser: it shows a folder that exists, so Open takes the folder on
// screen; the user types the folder and presses Open.
static void chooseFolderInChooser (WindowDriver& driver, const juce::String& title, const juce::File& folder)
{
    auto* chooser = dynamic_cast<juce::FileChooserDialogBox*> (driver.waitForWindow (title));
    ASSERT_NE (chooser, nullptr);
    ASSERT_TRUE (WindowDriver::bringToFront (*chooser));
    auto* browser = WindowDriver::find<juce::FileBrowserComponent> (*chooser);
    ASSERT_NE (browser, nullptr);
    EXPECT_TRUE (browser->getRoot().isDirectory()) << browser->getRoot().getFullPathName();
    auto* open = WindowDriver::findButton (*chooser, "Open");
    ASSERT_NE (open, nullptr);
    EXPECT_TRUE (open->isEnabled()) << "Open is disabled on " << browser->getRoot().getFullPathName();
    auto* name = WindowDriver::find<juce::TextEditor> (*browser, [] (juce::TextEditor& e) { return ! e.isReadOnly() && e.isShowing(); });
    ASSERT_NE (name, nullptr);
    driver.typeInto (*name, folder.getFullPathName());
    ASSERT_TRUE (driver.pressButton (*chooser, "Open"));
    EXPECT_TRUE (pumpUntil ([&] { return WindowDriver::findWindow (title) == nullptr; }));
}

// With no export folder set, the folder is chosen from Create itself or, as the guide says,
// from the gear menu first; either way it is saved and the job runs into it.
TEST (UIMainWindowVariationJobsGui, WithoutAnExportFolderTheChosenOneIsSavedAndTheJobRunsIntoIt)
{
    VELTO_REQUIRE_PYTHON();
    for (const bool fromGearMenu : { false, true })
    {
        SCOPED_TRACE (fromGearMenu ? "gear menu first" : "asked by Create");
        VariationWindow w ({}, false);
        ASSERT_TRUE (w.main.getDefaultExportFolder().isEmpty());
        if (fromGearMenu)
        {
            auto* strip = w.main.getSettingsPanel();
            ASSERT_NE (strip, nullptr);
            ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));
            ASSERT_FALSE (w.driver.openMenu ([&] { w.driver.click (strip->gearButton); }).empty());
            ASSERT_TRUE (w.driver.chooseMenuPath ({ "Default Export Folder", "Choose Folder..." }));
            chooseFolderInChooser (w.driver, "Choose default export folder", w.exportFolder);
            EXPECT_TRUE (pumpUntil ([&] { return w.main.getDefaultExportFolder() == w.exportFolder.getFullPathName(); }));
            w.pressCreate();
        }
        else
        {
            w.pressCreate();
            chooseFolderInChooser (w.driver, "Choose Default Export Folder for Generated Variations", w.exportFolder);
        }

        EXPECT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
        EXPECT_TRUE (pumpUntil ([&] { return w.main.getDefaultExportFolder() == w.exportFolder.getFullPathName(); }))
            << w.main.getDefaultExportFolder();
        EXPECT_EQ (w.settings.saved ("defaultExportFolder"), w.exportFolder.getFullPathName());
        ASSERT_TRUE (pumpUntil ([&] { return w.countOf (TabManagerPanel::variationSetKind) == 1; }, 20000))
            << (WindowDriver::currentAlert() != nullptr ? WindowDriver::alertMessage (*WindowDriver::currentAlert()) : juce::String());
        EXPECT_EQ (w.exportFolder.findChildFiles (juce::File::findFiles, false, "Loop 07 - var *.wav").size(), 2);
        EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
    }
}

// Whether the export folder is still there is looked at with the request's sample, off the
// message thread, where a drive that does not answer would hold the window: a folder there
// takes the job, one gone since the window opened asks for another.
TEST (UIMainWindowVariationJobsGui, ARequestLooksAtTheExportFolderOnlyOffTheMessageThread)
{
    VELTO_REQUIRE_PYTHON();
    for (const bool folderThere : { true, false })
    {
        SCOPED_TRACE (folderThere ? "folder there" : "folder gone");
        VariationWindow w ({});
        bool asked = false;
        w.main.chooseVariationFolder = [&asked] (std::function<void (const juce::File&)>) { asked = true; };
        pumpFor (300); // the window's own look at the stored folder
        if (! folderThere)
            ASSERT_TRUE (w.exportFolder.deleteRecursively());
        ASSERT_EQ (w.main.getDefaultExportFolder(), w.exportFolder.getFullPathName());

        MessageThreadFileLooks looks (w.exportFolder.getFullPathName().toStdString());
        w.pressCreate();
        ASSERT_FALSE (HasFatalFailure());
        if (folderThere)
            ASSERT_TRUE (pumpUntil ([&] { return w.main.isVariationBusy(); }, 10000));
        else
            ASSERT_TRUE (pumpUntil ([&] { return asked; }, 10000));
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
        if (folderThere)
            EXPECT_TRUE (pumpUntil ([&] { return w.countOf (TabManagerPanel::variationSetKind) == 1; }, 20000));
        else
            EXPECT_FALSE (w.main.isVariationBusy());
    }
}

TEST (UIMainWindowVariationJobsGui, ClosingTheWindowMidJobKeepsTheFilesItFinished)
{
    VELTO_REQUIRE_PYTHON();
    // Slot A is written, then B takes its time; nothing is announced before completion, so
    // A waits in staging when the window closes.
    VariationWindow w ({ { "VELTO_STANDIN_SLOTS", "0" }, { "VELTO_STANDIN_STEP_MS", "60000" } });
    w.create();
    ASSERT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText == "50%"; }, 20000));
    const auto staging = w.main.getVariationController()->getCurrentJob()->stagingDir;
    ASSERT_TRUE (staging.getChildFile ("var_a.wav").existsAsFile());

    w.driver.close();
    const auto kept = w.exportFolder.getChildFile ("Velto Recovery").getChildFile (staging.getFileName()).getChildFile ("var_a.wav");
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_GT (kept.getSize(), 44);
    EXPECT_FALSE (staging.exists());
    EXPECT_TRUE (childProcesses().empty());
}

TEST (UIMainWindowVariationJobsGui, RemoveAllEndsARunningJobAndNothingOfItLandsInTheNewLibrary)
{
    VELTO_REQUIRE_PYTHON();
    // Slot A goes into the old library's set; then the helper waits at its gate while
    // "Remove ALL" runs, and is let go afterwards: left running it would bring slot B and
    // the completion into the new library under the old set's id.
    const auto gate = makeTempFolder ("jobs-gate").getChildFile ("go");
    VariationWindow w ({ { "VELTO_STANDIN_GATE", gate.getFullPathName() } });
    auto& main = w.main;
    auto* controller = main.getVariationController();
    const auto count = [&] (const char* table) { return rowsIn (main, table); };

    w.create();
    ASSERT_TRUE (pumpUntil ([&] { return count ("VARIATION_MEMBERS") == 1; }, 20000));
    const int pid = main.getGeneratorBridge()->getChildProcessId();
    w.backToLibrary();
    removeAllAndWaitForTheWipe (w.driver);
    ASSERT_TRUE (gate.create());

    // Ended at the reset (a job left running goes idle only once it has completed).
    ASSERT_TRUE (pumpUntil ([&] { return controller->getState() == CreateVariationController::Idle; }, 20000));
    EXPECT_TRUE (processGone (pid));
    EXPECT_EQ (w.pendingTab(), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return ! w.progressBarShown(); }));
    EXPECT_EQ (count ("SAMPLES"), 0);
    EXPECT_EQ (count ("VARIATION_SETS"), 0);
    EXPECT_EQ (count ("VARIATION_MEMBERS"), 0);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    // A job in the new library starts the helper again and gets a set of its own.
    w.createInTheNewLibrary();
    ASSERT_FALSE (HasFatalFailure());
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_SETS;"), "1");
    EXPECT_EQ (raw.value ("SELECT SOURCE_SAMPLE_ID FROM VARIATION_SETS;"), std::to_string (w.id));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_MEMBERS m JOIN VARIATION_SETS s ON s.ID = m.SET_ID "
                          "JOIN SAMPLES x ON x.ID = m.SAMPLE_ID;"),
               "2");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_MEMBERS;"), "2");
}

// "Remove ALL" during a job whose helper ignores "shutdown" and SIGTERM: the helper takes the
// whole grace and a kill to go, and the window goes on meanwhile. The old helper is reaped on
// its own, and a job in the new library gets a helper of its own.
TEST (UIMainWindowVariationJobsGui, RemoveAllDoesNotWaitForAHelperThatIgnoresShutdown)
{
    VELTO_REQUIRE_PYTHON();
    const auto gate = makeTempFolder ("jobs-deaf-gate").getChildFile ("go");
    VariationWindow w ({ { "VELTO_STANDIN_GATE", gate.getFullPathName() }, { "VELTO_STANDIN_MODE", "ignore_shutdown" } });
    auto& main = w.main;
    auto* bridge = main.getGeneratorBridge();
    // Well past the watchdog's threshold, well inside the waits below.
    bridge->timing.shutdownGraceMs = 3000;
    bridge->timing.terminateGraceMs = 300;

    w.create();
    ASSERT_TRUE (pumpUntil ([&] { return rowsIn (main, "VARIATION_MEMBERS") == 1; }, 20000));
    const int pid = bridge->getChildProcessId();
    ASSERT_GT (pid, 0);
    w.backToLibrary();

    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.driver);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (pumpUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    EXPECT_TRUE (pumpUntil ([&] { return main.getVariationController()->getState() == CreateVariationController::Idle; }, 20000));
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the helper";

    EXPECT_TRUE (pumpUntil ([&] { return processGone (pid); }, 15000));
    EXPECT_TRUE (pumpUntil ([&] { return zombieChildren().empty(); }, 15000));
    EXPECT_TRUE (readLogLines (w.folder.getChildFile ("helper.log")).contains ("sigterm"));
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    w.environment.set ("VELTO_STANDIN_MODE", "normal");
    ASSERT_TRUE (gate.create());
    w.createInTheNewLibrary();
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_NE (bridge->getChildProcessId(), pid);
    EXPECT_EQ (rowsIn (main, "VARIATION_SETS"), 1);
    EXPECT_EQ (rowsIn (main, "VARIATION_MEMBERS"), 2);
}

// A job's library step stuck (behind a slow drive) when "Remove ALL" comes: the removal goes
// on and the window keeps running instead of waiting for the step. Once the step lets go, what
// the helper finished is kept and said, and nothing of the job lands in the new library.
TEST (UIMainWindowVariationJobsGui, RemoveAllDoesNotWaitForAStuckStepOfAJobAndKeepsItsFilesAfterIt)
{
    VELTO_REQUIRE_PYTHON();
    // The helper writes slot A, then waits at its gate; the job's first step (its early set)
    // is held, and slot A's step queues behind it.
    const auto gate = makeTempFolder ("jobs-stuck-gate").getChildFile ("go");
    VariationWindow w ({ { "VELTO_STANDIN_GATE", gate.getFullPathName() } });
    auto& main = w.main;
    auto* controller = main.getVariationController();
    const auto count = [&] (const char* table) { return rowsIn (main, table); };
    HeldAtHook step (CreateVariationController::testHookImportStep);

    w.create();
    ASSERT_TRUE (pumpUntil ([&] { return step.step.entered.load(); }, 20000));
    // Announced before its progress: slot A's step is queued by then.
    ASSERT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText == "50%"; }, 20000));
    ASSERT_TRUE (controller->getCurrentJob().has_value());
    const auto staging = controller->getCurrentJob()->stagingDir;
    ASSERT_TRUE (staging.getChildFile ("var_a.wav").existsAsFile());
    w.backToLibrary();

    // Well below the step's hold, well above a loaded machine's ordinary work.
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    removeAllThroughSidebar (w.driver);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (pumpUntil ([&] { return main.getDatabase().getTotalCount() == 0 && ! main.isWindingDownForRemoveAll(); }, 20000));
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the job's step";
    EXPECT_TRUE (step.step.entered.load() && ! step.step.left.load());
    EXPECT_EQ (controller->getState(), CreateVariationController::Idle);
    EXPECT_EQ (w.pendingTab(), nullptr);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr) << "the files were said before they were kept";

    // Let go: its steps write nothing into the new library, and slot A is kept and said.
    step.step.release();
    auto* alert = w.driver.waitForAlert (20000);
    ASSERT_NE (alert, nullptr);
    const auto kept = w.exportFolder.getChildFile ("Velto Recovery").getChildFile (staging.getFileName()).getChildFile ("var_a.wav");
    EXPECT_EQ (alert->getName(), "Variation Files Kept");
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains ("var_a.wav")) << WindowDriver::alertMessage (*alert);
    ASSERT_TRUE (w.driver.pressAlertButton ("OK"));
    EXPECT_TRUE (kept.existsAsFile());
    EXPECT_FALSE (staging.exists());
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (w.driver));
    pumpFor (300);
    EXPECT_EQ (count ("SAMPLES"), 0);
    EXPECT_EQ (count ("VARIATION_SETS"), 0);
    EXPECT_EQ (count ("VARIATION_MEMBERS"), 0);
}

// "Create" pressed while every browser worker is busy (long list reads): the request waits
// for its sample to be read, and "Remove ALL" empties the queues before it is. That request
// goes with its library, and the next one, in the new library, is read and starts its job.
TEST (UIMainWindowVariationJobsGui, ARequestWhoseReadRemoveAllDroppedLetsTheNextRequestStart)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({});
    auto& main = w.main;
    auto* controller = main.getVariationController();
    chooseCreateVariation (w.driver, w.id);
    auto* window = w.driver.waitForWindow ("Create Variation");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<CreateVariationDialog> (*window);
    ASSERT_NE (dialog, nullptr);

    // Each worker held until its pool tells it to stop, as "Remove ALL" does.
    auto& pool = main.getBrowserPool();
    auto held = std::make_shared<std::atomic<int>> (0);
    for (int i = 0; i < pool.getNumThreads(); ++i)
        pool.addJob ([held]
        {
            ++*held;
            auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
            while (job != nullptr && ! job->shouldExit() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    ASSERT_TRUE (pumpUntil ([&] { return held->load() == pool.getNumThreads(); }, 10000));

    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    auto& create = *WindowDriver::findButton (*dialog, "Create");
    w.driver.press (create);
    w.driver.release (create);
    ASSERT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    pumpFor (200);
    EXPECT_EQ (controller->getState(), CreateVariationController::Idle) << "started before its sample was read";
    EXPECT_EQ (w.pendingTab(), nullptr);
    ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));

    removeAllAndWaitForTheWipe (w.driver);
    ASSERT_FALSE (HasFatalFailure());
    pumpFor (300);
    EXPECT_EQ (controller->getState(), CreateVariationController::Idle) << "the old library's request started a job";
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    w.createInTheNewLibrary();
    ASSERT_FALSE (HasFatalFailure());
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    EXPECT_EQ (raw.value ("SELECT SOURCE_SAMPLE_ID FROM VARIATION_SETS;"), std::to_string (w.id));
}

// The desktop's folder chooser leaves the window usable. A folder chosen for a variation
// after "Remove ALL" varies no sample of the new library (which reuses the old ids).
TEST (UIMainWindowVariationJobsGui, AnExportFolderChosenAfterRemoveAllVariesNoSampleOfTheNewLibrary)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({}, false);
    auto& main = w.main;
    std::function<void (const juce::File&)> answer;
    main.chooseVariationFolder = [&answer] (std::function<void (const juce::File&)> chosen) { answer = std::move (chosen); };
    w.pressCreate();
    ASSERT_TRUE (pumpUntil ([&] { return answer != nullptr; }));
    ASSERT_TRUE (pumpUntil ([] { return WindowDriver::findWindow ("Create Variation") == nullptr; }));
    ASSERT_TRUE (WindowDriver::bringToFront (w.driver.window()));

    removeAllAndWaitForTheWipe (w.driver);
    ASSERT_FALSE (HasFatalFailure());
    const auto next = w.folder.getChildFile ("New/Pad 02.wav");
    next.getParentDirectory().createDirectory();
    writeMono (next, sine (330.0, 0.5, 44100.0));
    ASSERT_EQ (addLibrarySample (main, next), w.id);

    answer (w.exportFolder);
    auto* alert = waitForAlertNamed ("Create Variation", 5000);
    pumpFor (500);
    EXPECT_EQ (main.getVariationController()->getState(), CreateVariationController::Idle)
        << "the new library's sample is being varied";
    EXPECT_EQ (main.getVariationController()->getQueueLength(), 0);
    EXPECT_EQ (w.pendingTab(), nullptr);
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_SETS;"), "0");
    // The folder is the user's choice all the same.
    EXPECT_EQ (main.getDefaultExportFolder(), w.exportFolder.getFullPathName());
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "The library was removed meanwhile, so no variation was made.");
    EXPECT_TRUE (w.driver.pressAlertButton ("OK"));
    EXPECT_EQ (w.exportFolder.findChildFiles (juce::File::findFiles, true, "*.wav").size(), 0);
}

// A job's library work (the routing class chosen, its early set, each slot, the completion)
// waits for a busy writer (an import building its indexes) off the message thread: the
// window goes on meanwhile, the job's tab keeps waiting, and the set lands once the writer
// is free.
TEST (UIMainWindowVariationJobsGui, AJobBehindABusyWriterLeavesTheWindowRunningAndLandsAfterIt)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({});
    auto& main = w.main;

    std::vector<double> stalls;
    {
        HeldWriter writer (main.getDatabase(), std::chrono::seconds (10));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        w.create();
        ASSERT_TRUE (pumpUntil ([&] { return w.pendingTab() != nullptr; }, 10000));
        // The helper is ready, generates both slots and completes meanwhile.
        const auto log = w.folder.getChildFile ("helper.log");
        EXPECT_TRUE (pumpUntil ([&] { return log.loadFileAsString().contains ("recv generate"); }, 10000));
        pumpFor (1500);
        watchdog.stop();
        for (const auto& stall : watchdog.getStalls())
            stalls.push_back (stall.milliseconds);
        EXPECT_NE (w.pendingTab(), nullptr);
        EXPECT_EQ (w.countOf (TabManagerPanel::variationSetKind), 0);
    }
    EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";

    ASSERT_TRUE (pumpUntil ([&] { return w.countOf (TabManagerPanel::variationSetKind) == 1; }, 20000));
    EXPECT_EQ (w.pendingTab(), nullptr);
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM VARIATION_SETS;"), "1");
    EXPECT_EQ (raw.value ("SELECT GROUP_CONCAT(GENERATION_INDEX || LETTER, ',') FROM VARIATION_MEMBERS;"), "0A,1B");
    // The completion starts the new files' analysis, which appends its own tags after the
    // inherited ones: the tag is looked for as a word, once the analysis has landed too.
    const char* const analysed = "SELECT COUNT(*) FROM SAMPLES s JOIN VARIATION_MEMBERS m ON m.SAMPLE_ID = s.ID WHERE s.DUR_MS > 0;";
    EXPECT_TRUE (pumpUntil ([&] { return raw.value (analysed) == "2"; }, 20000));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES s JOIN VARIATION_MEMBERS m ON m.SAMPLE_ID = s.ID "
                          "WHERE ' ' || REPLACE(s.TAGS, ',', ' ') || ' ' LIKE '% variation %';"),
               "2")
        << raw.value ("SELECT GROUP_CONCAT(TAGS, ' / ') FROM SAMPLES;");
    EXPECT_NE (raw.value ("SELECT VARIATION_ROUTING_CATEGORY FROM SAMPLES WHERE ID=" + std::to_string (w.id) + ";"), "");
}

// A job that fails while its slot waits for a busy writer: the window goes on meanwhile, a
// second request queues behind it, and once the writer is free the failure is said, its tab
// stops waiting and the queued job runs in a pending tab of its own.
TEST (UIMainWindowVariationJobsGui, AJobFailingBehindABusyWriterLeavesTheWindowRunningAndTheNextJobStarts)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({ { "VELTO_STANDIN_MODE", "fail_after_slot" } });
    auto& main = w.main;
    auto* controller = main.getVariationController();
    ASSERT_NE (controller, nullptr);

    // What the window shows as the failure is reported.
    juce::int64 firstKey = 0, runningAtFailure = 0, pendingAtFailure = 0;
    juce::String firstTabAtFailure;
    auto shown = controller->onJobFailed;
    controller->onJobFailed = [&, shown] (juce::String code, juce::String message)
    {
        shown (code, message);
        if (firstTabAtFailure.isNotEmpty())
            return;
        for (auto& tab : w.tabs().tabs)
            if (tab.jobId == firstKey)
                firstTabAtFailure = tab.title;
        runningAtFailure = controller->getCurrentJob().has_value() ? controller->getCurrentJob()->jobKey : 0;
        pendingAtFailure = w.pendingTab() != nullptr ? w.pendingTab()->jobId : 0;
    };

    std::vector<double> stalls;
    {
        HeldWriter writer (main.getDatabase(), std::chrono::seconds (8));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        w.create();
        ASSERT_TRUE (pumpUntil ([&] { return controller->getCurrentJob().has_value(); }, 10000));
        firstKey = controller->getCurrentJob()->jobKey;
        // The helper makes its slot and fails meanwhile.
        const auto log = w.folder.getChildFile ("helper.log");
        EXPECT_TRUE (pumpUntil ([&] { return log.loadFileAsString().contains ("recv generate"); }, 10000));
        pumpFor (1000);
        w.backToLibrary();
        w.create();
        pumpFor (300);
        watchdog.stop();
        for (const auto& stall : watchdog.getStalls())
            stalls.push_back (stall.milliseconds);
        EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
        EXPECT_EQ (controller->getQueueLength(), 1);
    }
    EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";

    auto* alert = waitForAlertNamed ("Variation Failed", 20000);
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).startsWith ("model_error " + emDash + " The model could not run."))
        << WindowDriver::alertMessage (*alert);
    EXPECT_EQ (firstTabAtFailure, "Failed");
    EXPECT_NE (runningAtFailure, 0);
    EXPECT_NE (runningAtFailure, firstKey);
    EXPECT_EQ (pendingAtFailure, runningAtFailure) << "the queued job has a pending tab of its own";
    EXPECT_TRUE (w.driver.pressAlertButton ("OK"));
    // The slot made before the failure reached the library once the writer was free.
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    const auto inExportFolder = "SELECT COUNT(*) FROM SAMPLES WHERE FILEPATH LIKE '" + w.exportFolder.getFullPathName().toStdString() + "/%';";
    EXPECT_TRUE (pumpUntil ([&] { return raw.value (inExportFolder) != "0"; }, 10000));
    controller->onJobFailed = shown;
}

// A job cancelled from its tab while its early set waits for a busy writer: the tab goes at
// once, the window goes on, and the staging is gone once the writer is free.
TEST (UIMainWindowVariationJobsGui, AJobCancelledBehindABusyWriterLeavesTheWindowRunning)
{
    VELTO_REQUIRE_PYTHON();
    VariationWindow w ({ { "VELTO_STANDIN_HOLD", "1" } });
    auto* controller = w.main.getVariationController();
    ASSERT_NE (controller, nullptr);

    std::vector<double> stalls;
    juce::File staging;
    {
        HeldWriter writer (w.main.getDatabase(), std::chrono::seconds (8));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        w.create();
        ASSERT_TRUE (pumpUntil ([&] { auto* t = w.pendingTab(); return t != nullptr && t->statusText == "5%"; }, 20000));
        staging = controller->getCurrentJob()->stagingDir;
        w.closeTab ((int) w.tabs().tabs.size() - 1);
        ASSERT_NE (waitForAlertNamed ("Cancel Generation?"), nullptr);
        EXPECT_TRUE (w.driver.pressAlertButton ("Cancel Job"));
        EXPECT_TRUE (pumpUntil ([&] { return w.pendingTab() == nullptr; }));
        pumpFor (1000);
        watchdog.stop();
        for (const auto& stall : watchdog.getStalls())
            stalls.push_back (stall.milliseconds);
    }
    EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";
    EXPECT_TRUE (pumpUntil ([&] { return controller->getState() == CreateVariationController::Idle; }, 10000));
    EXPECT_FALSE (staging.exists());
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
    RawDatabase raw (w.main.getDatabase().getDatabaseFile());
    EXPECT_TRUE (pumpUntil ([&] { return raw.value ("SELECT COUNT(*) FROM VARIATION_SETS;") == "0"; }, 10000));
}
