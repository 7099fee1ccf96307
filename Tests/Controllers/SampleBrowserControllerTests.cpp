// The browser controller on a generated library: filter building, stale-result drops,
// paging, block loading near the visible rows, counts, selection ids, start-up row.
#include "Controllers/SampleBrowserController.h"
#include "Support/BrowserFixtureLibrary.h"
#include "Support/HeldColumnsCatchUp.h"
#include "Support/HeldStep.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/IBrowserHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
struct FakeHost : IBrowserHost
{
    bool isStartupLoadPendingForToken (int token) const override { return startupToken >= 0 && token >= startupToken; }
    juce::ListBox* getSampleTable() override { return table; }
    int startupToken = -1;
    juce::ListBox* table = nullptr;
};

struct Harness
{
    explicit Harness (int size = 3000) : lib (size)
    {
        controller = std::make_unique<SampleBrowserController> (host, lib.database, pool, guard);
        controller->onCountChanged = [this] (int shown, int total) { counts.emplace_back (shown, total); };
        controller->onPageChanged = [this] { ++pageChanges; };
        controller->onRowsChanged = [this] { ++rowChanges; };
    }

    ~Harness()
    {
        releaseBlockers();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 5000);
        controller.reset();
    }

    // Runs until no job is queued or running and their hand-backs have been delivered.
    // Hand-backs were posted before their jobs ended and the queue is in order, so once a
    // marker posted after the pool went idle has run, they have run too; a pass in which a
    // hand-back arrived (rows changed) may have queued more work, so another pass follows.
    bool settle()
    {
        for (int i = 0; i < 100; ++i)
        {
            if (! pumpUntil ([&] { return pool.getNumJobs() == 0; }, 5000))
                return false;
            const int before = rowChanges;
            auto marker = std::make_shared<std::atomic<bool>> (false);
            juce::MessageManager::callAsync ([marker] { *marker = true; });
            if (! pumpUntil ([&] { return marker->load(); }, 5000))
                return false;
            if (pool.getNumJobs() == 0 && rowChanges == before)
                return true;
        }
        return false;
    }

    // Occupies both pool threads so that queued jobs wait until releaseBlockers.
    void blockPool()
    {
        blocked = true;
        for (int i = 0; i < 2; ++i)
            pool.addJob ([this] { while (blocked) std::this_thread::sleep_for (std::chrono::milliseconds (1)); });
        pumpUntil ([&] { return pool.getNumJobs() >= 2; }, 1000);
    }
    void releaseBlockers() { blocked = false; }

    BrowserFixtureLibrary lib;
    FakeHost host;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<SampleBrowserController> controller;
    std::vector<std::pair<int, int>> counts;
    int pageChanges = 0, rowChanges = 0;
    std::atomic<bool> blocked { false };
};

std::vector<int> listIds (DatabaseManager& db, const BrowserFilter& filter)
{
    std::vector<int> ids;
    for (const auto& r : db.queries.queryPage (filter, 100000, 0, {}).rows)
        ids.push_back (r.id);
    return ids;
}
} // namespace

TEST (ControllersSampleBrowser, BuildsTheFilterFromTheUiState)
{
    Harness h (10);
    auto& c = *h.controller;

    EXPECT_EQ (c.buildFilter ("   ").searchText, "");
    EXPECT_EQ (c.buildFilter ("  kick 01 ").searchText, "kick 01");

    // Table column id -> sort mode; ids outside 0..8 sort by row id.
    const std::pair<int, int> sorts[] = { { 0, 1 }, { 1, 2 }, { 2, 0 }, { 3, 3 }, { 4, 0 }, { 5, 4 },
                                          { 6, 5 }, { 7, 6 }, { 8, 7 }, { 9, 0 }, { -1, 0 }, { 11, 0 } };
    for (const auto& [column, mode] : sorts)
    {
        c.sortColumnId = column;
        EXPECT_EQ (c.buildFilter ({}).sortColumn, mode) << "column " << column;
    }
    c.variationSourceId = 4;
    EXPECT_EQ (c.buildFilter ({}).sortColumn, 8);
    c.variationSourceId = -1;
    c.variationSetId = 0;
    EXPECT_EQ (c.buildFilter ({}).sortColumn, 8);

    const std::pair<int, const char*> scales[] = { { 0, "" }, { 1, "Major" }, { 2, "Minor" }, { 3, "" } };
    for (const auto& [scale, text] : scales)
    {
        c.scale = scale;
        EXPECT_EQ (c.buildFilter ({}).scale, juce::String (text));
    }

    c.durationClass = 4;
    c.loopMode = 3;
    EXPECT_EQ (c.buildFilter ({}).durationClass, 0);
    EXPECT_EQ (c.buildFilter ({}).loopMode, 0);
    c.durationClass = 2;
    c.loopMode = 1;
    EXPECT_EQ (c.buildFilter ({}).durationClass, 2);
    EXPECT_EQ (c.buildFilter ({}).loopMode, 1);

    h.lib.database.folders.create ({ "/fixture/Pack3" });
    h.lib.database.folders.setActive ("/fixture/Pack3", false);
    const auto f = c.buildFilter ({});
    EXPECT_TRUE (f.excludedFolders.contains ("/fixture/Pack3"));
    EXPECT_EQ (f.minRating, 0);
    EXPECT_EQ (f.bpmTolerance, 5);
    EXPECT_EQ (f.shuffleSeed, 12345);
}

