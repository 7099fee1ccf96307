// Click, selection and hover rules of the sample table.
#include "SampleTableTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
juce::MouseEvent mouseAt (juce::Component& c, juce::Point<int> pos, juce::ModifierKeys mods = {}, bool dragged = false)
{
    const auto now = juce::Time::getCurrentTime();
    const auto p = pos.toFloat();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods, juce::MouseInputSource::defaultPressure,
                             0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, dragged);
}

struct ClickHarness : SampleTableHarness
{
    ClickHarness()
    {
        std::vector<SampleRecord> rows;
        for (int i = 0; i < 6; ++i)
            rows.push_back (record (i));
        rows[1].isFav = true;
        setRows (rows, 8); // rows 6 and 7 are not cached
    }

    void click (int row, int column, juce::Point<int> pos = { 5, 5 }, juce::ModifierKeys mods = {}, bool dragged = false)
    {
        model.cellClicked (row, column, mouseAt (table, pos, mods, dragged));
    }

    // A point inside the quick button of the name column, in row coordinates.
    juce::Point<int> quickButtonPoint (int dx = -20)
    {
        auto& header = table.getHeader();
        const auto cell = header.getColumnPosition (header.getIndexOfColumnId (3, true));
        return { cell.getRight() + dx, SampleTableModel::rowHeight / 2 };
    }
};
} // namespace

TEST (UISampleTableGui, ClickAuditionsOrStopsTheSamplePlaying)
{
    ClickHarness t;
    for (const int column : { 1, 2, 3, 4, 5, 6, 7, 11 })
    {
        t.loads.clear();
        t.click (2, column, { 20, 5 });
        EXPECT_EQ (t.loads, (std::vector<std::pair<int, bool>> { { 2, true } })) << column;
    }
    EXPECT_EQ (t.model.selectionLoad.pending.row, 2);
    EXPECT_EQ (t.model.selectionLoad.pending.sampleId, t.ids[2]);
    EXPECT_TRUE (t.model.selectionLoad.pending.play);
    EXPECT_EQ (t.model.selectionLoad.loadCountdown, -1);
    EXPECT_EQ (t.model.lastTrackedRow, 2);

    // The sample already playing: a click stops it instead.
    t.loads.clear();
    t.loadedId = t.ids[2];
    t.enginePlaying = true;
    t.click (2, 5);
    EXPECT_EQ (t.stops, 1);
    EXPECT_TRUE (t.loads.empty());

    // A row not cached yet auditions once its rows arrive: the click leaves its load to the
    // heartbeat. Its favourite, tick and basket cells do nothing.
    t.click (7, 5);
    EXPECT_TRUE (t.loads.empty());
    EXPECT_EQ (t.model.selectionLoad.pending.row, 7);
    EXPECT_TRUE (t.model.selectionLoad.pending.play);
    EXPECT_EQ (t.model.selectionLoad.loadCountdown, 0);
    for (const int column : { 8, 9, 10 })
        t.click (7, column);
    EXPECT_TRUE (t.favourites.empty());
    EXPECT_TRUE (t.controller.selectedIds.empty());
    EXPECT_EQ (t.lib.database.basket.count(), 0);
    EXPECT_TRUE (t.loads.empty());
}

TEST (UISampleTableGui, FavouriteTickAndBasketCells)
{
    ClickHarness t;
    std::vector<int> ticked;
    t.controller.onSelectionCountChanged = [&] (int n) { ticked.push_back (n); };

    t.click (1, 8);
    t.click (0, 8);
    EXPECT_EQ (t.favourites, (std::vector<std::pair<int, bool>> { { t.ids[1], false }, { t.ids[0], true } }));

    t.click (3, 9);
    EXPECT_EQ (t.controller.selectedIds.count (t.ids[3]), 1u);
    t.click (3, 9);
    EXPECT_TRUE (t.controller.selectedIds.empty());
    EXPECT_EQ (ticked, std::vector<int> ({ 1, 0 }));

    t.click (4, 10);
    EXPECT_TRUE (t.lib.database.basket.contains (t.ids[4]));
    EXPECT_EQ (t.refilters, 0);
    t.controller.basketOnly = true;
    t.click (4, 10);
    EXPECT_FALSE (t.lib.database.basket.contains (t.ids[4]));
    EXPECT_EQ (t.refilters, 1);
    EXPECT_EQ (t.basketCounts, std::vector<int> ({ 1, 0 }));

    EXPECT_TRUE (t.loads.empty()); // none of these cells auditions
}

