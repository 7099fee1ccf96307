/*
 * Keeps rows of a long list in memory, grouped in blocks around the one last asked for, and lays
 * recent edits over whatever reads bring. tryMarkPending moves the window and grants a block to
 * one caller, then insertBlock stores its rows or releasePendingBlock gives the mark back. Records
 * are found by row, rows by sample id and rows by block, and these maps change together under one
 * lock. That lock is re-entrant, which lets public methods call each other while holding it.
 */
#include "SampleCache.h"

#include "Analysis/ProcessedAudio.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// A block exactly `windowRadius` from the centre still counts as near.
bool isFar (int block, int centre)
{
    // Widened: block numbers come from callers and may be anywhere in the int range.
    return std::llabs ((long long) block - (long long) centre) > SampleCache::windowRadius;
}
} // namespace

// Callers hold the lock. The row's entry in `rowsByBlock` is left alone, so callers can walk a
// block's list while dropping its rows. The record goes last because its id is needed to find the
// `rowById` entry.
void SampleCache::dropRow (int row)
{
    const auto it = recordsByRow.find (row);
    if (it == recordsByRow.end())
        return;

    // Only forget the id when it still points here; a later row may hold the same sample.
    const auto idIt = rowById.find (it->second.id);
    if (idIt != rowById.end() && idIt->second == row)
        rowById.erase (idIt);

    recordsByRow.erase (it);
}

void SampleCache::evictBlocksOutsideWindow (int centre)
{
    for (auto it = rowsByBlock.begin(); it != rowsByBlock.end();)
    {
        if (! isFar (it->first, centre))
        {
            ++it;
            continue;
        }

        pendingBlocks.erase (it->first);
        for (const int row : it->second)
            dropRow (row);
        it = rowsByBlock.erase (it);
    }
}

// Calls `fn` for cached rows from `firstRow` up to but not including `lastRow`, in ascending order
// whichever way is taken, with the caller holding the lock. With 100 rows cached, a span of up to
// 200 is looked up row by row; a longer one collects the cached rows and sorts them.
template <typename Fn>
void SampleCache::forEachCachedRowIn (int firstRow, int lastRow, Fn&& fn) const
{
    const long long first = std::max (firstRow, 0);
    const long long span = (long long) lastRow - first;
    if (span <= 0)
        return;

    // Walk the range when it is small, else sort what is cached, so that a range such as
    // "every row" costs no more than the cache's size.
    if ((size_t) span <= recordsByRow.size() * 2)
    {
        for (long long r = first; r < lastRow; ++r)
            if (const auto it = recordsByRow.find ((int) r); it != recordsByRow.end())
                fn (it->first, it->second);
        return;
    }

    std::vector<int> rows;
    for (const auto& entry : recordsByRow)
        if (entry.first >= first && entry.first < lastRow)
            rows.push_back (entry.first);
    std::sort (rows.begin(), rows.end());
    for (const int row : rows)
        fn (row, recordsByRow.at (row));
}

// However many records come, they all count as block 0, so they leave together once the window
// moves far enough from it.
void SampleCache::reset (const std::vector<SampleRecord>& records, const RowEditLog::ReadTicket& read)
{
    const juce::ScopedLock sl (lock);
    clearLocked();
    centreBlock = records.empty() ? -1 : 0;

    if (records.empty())
        return;

    auto& block0 = rowsByBlock[0];
    block0.reserve (records.size());
    for (int i = 0; i < (int) records.size(); ++i)
    {
        auto& record = recordsByRow[i] = records[(size_t) i];
        // Caught up under the cache's lock: an edit made meanwhile through patchById is either in
        // the log by now or waits for the lock and finds the row stored.
        edits.catchUp (read, record);
        rowById[record.id] = i;
        block0.push_back (i);
    }
}

// Replaces whatever the block held. Empty `rows` still leave an entry for the block, so
// isBlockCached answers true for it.
void SampleCache::insertBlock (const std::vector<std::pair<int, SampleRecord>>& rows, int block,
                               const RowEditLog::ReadTicket& read)
{
    const juce::ScopedLock sl (lock);
    pendingBlocks.erase (block);

    auto& list = rowsByBlock[block];
    for (const int row : list)
        dropRow (row);
    list.clear();

    for (const auto& [row, record] : rows)
    {
        // A row already cached under another block gives way, and so does its id, so
        // that no id keeps pointing at a row that now holds another sample.
        dropRow (row);
        edits.catchUp (read, recordsByRow[row] = record);
        rowById[record.id] = row;
        list.push_back (row);
    }

    evictBlocksOutsideWindow (block);
}

