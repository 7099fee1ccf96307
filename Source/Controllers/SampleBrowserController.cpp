#include "SampleBrowserController.h"

#include "Database/DatabaseManager.h"
#include "UI/IBrowserHost.h"
#include "UI/ShownOnScreen.h"
#include "Platform/PoolJobs.h"

#include <unordered_map>

namespace
{
using Anchor = SampleBrowserController::Anchor;

// Calls fn with the controller under the anchor's lock; false when it is gone.
template <typename Fn>
bool withController (const std::shared_ptr<Anchor>& anchor, Fn&& fn)
{
    const juce::ScopedLock sl (anchor->lock);
    if (anchor->controller == nullptr)
        return false;
    fn (*anchor->controller);
    return true;
}

bool isCurrent (const std::shared_ptr<BackgroundWorkGuard>& guard, const std::shared_ptr<Anchor>& anchor, int g, int e = -1)
{
    if (guard != nullptr && guard->isShuttingDown())
        return false;
    bool current = false;
    withController (anchor, [&] (SampleBrowserController& c)
    {
        current = c.generation.load() == g && (e < 0 || c.epoch.load() == e);
    });
    return current;
}

// Hands fn to the message thread; it runs only while the window is not shutting down
// and the controller still exists.
template <typename Fn>
void postToController (std::shared_ptr<BackgroundWorkGuard> guard, std::shared_ptr<Anchor> anchor, Fn fn)
{
    juce::MessageManager::callAsync ([guard = std::move (guard), anchor = std::move (anchor), fn = std::move (fn)]() mutable
    {
        if (guard != nullptr && guard->isShuttingDown())
            return;
        auto* controller = anchor->controller; // only the message thread clears it
        if (controller != nullptr)
            fn (*controller);
    });
}
} // namespace

SampleBrowserController::SampleBrowserController (IBrowserHost& hostToUse, DatabaseManager& databaseToUse,
                                                  juce::ThreadPool& poolToUse, std::shared_ptr<BackgroundWorkGuard> guardToUse)
    : host (hostToUse),
      database (databaseToUse),
      pool (poolToUse),
      guard (std::move (guardToUse)),
      anchor (std::make_shared<Anchor>())
{
    anchor->controller = this;
}

SampleBrowserController::~SampleBrowserController()
{
    // Waits for a job that is reading the controller right now; later ones find it gone.
    const juce::ScopedLock sl (anchor->lock);
    anchor->controller = nullptr;
}

bool SampleBrowserController::isShuttingDown() const noexcept
{
    return guard != nullptr && guard->isShuttingDown();
}

int SampleBrowserController::sortModeForColumn (int columnId) noexcept
{
    static constexpr int table[] = { 1, 2, 0, 3, 0, 4, 5, 6, 7 };
    return columnId >= 0 && columnId <= 8 ? table[columnId] : 0;
}

BrowserFilter SampleBrowserController::buildFilter (const juce::String& searchText) const
{
    BrowserFilter f;
    f.searchText = searchText.trim();
    f.categories = categories;
    f.tags = tags;
    f.bpmMin = bpmMin;
    f.bpmMax = bpmMax;
    f.key = key;
    f.scale = scale == 1 ? "Major" : (scale == 2 ? "Minor" : "");
    f.durationClass = (durationClass >= 1 && durationClass <= 3) ? durationClass : 0;
    f.loopMode = (loopMode == 1 || loopMode == 2) ? loopMode : 0;
    for (const auto& path : getInactiveFolderPaths ? getInactiveFolderPaths() : database.folders.inactivePaths())
        f.excludedFolders.add (path);
    f.folderScope = folderScope;
    f.sortColumn = sortModeForColumn (sortColumnId);
    if (variationSetId >= 0 || variationSourceId >= 0)
        f.sortColumn = 8;
    f.sortAscending = sortAscending;
    f.shuffleSeed = shuffleSeed;
    f.useFts = database.ftsAvailable.load();
    f.variationSetId = variationSetId;
    f.variationSourceId = variationSourceId;
    f.variationsOnly = variationsOnly;
    f.matchReference = matchReference;
    f.referenceBpm = referenceBpm;
    f.referenceKey = referenceKey;
    f.basketOnly = basketOnly;
    f.crateId = crateId;
    f.favouritesOnly = favouritesOnly;
    f.recent50 = recent50;
    f.recent500 = recent500;
    return f;
}

