// The table menu's items over a select-all (Ctrl+A) of more rows than the table keeps cached:
// the ids read for it on a worker reach each item's job as they are, never copied on the
// message thread (a million ids take it tens of milliseconds to copy), and each item does
// what it says for every selected row.
#include "Controllers/SampleOperationsController.h"
#include "Controllers/SelectionTargets.h"
#include "UI/FileBrowserPanel.h"
#include "UI/SetMusicalMetaDialog.h"
#include "WholeListWindowSupport.h"

using namespace velto::test;

namespace
{
// The buffer of the ids read for the selection, and the one a job over the whole list was
// handed, as the hooks saw them; and where "Copy Files" joined its paths.
struct IdsSeen
{
    struct State
    {
        std::atomic<const int*> read { nullptr }, atWork { nullptr };
        std::atomic<int> readOnMessageThread { 0 }, jobs { 0 }, joinedOnMessageThread { 0 }, joinedElsewhere { 0 };
    };

    IdsSeen()
    {
        SelectionTargets::testHookReadFromList = [s = state] (const std::vector<int>& ids)
        {
            s->read = ids.data();
            if (juce::MessageManager::existsAndIsCurrentThread())
                ++s->readOnMessageThread;
        };
        SampleOperationsController::testHookIdsAtWork = [s = state] (const std::vector<int>& ids)
        {
            if (ids.size() != (size_t) libraryRows)
                return;
            s->atWork = ids.data();
            ++s->jobs;
        };
        SampleOperationsController::testHookPathsJoined = [s = state]
        { ++(juce::MessageManager::existsAndIsCurrentThread() ? s->joinedOnMessageThread : s->joinedElsewhere); };
    }
    ~IdsSeen()
    {
        SelectionTargets::testHookReadFromList = nullptr;
        SampleOperationsController::testHookIdsAtWork = nullptr;
        SampleOperationsController::testHookPathsJoined = nullptr;
    }

    void forget()
    {
        state->read = nullptr;
        state->atWork = nullptr;
        state->jobs = 0;
    }

    // The job over the whole list has started with the very ids read for it.
    void expectShared (WindowDriver& ui, const juce::String& item)
    {
        ASSERT_TRUE (ui.waitUntil ([&] { return state->jobs.load() > 0; }, 20000)) << item << ": no job over every row";
        ASSERT_NE (state->read.load(), nullptr) << item;
        EXPECT_EQ (state->atWork.load(), state->read.load()) << item << ": the ids were copied on their way to the job";
        EXPECT_EQ (state->readOnMessageThread.load(), 0) << item;
    }

    std::shared_ptr<State> state = std::make_shared<State>();
};

juce::String rowsWhere (const juce::String& where)
{
    return juce::String (RawDatabase (AppPaths::databaseFile()).value ("SELECT COUNT(*) FROM SAMPLES WHERE " + where.toStdString() + ";"));
}
} // namespace

// "Copy Files", "Batch Rename Selected" and "Remove Selected" over a select-all: each job acts
// on the ids read for the selection, not a copy; the clipboard names every file (joined off
// the message thread), every file
// gets its new name on disk and in the library, and every row leaves the library while its
// file stays on disk.
TEST (UIMainWindowSelectAllJobsGui, EachItemOverASelectAllActsOnTheIdsReadForItOnEveryRow)
{
    IdsSeen seen;
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    const auto all = juce::String (libraryRows);

    struct Case
    {
        juce::String item;
        std::function<void()> answer, check;
    };
    const Case cases[] = {
        { "Copy Files (" + all + ")", [] {},
          [&]
          {
              const auto last = w.folder.getChildFile ("row_02999.wav").getFullPathName();
              EXPECT_TRUE (ui.waitUntil ([&] { return juce::SystemClipboard::getTextFromClipboard().endsWith (last); }, 20000));
              EXPECT_EQ (juce::StringArray::fromLines (juce::SystemClipboard::getTextFromClipboard()).size(), libraryRows);
              EXPECT_EQ (seen.state->joinedElsewhere.load(), 1);
              EXPECT_EQ (seen.state->joinedOnMessageThread.load(), 0) << "a whole list's paths were joined on the message thread";
          } },
        { "Batch Rename Selected (" + all + ")...",
          [&]
          {
              auto* alert = ui.waitForAlert (10000);
              ASSERT_NE (alert, nullptr);
              EXPECT_EQ (alert->getName(), "Batch Rename " + all + " Samples");
              ui.typeInto (*alert->getTextEditor ("prefix"), "x_");
              ASSERT_TRUE (ui.pressAlertButton ("Rename"));
          },
          [&]
          {
              auto* summary = ui.waitForAlert (120000);
              ASSERT_NE (summary, nullptr);
              EXPECT_EQ (WindowDriver::alertMessage (*summary), "Renamed " + all + " files.");
              ASSERT_TRUE (ui.pressAlertButton ("OK"));
              EXPECT_TRUE (w.folder.getChildFile ("x_row_00000.wav").existsAsFile());
              EXPECT_TRUE (w.folder.getChildFile ("x_row_02999.wav").existsAsFile());
              EXPECT_FALSE (w.folder.getChildFile ("row_01500.wav").exists());
              EXPECT_EQ (rowsWhere ("FILENAME LIKE 'x\\_row\\_%' ESCAPE '\\'"), all);
              // The rename reloads the list; the next select-all waits for it.
              ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().currentList != nullptr && w.browser().cache.hasRow (0)
                                                      && w.browser().resultGeneration == w.browser().generation.load()
                                                      && w.browser().cache.getRow (0)->fileName.startsWith ("x_"); }, 20000));
          } },
        { "Remove Selected (" + all + ")",
          [&]
          {
              ASSERT_NE (ui.waitForAlert (10000), nullptr);
              ASSERT_TRUE (ui.pressAlertButton ("Remove"));
          },
          [&]
          {
              EXPECT_TRUE (ui.waitUntil ([&] { return w.browser().rowCount.load() == 0; }, 60000)) << w.browser().rowCount.load();
              EXPECT_EQ (rowsWhere ("1"), "0");
              EXPECT_TRUE (w.folder.getChildFile ("x_row_00000.wav").existsAsFile()) << "a removal deleted the file";
              EXPECT_EQ (w.folder.getNumberOfChildFiles (juce::File::findFiles, "*.wav"), libraryRows);
          } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        seen.forget();
        w.selectAll();
        ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), c.item));
        ASSERT_TRUE (ui.chooseMenuItem (c.item));
        c.answer();
        ASSERT_FALSE (HasFatalFailure());
        seen.expectShared (ui, c.item);
        c.check();
        ASSERT_FALSE (HasFatalFailure());
    }
}

