// A selection larger than the rows the table keeps cached, made as a user makes it (Ctrl+A,
// a Shift-click at the far end of the list), acted on from the table's menu or dragged out:
// every selected row is acted on and the menu names that many, whether the list's ids are read already or
// still being read (the window then says it is reading the selection, and refuses if the
// list changes first). The selection bar's "+ Basket" and a collection's delete write on a
// worker: a held writer never stops the message thread.
#include "Analysis/ProcessedAudio.h"
#include "Audio/BatchExportJob.h"
#include "Bridge/ProToolsBridgeController.h"
#include "Controllers/DragExportController.h"
#include "Controllers/SelectionTargets.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/SampleListIndex.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/IdsReadHeld.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/BatchExportDialog.h"
#include "UI/HighlightFollow.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableModel.h"
#include "UI/SidebarPanel.h"
#include "WholeListWindowSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <unistd.h>

using namespace velto::test;

// Ctrl+A, then "Tag Selected": every row of the list is tagged, not only the cached ones;
// then a Shift-click range from the top to the far end, "Remove Selected": exactly those rows go.
TEST (UIMainWindowWholeSelectionGui, SelectAllAndAShiftClickRangeActOnEverySelectedRow)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;

    w.selectAll();
    const auto all = juce::String (libraryRows);
    const auto items = w.openMenuOn (0);
    ASSERT_TRUE (WholeListWindow::hasItem (items, "Tag Selected (" + all + ")..."))
        << "the menu names the rows it acts on";
    EXPECT_TRUE (WholeListWindow::hasItem (items, "Remove Selected (" + all + ")"));
    ASSERT_TRUE (ui.chooseMenuItem ("Tag Selected (" + all + ")..."));
    w.tagAs ("bulk", libraryRows);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.rowsTagged ("bulk") == libraryRows; }, 60000)) << w.rowsTagged ("bulk");

    // The tags reload the list; a range from row 10 to row 2990 by Shift-click.
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().currentList != nullptr && w.browser().cache.hasRow (0)
                                            && w.browser().resultGeneration == w.browser().generation.load(); }, 20000));
    const auto ids = w.browser().currentList->getIds();
    ui.click (w.table(), w.cellOf (10));
    ui.click (w.table(), w.cellOf (2990), juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 2981; }));
    ASSERT_FALSE (w.browser().cache.hasRow (10)) << "the range must reach rows that are not cached";
    ASSERT_FALSE (w.openMenuOn (2990).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove Selected (2981)"));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "Remove 2981 samples from the library?");
    ASSERT_TRUE (ui.pressAlertButton ("Remove"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().rowCount.load() == 19 && w.browser().currentList != nullptr; }, 60000))
        << w.browser().rowCount.load();
    std::vector<int> kept (ids.begin(), ids.begin() + 10);
    kept.insert (kept.end(), ids.begin() + 2991, ids.end());
    EXPECT_EQ (w.browser().currentList->getIds(), kept);
}