void SampleBrowserController::applyFilter (const juce::String& searchText)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (isShuttingDown())
        return;

    // The list asked for now is the newest: a search still waiting would replace it a moment
    // later (a sidebar scope chosen within a second of typing). The pending text is kept for
    // the BPM range, which applies it.
    searchDebounceTicks = -1;

    selectedIds.clear();
    if (onSelectionCountChanged)
        onSelectionCountChanged (0);

    // The rows on show stay until this list's result replaces them (no empty flash);
    // no block of them is loaded meanwhile, and their ids stay known.
    if (resultGeneration == generation.load())
        leavingList = std::move (currentList);
    currentList.reset();
    reread.reset();

    const int g = ++generation;
    askedGeneration = g;
    ++epoch;

    visibleFirstBlock = visibleLastBlock = -1;
    listSlot = std::make_shared<ListSlot>();
    settlePendingRowIds();

    if (explicitIdMode)
    {
        lastListKey = { true, explicitIds, {} };
        PoolJobs::add (pool, [guard = guard, anchor = anchor, db = &database, g, ids = explicitIds, read = cache.beginRead()]
        {
                    auto token = BackgroundWorkGuard::tryEnter (guard);
                    if (! token || ! isCurrent (guard, anchor, g))
                        return;

                    // The database answers in id order; the list is shown in the order given.
                    auto found = db->getSamplesByIds (ids);
                    std::unordered_map<int, size_t> byId;
                    for (size_t i = 0; i < found.size(); ++i)
                        byId.emplace (found[i].id, i);
                    std::vector<SampleRecord> rows;
                    rows.reserve (found.size());
                    for (const int id : ids)
                        if (const auto it = byId.find (id); it != byId.end())
                        {
                            rows.push_back (std::move (found[it->second]));
                            byId.erase (it);
                        }

                    postToController (guard, anchor, [g, rows = std::move (rows), read] (SampleBrowserController& c) mutable
                    {
                        c.handleIdListResult (g, std::move (rows), read);
                    });
        });
        return;
    }

    currentFilter = buildFilter (searchText);
    lastListKey = { false, {}, currentFilter };
    appliedSortColumnId = sortColumnId;
    appliedSortAscending = sortAscending;

    // Jobs read no UI state: the galaxy flag is taken here, with the filter copy.
    const bool galaxy = isGalaxyMode ? isGalaxyMode() : false;

    PoolJobs::add (pool, [guard = guard, anchor = anchor, db = &database, filter = currentFilter, g, galaxy]
    {
                auto token = BackgroundWorkGuard::tryEnter (guard);
                if (! token)
                    return;
                // The library total is read outside the controller's lock: page jobs take that lock
                // (isCurrent) while they hold the database's read lock, so it is never taken the
                // other way round.
                bool countDirty = false;
                if (! withController (anchor, [&] (SampleBrowserController& c) { countDirty = c.totalCountDirty.exchange (false); }))
                    return;
                if (countDirty)
                {
                    const int total = db->getTotalCount();
                    if (! withController (anchor, [total] (SampleBrowserController& c) { c.totalCount = total; }))
                        return;
                    postToController (guard, anchor, [] (SampleBrowserController& c)
                    {
                        if (c.onCountChanged)
                            c.onCountChanged (c.rowCount.load(), c.totalCount.load());
                    });
                }

                // A newer filter or the window closing stops the count (a first search may read
                // every path of the library first).
                const auto current = [&] { return isCurrent (guard, anchor, g); };
                // The window waits for this list, and a job waiting for columns another thread holds
                // would keep the pool from the rows' blocks too: such lists are read by SQL.
                const SampleQueryService::NoColumnWait noWait (true);
                const int matches = db->queries.countMatching (filter, current);
                if (! current())
                    return;

                std::vector<GalaxyDot> dots;
                if (galaxy && matches > 0)
                {
                    const auto snapshot = db->queries.galaxySnapshot (filter, galaxyLimit, current);
                    if (! isCurrent (guard, anchor, g))
                        return;

                    dots.reserve (snapshot.size());
                    for (const auto& row : snapshot)
                        if (row.features[0] > 0.0f)
                            dots.push_back ({ row.id, row.features[0], row.features[1], (int8_t) row.category });
                }

                postToController (guard, anchor, [g, matches, dots = std::move (dots)] (SampleBrowserController& c) mutable
                {
                    c.handleFilterResult (g, matches, std::move (dots));
                    c.readListIds (g, matches, 0);
                });
    });
}