// "Set BPM / Key" over a select-all, answered while the writer is busy, then at once one row's
// own tempo: the write acts on the ids read for the selection, not a copy; every other row
// holds the tempo and key, and the row edited after holds its own, since its edit landed after
// (and the loaded sample's grid follows that one). The tempo order and range list the rows by it.
TEST (UIMainWindowSelectAllJobsGui, ATempoAndKeyOverASelectAllAreWrittenBeforeAnEditMadeAfter)
{
    IdsSeen seen;
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& browser = w.browser();
    const auto all = juce::String (libraryRows);

    const auto answer = [&] (const juce::String& bpm, const juce::String& key)
    {
        auto* window = ui.waitForWindow ("Set BPM / Key", 10000);
        ASSERT_NE (window, nullptr);
        auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
        ASSERT_NE (dialog, nullptr);
        ui.typeInto (dialog->bpmEditor, bpm);
        if (key.isNotEmpty())
        {
            ASSERT_FALSE (ui.openMenu ([&] { ui.click (dialog->keyCombo); }).empty());
            ASSERT_TRUE (ui.chooseMenuItem (key));
        }
        ASSERT_TRUE (ui.pressButton (*window, "Apply"));
    };

    // Ctrl+A loads the last row's sample: that row is the one edited after.
    w.selectAll();
    const int lastRow = libraryRows - 1;
    const int edited = browser.currentList->getIds().back();
    ASSERT_TRUE (ui.waitUntil ([&] { return w.main().getActiveSample()->currentSampleId == edited; }, 10000));
    ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), "Set BPM / Key... (" + all + ")"));
    ASSERT_TRUE (ui.chooseMenuItem ("Set BPM / Key... (" + all + ")"));
    {
        WriterHeld writer (w.main().getDatabase(), 5000);
        answer ("97", "D");
        ASSERT_FALSE (HasFatalFailure());
        // The last row alone, and its own tempo.
        ui.click (w.table(), w.cellOf (lastRow));
        ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 1; }));
        ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (lastRow), "Set BPM / Key..."));
        ASSERT_TRUE (ui.chooseMenuItem ("Set BPM / Key..."));
        answer ("133", {});
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_FALSE (writer.done.load()) << "the edit came after the writer was let go";
        ui.waitUntil ([&] { return writer.done.load(); }, 10000);
    }
    seen.expectShared (ui, "Set BPM / Key");
    EXPECT_TRUE (ui.waitUntil ([&] { return rowsWhere ("MANUAL_BPM = 97 AND MANUAL_KEY_INT = 2") == juce::String (libraryRows - 1)
                                            && rowsWhere ("MANUAL_BPM = 133 AND ID = " + juce::String (edited)) == "1"; }, 60000))
        << rowsWhere ("MANUAL_BPM = 97") << " at 97, " << rowsWhere ("MANUAL_BPM = 133") << " at 133";
    // Taken once the whole list's tempo was written, that tempo would have replaced the later one.
    ui.waitUntil ([] { return false; }, 300);
    EXPECT_EQ (w.main().getActiveSample()->editorBpm(), 133);

    // The tempo order: the row at 133 at one end.
    auto& header = w.table().getHeader();
    const int before = browser.generation.load();
    ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::bpmColumn, true)).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.generation.load() > before && browser.resultGeneration == browser.generation.load()
                                            && browser.currentList != nullptr; }, 20000));
    const auto ids = browser.currentList->getIds();
    ASSERT_EQ ((int) ids.size(), libraryRows);
    EXPECT_EQ (header.isSortedForwards() ? ids.back() : ids.front(), edited);

    // A tempo range of about 80 to 110: every row but that one, counted so.
    auto& slider = w.main().getFileBrowser()->bpmSlider;
    const int y = slider.getHeight() / 2;
    ui.drag (slider, { (int) slider.getPositionOfValue (slider.getMinValue()), y }, { (int) slider.getPositionOfValue (80.0), y });
    ui.drag (slider, { (int) slider.getPositionOfValue (slider.getMaxValue()), y }, { (int) slider.getPositionOfValue (110.0), y });
    ASSERT_GT (slider.getMaxValue(), 97.0);
    ASSERT_LT (slider.getMaxValue(), 133.0);
    ASSERT_LT (slider.getMinValue(), 97.0);
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == libraryRows - 1
                                            && w.main().getCountLabelText() == MainComponent::formatCountLabel (libraryRows - 1, libraryRows); }, 20000))
        << browser.rowCount.load() << " rows, " << w.main().getCountLabelText();
}
