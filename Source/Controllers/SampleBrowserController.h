#pragma once

#include "GalaxyDot.h"
#include "IBrowserFilterSource.h"
#include "Database/BrowserFilter.h"
#include "Database/SampleCache.h"
#include "Database/SampleListIndex.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <vector>

class DatabaseManager;
class IBrowserHost;

// The state and loading engine behind the sample table: the browser's UI filter state,
// its conversion to a BrowserFilter, the count (and galaxy snapshot) job, paging, and the
// row cache filled in blocks of 100 rows from the visible rows, on the browser pool.
// Stale work is dropped by counters, never by cancelling: each list has a generation,
// each block load also an epoch; jobs check both before, during and after querying.
// The rows of a list stay on show until the next list's count arrives, so a re-query
// never blanks the table. The same list read again (after an edit: same filter, order and
// page) keeps them until its rows in view are read too, so that a row clicked meanwhile
// is the row the user sees. After the count, the same job reads the whole list's ids once
// (SampleListIndex): deep blocks and row positions are then cut from it instead of
// walking the rows before them.
//
// Owned by the main window for the whole run. Every operation and every field write is
// on the message thread, except refreshTotalCount (any thread). Pool jobs never hold a
// pointer to the controller: they hold the window's background-work guard (in-flight
// count and shutting-down flag) and a shared anchor that the destructor empties, and
// read only what they captured by value plus the atomics.
class SampleBrowserController : public IBrowserFilterSource
{
public:
    static constexpr int blockSize = 100;
    static constexpr int galaxyLimit = 15000;
    static constexpr int searchDebounceTickCount = 30;

    SampleBrowserController (IBrowserHost& host, DatabaseManager& database, juce::ThreadPool& pool,
                             std::shared_ptr<BackgroundWorkGuard> guard);
    ~SampleBrowserController() override;

    // IBrowserFilterSource: the filter of the list on show.
    const BrowserFilter& getCurrentFilter() const override { return currentFilter; }

    //==== callbacks, filled by the owner
    std::function<void (int count)> onSelectionCountChanged;
    std::function<void (std::vector<GalaxyDot>, int generation)> onGalaxyData;
    std::function<juce::String()> getSearchText;
    // The switched-off folders as last read (every list asked for builds its filter on the
    // message thread); without it the library is read there.
    std::function<juce::StringArray()> getInactiveFolderPaths;
    std::function<bool()> isGalaxyMode;
    std::function<void()> onRowsChanged;
    // One block read into the list on show: its rows [firstRow, endRow) got their records;
    // the list's length and order did not change. Unset, onRowsChanged is called instead.
    std::function<void (int firstRow, int endRow)> onBlockRowsArrived;
    std::function<void()> onPageChanged;
    std::function<void (int shown, int total)> onCountChanged;
    std::function<void (int row)> onAuditionRow;
    // The rows on show are about to give way to another list's (the cache still holds them).
    std::function<void()> onRowsLeaving;
    // The list on show has its ids read (currentList is set).
    std::function<void()> onListIndexed;
    // Called on the pool thread before a list's ids are read. For tests.
    std::function<void()> onReadingIds;
    // Called on the pool thread once a block's rows are read, before they are handed over. For tests.
    std::function<void()> onBlockRead;

    //==== operations
    void applyFilter (const juce::String& searchText);
    void loadBlockAsync (int blockIndex, int blockSize);
    void ensureVisibleBlocksLoaded();
    void refreshTotalCount();
    void setSearchText (const juce::String& text);
    // Applies the text at once and disarms a typed search still waiting out its delay,
    // which would otherwise replace this list a moment later.
    void applySearchNow (const juce::String& text);
    void toggleSelection (int sampleId);
    // While the start-up load is pending, auditions the first of the first maxRows rows whose
    // file is there. Whether it is there is asked on the pool; the answer is taken while the
    // list and the pending load are still the ones asked about.
    void trySelectFirstPlayableStartupRow (int maxRows);

    // The filter applyFilter would build now from the UI state (reads the inactive
    // folders and the full-text flag of the database).
    BrowserFilter buildFilter (const juce::String& searchText) const;
    // Sort mode of a table column id (the sort table), before the variation override.
    static int sortModeForColumn (int columnId) noexcept;