void SampleBrowserController::readListIds (int g, int matches, int tries)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (generation.load() != g)
        return;
    // A job of its own, queued after the first block's: the ids may wait for every path to be
    // read (seconds in a fresh process), which the first block's query does not need, and a
    // pool thread held here would keep that block waiting too.
    PoolJobs::add (pool, [guard = guard, anchor = anchor, db = &database, filter = currentFilter, g, matches, tries, slot = listSlot,
                          readingIds = onReadingIds]
    {
                auto token = BackgroundWorkGuard::tryEnter (guard);
                const auto current = [&] { return isCurrent (guard, anchor, g); };
                if (! token || ! current())
                    return;
                const SampleQueryService::NoColumnWait noWait (true); // as for the list's count
                // Deep blocks and positions wait for this list.
                if (readingIds)
                    readingIds();
                auto ids = db->queries.queryIds (filter, current);
                if (! current())
                    return;
                // A read that failed part way (a busy or interrupted step) ends like a short list:
                // kept, it would cut every deep block. Blocks go by SQL until a whole one is read.
                if ((int) ids.size() != matches)
                {
                    if (tries + 1 < idListTries)
                        postToController (guard, anchor, [guard, anchor, g, matches, tries] (SampleBrowserController&)
                        {
                            juce::Timer::callAfterDelay (idListRetryMs, [guard, anchor, g, matches, tries]
                            {
                                if (guard != nullptr && guard->isShuttingDown())
                                    return;
                                if (auto* c = anchor->controller)
                                    c->readListIds (g, matches, tries + 1);
                            });
                        });
                    return;
                }
                auto list = SampleListIndex::makeShared (std::move (ids));
                {
                    const std::lock_guard<std::mutex> lock (slot->lock);
                    slot->list = list;
                }
                postToController (guard, anchor, [g, list] (SampleBrowserController& c)
                {
                    if (c.generation.load() != g)
                        return;
                    // The same list read again shows its ids with its rows.
                    if (c.resultGeneration != g)
                    {
                        if (c.reread.has_value() && c.reread->generation == g)
                            c.reread->list = list;
                        return;
                    }
                    c.currentList = list;
                    c.settlePendingRowIds();
                    if (c.onListIndexed)
                        c.onListIndexed();
                });
    });
}

void SampleBrowserController::handleIdListResult (int g, std::vector<SampleRecord> rows, const RowEditLog::ReadTicket& read)
{
    if (generation.load() != g)
        return;

    if (onRowsLeaving)
        onRowsLeaving();
    leavingList.reset();
    reread.reset();
    resultGeneration = g;
    shownShape = ListShape { lastListKey, pagedMode, pageSize, pageIndex };
    visibleFirstBlock = visibleLastBlock = -1;
    rowCount = (int) rows.size();
    cache.reset (rows, read);
    if (onRowsChanged)
        onRowsChanged();
    if (onCountChanged)
        onCountChanged (rowCount.load(), totalCount.load());
}

SampleBrowserController::Paging SampleBrowserController::pagingFor (int matches) const noexcept
{
    Paging p;
    p.shown = matches;
    if (pagedMode == 1)
    {
        const int size = pageSize < 2 ? 1 : pageSize;
        p.pageCount = juce::jmax (1, (int) (((juce::int64) matches + size - 1) / size));
        p.pageIndex = pageIndex < 0 ? 0 : juce::jmin (pageIndex, p.pageCount - 1);
        p.pageStartRow = p.pageIndex * size;
        p.shown = juce::jlimit (0, size, matches - p.pageStartRow);
    }
    return p;
}

