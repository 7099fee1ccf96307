// A new list in the browser (a search typed, then cleared), and an arrow step that scrolls
// the table, take no X round trip per table cell or row. A new order shows its rows while
// another thread holds the in-memory columns. In a new order the highlight stays on the
// loaded sample without moving the view (Home and End still bring its row in), a search
// that does not list it highlights nothing, and a selection of several rows stays on its
// samples.
#include "CachedRows.h"
#include "Analysis/AnalysisManager.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleBrowserController.h"
#include "Support/LibraryImport.h"
#include "Support/HeldColumnsCatchUp.h"
#include "Support/IdsReadHeld.h"
#include "Support/ListOrders.h"
#include "Support/PoolHeld.h"
#include "Support/WindowDriver.h"
#include "Support/XPropertyReads.h"
#include "UI/FileBrowserPanel.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <thread>

using namespace velto::test;

namespace
{
// "<prefix>000.wav" onwards.
juce::StringArray numberedNames (const juce::String& prefix, int total)
{
    juce::StringArray names;
    for (int i = 0; i < total; ++i)
        names.add (prefix + juce::String (i).paddedLeft ('0', 3) + ".wav");
    return names;
}

// The list last asked for is on show, every row of it cached and its ids read.
bool waitForNewListSettled (WindowDriver& ui, SampleBrowserController& browser, int generationBefore)
{
    return ui.waitUntil ([&]
    {
        return browser.generation.load() > generationBefore && browser.resultGeneration == browser.generation.load()
               && browser.rowCount.load() > 0 && browser.cache.hasRow (browser.rowCount.load() - 1)
               && browser.currentList != nullptr;
    });
}

// Three kicks among other sounds; the folder's order is the names'.
juce::StringArray kicksAmongOthers()
{
    return { "a_kick.wav", "b_snare.wav", "c_kick.wav", "d_hat.wav", "e_kick.wav", "f_pad.wav" };
}

bool waitForEveryRowCached (WindowDriver& ui, SampleBrowserController& browser, int total)
{
    return ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (total - 1); });
}

void clickNameHeader (WindowDriver& ui, juce::TableListBox& table)
{
    auto& header = table.getHeader();
    ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
}
} // namespace

TEST (UIBrowserListChangeGui, ANewListTakesNoXRoundTripPerCell)
{
    startWithoutLoadingASample();
    constexpr int total = 60;
    juce::StringArray names;
    for (int i = 0; i < total; ++i)
        names.add ((i < 2 ? "kick_" : "pad_") + juce::String (i).paddedLeft ('0', 3) + ".wav");
    ASSERT_EQ ((int) writeShortSineLibrary ("list-change", names).size(), total);

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& panel = *main.getFileBrowser();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total; }));
    const int cellsShown = table.getNumRowsOnScreen() * table.getHeader().getNumColumns (true);
    ASSERT_GT (cellsShown, 40);

    // Counted over the refresh of the table for each new list.
    int refreshes = 0, reads = 0;
    const auto refresh = browser.onRowsChanged;
    browser.onRowsChanged = [&]
    {
        const XPropertyReads counted;
        refresh();
        ++refreshes;
        reads = juce::jmax (reads, counted.count());
    };

    struct Step
    {
        const char* text;
        int rows;
    };
    for (const auto& step : { Step { "kick", 2 }, Step { "", total } })
    {
        SCOPED_TRACE (juce::String ("search \"") + step.text + "\"");
        refreshes = 0;
        reads = 0;
        ui.typeInto (panel.searchBox, step.text);
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == step.rows && refreshes > 0; }));
        pumpFor (200);
        EXPECT_LT (reads, 10) << "of " << cellsShown << " cells shown";

        // The rows show the new list, and the focus stayed where the user typed.
        EXPECT_EQ (table.getNumRows(), step.rows);
        auto* first = table.getComponentForRowNumber (0);
        ASSERT_NE (first, nullptr);
        EXPECT_TRUE (first->isShowing());
        EXPECT_TRUE (panel.searchBox.hasKeyboardFocus (true));
    }
    browser.onRowsChanged = refresh;
}