TEST (ControllersSampleBrowser, FilterResultCountsAndLoadsTheFirstBlock)
{
    Harness h;
    ASSERT_EQ (h.lib.inserted, 3000);
    ASSERT_TRUE (h.lib.analysed);

    h.controller->applyFilter ({});
    EXPECT_EQ (h.controller->rowCount.load(), 0); // nothing shown until the count arrives
    ASSERT_TRUE (h.settle());

    EXPECT_EQ (h.controller->rowCount.load(), 3000);
    EXPECT_EQ (h.controller->totalMatches, 3000);
    EXPECT_EQ (h.controller->totalCount.load(), 3000);
    EXPECT_FALSE (h.controller->totalCountDirty.load());
    EXPECT_TRUE (h.controller->cache.isBlockCached (0));
    EXPECT_FALSE (h.controller->cache.isBlockCached (1));
    EXPECT_EQ (h.controller->cache.getNumCachedRows(), 100u);
    ASSERT_FALSE (h.counts.empty());
    EXPECT_EQ (h.counts.back(), std::make_pair (3000, 3000));

    // The audition side reads the same filter through its interface.
    const IBrowserFilterSource& source = *h.controller;
    EXPECT_EQ (&source.getCurrentFilter(), &h.controller->currentFilter);

    // The cached rows are the list's first hundred, in order.
    const auto ids = listIds (h.lib.database, h.controller->currentFilter);
    for (int row : { 0, 57, 99 })
        EXPECT_EQ (h.controller->cache.getRow (row)->id, ids[(size_t) row]);
}

TEST (ControllersSampleBrowser, ANewFilterDropsTheResultsOfTheOldOne)
{
    Harness h;
    h.controller->applyFilter ("kick");
    h.controller->applyFilter ("snare");
    ASSERT_TRUE (h.settle());

    EXPECT_EQ (h.pageChanges, 1);
    const int snares = h.lib.database.queries.countMatching (h.controller->currentFilter);
    EXPECT_GT (snares, 0);
    EXPECT_LT (snares, 3000);
    EXPECT_EQ (h.controller->totalMatches, snares);
    for (const auto& [row, record] : h.controller->cache.getRows (0, 100))
        EXPECT_TRUE (record.fileName.startsWith ("snare")) << record.fileName;

    // A block job whose epoch moves on while it waits gives up and releases its mark.
    h.blockPool();
    h.controller->loadBlockAsync (5, 100);
    EXPECT_TRUE (h.controller->cache.isBlockPending (5));
    ++h.controller->epoch;
    h.releaseBlockers();
    ASSERT_TRUE (h.settle());
    EXPECT_FALSE (h.controller->cache.isBlockCached (5));
    EXPECT_FALSE (h.controller->cache.isBlockPending (5));

    // A block that finished for an older generation is not stored.
    h.blockPool();
    h.controller->loadBlockAsync (6, 100);
    const int before = h.pageChanges;
    h.controller->applyFilter ("hat");
    h.releaseBlockers();
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (h.pageChanges, before + 1);
    EXPECT_FALSE (h.controller->cache.isBlockCached (6));
    for (const auto& [row, record] : h.controller->cache.getRows (0, 1000))
        EXPECT_TRUE (record.fileName.startsWith ("hat")) << record.fileName;
}