void SampleBrowserController::handleFilterResult (int g, int matches, std::vector<GalaxyDot> dots)
{
    if (generation.load() != g)
        return;

    const auto paging = pagingFor (matches);
    // The list on show read again (an edit changed what it holds): a click on a row until the
    // new rows are in acts on the sample it shows, which it could not on an empty row. A list
    // left with no rows has none to wait for.
    const ListShape asked { lastListKey, pagedMode, pageSize, pageIndex };
    if (resultGeneration != g && shownShape.has_value() && *shownShape == asked && rowCount.load() > 0 && paging.shown > 0)
    {
        reread = Reread { g, matches, paging, std::move (dots), nullptr };
        readRowsInView (g, paging);
        return;
    }

    showList (g, matches, paging, std::move (dots));
    if (rowCount > 0)
        loadBlockAsync (0, blockSize);
}

void SampleBrowserController::showList (int g, int matches, const Paging& paging, std::vector<GalaxyDot> dots,
                                        const std::vector<ReadBlock>& blocks, const RowEditLog::ReadTicket& read,
                                        std::shared_ptr<const SampleListIndex> list)
{
    // The previous list leaves the screen only now.
    if (onRowsLeaving)
        onRowsLeaving();
    leavingList.reset();
    reread.reset();
    resultGeneration = g;
    shownShape = ListShape { lastListKey, pagedMode, pageSize, paging.pageIndex };
    cache.clear();
    for (const auto& [block, rows] : blocks)
        cache.insertBlock (rows, block, read);
    if (list != nullptr)
        currentList = std::move (list);
    visibleFirstBlock = visibleLastBlock = -1;

    totalMatches = matches;
    pageCount = paging.pageCount;
    pageIndex = paging.pageIndex;
    pageStartRow = paging.pageStartRow;
    rowCount = paging.shown;
    if (onPageChanged)
        onPageChanged();
    if (onRowsChanged)
        onRowsChanged();

    if (isGalaxyMode && isGalaxyMode() && onGalaxyData)
        onGalaxyData (std::move (dots), g);

    if (onCountChanged)
        onCountChanged (matches, totalCount.load());
}

void SampleBrowserController::readRowsInView (int g, const Paging& paging)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // The first block as for any list, and the rows the user looks at.
    std::vector<int> blocks { 0 };
    for (const int block : blocksInView (paging.shown, false))
        if (block != 0)
            blocks.push_back (block);

    PoolJobs::add (pool, [guard = guard, anchor = anchor, db = &database, g, blocks = std::move (blocks), filter = currentFilter,
                          pageStart = paging.pageStartRow, shown = paging.shown, slot = listSlot, ticket = cache.beginRead(),
                          blockRead = onBlockRead]
    {
                auto token = BackgroundWorkGuard::tryEnter (guard);
                // Only a newer list stops it: a scroll meanwhile changes which rows are in view, not
                // that these are wanted.
                const auto current = [&] { return isCurrent (guard, anchor, g); };
                if (! token || ! current())
                    return;
                const SampleQueryService::NoColumnWait noWait (true); // as for the list's count

                std::vector<ReadBlock> rowsRead;
                for (const int block : blocks)
                {
                    const int offset = block * blockSize;
                    if (offset >= shown)
                        continue;
                    std::shared_ptr<const SampleListIndex> list;
                    {
                        const std::lock_guard<std::mutex> lock (slot->lock);
                        list = slot->list;
                    }
                    auto page = list != nullptr ? db->queries.fetchRecords (list->slice (pageStart + offset, blockSize), current)
                                                : db->queries.queryPage (filter, blockSize, pageStart + offset, current);
                    if (blockRead)
                        blockRead();
                    if (! current())
                        return;
                    auto& rows = rowsRead.emplace_back (block, std::vector<std::pair<int, SampleRecord>> {}).second;
                    rows.reserve (page.rows.size());
                    for (size_t i = 0; i < page.rows.size(); ++i)
                        rows.emplace_back (offset + (int) i, std::move (page.rows[i]));
                }

                postToController (guard, anchor, [g, rowsRead = std::move (rowsRead), ticket] (SampleBrowserController& c) mutable
                {
                    c.handleRereadRows (g, std::move (rowsRead), ticket);
                });
    });
}