// Tagging or removing a whole list runs on the queue of edits, showing in the count line
// and on the progress bar how far it got, and the line's count comes back when it is done.
TEST (UIMainWindowWholeSelectionGui, ALongTagOrRemoveShowsHowFarItGot)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    const auto all = juce::String (libraryRows);
    const auto countLine = w.main().getCountLabelText();

    struct Case
    {
        const char* item;
        const char* shown;
    };
    for (const auto& c : { Case { "Tag Selected (3000)...", "Tagging 0 of 3,000 samples" },
                           Case { "Remove Selected (3000)", "Removing 0 of 3,000 samples" } })
    {
        SCOPED_TRACE (c.item);
        w.selectAll();
        ASSERT_FALSE (w.openMenuOn (0).empty());
        ASSERT_TRUE (ui.chooseMenuItem (c.item));
        // The writer busy while the answer is given: the edit waits for it, and the window says so.
        {
            auto* alert = ui.waitForAlert (10000);
            ASSERT_NE (alert, nullptr);
            if (auto* editor = alert->getTextEditor ("tags"))
                ui.typeInto (*editor, "bulk");
            WriterHeld writer (w.main().getDatabase(), 1500);
            ASSERT_TRUE (ui.pressAlertButton (juce::String (c.item).startsWith ("Tag") ? "Apply" : "Remove"));
            EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getCountLabelText().startsWith (c.shown); }))
                << w.main().getCountLabelText();
            EXPECT_TRUE (ui.waitUntil ([&] { return w.main().isProgressShown(); }));
            EXPECT_EQ (w.main().getProgressValue(), 0.0);
            EXPECT_FALSE (writer.done.load()) << "the check came after the writer was let go";
            ui.waitUntil ([&] { return writer.done.load(); }, 5000);
        }
        if (juce::String (c.item).startsWith ("Tag"))
        {
            EXPECT_TRUE (ui.waitUntil ([&] { return w.rowsTagged ("bulk") == libraryRows; }, 60000)) << w.rowsTagged ("bulk");
            EXPECT_TRUE (ui.waitUntil ([&] { return w.main().getCountLabelText() == countLine; }, 20000)) << w.main().getCountLabelText();
        }
        else
        {
            EXPECT_TRUE (ui.waitUntil ([&] { return w.browser().rowCount.load() == 0; }, 60000)) << w.browser().rowCount.load();
            EXPECT_TRUE (ui.waitUntil ([&] { return ! w.main().getCountLabelText().startsWith ("Removing"); }, 20000));
        }
        EXPECT_TRUE (ui.waitUntil ([&] { return ! w.main().isProgressShown(); }));
    }
    EXPECT_EQ (w.main().getDatabase().getTotalCount(), 0);
}

// Dragging a select-all out: the file drag starts, once the files are read, with every
// selected row's file, not only the cached rows'.
TEST (UIMainWindowWholeSelectionGui, DraggingASelectAllOutDragsEverySelectedFile)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& drag = *main.getDragExport();
    w.selectAll();

    std::vector<juce::String> described;
    auto original = drag.performDrag;
    drag.performDrag = [&described, original] (const juce::var& description, juce::Component* source,
                                               const juce::ScaledImage& image, bool allowExternal,
                                               std::optional<juce::Point<int>> offset)
    {
        described.push_back (description.toString());
        original (description, source, image, allowExternal, offset);
        WindowDriver::keepDrivenPress();
    };
    const auto from = w.cellOf (0);
    const auto to = from.translated (30, w.table().getRowHeight() * 2);
    ui.press (w.table(), from);
    ui.moveHeld (w.table(), from, to);
    const bool started = ui.waitUntil ([&] { return ! described.empty(); }, 20000);
    ui.release (w.table(), to);
    drag.performDrag = original;
    ASSERT_TRUE (started);
    ASSERT_EQ (described.size(), 1u);

    juce::DragAndDropTarget::SourceDetails details (described[0], nullptr, {});
    juce::StringArray files;
    bool canMove = true;
    ASSERT_TRUE (main.shouldDropFilesWhenDraggedExternally (details, files, canMove));
    EXPECT_EQ (files.size(), libraryRows);
    EXPECT_TRUE (files.contains (w.folder.getChildFile ("row_02999.wav").getFullPathName()));
}