// Holding an arrow past the last row on screen scrolls the table one row a press. Each of
// those steps takes no X round trip per row moved, and leaves the same rows, selection and
// positions a full refresh would.
TEST (UIBrowserListChangeGui, AnArrowStepThatScrollsTakesNoXRoundTripPerRow)
{
    startWithoutLoadingASample();
    constexpr int total = 80;
    ASSERT_EQ ((int) writeShortSineLibrary ("arrow-scroll", numberedNames ("hit_", total)).size(), total);

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (0); }));
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        if (! table.hasKeyboardFocus (true))
            table.grabKeyboardFocus();
        return table.hasKeyboardFocus (true);
    }));
    const int rowHeight = table.getRowHeight();
    auto& viewport = *table.getViewport();
    const int wholeRows = viewport.getViewHeight() / rowHeight;
    ASSERT_GE (wholeRows, 6);
    ASSERT_LT (wholeRows + 12, total);

    // Down to the last row on screen: no scrolling yet.
    for (int i = 0; i < wholeRows; ++i)
        ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getSelectedRow() == wholeRows - 1; }));
    ASSERT_EQ (viewport.getViewPositionY(), 0);
    pumpFor (100);

    constexpr int steps = 10;
    int reads = 0;
    for (int step = 1; step <= steps; ++step)
    {
        SCOPED_TRACE ("step " + juce::String (step));
        const int before = viewport.getViewPositionY();
        {
            const XPropertyReads counted;
            ASSERT_TRUE (ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey)));
            reads += counted.count();
        }
        const int selected = wholeRows - 1 + step;
        ASSERT_EQ (table.getSelectedRow(), selected);
        EXPECT_GT (viewport.getViewPositionY(), before);
        const int shownBottom = viewport.getViewPositionY() + viewport.getViewHeight();
        EXPECT_GE (shownBottom, (selected + 1) * rowHeight) << "the selected row is on screen";
        EXPECT_LT (shownBottom - rowHeight, (selected + 1) * rowHeight) << "scrolled no further than needed";

        // Every row on screen shows, in its place, with its selection as a full refresh has it.
        const int first = viewport.getViewPositionY() / rowHeight;
        for (int row = first; row <= selected; ++row)
        {
            auto* cells = table.getComponentForRowNumber (row);
            ASSERT_NE (cells, nullptr) << "row " << row;
            auto* comp = cells->getParentComponent();
            EXPECT_TRUE (comp->isShowing()) << "row " << row;
            EXPECT_EQ (comp->getY(), row * rowHeight) << "row " << row;
            EXPECT_EQ (comp->getWidth(), viewport.getViewedComponent()->getWidth()) << "row " << row;
        }
        EXPECT_TRUE (table.hasKeyboardFocus (true));
        pumpFor (20);
    }
    // Each move of a showing row or of the list would be one.
    EXPECT_LT (reads, steps) << "X property reads in " << steps << " scrolling arrow steps, " << wholeRows << " rows on screen";

    // A full refresh changes nothing the steps left.
    const int first = viewport.getViewPositionY() / rowHeight;
    std::vector<juce::Rectangle<int>> placed;
    for (int row = first; row < first + wholeRows; ++row)
        placed.push_back (table.getComponentForRowNumber (row)->getParentComponent()->getBounds());
    table.updateContent();
    for (int row = first; row < first + wholeRows; ++row)
        EXPECT_EQ (table.getComponentForRowNumber (row)->getParentComponent()->getBounds(), placed[(size_t) (row - first)]) << "row " << row;
}