TEST (ControllersSampleBrowser, PagingArithmetic)
{
    struct Case
    {
        int paged, size, index;
        const char* scope;
        int pageCount, pageIndex, pageStart, rows;
    };
    const Case cases[] = {
        { 1, 100, 7, "/fixture/P250", 3, 2, 200, 50 },
        { 1, 100, -1, "/fixture/P250", 3, 0, 0, 100 },
        { 1, 100, 1, "/fixture/P250", 3, 1, 100, 100 },
        { 1, 100, 0, "/nowhere", 1, 0, 0, 0 },
        { 1, 1, 4, "/fixture/P250", 250, 4, 4, 1 },
        { 1, 0, 3, "/fixture/P250", 250, 3, 3, 1 },
        { 0, 100, 5, "/fixture/P250", 1, 0, 0, 250 },
    };

    Harness h;
    auto& c = *h.controller;
    c.sortColumnId = 3;
    for (const auto& t : cases)
    {
        SCOPED_TRACE (juce::String (t.paged) + " " + juce::String (t.size) + " " + juce::String (t.index) + " " + t.scope);
        c.pagedMode = t.paged;
        c.pageSize = t.size;
        c.pageIndex = t.index;
        c.folderScope = t.scope;
        c.applyFilter ({});
        ASSERT_TRUE (h.settle());
        EXPECT_EQ (c.pageCount, t.pageCount);
        EXPECT_EQ (c.pageIndex, t.pageIndex);
        EXPECT_EQ (c.pageStartRow, t.pageStart);
        EXPECT_EQ (c.rowCount.load(), t.rows);

        if (t.rows == 0)
        {
            EXPECT_EQ (c.cache.getCentreBlock(), -1); // no block was asked for
            continue;
        }
        // Row 0 of the page is the page start's place in the whole list.
        const auto ids = listIds (h.lib.database, c.currentFilter);
        ASSERT_TRUE (c.cache.getRow (0).has_value());
        EXPECT_EQ (c.cache.getRow (0)->id, ids[(size_t) t.pageStart]);
    }
}

TEST (ControllersSampleBrowser, BlockRequestsOutsideTheRowsAreRefused)
{
    Harness h (300);
    auto& c = *h.controller;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());

    h.blockPool();
    c.cache.clear();
    c.rowCount = 100;
    c.loadBlockAsync (1, 100);
    EXPECT_FALSE (c.cache.isBlockPending (1));
    c.rowCount = 101;
    c.loadBlockAsync (1, 100);
    EXPECT_TRUE (c.cache.isBlockPending (1));

    c.loadBlockAsync (-1, 100);
    c.loadBlockAsync (0, 0);
    EXPECT_FALSE (c.cache.isBlockPending (-1));
    EXPECT_FALSE (c.cache.isBlockPending (0));

    c.explicitIdMode = true;
    c.loadBlockAsync (0, 100);
    EXPECT_FALSE (c.cache.isBlockPending (0));
}

TEST (ControllersSampleBrowser, CountJobReportsTotalsAndTheGalaxySnapshot)
{
    Harness h;
    auto& c = *h.controller;
    std::vector<GalaxyDot> dots;
    int dotGeneration = -1, galaxyCalls = 0;
    bool galaxy = false;
    c.isGalaxyMode = [&] { return galaxy; };
    c.onGalaxyData = [&] (std::vector<GalaxyDot> d, int g) { dots = std::move (d); dotGeneration = g; ++galaxyCalls; };

    c.folderScope = "/fixture/P250";
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (galaxyCalls, 0);
    EXPECT_EQ (h.counts.back(), std::make_pair (250, 3000));

    galaxy = true;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    ASSERT_EQ (galaxyCalls, 1);
    EXPECT_EQ (dotGeneration, c.generation.load());
    size_t expected = 0;
    for (const auto& row : h.lib.database.queries.galaxySnapshot (c.currentFilter, 15000, {}))
        expected += row.features[0] > 0.0f ? 1 : 0;
    EXPECT_GT (expected, 0u);
    EXPECT_EQ (dots.size(), expected);
    for (const auto& d : dots)
        EXPECT_GT (d.x, 0.0f);

    // The library total is read again only when marked dirty.
    h.lib.database.insertSampleBatch ({ "/fixture/new/one.wav" });
    c.refreshTotalCount();
    EXPECT_EQ (c.totalCount.load(), 3000);
    c.totalCountDirty = true;
    c.refreshTotalCount();
    EXPECT_EQ (c.totalCount.load(), 3001);
    EXPECT_FALSE (c.totalCountDirty.load());
    ASSERT_TRUE (pumpUntil ([&] { return h.counts.back().second == 3001; }));
    EXPECT_EQ (h.counts.back().first, c.rowCount.load());
}