// The workstation row's spot (the row is hidden in this build; the test shows its button)
// after Ctrl+A: the spot asked for names every selected row's file, not only the cached rows'.
TEST (UIMainWindowWholeSelectionGui, SpottingASelectAllNamesEverySelectedFile)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();
    w.selectAll();

    std::vector<juce::StringArray> spots;
    ProToolsBridgeController::testHookSpotRequested = [&spots] (const juce::StringArray& paths) { spots.push_back (paths); };
    struct Unhook
    {
        ~Unhook() { ProToolsBridgeController::testHookSpotRequested = nullptr; }
    } unhook;

    auto* spot = dynamic_cast<juce::TextButton*> (WindowDriver::findNamed (main, "PTButton_Spot"));
    ASSERT_NE (spot, nullptr);
    spot->setBounds (120, main.getHeight() / 2, 60, 26);
    spot->setVisible (true);
    spot->toFront (false);
    ASSERT_EQ (ui.openMenu ([&] { ui.click (*spot); }).size(), 2u);
    ASSERT_TRUE (ui.chooseMenuPath ({ "Spot Raw (Single Clip)", "To New Track" }));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! spots.empty(); }));
    ASSERT_EQ (spots.size(), 1u);
    EXPECT_EQ (spots[0].size(), libraryRows);
    for (const auto* name : { "row_00000.wav", "row_01500.wav", "row_02999.wav" })
        EXPECT_TRUE (spots[0].contains (w.folder.getChildFile (name).getFullPathName())) << name;

    // The spot itself ends in the layer's message (no workstation link in this build).
    EXPECT_TRUE (ui.waitUntil ([&] { return ! main.getBridge()->getSnapshot().busy; }, 10000));
    for (auto* box : WindowDriver::findAll<juce::CallOutBox> (main))
        box->dismiss();
    spot->setVisible (false);
}

// Selected before the list's ids are read: the menu still names every row; the chosen item
// waits for the ids (the count line says so) and then acts on every row. A list replaced
// while it waits is refused with a message, and nothing is written.
TEST (UIMainWindowWholeSelectionGui, ASelectionMadeBeforeTheIdsAreReadWaitsForThemOrIsRefused)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();
    const auto all = juce::String (libraryRows);
    auto& header = w.table().getHeader();
    const auto clickNameHeader = [&]
    {
        ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
    };

    {
        IdsReadHeld held (w.browser());
        clickNameHeader();
        ASSERT_TRUE (ui.waitUntil ([&] { return held.isHolding(); }, 10000));
        ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().resultGeneration == w.browser().generation.load()
                                                && w.browser().cache.hasRow (0); }, 10000));
        ASSERT_EQ (w.browser().currentList, nullptr);
        w.selectAll();
        ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), "Tag Selected (" + all + ")..."));
        ASSERT_TRUE (ui.chooseMenuItem ("Tag Selected (" + all + ")..."));
        EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText().startsWith ("Reading the selection"); }, 3000))
            << main.getCountLabelText();
        ui.waitUntil ([] { return false; }, 200);
        EXPECT_EQ (WindowDriver::currentAlert(), nullptr) << "nothing is asked before the rows are known";
        held.release();
        w.tagAs ("waited", libraryRows);
        EXPECT_TRUE (ui.waitUntil ([&] { return w.rowsTagged ("waited") == libraryRows; }, 60000)) << w.rowsTagged ("waited");
        EXPECT_FALSE (main.getCountLabelText().startsWith ("Reading the selection"));
    }

    // The list read again after the tags (their rows show them) and its ids in: nothing else
    // is reading a list when the next one is held.
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        const auto first = w.browser().cache.getRow (0);
        return first.has_value() && first->tags == "waited" && w.browser().currentList != nullptr
               && w.browser().searchDebounceTicks < 0 && w.browser().resultGeneration == w.browser().generation.load();
    }, 20000));
    IdsReadHeld held (w.browser());
    clickNameHeader();
    ASSERT_TRUE (ui.waitUntil ([&] { return held.isHolding(); }, 10000));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().resultGeneration == w.browser().generation.load()
                                            && w.browser().cache.hasRow (0); }, 10000));
    w.selectAll();
    ASSERT_FALSE (w.openMenuOn (0).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Tag Selected (" + all + ")..."));
    // Another order: another list, before the first one's ids are in.
    held.holdNoMore();
    clickNameHeader();
    auto* alert = ui.waitForAlert (10000);
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Selection Changed");
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains ("nothing was done"));
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    held.release();
    ui.waitUntil ([] { return false; }, 300);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
    EXPECT_FALSE (main.getCountLabelText().startsWith ("Reading the selection"));
}