// Another thread's list read takes in a commit's rows with the browser's in-memory columns
// locked (a patch made slow by a busy machine). A click on the "Filename" header shows the
// list in name order meanwhile, read without the columns, with the rows the columns give.
TEST (UIBrowserListChangeGui, ANewOrderShowsItsRowsWhileAnotherThreadHoldsTheColumns)
{
    startWithoutLoadingASample();
    constexpr int total = 60;
    // Names run against the ids, so the name order is not the id order.
    juce::StringArray names;
    for (int i = 0; i < total; ++i)
        names.add ("pad_" + juce::String (total - i).paddedLeft ('0', 3) + ".wav");
    ASSERT_EQ ((int) writeShortSineLibrary ("held-columns", names).size(), total);

    WindowDriver ui;
    auto& main = ui.main();
    auto& database = main.getDatabase();
    auto& queries = database.queries;
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (0); }));
    // The window reads the columns in once the first rows are up.
    ASSERT_TRUE (ui.waitUntil ([&] { return queries.columnsWhole(); }, 20000));

    // The window's own analysis of the new rows ends first: its writes and catch-ups alongside
    // the test's can leave the test's read no catch-up to hold.
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getAnalysisManager()->getCoordinator().running.load(); }, 30000));

    // A commit changes a row, and another thread's read of the list brings the columns up to
    // date: held there, the columns locked for writing.
    HeldColumnsCatchUp hold (queries, [&] { database.setSampleRating (browser.cache.getRow (0)->id, 3); });
    const bool held = hold.isHeld();

    // The list in name order is on screen: its result replaced the old one and its rows came.
    const auto shown = [&]
    {
        return browser.isSortApplied (SampleTableModel::nameColumn, true) && browser.resultGeneration == browser.generation.load()
               && browser.cache.hasRow (total - 1);
    };
    int shownWhileHeld = 0;
    if (held)
    {
        clickNameHeader (ui, table);
        ui.waitUntil (shown, 8000);
        if (hold.stillHolding())
            shownWhileHeld = shown() ? 1 : -1;
    }
    hold.release();
    ASSERT_TRUE (held);
    EXPECT_EQ (shownWhileHeld, 1) << "the rows showed only once the other read let the columns go";

    // The rows the columns give for that list, in that order.
    ASSERT_TRUE (ui.waitUntil (shown));
    EXPECT_EQ (browser.rowCount.load(), total);
    const auto expected = idsByCompiledSql (database, browser.getCurrentFilter());
    ASSERT_EQ (expected.size(), (size_t) total);
    EXPECT_EQ (browser.cache.getRow (0)->fileName, "pad_001.wav");
    for (int row = 0; row < total; ++row)
        EXPECT_EQ (browser.cache.getRow (row)->id, expected[(size_t) row]) << "row " << row;
    EXPECT_EQ (table.getNumRows(), total);
}

TEST (UIBrowserListChangeGui, ANewOrderKeepsTheHighlightOnTheLoadedSample)
{
    startWithoutLoadingASample();
    const auto names = kicksAmongOthers();
    ASSERT_EQ ((int) writeShortSineLibrary ("highlight", names).size(), names.size());

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (waitForEveryRowCached (ui, browser, names.size()));
    const auto idOf = [&] (const char* name) { return cachedRecordOf (browser, name)->id; };
    const int snare = idOf ("b_snare.wav"), kick = idOf ("a_kick.wav");
    const auto loadedId = [&] { return main.getActiveSample()->currentSampleId; };
    const auto highlighted = [&]
    {
        const int row = table.getSelectedRow();
        const auto record = row >= 0 ? browser.cache.getRow (row) : std::nullopt;
        return record.has_value() && table.getNumSelectedRows() == 1 ? record->id : -1;
    };

    // The snare, second in the folder's order, clicked and loaded.
    const int snareRow = cachedRowOf (browser, "b_snare.wav");
    ASSERT_EQ (snareRow, 1);
    ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, snareRow, true).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId() == snare && highlighted() == snare; }));

    // By name, A to Z and then Z to A: the snare is fifth, and the highlight is on it.
    for (int click = 0; click < 2; ++click)
    {
        const int before = browser.generation.load();
        clickNameHeader (ui, table);
        ASSERT_TRUE (waitForNewListSettled (ui, browser, before));
    }
    ASSERT_TRUE (browser.isSortApplied (SampleTableModel::nameColumn, false));
    ASSERT_EQ (cachedRowOf (browser, "b_snare.wav"), 4);
    pumpFor (100);
    EXPECT_EQ (table.getSelectedRow(), 4);
    EXPECT_EQ (highlighted(), snare) << "the highlight shows another sample than the one loaded";
    EXPECT_EQ (loadedId(), snare) << "the highlight's move loaded something";

    // The arrow goes on from the loaded sample: the next row in this order is the first kick.
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    table.grabKeyboardFocus();
    ui.key (juce::KeyPress::downKey);
    EXPECT_TRUE (ui.waitUntil ([&] { return loadedId() == kick && highlighted() == kick; })) << "loaded " << loadedId();

    // A search that does not list the loaded sample highlights nothing: the hat, third in
    // this order, loaded, then "kick", which lists three other rows.
    const int hat = idOf ("d_hat.wav");
    ASSERT_EQ (cachedRowOf (browser, "d_hat.wav"), 2);
    ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, 2, true).getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId() == hat && highlighted() == hat; }));
    const int before = browser.generation.load();
    ui.typeInto (main.getSearchBox(), "kick");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitForNewListSettled (ui, browser, before));
    ASSERT_EQ (browser.rowCount.load(), 3);
    pumpFor (100);
    EXPECT_EQ (table.getNumSelectedRows(), 0) << "a kick's row is highlighted while the hat is loaded";
    EXPECT_EQ (loadedId(), hat);
}

