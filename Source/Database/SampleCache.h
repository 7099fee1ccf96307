#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "RowEditLog.h"
#include "SampleRecord.h"

struct ProcessedAudio;

// The decoded records of the rows the library browser has loaded, so that painting,
// selection, audition and drags find a row without touching the database. Rows arrive
// block by block (the browser uses 100 rows per block); only blocks within eight blocks
// of the one last requested stay cached. The cache knows nothing of block sizes: callers
// pass row and block numbers.
// Owned by SampleBrowserController (one per browser). Every operation takes the one
// recursive lock for its whole duration, copies included, so any thread may call it;
// in practice blocks are marked and stored on the message thread and analysis results
// arrive there too. Records go in and come out as copies. The edits it shows are kept in a
// RowEditLog while their writes wait or reads older than them are on their way, and the rows
// reads bring are caught up with them.
class SampleCache
{
public:
    // Blocks farther than this from the centre are dropped.
    static constexpr int windowRadius = 8;

    SampleCache() = default;

    // Taken as a read of rows for the cache is asked for, and kept with its work until its
    // rows are stored or dropped (see RowEditLog).
    RowEditLog::ReadTicket beginRead() { return edits.beginRead(); }
    // Applies to a record that read brought the edits still waiting for their writes and those
    // written since it was asked for.
    void catchUp (const RowEditLog::ReadTicket& read, SampleRecord& record) const { edits.catchUp (read, record); }

    // Replaces everything with `records`, record i at row i, all in block 0; records that
    // `read` brought are caught up first.
    void reset (const std::vector<SampleRecord>& records, const RowEditLog::ReadTicket& read = {});

    // Stores one loaded block; a block stored again replaces its old rows. Rows that `read`
    // brought are caught up first.
    void insertBlock (const std::vector<std::pair<int, SampleRecord>>& rows, int block,
                      const RowEditLog::ReadTicket& read = {});

    // Makes `block` the centre, drops far blocks and far pending marks, and marks it
    // pending. False when it was already pending (a load is in flight).
    bool tryMarkPending (int block);

    void clearPendingBlocks();
    // Forgets one pending mark (a load that gave up); cached rows stay.
    void releasePendingBlock (int block);
    void clear();
    // Empties the cache like clear() and hands back what it held, for the caller to free on
    // another thread: freeing thousands of records takes a while.
    std::shared_ptr<void> takeAll();

    std::optional<SampleRecord> getRow (int row) const;
    bool hasRow (int row) const;
    // Calls fn with the cached record in place, under the lock; false when not cached.
    // For painters that read many fields or keep a per-row image with the record.
    bool visitRow (int row, const std::function<void (SampleRecord&)>& fn);
    // Cached rows r with max(first, 0) <= r < last, ascending.
    std::vector<std::pair<int, SampleRecord>> getRows (int firstRow, int lastRow) const;
    // Row of the cached record of that sample, or -1.
    int getRowForId (int sampleId) const;
    // Sample ids / (filePath, parentDir) of the cached rows among `rows`, ascending row order.
    std::vector<int> getIdsForRows (const juce::SparseSet<int>& rows) const;
    std::vector<std::pair<juce::String, juce::String>> getFileInfoForRows (const juce::SparseSet<int>& rows) const;

    // Updates the cached record of a sample with an edit whose write has landed, and the rows
    // of reads older than it; the row, or -1 when it is not cached.
    int setFavById (int sampleId, bool favourite);
    int setTagsById (int sampleId, const juce::String& tags);
    int patchById (int sampleId, const RowEditLog::Patch& patch);
    // Shows an edit whose write waits in the cached rows of these samples and in every row
    // read until editWritten() (see RowEditLog).
    RowEditLog::EditId showWaitingEdit (const std::vector<int>& sampleIds, const RowEditLog::Patch& patch);
    void editWritten (RowEditLog::EditId edit) { edits.written (edit); }

    // Patches the cached rows of saved analysis results, and the rows of reads on their way;
    // the cached rows updated, in batch order.
    std::vector<int> applyAnalysisBatch (const std::vector<ProcessedAudio>& batch);

    // The library went: the edits kept for reads on their way name other samples now.
    void forgetEdits() { edits.clear(); }
    // Edits kept for reads on their way. For tests.
    size_t numEditsKept() const { return edits.numKept(); }

    // State, for the browser's diagnostics and tests.
    int getCentreBlock() const;
    bool isBlockPending (int block) const;
    bool isBlockCached (int block) const;
    size_t getNumCachedRows() const;

private:
    // Empties every map; the caller holds `lock`.
    void clearLocked();
    void dropRow (int row);
    void evictBlocksOutsideWindow (int centre);
    template <typename Fn>
    void forEachCachedRowIn (int firstRow, int lastRow, Fn&& fn) const;

    mutable juce::CriticalSection lock;
    std::unordered_map<int, SampleRecord> recordsByRow;
    std::unordered_map<int, int> rowById;
    std::unordered_set<int> pendingBlocks;
    std::unordered_map<int, std::vector<int>> rowsByBlock;
    int centreBlock = -1;
    RowEditLog edits;

    JUCE_DECLARE_NON_COPYABLE (SampleCache)
};