// Ctrl+A over a list whose ids are read, the menu, "Tag Selected": the menu names the rows
// without copying their ids out of the list, and the copy is made on a worker (a million ids
// stall the window): a copy held for a second leaves the window running, saying it reads the
// selection (the count line, which only the message thread writes, says so meanwhile), and
// the prompt comes once it is done. Every row is tagged.
TEST (UIMainWindowWholeSelectionGui, ASelectAllsIdsAreCopiedOutOfTheListOffTheMessageThread)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();

    struct Copies
    {
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
        juce::WaitableEvent letGo { true };
    };
    auto copies = std::make_shared<Copies>();
    struct HookSet
    {
        explicit HookSet (std::shared_ptr<Copies> c)
        {
            SelectionTargets::testHookReadingFromList = [c]
            {
                ++(juce::MessageManager::existsAndIsCurrentThread() ? c->onMessageThread : c->elsewhere);
                c->letGo.wait (5000);
            };
        }
        ~HookSet() { SelectionTargets::testHookReadingFromList = nullptr; }
    } hook (copies);

    w.selectAll();
    const auto all = juce::String (libraryRows);
    ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), "Tag Selected (" + all + ")..."));
    ASSERT_TRUE (ui.chooseMenuItem ("Tag Selected (" + all + ")..."));
    EXPECT_TRUE (ui.waitUntil ([&] { return copies->elsewhere.load() + copies->onMessageThread.load() > 0; }, 5000));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText().startsWith ("Reading the selection"); }, 1000))
        << main.getCountLabelText();
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr) << "nothing is asked before the rows are known";
    copies->letGo.signal();
    w.tagAs ("copied", libraryRows);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.rowsTagged ("copied") == libraryRows; }, 60000)) << w.rowsTagged ("copied");

    EXPECT_EQ (copies->onMessageThread.load(), 0);
    EXPECT_EQ (copies->elsewhere.load(), 1);
    EXPECT_FALSE (main.getCountLabelText().startsWith ("Reading the selection"));
}

// "+ Basket" of ticked rows and a collection's "Delete" write while another thread holds the
// library's writer: the message thread goes on, and the writes land once the writer is free.
TEST (UIMainWindowWholeSelectionGui, BasketOfTicksAndACollectionsDeleteLeaveTheMessageThread)
{
    WholeListWindow w;
    int crate = -1;
    {
        DatabaseManager database (AppPaths::databaseFile());
        crate = database.crates.create ("Big", 0);
        for (const auto& info : database.getAllFilePaths (0, 0))
            database.crates.addMember (crate, info.id);
    }
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();
    auto& db = main.getDatabase();

    for (int row = 0; row < 3; ++row)
    {
        const auto cell = w.table().getCellPosition (SampleTableModel::tickColumn, row, true).getCentre();
        ui.click (w.table(), cell);
    }
    ASSERT_EQ (w.browser().selectedIds.size(), 3u);
    auto* basketAdd = WindowDriver::findButton (main, "+ Basket");
    ASSERT_NE (basketAdd, nullptr);

    MessageThreadWatchdog watchdog (600.0);
    watchdog.start();
    {
        WriterHeld writer (db, 1500);
        ui.click (*basketAdd);
        EXPECT_FALSE (basketAdd->isEnabled()) << "busy while it writes";
        EXPECT_TRUE (main.getSelectionLabel().getText().startsWith ("Adding 3 to the basket"));
        EXPECT_TRUE (ui.waitUntil ([&] { return writer.done.load(); }, 5000));
    }
    EXPECT_TRUE (ui.waitUntil ([&] { return db.basket.count() == 3 && w.browser().selectedIds.empty(); }, 10000));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getFileBrowser()->basketButton.basketCount == 3; }));
    EXPECT_TRUE (basketAdd->isEnabled());

    // "Delete" from the collection's row menu in the sidebar, confirmed in its alert.
    auto& sidebar = *main.getSidebar();
    sidebar.setSectionOpen (SidebarPanel::Section::collections, true);
    const auto rowOfBig = [&]() -> std::optional<juce::Point<int>>
    {
        for (const auto& item : sidebar.getContent().getItems())
            if (item.label == "Big")
                return item.bounds.getCentre();
        return std::nullopt;
    };
    ASSERT_TRUE (ui.waitUntil ([&] { return rowOfBig().has_value(); }));
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), rowOfBig()); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Delete"));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (WindowDriver::alertMessage (*alert).contains ("its list of " + juce::String (libraryRows) + " samples"));
    {
        WriterHeld writer (db, 1500);
        ASSERT_TRUE (ui.pressAlertButton ("Delete"));
        EXPECT_FALSE (rowOfBig().has_value()) << "the collection leaves the sidebar at once";
        EXPECT_TRUE (ui.waitUntil ([&] { return writer.done.load(); }, 5000));
    }
    EXPECT_TRUE (ui.waitUntil ([&] { return db.crates.list().empty(); }, 10000));
    watchdog.stop();
    EXPECT_EQ (watchdog.getStalls().size(), 0u) << "the message thread stopped for " << watchdog.longestMilliseconds() << " ms";
    EXPECT_EQ (db.crates.memberCount (crate), 0);
}