// A new order that puts the loaded sample first highlights the first row without moving
// the view from the far end; Home then brings the first rows in though its row is already
// the highlighted one, and End the last rows when the next order puts the sample last.
TEST (UIBrowserListChangeGui, HomeAndEndBringInTheRowWhereANewOrderPutTheLoadedSample)
{
    startWithoutLoadingASample();
    constexpr int total = 150;
    ASSERT_EQ ((int) writeShortSineLibrary ("home-end", numberedNames ("s_", total)).size(), total);

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    auto& view = *table.getViewport();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (0); }));
    ASSERT_LT (table.getNumRowsOnScreen(), total / 2);
    const int farEnd = total * table.getRowHeight() - view.getViewHeight();
    const auto loadedId = [&] { return main.getActiveSample()->currentSampleId; };
    // Rows out of view are not read: the sample's id is the list's.
    const auto highlighted = [&]
    {
        const int row = table.getSelectedRow();
        const auto list = browser.currentList;
        return list != nullptr && row >= 0 && row < list->size() && table.getNumSelectedRows() == 1 ? list->getIds()[(size_t) row] : -1;
    };
    const auto focusTable = [&]
    {
        ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
        table.grabKeyboardFocus();
    };

    // The last sample loaded, the view at the far end.
    ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, 0, true).getCentre());
    focusTable();
    ASSERT_TRUE (ui.key (juce::KeyPress::endKey));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.cache.hasRow (total - 1); }));
    ASSERT_EQ (view.getViewPositionY(), farEnd);
    ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, total - 1, true).getCentre());
    const int last = browser.cache.getRow (total - 1)->id;
    ASSERT_EQ (browser.cache.getRow (total - 1)->fileName, "s_149.wav");
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId() == last && highlighted() == last; }));

    const auto sortBy = [&] (int expectedRow)
    {
        const int before = browser.generation.load();
        clickNameHeader (ui, table);
        ASSERT_TRUE (ui.waitUntil ([&]
        {
            return browser.generation.load() > before && browser.resultGeneration == browser.generation.load()
                   && browser.currentList != nullptr && highlighted() == last;
        })) << "highlighted " << highlighted();
        EXPECT_EQ (table.getSelectedRow(), expectedRow);
    };

    // A to Z, then Z to A: the loaded sample is first, highlighted where the view is not.
    sortBy (total - 1);
    sortBy (0);
    ASSERT_FALSE (table.getHeader().isSortedForwards());
    EXPECT_EQ (view.getViewPositionY(), farEnd) << "the highlight's move scrolled the view";
    focusTable();
    ASSERT_TRUE (ui.key (juce::KeyPress::homeKey));
    EXPECT_EQ (view.getViewPositionY(), 0) << "Home left the view at the far end";
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.cache.getRow (0).has_value() && browser.cache.getRow (0)->id == last; }));
    EXPECT_EQ (highlighted(), last);

    // A to Z: last, highlighted below the view; End shows it.
    sortBy (total - 1);
    EXPECT_EQ (view.getViewPositionY(), 0);
    focusTable();
    ASSERT_TRUE (ui.key (juce::KeyPress::endKey));
    EXPECT_EQ (view.getViewPositionY(), farEnd) << "End left the view at the top";
    EXPECT_EQ (highlighted(), last);
    EXPECT_EQ (loadedId(), last);
}