TEST (ControllersSampleBrowser, SelectionIdsAndRowsAcrossPages)
{
    Harness h;
    auto& c = *h.controller;
    std::vector<int> reported;
    c.onSelectionCountChanged = [&] (int n) { reported.push_back (n); };

    c.folderScope = "/fixture/P250";
    c.sortColumnId = 3;
    c.pagedMode = 1;
    c.pageIndex = 2;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (reported, std::vector<int> ({ 0 }));

    const auto ids = listIds (h.lib.database, c.currentFilter);
    ASSERT_EQ (ids.size(), 250u);

    // Ticks are ids, so they survive blocks and pages coming and going.
    c.toggleSelection (ids[210]);
    c.toggleSelection (ids[5]);
    c.toggleSelection (ids[5]);
    EXPECT_EQ (reported, std::vector<int> ({ 0, 1, 2, 1 }));
    EXPECT_EQ (c.selectedIds.count (ids[210]), 1u);
    EXPECT_EQ (c.selectedIds.count (ids[5]), 0u);

    // Positions in the whole list become rows of the page shown.
    EXPECT_EQ (c.findTableRowForSample (ids[210]), 10);
    EXPECT_EQ (c.findTableRowForSample (ids[200]), 0);
    EXPECT_EQ (c.findTableRowForSample (ids[5]), -1);
    EXPECT_EQ (c.findTableRowForSample (-1), -1);
    EXPECT_EQ (c.tableRowForResultIndex (249), 49);
    EXPECT_EQ (c.tableRowForResultIndex (250), -1);
    EXPECT_EQ (c.tableRowForResultIndex (199), -1);

    c.pageIndex = 0;
    c.applyFilter ({});
    EXPECT_TRUE (c.selectedIds.empty());
    EXPECT_EQ (reported.back(), 0);
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (c.findTableRowForSample (ids[5]), 5);
}

TEST (ControllersSampleBrowser, ExplicitIdsShowInTheirOwnOrderWithoutBlocks)
{
    Harness h (5000);
    auto& c = *h.controller;
    std::vector<int> ids;
    for (int i = 11; i >= 0; --i)
        ids.push_back (h.lib.idOf (i * 37));
    ids.insert (ids.begin() + 4, 999999); // no such sample

    // The library total comes from the count job of an ordinary browse.
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());

    c.explicitIdMode = true;
    c.explicitIds = ids;
    const auto filterBefore = c.currentFilter.searchText;
    c.applyFilter ("ignored");
    ASSERT_TRUE (h.settle());

    EXPECT_EQ (c.currentFilter.searchText, filterBefore);
    EXPECT_EQ (c.rowCount.load(), 12);
    EXPECT_EQ (h.counts.back(), std::make_pair (12, 5000));
    ids.erase (ids.begin() + 4);
    for (int row = 0; row < 12; ++row)
        EXPECT_EQ (c.cache.getRow (row)->id, ids[(size_t) row]);
    EXPECT_EQ (c.findTableRowForSample (ids[3]), 3);
    EXPECT_FALSE (c.cache.isBlockPending (0));
}