// The whole list removed at once (its rows gone in a few transactions, the indexes built
// again after): nothing is left to find in the window's search, and another program reading
// the library sees no full-text entry, count or list size left over, and every index back.
TEST (UIMainWindowWholeSelectionGui, ARemovedWholeListLeavesNothingToFind)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    w.selectAll();
    ASSERT_FALSE (w.openMenuOn (0).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove Selected (3000)"));
    ASSERT_NE (ui.waitForAlert (10000), nullptr);
    ASSERT_TRUE (ui.pressAlertButton ("Remove"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().rowCount.load() == 0 && ! w.main().getCountLabelText().startsWith ("Removing"); },
                               60000));

    ui.typeInto (w.main().getSearchBox(), "row_0");
    ui.waitUntil ([&] { return w.browser().searchDebounceTicks < 0; }, 5000);
    ui.waitUntil ([] { return false; }, 300); // the search's list read meanwhile
    EXPECT_EQ (w.browser().rowCount.load(), 0);

    RawDatabase other (AppPaths::databaseFile());
    EXPECT_EQ (other.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'row*';"), "0");
    EXPECT_EQ (other.value ("SELECT COUNT(*) FROM SAMPLES;"), "0");
    EXPECT_EQ (other.value ("SELECT COALESCE(SUM(ROWS), 0) FROM VALUE_COUNTS_CATEGORY;"), "0");
    EXPECT_EQ (other.value ("SELECT SUM(COUNTED + CHANGED) FROM LOOP_LIST_SIZES WHERE LOOP_MODE > 0;"), "0");
    EXPECT_EQ (other.value ("SELECT COUNT(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'SAMPLES';"), "10");
    EXPECT_EQ (w.main().getDatabase().missingSampleIndexCount(), 0);
}

namespace
{
// The list last asked for is on show with its ids read.
bool newListShown (WholeListWindow& w, int generationBefore)
{
    return w.ui->waitUntil ([&] { return w.browser().generation.load() > generationBefore
                                         && w.browser().resultGeneration == w.browser().generation.load()
                                         && w.browser().currentList != nullptr; }, 20000);
}

void clickHeader (WholeListWindow& w, int column)
{
    auto& header = w.table().getHeader();
    w.ui->click (header, header.getColumnPosition (header.getIndexOfColumnId (column, true)).getCentre());
}
} // namespace