// A selection of several rows stays on its samples in a new order, and keeps those a
// search still lists: what the selection's actions then take are the samples chosen.
TEST (UIBrowserListChangeGui, ANewOrderOrSearchKeepsASelectionOfSeveralRowsOnItsSamples)
{
    startWithoutLoadingASample();
    const auto names = kicksAmongOthers();
    ASSERT_EQ ((int) writeShortSineLibrary ("several", names).size(), names.size());

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (waitForEveryRowCached (ui, browser, names.size()));
    const auto idOf = [&] (const char* name) { return cachedRecordOf (browser, name)->id; };
    const int snare = idOf ("b_snare.wav"), kick = idOf ("c_kick.wav"), hat = idOf ("d_hat.wav");
    // The selected rows' samples, and the one the selection answers to.
    const auto selected = [&]
    {
        std::vector<int> ids;
        const auto rows = table.getSelectedRows();
        for (int i = 0; i < rows.size(); ++i)
            if (const auto record = browser.cache.getRow (rows[i]))
                ids.push_back (record->id);
        std::sort (ids.begin(), ids.end());
        return ids;
    };
    const auto anchor = [&]
    {
        const auto record = browser.cache.getRow (table.getLastRowSelected());
        return record.has_value() ? record->id : -1;
    };
    auto sorted = [] (std::vector<int> ids) { std::sort (ids.begin(), ids.end()); return ids; };

    // The snare clicked, then the hat with Shift: the snare, the second kick and the hat.
    ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, 1, true).getCentre());
    ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, 3, true).getCentre(), juce::ModifierKeys::shiftModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == hat; }));
    ASSERT_EQ (selected(), sorted ({ snare, kick, hat }));

    // By name, Z to A: the same three samples, now rows 2 to 4, answering to the hat.
    for (int click = 0; click < 2; ++click)
    {
        const int before = browser.generation.load();
        clickNameHeader (ui, table);
        ASSERT_TRUE (waitForNewListSettled (ui, browser, before));
    }
    ASSERT_TRUE (browser.isSortApplied (SampleTableModel::nameColumn, false));
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == 3; }));
    EXPECT_EQ (selected(), sorted ({ snare, kick, hat })) << "the selection holds other samples than those chosen";
    EXPECT_EQ (anchor(), hat);
    EXPECT_EQ (main.getActiveSample()->currentSampleId, hat);

    // "kick" lists one of them: that one stays selected.
    const int before = browser.generation.load();
    ui.typeInto (main.getSearchBox(), "kick");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitForNewListSettled (ui, browser, before));
    ASSERT_EQ (browser.rowCount.load(), 3);
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == 1; }));
    EXPECT_EQ (selected(), std::vector<int> { kick });
    EXPECT_EQ (main.getActiveSample()->currentSampleId, hat) << "the selection's move loaded something";
}

namespace
{
// The window over a start-up list of `total` rows, one of which the user clicks and loads.
struct ShownList
{
    explicit ShownList (WindowDriver& driver)
        : ui (driver), main (driver.main()), browser (*main.getBrowserController()), table (*main.getSampleTableListBox())
    {
    }

    int loadedId() const { return main.getActiveSample()->currentSampleId; }

    void clickAndLoad (int total, int row)
    {
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (row) && browser.currentList != nullptr; }));
        const int id = browser.cache.getRow (row)->id;
        ui.click (table, table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre());
        ASSERT_TRUE (ui.waitUntil ([&] { return loadedId() == id; }));
    }

    // The table has the keys of the front window.
    void focusTable()
    {
        ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
        table.grabKeyboardFocus();
        ASSERT_TRUE (ui.waitUntil ([&] { return table.hasKeyboardFocus (true); }));
    }

    // Row `row` of the list on show holds `name` and is the sample loaded.
    bool rowLoaded (int row, const juce::String& name) const
    {
        const auto record = browser.cache.getRow (row);
        return record.has_value() && record->fileName == name && loadedId() == record->id;
    }

    WindowDriver& ui;
    MainComponent& main;
    SampleBrowserController& browser;
    juce::TableListBox& table;
};
} // namespace