TEST (UISampleTableGui, QuickButtonRequestsVariationsAndNeverAuditions)
{
    ClickHarness t;
    t.table.hoveredRow = 2;
    t.click (2, 3, t.quickButtonPoint());
    EXPECT_EQ (t.variations, std::vector<int> ({ t.ids[2] }));
    EXPECT_TRUE (t.loads.empty());
    EXPECT_EQ (t.model.quickButtonFlashRow, 2);
    EXPECT_TRUE (pumpUntil ([&] { return t.model.quickButtonFlashRow == -1; }, 2000));

    // Misses, an undrawn button and a missing variation controller take the audition path.
    t.click (2, 3, t.quickButtonPoint (-60));
    t.click (2, 3, t.quickButtonPoint (-2));
    t.table.hoveredRow = -1;
    t.click (2, 3, t.quickButtonPoint());
    t.table.hoveredRow = 2;
    t.hasVariationController = false;
    t.click (2, 3, t.quickButtonPoint());
    EXPECT_EQ (t.loads.size(), 4u);
    EXPECT_EQ (t.variations.size(), 1u);

    // The set's source row: more of the set, or this sample when the set cannot be read.
    t.hasVariationController = true;
    t.controller.variationSetSourceId = t.ids[2];
    t.controller.variationSetId = 7;
    t.click (2, 3, t.quickButtonPoint());
    EXPECT_EQ (t.setDialogs, (std::vector<std::pair<int, int>> { { 7, t.ids[2] } }));
    EXPECT_EQ (t.variations.size(), 1u);
    t.setReadable = false;
    t.click (2, 3, t.quickButtonPoint());
    EXPECT_EQ (t.variations, std::vector<int> ({ t.ids[2], t.ids[2] }));
    EXPECT_EQ (t.loads.size(), 4u);
}