// Ctrl+A over the whole list, then a new order and a search typed while the rows are still
// being placed: the rows are found in each new list on a worker, never on the message thread
// (nor are the list's ids copied there as the rows leave), and the rows of a list that went
// meanwhile never show in the next one. A search selects every row it lists, answering to
// its last row (the loaded sample is not among them); cleared, the rows of those samples.
TEST (UIMainWindowWholeSelectionGui, ASelectAllFollowedIntoNewListsIsPlacedOnAWorker)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& table = w.table();
    w.selectAll();
    const int loaded = w.browser().currentList->getIds().back();
    ASSERT_TRUE (ui.waitUntil ([&] { return w.main().getActiveSample()->currentSampleId == loaded; }, 10000));

    struct Placings
    {
        std::atomic<int> onMessageThread { 0 }, elsewhere { 0 };
        juce::WaitableEvent letGo { true };
    };
    static std::atomic<int> idsCopiedOnMessageThread { 0 };
    idsCopiedOnMessageThread = 0;
    auto placings = std::make_shared<Placings>();
    struct Hooks
    {
        explicit Hooks (std::shared_ptr<Placings> p) : placings (p)
        {
            // The first placing waits until let go; one on the message thread would stop it.
            PlacedSelection::testHookPlacing = [p]
            {
                if (juce::MessageManager::existsAndIsCurrentThread())
                    ++p->onMessageThread;
                else if (++p->elsewhere == 1)
                    p->letGo.wait (20000);
            };
            SampleBrowserController::testHookIdsCopied = +[] (int count)
            {
                if (juce::MessageManager::existsAndIsCurrentThread())
                    idsCopiedOnMessageThread += count;
            };
        }
        ~Hooks()
        {
            placings->letGo.signal();
            PlacedSelection::testHookPlacing = nullptr;
            SampleBrowserController::testHookIdsCopied = nullptr;
        }
        std::shared_ptr<Placings> placings;
    } hooks (placings);

    // By name: the list comes, its rows held back by the placing on its way.
    int before = w.browser().generation.load();
    clickHeader (w, SampleTableModel::nameColumn);
    ASSERT_TRUE (newListShown (w, before));
    ASSERT_TRUE (ui.waitUntil ([&] { return placings->elsewhere.load() > 0; }, 10000));
    EXPECT_EQ (table.getNumSelectedRows(), 0) << "the rows of the list that left are other samples here";
    EXPECT_EQ (idsCopiedOnMessageThread.load(), 0) << "the whole list's ids were copied as its rows left";

    // A search typed meanwhile: some of the rows, answering to its last (the loaded sample is
    // not among them).
    before = w.browser().generation.load();
    ui.typeInto (w.main().getSearchBox(), "row_01");
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().currentFilter.searchText == "row_01"; }, 10000));
    ASSERT_TRUE (newListShown (w, before));
    const int listed = w.browser().rowCount.load();
    ASSERT_GT (listed, 1);
    ASSERT_LT (listed, libraryRows);
    ASSERT_LT (w.browser().currentList->positionOf (loaded), 0);
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == listed; }, 10000)) << table.getNumSelectedRows();
    EXPECT_EQ (table.getLastRowSelected(), listed - 1);
    // The order's rows, placed late, stay out of it.
    placings->letGo.signal();
    ui.waitUntil ([] { return false; }, 500);
    EXPECT_EQ (table.getNumSelectedRows(), listed);
    EXPECT_EQ (table.getLastRowSelected(), listed - 1) << "the rows of a list that went were selected";

    // The search cleared: the rows of the samples it listed, answering to the last of them.
    const auto searched = w.browser().currentList->getIds();
    before = w.browser().generation.load();
    ui.typeInto (w.main().getSearchBox(), "");
    ASSERT_TRUE (ui.waitUntil ([&] { return w.browser().currentFilter.searchText.isEmpty(); }, 10000));
    ASSERT_TRUE (newListShown (w, before));
    ASSERT_EQ (w.browser().rowCount.load(), libraryRows);
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == listed; }, 10000)) << table.getNumSelectedRows();
    int lastRow = -1;
    for (const int id : searched)
    {
        const int row = w.browser().currentList->positionOf (id);
        EXPECT_TRUE (table.isRowSelected (row)) << row;
        lastRow = juce::jmax (lastRow, row);
    }
    EXPECT_EQ (table.getLastRowSelected(), lastRow);
    EXPECT_EQ (w.main().getActiveSample()->currentSampleId, loaded) << "the selection's move loaded something";

    EXPECT_EQ (placings->onMessageThread.load(), 0);
    EXPECT_GE (placings->elsewhere.load(), 3);
}

