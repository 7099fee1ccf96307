// Renaming a select-all and setting its tempo and key are long jobs over a long list: the
// count line and the progress bar say how far they got while they run (here while another
// thread holds the library's writer, so each is still running when the test looks), and go
// once they end, however they end. What the user does meanwhile (another search, another
// row loaded) is kept, and the list and the editor show what was written. A quit in the
// middle writes what the edits' queue holds and stops a rename between files, each file and
// its row in agreement; "Remove ALL" in the middle ends them with nothing left shown, and a
// selection still being read for an item is not acted on in the new library.
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SelectionTargets.h"
#include "Support/LibraryImport.h"
#include "UI/FileBrowserPanel.h"
#include "UI/SetMusicalMetaDialog.h"
#include "WholeListWindowSupport.h"

using namespace velto::test;

namespace
{
const juce::String all (libraryRows);

juce::String rowsWhere (const juce::String& where)
{
    return juce::String (RawDatabase (AppPaths::databaseFile()).value ("SELECT COUNT(*) FROM SAMPLES WHERE " + where.toStdString() + ";"));
}

// The item over a select-all, answered: "Set BPM / Key" with 97 and D, "Batch Rename" with
// the prefix "x_".
struct Item
{
    juce::String menuText, shown;
};
const Item tempo { "Set BPM / Key... (" + all + ")", "Setting BPM / Key for 0 of 3,000 samples" };
const Item batchRename { "Batch Rename Selected (" + all + ")...", "Renaming 0 of 3,000 samples" };

void answer (WholeListWindow& w, const Item& item)
{
    auto& ui = *w.ui;
    if (&item == &tempo)
    {
        auto* window = ui.waitForWindow ("Set BPM / Key", 10000);
        ASSERT_NE (window, nullptr);
        auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
        ASSERT_NE (dialog, nullptr);
        ui.typeInto (dialog->bpmEditor, "97");
        ASSERT_FALSE (ui.openMenu ([&] { ui.click (dialog->keyCombo); }).empty());
        ASSERT_TRUE (ui.chooseMenuItem ("D"));
        ASSERT_TRUE (ui.pressButton (*window, "Apply"));
        return;
    }
    auto* alert = ui.waitForAlert (10000);
    ASSERT_NE (alert, nullptr);
    ASSERT_EQ (alert->getName(), "Batch Rename " + all + " Samples");
    ui.typeInto (*alert->getTextEditor ("prefix"), "x_");
    ASSERT_TRUE (ui.pressAlertButton ("Rename"));
}

void choose (WholeListWindow& w, const Item& item)
{
    ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), item.menuText));
    ASSERT_TRUE (w.ui->chooseMenuItem (item.menuText));
}

// The item's answer given while another thread holds the writer: the count line and the bar
// show the job at its start, still waiting for the writer.
void answerHeld (WholeListWindow& w, const Item& item, WriterHeld& writer)
{
    auto& ui = *w.ui;
    answer (w, item);
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getCountLabelText().startsWith (item.shown); }, 5000))
        << w.main().getCountLabelText();
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().isProgressShown(); }));
    EXPECT_EQ (w.main().getProgressValue(), 0.0);
    EXPECT_FALSE (writer.done.load()) << "the check came after the writer was let go";
}

// Nothing of a job is left shown.
void expectNothingShown (WholeListWindow& w, const Item& item)
{
    auto& ui = *w.ui;
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getLongEdits().empty() && ! w.main().isProgressShown(); }, 20000));
    EXPECT_FALSE (w.main().getCountLabelText().startsWith (item.shown.upToFirstOccurrenceOf (" 0 of", false, false)))
        << w.main().getCountLabelText();
}

// The renamed files on disk are those the library names; none is named twice.
void expectFilesAndRowsAgree (WholeListWindow& w)
{
    const int onDisk = w.folder.getNumberOfChildFiles (juce::File::findFiles, "x_*.wav");
    EXPECT_EQ (rowsWhere ("FILENAME LIKE 'x\\_%' ESCAPE '\\'"), juce::String (onDisk));
    EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), libraryRows);
}

void deleteLibrary()
{
    for (const auto* suffix : { "", "-wal", "-shm" })
        juce::File (AppPaths::databaseFile().getFullPathName() + suffix).deleteFile();
}
} // namespace