// A key pressed while a new order is still being counted, or once it is counted but before
// the highlight has reached the loaded sample's row in it (its ids still being read), acts in
// that order once the highlight is there, and nothing of the rows it replaces loads
// meanwhile: Home takes its first row; Down, Page Up and Page Down go on from the loaded
// sample's row there, a page being the rows the table shows, and several moves go in the
// order pressed. Shift with Home or End selects from that row to the end; select-all takes
// every row of that order and loads its last.
TEST (UIBrowserListChangeGui, AKeyPressedWhileANewOrderIsReadActsInThatOrder)
{
    startWithoutLoadingASample();
    constexpr int total = 150;
    ASSERT_EQ ((int) writeShortSineLibrary ("key-count", numberedNames ("s_", total)).size(), total);

    using KP = juce::KeyPress;
    const KP home (KP::homeKey), down (KP::downKey), up (KP::upKey), pageUp (KP::pageUpKey),
        pageDown (KP::pageDownKey), shiftHome (KP::homeKey, juce::ModifierKeys::shiftModifier, 0),
        shiftEnd (KP::endKey, juce::ModifierKeys::shiftModifier, 0), selectAll ('a', juce::ModifierKeys::commandModifier, 0);
    enum class Stage
    {
        counted, // pressed while the order is counted
        idsRead // pressed once it is counted, its first rows in, its ids still being read
    };
    constexpr int loaded = total - 4; // the loaded s_003, in Z to A
    struct Case
    {
        const char* keys;
        Stage stage;
        std::vector<KP> presses;
        std::function<int (int page)> row; // the row reached, which loads
        int from = -1; // where a selection of several rows starts, -1: that row alone
    };
    for (const auto& c : { Case { "Home", Stage::counted, { home }, [] (int) { return 0; } },
                           Case { "Down", Stage::counted, { down }, [] (int) { return loaded + 1; } },
                           Case { "Page Up", Stage::counted, { pageUp }, [] (int page) { return loaded - page; } },
                           // One page down from 146 is past the last row.
                           Case { "Page Down", Stage::counted, { pageDown }, [] (int) { return total - 1; } },
                           Case { "Page Up, Page Up, Down", Stage::counted, { pageUp, pageUp, down },
                                  [] (int page) { return loaded - 2 * page + 1; } },
                           Case { "Down, Page Up", Stage::counted, { down, pageUp }, [] (int page) { return loaded + 1 - page; } },
                           // The page reaches the last row, where Down moves no further.
                           Case { "Page Down, Down", Stage::counted, { pageDown, down }, [] (int) { return total - 1; } },
                           // Held at the last row, Down moves no further: Up then leaves it.
                           Case { "Page Down, Down, Up", Stage::counted, { pageDown, down, up }, [] (int) { return total - 2; } },
                           Case { "Shift+Home", Stage::counted, { shiftHome }, [] (int) { return 0; }, loaded },
                           Case { "Shift+End", Stage::counted, { shiftEnd }, [] (int) { return total - 1; }, loaded },
                           Case { "Ctrl+A", Stage::counted, { selectAll }, [] (int) { return total - 1; }, 0 },
                           Case { "Down, ids read", Stage::idsRead, { down }, [] (int) { return loaded + 1; } },
                           Case { "Page Up, Up, ids read", Stage::idsRead, { pageUp, up }, [] (int page) { return loaded - page - 1; } },
                           Case { "Shift+Home, ids read", Stage::idsRead, { shiftHome }, [] (int) { return 0; }, loaded },
                           // Select-all overrides the move held before it.
                           Case { "Down, Ctrl+A, ids read", Stage::idsRead, { down, selectAll }, [] (int) { return total - 1; }, 0 } })
    {
        SCOPED_TRACE (c.keys);
        WindowDriver ui;
        ShownList list (ui);
        ASSERT_NO_FATAL_FAILURE (list.clickAndLoad (total, 3));
        const int fourth = list.loadedId();
        // The list box's own page: the rows its view holds whole.
        const int page = list.table.getViewport()->getHeight() / list.table.getRowHeight();
        ASSERT_GT (page, 1);
        ASSERT_GE (loaded - 2 * page, 0);

        // Z to A asked for while the browser's workers are busy (the old rows stay on show),
        // or while they are held at the reading of its ids (its first rows show, s_003 is
        // not among them).
        std::optional<PoolHeld> poolHeld;
        std::optional<IdsReadHeld> idsHeld;
        if (c.stage == Stage::counted)
        {
            poolHeld.emplace (list.main.getBrowserPool());
            clickNameHeader (ui, list.table);
            clickNameHeader (ui, list.table);
            ASSERT_TRUE (list.browser.isNextListBeingRead());
        }
        else
        {
            const int before = list.browser.generation.load();
            clickNameHeader (ui, list.table);
            ASSERT_TRUE (ui.waitUntil ([&]
            {
                return list.browser.generation.load() > before && list.browser.resultGeneration == list.browser.generation.load()
                       && list.browser.currentList != nullptr;
            }));
            idsHeld.emplace (list.browser);
            clickNameHeader (ui, list.table);
            ASSERT_TRUE (ui.waitUntil ([&]
            {
                return idsHeld->isHolding() && ! list.browser.isNextListBeingRead() && list.browser.cache.hasRow (0);
            }));
            ASSERT_EQ (list.browser.currentList, nullptr);
            ASSERT_EQ (list.table.getNumSelectedRows(), 0) << "the highlight is already on a row";
        }
        ASSERT_FALSE (list.table.getHeader().isSortedForwards());
        ASSERT_NO_FATAL_FAILURE (list.focusTable());
        for (const auto& press : c.presses)
            ASSERT_TRUE (ui.key (press));
        pumpFor (300);
        // Once the order is counted, Home, End or select-all may act at once.
        if (c.stage == Stage::counted)
            EXPECT_EQ (list.loadedId(), fourth) << "the key loaded a row of the order being replaced";

        poolHeld.reset();
        idsHeld.reset();
        const int row = c.row (page);
        const auto name = "s_" + juce::String (total - 1 - row).paddedLeft ('0', 3) + ".wav";
        EXPECT_TRUE (ui.waitUntil ([&] { return list.browser.currentList != nullptr && list.rowLoaded (row, name); }))
            << "loaded " << list.loadedId() << ", row " << list.table.getLastRowSelected() << " selected, not " << row;
        EXPECT_EQ (list.table.getLastRowSelected(), row);
        const int from = c.from < 0 ? row : c.from;
        const auto selected = list.table.getSelectedRows();
        EXPECT_EQ (selected.getNumRanges(), 1);
        EXPECT_EQ (selected.getTotalRange(), juce::Range<int> (juce::jmin (from, row), juce::jmax (from, row) + 1));
        const auto& view = *list.table.getViewport();
        const int top = row * list.table.getRowHeight();
        EXPECT_TRUE (top >= view.getViewPositionY() && top + list.table.getRowHeight() <= view.getViewPositionY() + view.getViewHeight())
            << "the row reached is out of view";
    }
}