// Lists that leave (new orders chosen at the column header, with every row selected and
// followed into each) are freed off the message thread, whoever let go of them last: a
// million ids with their positions take long enough to free to stall the window.
TEST (UIMainWindowWholeSelectionGui, ALeavingListIsFreedOffTheMessageThread)
{
    static std::atomic<int> freedOnMessageThread { 0 }, freedElsewhere { 0 };
    freedOnMessageThread = 0;
    freedElsewhere = 0;
    SampleListIndex::testHookFreed = +[]
    {
        ++(juce::MessageManager::existsAndIsCurrentThread() ? freedOnMessageThread : freedElsewhere);
    };
    struct HookCleared { ~HookCleared() { SampleListIndex::testHookFreed = nullptr; } } cleared;

    WholeListWindow w;
    w.open();
    w.selectAll();
    for (const int column : { (int) SampleTableModel::bpmColumn, (int) SampleTableModel::nameColumn, (int) SampleTableModel::timeColumn })
    {
        const int before = w.browser().generation.load();
        clickHeader (w, column);
        ASSERT_TRUE (newListShown (w, before)) << column;
        ASSERT_TRUE (w.ui->waitUntil ([&] { return w.table().getNumSelectedRows() == libraryRows; }, 10000)) << column;
    }
    // The three lists that left (the first, and two new orders) are freed.
    EXPECT_TRUE (w.ui->waitUntil ([&] { return freedOnMessageThread + freedElsewhere >= 3; }, 10000))
        << freedOnMessageThread.load() << " freed on the message thread, " << freedElsewhere.load() << " elsewhere";
    EXPECT_EQ (freedOnMessageThread.load(), 0);
}

// "Export Selected" over a select-all hands the ids read on a worker through to the export
// dialog and its job as they are: a million ids copied on the message thread stall it for up
// to a tenth of a second, at the menu and again at "Start Export". The dialog names every
// row, and the job exports them.
TEST (UIMainWindowWholeSelectionGui, ExportingASelectAllSharesItsIdsWithTheDialogAndTheJob)
{
    struct Read
    {
        std::atomic<const int*> ids { nullptr };
        std::atomic<int> onMessageThread { 0 };
    };
    auto read = std::make_shared<Read>();
    struct HooksSet
    {
        explicit HooksSet (std::shared_ptr<Read> r)
        {
            SelectionTargets::testHookReadFromList = [r] (const std::vector<int>& ids)
            {
                r->ids = ids.data();
                if (juce::MessageManager::existsAndIsCurrentThread())
                    ++r->onMessageThread;
            };
            // The job waits for the cancel: the test looks at it, not at 3,000 files written.
            BatchExportJob::testHookBetweenReads = [] (const std::atomic<bool>& cancel)
            {
                for (int i = 0; i < 2000 && ! cancel.load(); ++i)
                    juce::Thread::sleep (5);
            };
        }
        ~HooksSet()
        {
            SelectionTargets::testHookReadFromList = nullptr;
            BatchExportJob::testHookBetweenReads = nullptr;
        }
    } hooks (read);

    WholeListWindow w;
    const auto out = w.folder.getSiblingFile ("Exports");
    ASSERT_TRUE (out.createDirectory());
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("defaultExportFolder", out.getFullPathName());
        ASSERT_TRUE (props.save());
    }
    w.open();
    auto& ui = *w.ui;
    w.selectAll();
    const auto all = juce::String (libraryRows);
    ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), "Export Selected (" + all + ")..."));
    ASSERT_TRUE (ui.chooseMenuItem ("Export Selected (" + all + ")..."));
    auto* window = ui.waitForWindow ("Batch Export", 10000);
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->titleLabel.getText(), "Export " + all + " selected samples");
    ASSERT_NE (read->ids.load(), nullptr);
    EXPECT_EQ (read->onMessageThread.load(), 0);
    ASSERT_NE (dialog->getSampleIds(), nullptr);
    EXPECT_EQ (dialog->getSampleIds()->size(), (size_t) libraryRows);
    EXPECT_EQ (dialog->getSampleIds()->data(), read->ids.load()) << "the ids were copied on their way to the dialog";

    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->startButton.isEnabled(); }));
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    ui.click (dialog->startButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->getPhase() == BatchExportDialog::runningPhase; }));
    ASSERT_NE (dialog->getJob(), nullptr);
    EXPECT_EQ (dialog->getJob()->getSampleIds().get(), dialog->getSampleIds().get()) << "the job copied the dialog's ids";
    ui.click (dialog->cancelButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->getPhase() == BatchExportDialog::summaryPhase; }, 20000));
    EXPECT_EQ ((int) dialog->getLastSummary().items.size(), libraryRows) << "every selected row has its line in the report";
    ui.click (dialog->cancelButton);
    EXPECT_TRUE (ui.waitUntil ([] { return WindowDriver::findWindow ("Batch Export") == nullptr; }));
}