    // A position in the whole result (as findRowIndex gives it) as a row of the table:
    // minus the page start, -1 when outside the page shown.
    int tableRowForResultIndex (int resultIndex) const noexcept;
    // The table row of a sample in the current list, -1 when it is not shown: its place
    // in the id list in explicit-id mode, else its result position converted to the page.
    int findTableRowForSample (int sampleId) const;
    // The same without reading the library: before the list's ids are read, only a cached
    // row is found (-1 otherwise). For gestures that must answer at once.
    int findShownRowForSample (int sampleId) const;
    // The row that shows now what `row` showed in the list of `listGeneration` (a
    // resultGeneration), when it showed `sampleId` (-1: not known then): the same row while
    // that list is on show, else that sample's row in the list now shown, found as
    // findShownRowForSample finds it. -1 when it is no longer listed, or cannot be told.
    int rowNowShowing (int row, int sampleId, int listGeneration) const;

    // The sample ids of table rows of the list on show, every row, in row order: from the
    // row cache when it holds them all, else cut from the list's ids. Empty optional when
    // neither can answer yet (the ids are still being read) or a row is outside the list.
    std::optional<std::vector<int>> idsForRows (const juce::SparseSet<int>& rows) const;
    // Tests: told how many ids idsForRows copies out of a list's ids.
    static inline std::atomic<void (*) (int)> testHookIdsCopied { nullptr };
    // The same for rows of the list of `listGeneration` (a resultGeneration), handed to `done` on the message
    // thread: at once when it can be, else once that list's ids are read. A list replaced
    // before that (or rows it does not hold) answers an empty optional: the rows chosen
    // then are no longer known. A controller that goes first never calls `done`.
    using RowIdsDone = std::function<void (std::optional<std::vector<int>>)>;
    void resolveRowIds (const juce::SparseSet<int>& rows, int listGeneration, RowIdsDone done);

    // What a list was made from: the filter, or the ids of an explicit list. Two lists with
    // equal keys hold the same rows in the same order while the library stays as it was.
    struct ListKey
    {
        bool explicitIds = false;
        std::vector<int> ids;
        BrowserFilter filter;
        bool operator== (const ListKey& o) const { return explicitIds == o.explicitIds && ids == o.ids && filter == o.filter; }
        bool operator!= (const ListKey& o) const { return ! (*this == o); }
    };
    // The key of the last list asked for (the one on show once its rows are in).
    const ListKey& getLastListKey() const noexcept { return lastListKey; }

    // True while the list last asked for is being counted (or, the list on show read again,
    // its rows in view are being read) and the rows on show are another list's, about to give way.
    bool isNextListBeingRead() const noexcept { return askedGeneration == generation.load() && resultGeneration != askedGeneration; }

    // True when the last filter applied already has this sort and the UI state still
    // asks for it: a table header reporting it needs no new query.
    bool isSortApplied (int columnId, bool ascending) const noexcept;

    //==== loading state
    std::atomic<int> generation { 0 };
    // The generation whose count (or id list) is on show; blocks load only for it.
    int resultGeneration = 0;
    // Every id of the list on show in order, once the count job has read it; null before.
    std::shared_ptr<const SampleListIndex> currentList;
    // The ids of the rows still on show while the next list is being counted (currentList
    // then waits for that list): a selection is read from them when the rows leave.
    std::shared_ptr<const SampleListIndex> leavingList;
    std::atomic<int> epoch { 0 };
    std::atomic<int> rowCount { 0 };
    std::atomic<int> totalCount { 0 };
    std::atomic<bool> totalCountDirty { true };
    int visibleFirstBlock = -1, visibleLastBlock = -1;
    int deferredBlock = -1;
    SampleCache cache;
    BrowserFilter currentFilter;
    juce::String pendingSearchText;
    int searchDebounceTicks = -1;

    //==== UI filter state
    int bpmMin = 0, bpmMax = 200;
    int key = -1;
    int scale = 0;
    int durationClass = 0;
    int loopMode = 0;
    std::set<int> categories;
    std::set<juce::String> tags;
    int sortColumnId = 0;
    bool sortAscending = true;
    int shuffleSeed = 12345;
    int variationSetId = -1;
    int variationSourceId = -1;
    int variationSetSourceId = -1;
    bool variationsOnly = false;
    bool basketOnly = false;
    int crateId = -1;
    bool recent500 = false;
    juce::String folderScope;
    bool favouritesOnly = false;
    bool recent50 = false;
    bool explicitIdMode = false;
    std::vector<int> explicitIds;
    bool matchReference = false;
    int referenceBpm = 0, referenceKey = -1;