void SampleBrowserController::handleRereadRows (int g, std::vector<ReadBlock> blocks, const RowEditLog::ReadTicket& read)
{
    if (generation.load() != g || ! reread.has_value() || reread->generation != g)
        return;

    auto next = std::move (*reread);
    reread.reset();
    const bool listKnown = next.list != nullptr;
    const bool firstBlockRead = ! blocks.empty() && blocks.front().first == 0;
    showList (g, next.matches, next.paging, std::move (next.dots), blocks, read, std::move (next.list));
    if (listKnown)
    {
        settlePendingRowIds();
        if (onListIndexed)
            onListIndexed();
    }
    if (firstBlockRead)
        trySelectFirstPlayableStartupRow (blockSize);
}

void SampleBrowserController::loadBlockAsync (int blockIndex, int size)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (explicitIdMode || blockIndex < 0 || size <= 0 || resultGeneration != generation.load())
        return;

    const auto offset = (juce::int64) size * blockIndex;
    if (offset >= rowCount.load())
        return;

    if (! cache.tryMarkPending (blockIndex))
        return;

    // Rows read before an edit was written and landing after its hand-back are caught up with it.
    PoolJobs::add (pool, [guard = guard, anchor = anchor, db = &database, g = generation.load(), e = epoch.load(),
                          offset = (int) offset, size, blockIndex, filter = currentFilter, pageStart = pageStartRow, slot = listSlot,
                          read = cache.beginRead(), blockRead = onBlockRead]
    {
                auto token = BackgroundWorkGuard::tryEnter (guard);
                if (! token)
                    return;

                const auto release = [&]
                {
                    postToController (guard, anchor, [blockIndex] (SampleBrowserController& c) { c.cache.releasePendingBlock (blockIndex); });
                };

                if (! isCurrent (guard, anchor, g, e))
                {
                    release();
                    return;
                }

                // Not cut at the page end: rows past it are cached but never shown.
                std::shared_ptr<const SampleListIndex> list;
                {
                    const std::lock_guard<std::mutex> lock (slot->lock);
                    list = slot->list;
                }
                const auto current = [&] { return isCurrent (guard, anchor, g, e); };
                const SampleQueryService::NoColumnWait noWait (true); // as for the list's count
                auto page = list != nullptr ? db->queries.fetchRecords (list->slice (pageStart + offset, size), current)
                                            : db->queries.queryPage (filter, size, pageStart + offset, current);
                if (blockRead)
                    blockRead();

                if (! isCurrent (guard, anchor, g, e))
                {
                    release();
                    return;
                }

                std::vector<std::pair<int, SampleRecord>> rows;
                rows.reserve (page.rows.size());
                for (size_t i = 0; i < page.rows.size(); ++i)
                    rows.emplace_back (offset + (int) i, std::move (page.rows[i]));

                postToController (guard, anchor, [g, e, rows = std::move (rows), blockIndex, read] (SampleBrowserController& c) mutable
                {
                    c.handleBlock (g, e, std::move (rows), blockIndex, read);
                });
    });
}

void SampleBrowserController::handleBlock (int g, int e, std::vector<std::pair<int, SampleRecord>> rows, int blockIndex,
                                           const RowEditLog::ReadTicket& read)
{
    // A stale block leaves its pending mark to the next clear or release.
    if (generation.load() != g || epoch.load() != e)
        return;

    cache.insertBlock (rows, blockIndex, read);
    if (onBlockRowsArrived && ! rows.empty())
        onBlockRowsArrived (rows.front().first, rows.back().first + 1);
    else if (onRowsChanged)
        onRowsChanged();
    if (blockIndex == 0)
        trySelectFirstPlayableStartupRow (blockSize);
}