TEST (ControllersSampleBrowser, StartupRowSkipsMissingFiles)
{
    auto folder = makeTempFolder ("startup");
    Harness h (0);
    auto& c = *h.controller;
    std::vector<juce::String> paths;
    for (int i = 0; i < 6; ++i)
        paths.push_back (folder.getChildFile ("s_" + juce::String (i) + ".wav").getFullPathName());
    h.lib.database.insertSampleBatch (paths);

    folder.getChildFile ("s_1.wav").createDirectory();                     // a folder, not a file
    folder.getChildFile ("s_2.wav").replaceWithText ("x");                  // marked missing
    h.lib.database.setMissing (*h.lib.database.getSampleIdByFilepath (paths[2]), true);
    folder.getChildFile ("s_4.wav").replaceWithText ("x");
    folder.getChildFile ("s_5.wav").replaceWithText ("x");

    std::vector<int> auditioned;
    c.onAuditionRow = [&] (int row) { auditioned.push_back (row); };
    c.folderScope = folder.getFullPathName();
    c.sortColumnId = 3;

    // Not pending: nothing is auditioned.
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    EXPECT_TRUE (auditioned.empty());

    h.host.startupToken = 0;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    EXPECT_EQ (auditioned, std::vector<int> ({ 4 }));
    auditioned.clear();
    c.trySelectFirstPlayableStartupRow (-1);
    c.trySelectFirstPlayableStartupRow (4); // rows 0..3 hold nothing playable
    ASSERT_TRUE (h.settle());
    EXPECT_TRUE (auditioned.empty());

    folder.getChildFile ("s_4.wav").deleteFile();
    folder.getChildFile ("s_5.wav").deleteFile();
    c.trySelectFirstPlayableStartupRow (100);
    ASSERT_TRUE (h.settle());
    EXPECT_TRUE (auditioned.empty());

    // Back, but the list changes while its file is looked at: the answer is for a list no
    // longer shown, and the new list's own look picks its row.
    folder.getChildFile ("s_5.wav").replaceWithText ("x");
    h.blockPool();
    c.trySelectFirstPlayableStartupRow (100);
    c.sortAscending = ! c.sortAscending;
    c.applyFilter ({});
    h.releaseBlockers();
    ASSERT_TRUE (h.settle());
    ASSERT_EQ (auditioned.size(), 1u);
    EXPECT_EQ (c.cache.getRow (auditioned[0])->filePath, paths[5]);
    EXPECT_EQ (auditioned[0], 0);
}

TEST (ControllersSampleBrowser, SearchDebounceAndShutdown)
{
    Harness h (20);
    auto& c = *h.controller;
    const int g = c.generation.load();

    c.setSearchText ("kick");
    EXPECT_EQ (c.searchDebounceTicks, SampleBrowserController::searchDebounceTickCount);
    EXPECT_EQ (c.pendingSearchText, "kick");
    EXPECT_EQ (c.generation.load(), g);

    c.setSearchText ({});
    EXPECT_EQ (c.searchDebounceTicks, -1);
    EXPECT_EQ (c.generation.load(), g + 1);
    ASSERT_TRUE (h.settle());

    h.guard->beginShutdownAndWait (std::chrono::seconds (1));
    c.applyFilter ("x");
    EXPECT_EQ (c.generation.load(), g + 1);
}

namespace
{
struct RowCountModel : juce::TableListBoxModel
{
    explicit RowCountModel (SampleBrowserController& c) : controller (c) {}
    int getNumRows() override { return controller.rowCount.load(); }
    void paintRowBackground (juce::Graphics&, int, int, int, bool) override {}
    void paintCell (juce::Graphics&, int, int, int, int, bool) override {}
    SampleBrowserController& controller;
};
} // namespace