// "Tag Selected" over a select-all, then at once a tag edit of one of its rows while the
// first still waits for a busy writer: the edit lands after the whole list's tags, in the
// order made, and the tag's chip then lists every other row, counted from the values'
// counts the bulk write kept.
TEST (UIMainWindowWholeSelectionGui, AnEditRightAfterTaggingASelectAllLandsAfterItWithTheChipCountRight)
{
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& panel = *w.main().getFileBrowser();
    ASSERT_FALSE (panel.tagChips.isEmpty());
    auto& chip = *panel.tagChips[0];
    const auto tag = chip.getButtonText();

    w.selectAll();
    const auto all = juce::String (libraryRows);
    ASSERT_FALSE (w.openMenuOn (0).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Tag Selected (" + all + ")..."));
    {
        auto* alert = ui.waitForAlert (10000);
        ASSERT_NE (alert, nullptr);
        ui.typeInto (*alert->getTextEditor ("tags"), tag);
        WriterHeld writer (w.main().getDatabase(), 5000);
        ASSERT_TRUE (ui.pressAlertButton ("Apply"));

        ASSERT_FALSE (w.openMenuOn (0).empty());
        ASSERT_TRUE (ui.chooseMenuItem ("Edit Tags..."));
        auto* edit = ui.waitForAlert (10000);
        ASSERT_NE (edit, nullptr);
        ASSERT_NE (edit->getTextEditor ("tags"), nullptr);
        ui.typeInto (*edit->getTextEditor ("tags"), "solo");
        ASSERT_TRUE (ui.pressAlertButton ("Save"));
        EXPECT_FALSE (writer.done.load()) << "the edit came after the writer was let go";
        ui.waitUntil ([&] { return writer.done.load(); }, 10000);
    }
    // Landed first, the edit would have been tagged over with the rest.
    EXPECT_TRUE (ui.waitUntil ([&] { return w.rowsTagged (tag) == libraryRows - 1 && w.rowsTagged ("solo") == 1; }, 60000))
        << w.rowsTagged (tag) << " tagged, " << w.rowsTagged ("solo") << " edited after";

    ui.click (chip);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.browser().resultGeneration == w.browser().generation.load()
                                            && w.browser().rowCount.load() == libraryRows - 1; }, 20000))
        << w.browser().rowCount.load();
    EXPECT_EQ (RawDatabase (AppPaths::databaseFile()).value ("SELECT ROWS FROM VALUE_COUNTS_TAGS WHERE TAGS = '" + tag.toStdString() + "';"), std::to_string (libraryRows - 1));
}