TEST (UISampleTableGui, ContextClickAndDragGuard)
{
    ClickHarness t;
    t.table.selectRow (0);
    t.loads.clear();

    // Right click on an unselected row selects it alone, then opens the menu.
    t.click (3, 5, { 5, 5 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (t.menus, std::vector<int> ({ 3 }));
    EXPECT_EQ (t.table.getNumSelectedRows(), 1);
    EXPECT_TRUE (t.table.isRowSelected (3));

    // On a selected row the selection stays.
    t.table.selectRangeOfRows (3, 4);
    t.click (4, 8, { 5, 5 }, juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
    EXPECT_EQ (t.menus, std::vector<int> ({ 3, 4 }));
    EXPECT_EQ (t.table.getNumSelectedRows(), 2);
    EXPECT_TRUE (t.favourites.empty());
    EXPECT_TRUE (t.controller.selectedIds.empty());
    EXPECT_TRUE (t.loads.empty());

    // Ctrl is the command key, not a context click: the click acts on its cell.
    t.click (3, 5, { 5, 5 }, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier));
    EXPECT_EQ (t.menus, std::vector<int> ({ 3, 4 }));
    EXPECT_EQ (t.loads, (std::vector<std::pair<int, bool>> { { 3, true } }));
    t.loads.clear();

    // A click that dragged, or one right after a drag, cancels the deferred load.
    t.model.selectionLoad.pending.row = 2;
    t.model.selectionLoad.loadCountdown = 0;
    t.click (2, 5, { 5, 5 }, {}, true);
    EXPECT_EQ (t.model.selectionLoad.pending.row, -1);
    EXPECT_EQ (t.model.selectionLoad.loadCountdown, -1);
    t.model.selectionLoad.selectionLoadSuppressCountdown = 3;
    t.click (2, 8);
    EXPECT_TRUE (t.loads.empty());
    EXPECT_TRUE (t.favourites.empty());
    EXPECT_EQ (t.model.lastTrackedRow, 2);
}

TEST (UISampleTableGui, SelectionChangesLoadAtMostOneRowPer40Ms)
{
    ClickHarness t;
    auto& load = t.model.selectionLoad;

    // Keyboard steps: the first loads at once, a second within 39 ms waits for the heartbeat.
    load.keyboardNavigation = true;
    t.model.selectedRowsChanged (1);
    load.keyboardNavigation = true;
    t.model.selectedRowsChanged (2);
    EXPECT_EQ (t.loads, (std::vector<std::pair<int, bool>> { { 1, true } }));
    EXPECT_EQ (load.pending.row, 2);
    EXPECT_EQ (load.pending.sampleId, t.ids[2]);
    EXPECT_EQ (load.pending.listGeneration, t.controller.resultGeneration);
    EXPECT_EQ (load.loadCountdown, 0);
    EXPECT_TRUE (load.pending.play);
    EXPECT_FALSE (load.keyboardNavigation);

    // A mouse selection loads on the next tick without playing.
    t.model.selectedRowsChanged (3);
    EXPECT_EQ (load.pending.row, 3);
    EXPECT_EQ (load.loadCountdown, 0);
    EXPECT_FALSE (load.pending.play);
    EXPECT_EQ (t.model.lastTrackedRow, 3);

    // Selections the window makes itself and rows out of range are only repainted.
    load.suppressSelection = true;
    t.model.selectedRowsChanged (4);
    EXPECT_EQ (load.pending.row, 3);
    EXPECT_EQ (t.model.lastTrackedRow, 4);
    load.suppressSelection = false;
    t.model.selectedRowsChanged (8);
    t.model.selectedRowsChanged (-1);
    EXPECT_EQ (t.model.lastTrackedRow, 4);
    EXPECT_EQ (t.loads.size(), 1u);

    // A header click re-sorts through the controller.
    const int g = t.controller.generation.load();
    t.model.sortOrderChanged (7, false);
    EXPECT_EQ (t.controller.sortColumnId, 7);
    EXPECT_FALSE (t.controller.sortAscending);
    EXPECT_EQ (t.controller.generation.load(), g + 1);
}

// A load that waited is placed in the list shown when it runs: the same row while its list
// is on show, else the row its sample has come to, or none.
TEST (UISampleTableGui, AWaitingLoadFindsItsSampleInTheListNowShown)
{
    ClickHarness t; // rows 0..5 cached, 8 shown
    auto& c = t.controller;
    const int then = c.resultGeneration;
    const int id2 = t.ids[2];

    struct Case
    {
        const char* what;
        int row, sampleId;
        int expected;
    };
    for (const auto& k : { Case { "its row", 2, id2, 2 }, Case { "an uncached row", 7, -1, 7 },
                           Case { "a row past the end", 8, -1, -1 } })
        EXPECT_EQ (c.rowNowShowing (k.row, k.sampleId, then), k.expected) << k.what;

    // The same samples listed the other way round, then a list of two rows.
    std::vector<SampleRecord> reversed;
    for (int i = 5; i >= 0; --i)
        reversed.push_back (t.record (i));
    t.setRows (reversed);
    c.resultGeneration = then + 1;
    for (const auto& k : { Case { "its sample", 2, id2, 3 }, Case { "a sample not known then", 7, -1, -1 },
                           Case { "a sample not listed", 2, t.ids[6], -1 } })
        EXPECT_EQ (c.rowNowShowing (k.row, k.sampleId, then), k.expected) << k.what;
    c.rowCount = 2;
    EXPECT_EQ (c.rowNowShowing (2, id2, then), -1) << "its sample cached past the rows shown";
}

TEST (UISampleTableGui, HoverFollowsThePointerOverRowsOnly)
{
    ClickHarness t;
    int changes = 0;
    t.table.onHoveredRowChanged = [&] { ++changes; };
    const int top = t.table.getViewport()->getY();
    ASSERT_GT (top, 0); // the header is above the rows

    t.table.mouseMove (mouseAt (t.table, { 100, top + 2 * 48 + 5 }));
    EXPECT_EQ (t.table.hoveredRow, 2);
    t.table.mouseMove (mouseAt (t.table, { 100, top + 2 * 48 + 30 }));
    EXPECT_EQ (changes, 1);
    t.table.mouseMove (mouseAt (t.table, { 100, top / 2 }));
    EXPECT_EQ (t.table.hoveredRow, -1);
    t.table.mouseMove (mouseAt (t.table, { 100, top + 20 * 48 })); // below the last row
    EXPECT_EQ (t.table.hoveredRow, -1);

    t.table.mouseMove (mouseAt (t.table, { 100, top + 5 }));
    EXPECT_EQ (t.table.hoveredRow, 0);
    t.table.mouseExit (mouseAt (t.table, { 100, top + 5 })); // onto a child: stays
    EXPECT_EQ (t.table.hoveredRow, 0);
    t.table.mouseExit (mouseAt (t.table, { 2000, 5 }));
    EXPECT_EQ (t.table.hoveredRow, -1);
    EXPECT_EQ (changes, 4);
}