    //==== paging state
    int pagedMode = 0;
    int pageIndex = 0;
    int pageSize = 100;
    int pageStartRow = 0;
    int pageCount = 1;
    int totalMatches = 0;

    //==== ticked sample ids of the current list
    std::unordered_set<int> selectedIds;

    // What pool jobs reach the controller through; emptied by the destructor under its lock.
    struct Anchor
    {
        juce::CriticalSection lock;
        SampleBrowserController* controller = nullptr;
    };

    // Where a generation's list waits for the block jobs that run before it reaches the
    // message thread.
    struct ListSlot
    {
        std::mutex lock;
        std::shared_ptr<const SampleListIndex> list;
    };

private:
    // Where a count puts the rows: the page and the number of rows shown.
    struct Paging
    {
        int pageCount = 1, pageIndex = 0, pageStartRow = 0, shown = 0;
    };
    Paging pagingFor (int matches) const noexcept;
    // What a list on show was made from, down to its page.
    struct ListShape
    {
        ListKey key;
        int pagedMode = 0, pageSize = 0, pageIndex = 0;
        bool operator== (const ListShape& o) const
        {
            return key == o.key && pagedMode == o.pagedMode && pageSize == o.pageSize && pageIndex == o.pageIndex;
        }
    };
    std::optional<ListShape> shownShape;
    // The list on show read again, counted, its rows in view still being read.
    struct Reread
    {
        int generation = 0, matches = 0;
        Paging paging;
        std::vector<GalaxyDot> dots;
        std::shared_ptr<const SampleListIndex> list; // its ids, when read before its rows
    };
    std::optional<Reread> reread;
    // Reads the first block and the blocks in view of the list read again, for it to show them.
    void readRowsInView (int g, const Paging& paging);
    using ReadBlock = std::pair<int, std::vector<std::pair<int, SampleRecord>>>;
    void handleRereadRows (int g, std::vector<ReadBlock> blocks, const RowEditLog::ReadTicket& read);
    // Puts the counted list of `g` on show in place of the rows there, with what was read of
    // it already (its blocks, its ids).
    void showList (int g, int matches, const Paging& paging, std::vector<GalaxyDot> dots,
                   const std::vector<ReadBlock>& blocks = {}, const RowEditLog::ReadTicket& read = {},
                   std::shared_ptr<const SampleListIndex> list = {});
    // Blocks holding the table's rows in view, of a list of `rows` rows; only those with a row
    // not cached when `uncachedOnly`. At most three.
    std::vector<int> blocksInView (int rows, bool uncachedOnly) const;

    struct PendingRowIds
    {
        juce::SparseSet<int> rows;
        int generation = 0;
        RowIdsDone done;
    };
    std::vector<PendingRowIds> pendingRowIds;
    // Answers the waiting resolutions that the list now on show (or its replacement) settles.
    void settlePendingRowIds();

    void handleFilterResult (int g, int matches, std::vector<GalaxyDot> dots);
    // Reads the list's ids on the pool (after its first block, which is queued before). A read
    // that does not give `matches` ids is not kept and is made again after a delay, a few times.
    void readListIds (int g, int matches, int tries);
    static constexpr int idListRetryMs = 100;
    static constexpr int idListTries = 4;
    void handleIdListResult (int g, std::vector<SampleRecord> rows, const RowEditLog::ReadTicket& read);
    void handleBlock (int g, int e, std::vector<std::pair<int, SampleRecord>> rows, int blockIndex,
                      const RowEditLog::ReadTicket& read);
    bool isShuttingDown() const noexcept;
    void takeStartupRow (int g, int row, int sampleId);
    int startupLookGeneration = -1; // the list whose start-up row is being looked for

    IBrowserHost& host;
    DatabaseManager& database;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<Anchor> anchor;
    std::shared_ptr<ListSlot> listSlot = std::make_shared<ListSlot>();
    ListKey lastListKey;
    int askedGeneration = -1;
    int appliedSortColumnId = -1;
    bool appliedSortAscending = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SampleBrowserController)
};