std::vector<int> SampleBrowserController::blocksInView (int rows, bool uncachedOnly) const
{
    std::vector<int> blocks;
    auto* table = host.getSampleTable();
    if (table == nullptr || ! isShownInWindow (*table) || rows <= 0)
        return blocks;

    const int rowHeight = table->getRowHeight();
    auto* viewport = table->getViewport();
    if (rowHeight <= 0 || viewport == nullptr)
        return blocks;

    const int first = juce::jlimit (0, rows, viewport->getViewPositionY() / rowHeight);
    const int last = juce::jmin (rows, first + viewport->getMaximumVisibleHeight() / rowHeight + 2);

    for (int row = first; row < last && blocks.size() < 3; ++row)
    {
        if (uncachedOnly && cache.hasRow (row))
            continue;
        const int block = row / blockSize;
        if (std::find (blocks.begin(), blocks.end(), block) == blocks.end())
            blocks.push_back (block);
    }
    return blocks;
}

void SampleBrowserController::ensureVisibleBlocksLoaded()
{
    JUCE_ASSERT_MESSAGE_THREAD
    for (const int block : blocksInView (rowCount.load(), true))
        loadBlockAsync (block, blockSize);
}

void SampleBrowserController::refreshTotalCount()
{
    // Cleared before the read, so a library change during the read asks again.
    if (! totalCountDirty.exchange (false))
        return;

    totalCount = database.getTotalCount();

    if (onCountChanged)
        postToController (guard, anchor, [] (SampleBrowserController& c)
        {
            if (c.onCountChanged)
                c.onCountChanged (c.rowCount.load(), c.totalCount.load());
        });
}

void SampleBrowserController::setSearchText (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pendingSearchText = text;
    searchDebounceTicks = searchDebounceTickCount;
    if (text.isEmpty())
    {
        searchDebounceTicks = -1;
        applyFilter ({});
    }
}

void SampleBrowserController::applySearchNow (const juce::String& text)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pendingSearchText = text;
    searchDebounceTicks = -1;
    applyFilter (text);
}

void SampleBrowserController::toggleSelection (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (selectedIds.erase (sampleId) == 0)
        selectedIds.insert (sampleId);
    if (onSelectionCountChanged)
        onSelectionCountChanged ((int) selectedIds.size());
}

void SampleBrowserController::trySelectFirstPlayableStartupRow (int maxRows)
{
    JUCE_ASSERT_MESSAGE_THREAD
    const int g = generation.load();
    if (! onAuditionRow || ! host.isStartupLoadPendingForToken (g) || startupLookGeneration == g)
        return;

    const int n = juce::jmin (maxRows, rowCount.load());
    if (maxRows < 0 || n <= 0)
        return;

    struct Candidate
    {
        int row, id;
        juce::String path;
    };
    std::vector<Candidate> candidates;
    for (int row = 0; row < n; ++row)
    {
        const auto record = cache.getRow (row);
        if (! record || record->isMissing || ! juce::File::isAbsolutePath (record->filePath))
            continue;
        candidates.push_back ({ row, record->id, record->filePath });
    }
    if (candidates.empty())
        return;

    // Rows whose files sit on a sleeping or dead drive would hold the opening window.
    startupLookGeneration = g;
    PoolJobs::add (pool, [guard = guard, anchor = anchor, g, candidates = std::move (candidates)]
    {
        auto token = BackgroundWorkGuard::tryEnter (guard);
        if (! token)
            return;
        int row = -1, id = -1;
        for (const auto& c : candidates)
        {
            if (! isCurrent (guard, anchor, g))
                return;
            if (juce::File (c.path).existsAsFile())
            {
                row = c.row;
                id = c.id;
                break;
            }
        }
        postToController (guard, anchor, [g, row, id] (SampleBrowserController& c) { c.takeStartupRow (g, row, id); });
    });
}

void SampleBrowserController::takeStartupRow (int g, int row, int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (startupLookGeneration == g)
        startupLookGeneration = -1;
    if (row < 0 || generation.load() != g || ! onAuditionRow || ! host.isStartupLoadPendingForToken (g))
        return;
    // Within one list a row keeps its sample; the check costs nothing.
    if (const auto record = cache.getRow (row); ! record || record->id != sampleId)
        return;
    onAuditionRow (row);
}

int SampleBrowserController::tableRowForResultIndex (int resultIndex) const noexcept
{
    if (resultIndex < 0)
        return -1;
    const int row = resultIndex - pageStartRow;
    return row >= 0 && row < rowCount.load() ? row : -1;
}