// True means the caller got the mark; others get false for this block until the mark goes. The
// window moves either way, and whether the block is already cached is not looked at.
bool SampleCache::tryMarkPending (int block)
{
    const juce::ScopedLock sl (lock);
    centreBlock = block;
    evictBlocksOutsideWindow (block);

    // The eviction above only visits blocks that have an entry in `rowsByBlock`; marks of far
    // blocks still without one are dropped here, so that they can be asked for again.
    for (auto it = pendingBlocks.begin(); it != pendingBlocks.end();)
        it = isFar (*it, block) ? pendingBlocks.erase (it) : std::next (it);

    return pendingBlocks.insert (block).second;
}

void SampleCache::clearPendingBlocks()
{
    const juce::ScopedLock sl (lock);
    pendingBlocks.clear();
}

void SampleCache::releasePendingBlock (int block)
{
    const juce::ScopedLock sl (lock);
    pendingBlocks.erase (block);
}

void SampleCache::clear()
{
    const juce::ScopedLock sl (lock);
    clearLocked();
}

// Empties the cache by swapping the maps out, so the lock is held only briefly and the records are
// freed when the caller lets go of the result. The `shared_ptr<void>` still destroys a `Taken`
// properly.
std::shared_ptr<void> SampleCache::takeAll()
{
    struct Taken
    {
        std::unordered_map<int, SampleRecord> records;
        std::unordered_map<int, int> rows;
        std::unordered_map<int, std::vector<int>> blocks;
    };
    auto taken = std::make_shared<Taken>();
    const juce::ScopedLock sl (lock);
    std::swap (taken->records, recordsByRow);
    std::swap (taken->rows, rowById);
    std::swap (taken->blocks, rowsByBlock);
    clearLocked();
    return taken;
}

// Callers hold the lock. The edit log is not touched, so rows read next are still caught up with
// waiting edits.
void SampleCache::clearLocked()
{
    recordsByRow.clear();
    rowById.clear();
    pendingBlocks.clear();
    rowsByBlock.clear();
    centreBlock = -1;
}

std::optional<SampleRecord> SampleCache::getRow (int row) const
{
    const juce::ScopedLock sl (lock);
    if (const auto it = recordsByRow.find (row); it != recordsByRow.end())
        return it->second;
    return std::nullopt;
}

bool SampleCache::hasRow (int row) const
{
    const juce::ScopedLock sl (lock);
    return recordsByRow.count (row) > 0;
}

// `fn` works on the cached record itself, under the lock. What it changes is not logged, so a
// later read of the row will not be caught up with it, and it must leave the id alone or `rowById`
// would no longer match.
bool SampleCache::visitRow (int row, const std::function<void (SampleRecord&)>& fn)
{
    const juce::ScopedLock sl (lock);
    const auto it = recordsByRow.find (row);
    if (it == recordsByRow.end())
        return false;
    if (fn)
        fn (it->second);
    return true;
}

std::vector<std::pair<int, SampleRecord>> SampleCache::getRows (int firstRow, int lastRow) const
{
    const juce::ScopedLock sl (lock);
    std::vector<std::pair<int, SampleRecord>> result;
    forEachCachedRowIn (firstRow, lastRow, [&] (int row, const SampleRecord& record) { result.emplace_back (row, record); });
    return result;
}

// Gives -1 unless the row is really cached, so callers holding the lock can use `recordsByRow.at`
// on the result.
int SampleCache::getRowForId (int sampleId) const
{
    const juce::ScopedLock sl (lock);
    const auto it = rowById.find (sampleId);
    return it != rowById.end() && recordsByRow.count (it->second) > 0 ? it->second : -1;
}

// Rows that are not cached add nothing: a selection of rows 0 to 9 with only 0 to 4 cached gives
// five ids.
std::vector<int> SampleCache::getIdsForRows (const juce::SparseSet<int>& rows) const
{
    const juce::ScopedLock sl (lock);
    std::vector<int> ids;
    for (int i = 0; i < rows.getNumRanges(); ++i)
    {
        const auto range = rows.getRange (i);
        forEachCachedRowIn (range.getStart(), range.getEnd(), [&] (int, const SampleRecord& record) { ids.push_back (record.id); });
    }
    return ids;
}