TEST (ControllersBrowserGui, LoadsOnlyTheBlocksOfTheVisibleRows)
{
    Harness h;
    auto& c = *h.controller;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    ASSERT_EQ (c.rowCount.load(), 3000);

    RowCountModel model (c);
    juce::TableListBox table ({}, &model);
    table.setHeaderHeight (0);
    table.setRowHeight (2);
    h.host.table = &table;

    // Hidden: nothing is asked for.
    c.cache.clear();
    c.ensureVisibleBlocksLoaded();
    EXPECT_EQ (c.cache.getCentreBlock(), -1);

    table.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    table.setVisible (true);
    auto* viewport = table.getViewport();

    // Rows 450..470 in view: block 4 only.
    table.setBounds (0, 0, 200, 36);
    table.updateContent();
    ASSERT_EQ (viewport->getMaximumVisibleHeight(), 36);
    viewport->setViewPosition (0, 450 * 2);
    c.ensureVisibleBlocksLoaded();
    for (int block = 0; block < 8; ++block)
        EXPECT_EQ (c.cache.isBlockPending (block), block == 4) << block;
    ASSERT_TRUE (h.settle());
    EXPECT_TRUE (c.cache.isBlockCached (4));

    // Rows 98..420: at most three blocks per pass, pending ones included.
    c.cache.clear();
    table.setBounds (0, 0, 200, 640);
    table.updateContent();
    ASSERT_EQ (viewport->getMaximumVisibleHeight(), 640);
    viewport->setViewPosition (0, 98 * 2);
    h.blockPool();
    c.ensureVisibleBlocksLoaded();
    c.ensureVisibleBlocksLoaded();
    for (int block = 0; block < 6; ++block)
        EXPECT_EQ (c.cache.isBlockPending (block), block <= 2) << block;
    h.releaseBlockers();
    ASSERT_TRUE (h.settle());
    c.ensureVisibleBlocksLoaded();
    EXPECT_TRUE (c.cache.isBlockPending (3));
    EXPECT_TRUE (c.cache.isBlockPending (4));
    EXPECT_FALSE (c.cache.isBlockPending (5));
    ASSERT_TRUE (h.settle());
    for (int block = 0; block <= 4; ++block)
        EXPECT_TRUE (c.cache.isBlockCached (block)) << block;

    h.host.table = nullptr;
    table.removeFromDesktop();
}

TEST (ControllersSampleBrowser, RowsStayUntilTheNextCountAndDeepRowsComeFromTheList)
{
    Harness h;
    auto& c = *h.controller;
    c.sortColumnId = 3;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    ASSERT_EQ (c.rowCount.load(), 3000);
    ASSERT_NE (c.currentList, nullptr);
    EXPECT_EQ (c.currentList->getIds(), h.lib.database.queries.queryIds (c.currentFilter, {}));
    const int firstId = c.cache.getRow (0)->id;

    // A new list keeps the old rows on show until its count arrives, loading nothing of them.
    h.blockPool();
    c.applyFilter ("snare");
    EXPECT_EQ (c.rowCount.load(), 3000);
    ASSERT_TRUE (c.cache.getRow (0).has_value());
    EXPECT_EQ (c.cache.getRow (0)->id, firstId);
    EXPECT_EQ (c.currentList, nullptr);
    c.loadBlockAsync (3, 100);
    EXPECT_FALSE (c.cache.isBlockPending (3));
    h.releaseBlockers();
    ASSERT_TRUE (h.settle());
    ASSERT_EQ (c.rowCount.load(), 1000);
    EXPECT_TRUE (c.cache.getRow (0)->fileName.startsWith ("snare"));
    ASSERT_NE (c.currentList, nullptr);

    // Deep rows and positions agree with the query service.
    const auto ids = h.lib.database.queries.queryIds (c.currentFilter, {});
    ASSERT_EQ (c.currentList->getIds(), ids);
    c.loadBlockAsync (9, 100);
    ASSERT_TRUE (h.settle());
    for (int row = 900; row < 1000; row += 9)
        EXPECT_EQ (c.cache.getRow (row)->id, ids[(size_t) row]) << row;
    for (int row : { 0, 517, 999 })
        EXPECT_EQ (c.findTableRowForSample (ids[(size_t) row]), row);
    EXPECT_EQ (c.findTableRowForSample (h.lib.idOf (0)), -1); // a kick: not in the list

    // The sort just applied is known, so a header reporting it asks for nothing new.
    EXPECT_TRUE (c.isSortApplied (3, true));
    EXPECT_FALSE (c.isSortApplied (3, false));
    c.sortAscending = false;
    EXPECT_FALSE (c.isSortApplied (3, true));
}