int SampleBrowserController::findTableRowForSample (int sampleId) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sampleId < 0)
        return -1;
    // Explicit ids: the whole list is cached, in the order of the id list.
    if (explicitIdMode)
        return cache.getRowForId (sampleId);
    if (currentList != nullptr)
        return tableRowForResultIndex (currentList->positionOf (sampleId));
    // On the message thread: columns another thread holds are not waited for, nor patched here.
    const SampleQueryService::NoColumnWait noWait;
    return tableRowForResultIndex (database.queries.findRowIndex (currentFilter, sampleId, {}));
}

int SampleBrowserController::findShownRowForSample (int sampleId) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (sampleId < 0)
        return -1;
    if (explicitIdMode || currentList == nullptr)
        return cache.getRowForId (sampleId);
    return tableRowForResultIndex (currentList->positionOf (sampleId));
}

int SampleBrowserController::rowNowShowing (int row, int sampleId, int listGeneration) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Within one list a row always holds the same sample: every new order, filter or page
    // is a new list.
    const int now = listGeneration == resultGeneration ? row : findShownRowForSample (sampleId);
    // Rows cached past a page's end are not on show.
    return now >= 0 && now < rowCount.load() ? now : -1;
}

std::optional<std::vector<int>> SampleBrowserController::idsForRows (const juce::SparseSet<int>& rows) const
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! rows.isEmpty() && rows.getRange (0).getStart() < 0)
        return std::nullopt;

    // A selection no larger than the cache may be all in it (an explicit-id list always is).
    if ((size_t) rows.size() <= cache.getNumCachedRows())
    {
        auto ids = cache.getIdsForRows (rows);
        if (ids.size() == (size_t) rows.size())
            return ids;
    }
    // currentList holds the newest list's ids, which are not on show until its count is;
    // until then the rows on show are the leaving list's.
    const bool newestShown = resultGeneration == generation.load();
    const auto* list = newestShown ? (explicitIdMode ? nullptr : currentList.get()) : leavingList.get();
    if (list == nullptr)
        return std::nullopt;

    // Copied once, straight from the list. A million of them take a while: what keeps many
    // rows' samples keeps the list and its rows instead (SelectionTargets).
    const auto& all = list->getIds();
    std::vector<int> ids;
    ids.reserve ((size_t) rows.size());
    for (int i = 0; i < rows.getNumRanges(); ++i)
    {
        const auto range = rows.getRange (i);
        const auto first = (size_t) pageStartRow + (size_t) range.getStart();
        if (pageStartRow < 0 || first + (size_t) range.getLength() > all.size())
            return std::nullopt;
        ids.insert (ids.end(), all.begin() + (std::ptrdiff_t) first, all.begin() + (std::ptrdiff_t) (first + (size_t) range.getLength()));
    }
    if (auto* hook = testHookIdsCopied.load())
        hook ((int) ids.size());
    return ids;
}

void SampleBrowserController::resolveRowIds (const juce::SparseSet<int>& rows, int listGeneration, RowIdsDone done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (! done)
        return;
    if (resultGeneration != listGeneration)
    {
        done (std::nullopt);
        return;
    }
    if (auto ids = idsForRows (rows))
    {
        done (std::move (ids));
        return;
    }
    if (generation.load() != listGeneration || currentList != nullptr || explicitIdMode)
    {
        done (std::nullopt);
        return;
    }
    pendingRowIds.push_back ({ rows, listGeneration, std::move (done) });
}

void SampleBrowserController::settlePendingRowIds()
{
    // Taken out first: an answer may start another resolution.
    auto waiting = std::move (pendingRowIds);
    pendingRowIds.clear();
    for (auto& p : waiting)
    {
        if (p.generation != generation.load())
            p.done (std::nullopt);
        else if (currentList == nullptr)
            pendingRowIds.push_back (std::move (p));
        else
            p.done (idsForRows (p.rows));
    }
}

bool SampleBrowserController::isSortApplied (int columnId, bool ascending) const noexcept
{
    return ! explicitIdMode && generation.load() > 0 && appliedSortColumnId == columnId && appliedSortAscending == ascending
           && sortColumnId == columnId && sortAscending == ascending;
}