// A key pressed at once after a search is typed (the table given the keys within the
// search's delay) or after a header click (before the window has taken the new order in)
// acts in the list the text or the click asks for, not in the rows still on show.
TEST (UIBrowserListChangeGui, AKeyPressedAtOnceAfterASearchOrAHeaderClickActsInTheNewList)
{
    startWithoutLoadingASample();
    const auto names = kicksAmongOthers();
    ASSERT_EQ ((int) writeShortSineLibrary ("key-at-once", names).size(), names.size());

    using KP = juce::KeyPress;
    const KP home (KP::homeKey), end (KP::endKey), down (KP::downKey), up (KP::upKey),
        selectAll ('a', juce::ModifierKeys::commandModifier, 0);
    struct Case
    {
        const char* keys;
        bool typed; // "kick" typed, else the name header clicked from A to Z to Z to A
        KP press;
        const char* reached; // the sample whose row the key reaches, which loads
        int selected = 1;
    };
    // c_kick loaded: in "kick" it is second of three; from Z to A it is fourth of six.
    for (const auto& c : { Case { "typed, Down", true, down, "e_kick.wav" },
                           Case { "typed, Up", true, up, "a_kick.wav" },
                           Case { "typed, End", true, end, "e_kick.wav" },
                           Case { "typed, Ctrl+A", true, selectAll, "e_kick.wav", 3 },
                           Case { "header, Down", false, down, "b_snare.wav" },
                           Case { "header, Home", false, home, "f_pad.wav" } })
    {
        SCOPED_TRACE (c.keys);
        WindowDriver ui;
        ShownList list (ui);
        ASSERT_NO_FATAL_FAILURE (list.clickAndLoad (names.size(), 2));
        const int before = list.browser.generation.load();
        auto& header = list.table.getHeader();
        const auto namePosition = header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre();
        if (c.typed)
        {
            ui.typeInto (list.main.getSearchBox(), "kick");
            ASSERT_NO_FATAL_FAILURE (list.focusTable());
            ASSERT_GT (list.browser.searchDebounceTicks, 0);
            ASSERT_TRUE (list.browser.getCurrentFilter().searchText.isEmpty());
            ASSERT_TRUE (ui.key (c.press));
        }
        else
        {
            clickNameHeader (ui, list.table);
            ASSERT_TRUE (waitForNewListSettled (ui, list.browser, before));
            ASSERT_NO_FATAL_FAILURE (list.focusTable());
            // The key comes before the window has handled the click's new order.
            const int sorted = list.browser.generation.load();
            ui.press (header, namePosition);
            ui.release (header, namePosition);
            ASSERT_FALSE (header.isSortedForwards());
            ASSERT_TRUE (list.browser.isSortApplied (SampleTableModel::nameColumn, true));
            ASSERT_EQ (list.browser.generation.load(), sorted);
            ASSERT_TRUE (ui.keyWithoutPumping (c.press));
        }

        const auto reached = [&]
        {
            const int row = list.table.getLastRowSelected();
            return list.browser.currentList != nullptr && row >= 0 && list.rowLoaded (row, c.reached);
        };
        EXPECT_TRUE (ui.waitUntil (reached)) << "loaded " << list.loadedId() << ", row " << list.table.getLastRowSelected();
        if (! c.typed)
            EXPECT_TRUE (list.browser.isSortApplied (SampleTableModel::nameColumn, false));
        EXPECT_EQ (list.browser.rowCount.load(), c.typed ? 3 : names.size());
        EXPECT_EQ (list.table.getNumSelectedRows(), c.selected);
    }
}