// The same list read again after its first row left the library keeps its rows on show,
// and the ids they were read with, until its first block is read; another list clears them
// at its count. Each read is held on its worker once its first block is read.
TEST (ControllersSampleBrowser, TheSameListReadAgainKeepsItsRowsUntilItsFirstBlockIsIn)
{
    Harness h (400);
    auto& c = *h.controller;
    c.sortColumnId = 3;
    c.applyFilter ("snare");
    ASSERT_TRUE (h.settle());
    const int rows = c.rowCount.load();
    ASSERT_GT (rows, 100);
    const int first = c.cache.getRow (0)->id, second = c.cache.getRow (1)->id;
    h.lib.database.removeSample (first);

    struct Case
    {
        const char* name;
        juce::String search;
        bool keepsRows;
    };
    for (const auto& test : { Case { "read again", "snare", true }, Case { "another list", "kick", false } })
    {
        SCOPED_TRACE (test.name);
        const int shown = c.resultGeneration;
        const int shownRows = c.rowCount.load();
        const int shownFirst = c.cache.getRow (0)->id;
        auto held = std::make_shared<HeldStep>();
        c.onBlockRead = [held] { held->holdHere(); };
        c.applyFilter (test.search);
        ASSERT_TRUE (pumpUntil ([&] { return held->entered.load(); }, 10000));
        c.onBlockRead = nullptr;
        // The count is in: its hand-back queued the block read being held.
        if (test.keepsRows)
        {
            EXPECT_EQ (c.resultGeneration, shown);
            EXPECT_TRUE (c.isNextListBeingRead());
            EXPECT_EQ (c.rowCount.load(), shownRows);
            ASSERT_TRUE (c.cache.getRow (0).has_value());
            EXPECT_EQ (c.cache.getRow (0)->id, shownFirst);
            EXPECT_EQ (c.findShownRowForSample (shownFirst), 0);
            juce::SparseSet<int> firstTwo;
            firstTwo.addRange ({ 0, 2 });
            const auto ids = c.idsForRows (firstTwo);
            ASSERT_TRUE (ids.has_value());
            EXPECT_EQ (*ids, (std::vector<int> { shownFirst, second }));
        }
        else
        {
            EXPECT_EQ (c.resultGeneration, c.generation.load());
            EXPECT_FALSE (c.cache.getRow (0).has_value());
        }
        held->release();
        ASSERT_TRUE (h.settle());
        EXPECT_EQ (c.resultGeneration, c.generation.load());
        const auto ids = listIds (h.lib.database, c.currentFilter);
        ASSERT_EQ (c.rowCount.load(), (int) ids.size());
        ASSERT_NE (c.currentList, nullptr);
        EXPECT_EQ (c.currentList->getIds(), ids);
        for (int row : { 0, 1, 99 })
            EXPECT_EQ (c.cache.getRow (row)->id, ids[(size_t) row]) << row;
        if (test.keepsRows)
        {
            EXPECT_EQ (c.rowCount.load(), rows - 1);
            EXPECT_EQ (c.cache.getRow (0)->id, second);
        }
    }
}

TEST (ControllersSampleBrowser, ARowPositionBeforeTheIdsArriveNeverWaitsForColumnsAnotherThreadHolds)
{
    // Before a new list's ids are read (the pool is busy), a row is found by asking the
    // library, on the message thread. Another thread's read holds the in-memory columns
    // meanwhile, taking in a commit's rows: the row is found without them, at once.
    Harness h;
    auto& c = *h.controller;
    auto& queries = h.lib.database.queries;
    c.sortColumnId = 3;
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    ASSERT_TRUE (queries.warmColumns ({}));
    const auto ids = queries.queryIds (c.currentFilter, {});
    ASSERT_EQ (ids.size(), 3000u);

    h.blockPool();
    c.applyFilter ({});
    ASSERT_EQ (c.currentList, nullptr);
    HeldColumnsCatchUp hold (queries, [&] { h.lib.database.setSampleRating (ids[10], 3); });
    const bool held = hold.isHeld();
    const int row = held ? c.findTableRowForSample (ids[1234]) : -2;
    const bool foundWhileHeld = hold.stillHolding();
    hold.release();
    h.releaseBlockers();

    ASSERT_TRUE (held);
    EXPECT_TRUE (foundWhileHeld);
    EXPECT_EQ (row, 1234);

    // With no other thread holding them, the browser's own reads bring the columns up to date
    // after a commit and are answered from them.
    ASSERT_TRUE (h.settle());
    h.lib.database.setSampleRating (ids[20], 4);
    const int served = queries.listsServedFromColumns();
    c.applyFilter ({});
    ASSERT_TRUE (h.settle());
    EXPECT_GT (queries.listsServedFromColumns(), served);
    EXPECT_EQ (c.currentList->getIds(), ids);
}