// "Set BPM / Key" over a select-all, with another row loaded while its write waits: the bar
// and the count line follow it and go when it is written; every row holds the tempo and key,
// and so does the editor of the row loaded meanwhile. "Batch Rename" over a select-all, with
// a search typed while it waits: the same, every file is renamed, and the list is the search's,
// its rows under their new names, its count line the search's.
TEST (UIMainWindowSelectionProgressGui, ALongTempoOrRenameShowsHowFarItGotAndLandsWhateverIsDoneMeanwhile)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& browser = w.browser();
    const auto countLine = w.main().getCountLabelText();

    SCOPED_TRACE ("tempo and key");
    w.selectAll();
    const int meanwhileRow = 5;
    const int meanwhile = browser.currentList->getIds()[(size_t) meanwhileRow];
    {
        choose (w, tempo);
        ASSERT_FALSE (HasFatalFailure());
        WriterHeld writer (w.main().getDatabase(), 3000);
        answerHeld (w, tempo, writer);
        ASSERT_FALSE (HasFatalFailure());
        ui.click (w.table(), w.cellOf (meanwhileRow));
        ASSERT_TRUE (ui.waitUntil ([&] { return w.main().getActiveSample()->currentSampleId == meanwhile; }, 10000));
        EXPECT_EQ (w.main().getActiveSample()->editorBpm(), 0) << "the row was loaded after its tempo was written";
        EXPECT_FALSE (writer.done.load()) << "the row was loaded after the writer was let go";
        ui.waitUntil ([&] { return writer.done.load(); }, 5000);
    }
    EXPECT_TRUE (ui.waitUntil ([&] { return rowsWhere ("MANUAL_BPM = 97 AND MANUAL_KEY_INT = 2") == all; }, 60000))
        << rowsWhere ("MANUAL_BPM = 97");
    expectNothingShown (w, tempo);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getCountLabelText() == countLine; }, 20000)) << w.main().getCountLabelText();
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getActiveSample()->editorBpm() == 97; }, 5000))
        << "the editor of the row loaded meanwhile kept " << w.main().getActiveSample()->editorBpm();
    EXPECT_TRUE (ui.waitUntil ([&] { const auto row = browser.cache.getRow (meanwhileRow);
                                     return row.has_value() && row->manualBpm == 97; }, 20000));

    SCOPED_TRACE ("rename");
    w.selectAll();
    const auto search = juce::String ("row_0001");
    {
        choose (w, batchRename);
        ASSERT_FALSE (HasFatalFailure());
        WriterHeld writer (w.main().getDatabase(), 3000);
        answerHeld (w, batchRename, writer);
        ASSERT_FALSE (HasFatalFailure());
        ui.typeInto (w.main().getFileBrowser()->searchBox, search);
        EXPECT_FALSE (writer.done.load()) << "the search was typed after the writer was let go";
        ui.waitUntil ([&] { return writer.done.load(); }, 5000);
    }
    auto* summary = ui.waitForAlert (120000);
    ASSERT_NE (summary, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*summary), "Renamed " + all + " files.");
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    expectNothingShown (w, batchRename);
    EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFiles, "x_row_*.wav"), libraryRows);
    EXPECT_EQ (rowsWhere ("FILENAME LIKE 'x\\_row\\_%' ESCAPE '\\'"), all);
    // row_00010 to row_00019.
    EXPECT_TRUE (ui.waitUntil ([&]
    {
        const auto last = browser.cache.getRow (9);
        return browser.rowCount.load() == 10 && browser.resultGeneration == browser.generation.load() && last.has_value()
               && last->fileName.startsWith ("x_row_0001");
    }, 20000)) << browser.rowCount.load() << " rows";
    EXPECT_EQ (w.main().getFileBrowser()->searchBox.getText(), search);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getCountLabelText() == MainComponent::formatCountLabel (10, libraryRows); }, 20000))
        << w.main().getCountLabelText();
}