// End selects a last row whose block is not read yet: it loads once its rows arrive. When
// the user has gone on to type a search meanwhile, the keys stay in the search box.
TEST (UIBrowserListChangeGui, ARowSelectedBeforeItsRowsAreReadLoadsWhenTheyArrive)
{
    startWithoutLoadingASample();
    constexpr int total = 150;
    ASSERT_EQ ((int) writeShortSineLibrary ("end-unread", numberedNames ("s_", total)).size(), total);

    for (const bool typing : { false, true })
    {
        SCOPED_TRACE (typing ? "typing meanwhile" : "waiting");
        WindowDriver ui;
        ShownList list (ui);
        auto& search = list.main.getSearchBox();
        ASSERT_NO_FATAL_FAILURE (list.clickAndLoad (total, 0));
        const int first = list.loadedId();
        ASSERT_FALSE (list.browser.cache.hasRow (total - 1));
        ASSERT_NO_FATAL_FAILURE (list.focusTable());
        {
            PoolHeld held (list.main.getBrowserPool());
            ASSERT_TRUE (ui.key (juce::KeyPress::endKey));
            pumpFor (300);
            EXPECT_EQ (list.table.getSelectedRow(), total - 1);
            EXPECT_EQ (list.loadedId(), first);
            if (typing)
            {
                ui.click (search);
                ASSERT_TRUE (search.hasKeyboardFocus (true));
                ui.type ("s");
            }
        }
        EXPECT_TRUE (ui.waitUntil ([&] { return list.rowLoaded (total - 1, "s_149.wav"); }))
            << "the last row was selected before its rows came and never loaded";
        if (! typing)
            continue;
        pumpFor (100);
        EXPECT_TRUE (search.hasKeyboardFocus (true)) << "the load took the keys from the search box";
        ui.type ("_14");
        EXPECT_EQ (search.getText(), "s_14");
    }
}

// Every row selected (Ctrl+A) in a list longer than the rows cached stays selected in a
// new order, answering to the loaded sample, and so do the rows a search keeps of them.
TEST (UIBrowserListChangeGui, EveryRowSelectedStaysSelectedInANewOrderAndASearch)
{
    startWithoutLoadingASample();
    constexpr int total = 400;
    juce::StringArray names;
    for (int i = 0; i < total; ++i)
        names.add ((i % 2 == 0 ? "kick_" : "snare_") + juce::String (i).paddedLeft ('0', 3) + ".wav");
    ASSERT_EQ ((int) writeShortSineLibrary ("select-all", names).size(), total);

    WindowDriver ui;
    ShownList list (ui);
    auto& browser = list.browser;
    auto& table = list.table;
    ASSERT_NO_FATAL_FAILURE (list.clickAndLoad (total, 0));

    // Ctrl+A: every row, answering to the last, which loads.
    ASSERT_NO_FATAL_FAILURE (list.focusTable());
    ASSERT_TRUE (ui.key (juce::KeyPress ('a', juce::ModifierKeys::commandModifier, 0)));
    ASSERT_EQ (table.getNumSelectedRows(), total);
    ASSERT_TRUE (ui.waitUntil ([&] { return list.rowLoaded (total - 1, "snare_399.wav"); }));
    ASSERT_LT (browser.cache.getNumCachedRows(), (size_t) total);
    const int last = list.loadedId();

    // By name, Z to A: every row still selected, the loaded sample (now first) the anchor.
    for (int click = 0; click < 2; ++click)
    {
        const int before = browser.generation.load();
        clickNameHeader (ui, table);
        ASSERT_TRUE (waitForNewListSettled (ui, browser, before));
    }
    ASSERT_TRUE (browser.isSortApplied (SampleTableModel::nameColumn, false));
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == total; })) << table.getNumSelectedRows() << " selected";
    EXPECT_EQ (table.getLastRowSelected(), 0);
    EXPECT_EQ (browser.currentList->getIds().front(), last);
    EXPECT_EQ (list.loadedId(), last);

    // "kick" keeps half of them: all its rows selected, nothing loaded.
    const int before = browser.generation.load();
    ui.typeInto (list.main.getSearchBox(), "kick");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_TRUE (waitForNewListSettled (ui, browser, before));
    ASSERT_EQ (browser.rowCount.load(), total / 2);
    EXPECT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == total / 2; })) << table.getNumSelectedRows() << " selected";
    EXPECT_EQ (list.loadedId(), last) << "the selection's move loaded something";
}