std::vector<std::pair<juce::String, juce::String>> SampleCache::getFileInfoForRows (const juce::SparseSet<int>& rows) const
{
    const juce::ScopedLock sl (lock);
    std::vector<std::pair<juce::String, juce::String>> info;
    for (int i = 0; i < rows.getNumRanges(); ++i)
    {
        const auto range = rows.getRange (i);
        forEachCachedRowIn (range.getStart(), range.getEnd(),
                            [&] (int, const SampleRecord& record) { info.emplace_back (record.filePath, record.parentDir); });
    }
    return info;
}

int SampleCache::setFavById (int sampleId, bool favourite)
{
    return patchById (sampleId, [favourite] (SampleRecord& r) { r.isFav = favourite; });
}

int SampleCache::setTagsById (int sampleId, const juce::String& tags)
{
    // `tags` is captured by value because the log may keep the patch and run it after this call
    // has returned.
    return patchById (sampleId, [tags] (SampleRecord& r)
                      {
                          r.tags = tags;
                          r.refreshDisplayStrings();
                      });
}

// For edits already written. The edit is logged even when the sample has no cached row, since a
// read on its way may bring an older copy.
int SampleCache::patchById (int sampleId, const RowEditLog::Patch& patch)
{
    const juce::ScopedLock sl (lock);
    edits.add ({ sampleId }, patch);
    const int row = getRowForId (sampleId);
    if (row >= 0)
    {
        auto& record = recordsByRow.at (row);
        patch (record);
        // What still waits for its write lands after this.
        edits.applyWaiting (record);
    }
    return row;
}

// The patch is the newest edit, so it goes straight on top of the cached rows. The returned id is
// what the log's written() needs once the write has landed or was dropped.
RowEditLog::EditId SampleCache::showWaitingEdit (const std::vector<int>& sampleIds, const RowEditLog::Patch& patch)
{
    const juce::ScopedLock sl (lock);
    const auto edit = edits.addWaiting (sampleIds, patch);
    for (const int id : sampleIds)
        if (const int row = getRowForId (id); row >= 0)
            patch (recordsByRow.at (row));
    return edit;
}

namespace
{
// What a saved analysis result changes in its sample's row.
struct AnalysedRow
{
    int32_t durationMs = 0, bpm = 0, key = -1;
    int8_t category = -1;
    bool isLoop = false;
    decltype (ProcessedAudio::peaks) peaks {};

    // Copies just the values a row needs, as the patch can outlive the batch it came from.
    explicit AnalysedRow (const ProcessedAudio& result)
        : durationMs (result.durMs), bpm (result.bpmInt), key (result.keyInt), category (result.category),
          isLoop (result.isLoop != 0), peaks (result.peaks)
    {
    }

    void operator() (SampleRecord& record) const
    {
        record.durationMs = durationMs;
        record.bpm = bpm;
        record.key = key;
        record.category = category;
        record.isLoop = isLoop;
        // Each packed byte holds two peaks of 4 bits, the high half first: 0xA3 at index 0 gives
        // peaks[0] = 10 and peaks[1] = 3.
        for (size_t k = 0; k < peaks.size(); ++k)
        {
            record.peaks[2 * k] = (uint8_t) (peaks[k] >> 4);
            record.peaks[2 * k + 1] = (uint8_t) (peaks[k] & 0x0f);
        }
        record.hasPeaks = true;
        record.refreshDisplayStrings();
    }
};
} // namespace

// One lock spans the batch, so other threads see all of its rows change at once. Only cached rows
// are returned, but results for other samples are logged too.
std::vector<int> SampleCache::applyAnalysisBatch (const std::vector<ProcessedAudio>& batch)
{
    const juce::ScopedLock sl (lock);
    std::vector<int> updated;

    for (const auto& result : batch)
    {
        // Cancelled and failed runs are not stored, so the rows must not show them either.
        if (result.id < 0 || result.failed)
            continue;

        const int row = patchById (result.id, AnalysedRow (result));
        if (row >= 0)
            updated.push_back (row);
    }
    return updated;
}

int SampleCache::getCentreBlock() const
{
    const juce::ScopedLock sl (lock);
    return centreBlock;
}

bool SampleCache::isBlockPending (int block) const
{
    const juce::ScopedLock sl (lock);
    return pendingBlocks.count (block) > 0;
}

// Can be true while the block is also pending, when it was asked for again.
bool SampleCache::isBlockCached (int block) const
{
    const juce::ScopedLock sl (lock);
    return rowsByBlock.count (block) > 0;
}

size_t SampleCache::getNumCachedRows() const
{
    const juce::ScopedLock sl (lock);
    return recordsByRow.size();
}