// A quit while each job waits for the writer: the tempo and key, on the queue of edits, are
// written on every row before the window goes; the rename stops between files, each renamed
// file named by its row, and nothing is written once the window is gone.
TEST (UIMainWindowSelectionProgressGui, AQuitInTheMiddleOfALongTempoOrRenameEndsItWithFilesAndRowsInAgreement)
{
    for (const auto* item : { &tempo, &batchRename })
    {
        SCOPED_TRACE (item->menuText);
        deleteLibrary();
        WholeListWindow w;
        w.open();
        w.selectAll();
        {
            choose (w, *item);
            ASSERT_FALSE (HasFatalFailure());
            WriterHeld writer (w.main().getDatabase(), 1500);
            answerHeld (w, *item, writer);
            ASSERT_FALSE (HasFatalFailure());
            w.ui->quit();
        }
        if (item == &tempo)
        {
            EXPECT_EQ (rowsWhere ("MANUAL_BPM = 97 AND MANUAL_KEY_INT = 2"), all) << "the queued edit was lost at the quit";
            continue;
        }
        const auto renamed = rowsWhere ("FILENAME LIKE 'x\\_%' ESCAPE '\\'");
        EXPECT_LT (renamed.getIntValue(), libraryRows / 2) << "the rename went on after the quit";
        expectFilesAndRowsAgree (w);
        juce::Thread::sleep (500);
        EXPECT_EQ (rowsWhere ("FILENAME LIKE 'x\\_%' ESCAPE '\\'"), renamed);
        expectFilesAndRowsAgree (w);
    }
}

// "Remove ALL" while each job waits for the writer, and while a select-all's ids are still
// being read for "Set BPM / Key": the jobs end with nothing of them left in the count line or
// on the bar and no file renamed after the wipe; the ids read for the old library open no
// dialog over the new one, which reuses its ids (the user is told the selection changed).
TEST (UIMainWindowSelectionProgressGui, RemoveAllInTheMiddleOfALongTempoOrRenameOrItsReadLeavesNothingOfThem)
{
    for (const auto* item : { &tempo, &batchRename })
    {
        SCOPED_TRACE (item->menuText);
        deleteLibrary();
        WholeListWindow w;
        w.open();
        auto& ui = *w.ui;
        w.selectAll();
        {
            choose (w, *item);
            ASSERT_FALSE (HasFatalFailure());
            WriterHeld writer (w.main().getDatabase(), 1500);
            answerHeld (w, *item, writer);
            ASSERT_FALSE (HasFatalFailure());
            removeAllThroughSidebar (ui);
            ASSERT_FALSE (HasFatalFailure());
            ui.waitUntil ([&] { return writer.done.load(); }, 5000);
        }
        ASSERT_TRUE (ui.waitUntil ([&] { return w.main().getDatabase().getTotalCount() == 0 && ! w.main().isWindingDownForRemoveAll(); }, 20000));
        ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
        expectNothingShown (w, *item);
        const int renamed = w.folder.getNumberOfChildFiles (juce::File::findFiles, "x_*.wav");
        EXPECT_LE (renamed, 1) << "the rename went on after Remove ALL";
        ui.waitUntil ([] { return false; }, 500);
        EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFiles, "x_*.wav"), renamed);
        EXPECT_EQ (WindowDriver::currentAlert(), nullptr) << WindowDriver::alertMessage (*WindowDriver::currentAlert());
    }

    SCOPED_TRACE ("the selection still being read");
    deleteLibrary();
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    struct Read
    {
        juce::WaitableEvent entered { true }, letGo { true };
    };
    auto read = std::make_shared<Read>();
    struct HookSet
    {
        explicit HookSet (std::shared_ptr<Read> r)
        {
            SelectionTargets::testHookReadingFromList = [r]
            {
                r->entered.signal();
                r->letGo.wait (20000);
            };
        }
        ~HookSet() { SelectionTargets::testHookReadingFromList = nullptr; }
    } hook (read);
    const std::unique_ptr<Read, void (*) (Read*)> letGoAtTheEnd (read.get(), [] (Read* r) { r->letGo.signal(); });

    w.selectAll();
    ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), tempo.menuText));
    ASSERT_TRUE (ui.chooseMenuItem (tempo.menuText));
    ASSERT_TRUE (ui.waitUntil ([&] { return read->entered.wait (0); }, 5000));
    EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getCountLabelText().startsWith ("Reading the selection"); }, 3000))
        << w.main().getCountLabelText();
    removeAllAndWaitForTheWipe (ui);
    ASSERT_FALSE (HasFatalFailure());
    read->letGo.signal();
    auto* alert = ui.waitForAlert (10000);
    ASSERT_NE (alert, nullptr) << "the ids read for the old library were acted on";
    EXPECT_EQ (alert->getName(), "Selection Changed");
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    ui.waitUntil ([] { return false; }, 300);
    EXPECT_EQ (WindowDriver::findWindow ("Set BPM / Key"), nullptr) << "a dialog opened for the old library's rows";
    EXPECT_FALSE (w.main().getCountLabelText().startsWith ("Reading the selection")) << w.main().getCountLabelText();
}
