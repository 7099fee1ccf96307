#include "Analysis/ProcessedAudio.h"
#include "Database/SampleCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
SampleRecord makeRecord (int id, const juce::String& folder = "/lib/a")
{
    SampleRecord r;
    r.id = id;
    r.fileName = "s" + juce::String (id) + ".wav";
    r.filePath = folder + "/" + r.fileName;
    r.parentDir = folder;
    r.refreshDisplayStrings();
    return r;
}

// Rows block*100 .. block*100+count-1 holding sample ids offset + row.
std::vector<std::pair<int, SampleRecord>> blockRows (int block, int count = 100, int idOffset = 100000)
{
    std::vector<std::pair<int, SampleRecord>> rows;
    for (int i = 0; i < count; ++i)
    {
        const int row = block * 100 + i;
        rows.emplace_back (row, makeRecord (idOffset + row));
    }
    return rows;
}
} // namespace

TEST (DatabaseSampleCache, PendingMarksAndBlockStore)
{
    SampleCache cache;
    EXPECT_EQ (cache.getCentreBlock(), -1);

    EXPECT_TRUE (cache.tryMarkPending (5));
    EXPECT_FALSE (cache.tryMarkPending (5));
    EXPECT_EQ (cache.getCentreBlock(), 5);

    cache.insertBlock (blockRows (5), 5);
    EXPECT_FALSE (cache.isBlockPending (5));
    EXPECT_TRUE (cache.isBlockCached (5));
    EXPECT_TRUE (cache.tryMarkPending (5));

    cache.clearPendingBlocks();
    EXPECT_FALSE (cache.isBlockPending (5));
    EXPECT_TRUE (cache.isBlockCached (5));

    // Far pending marks are dropped at distance 9, kept at distance 8.
    SampleCache marks;
    for (int b : { 2, 3, 4 })
        EXPECT_TRUE (marks.tryMarkPending (b));
    EXPECT_TRUE (marks.tryMarkPending (12));
    EXPECT_FALSE (marks.isBlockPending (2));
    EXPECT_FALSE (marks.isBlockPending (3));
    EXPECT_TRUE (marks.isBlockPending (4));
    EXPECT_TRUE (marks.isBlockPending (12));
}

TEST (DatabaseSampleCache, WindowEviction)
{
    SampleCache cache;
    for (int b = 4; b <= 12; ++b)
        cache.insertBlock (blockRows (b, 3), b);
    for (int b = 4; b <= 12; ++b)
        EXPECT_TRUE (cache.isBlockCached (b)) << b;

    // Marking block 20 keeps block 12 (distance 8) and drops 4 .. 11 with their rows and ids.
    EXPECT_TRUE (cache.tryMarkPending (20));
    EXPECT_TRUE (cache.isBlockCached (12));
    for (int b = 4; b <= 11; ++b)
        EXPECT_FALSE (cache.isBlockCached (b)) << b;
    EXPECT_EQ (cache.getNumCachedRows(), 3u);
    EXPECT_FALSE (cache.getRow (400).has_value());
    EXPECT_EQ (cache.getRowForId (100400), -1);
    EXPECT_EQ (cache.getRowForId (101200), 1200);

    // insertBlock evicts around the stored block, whatever the centre says.
    SampleCache other;
    for (int b = 30; b <= 38; ++b)
        other.insertBlock (blockRows (b, 2), b);
    other.tryMarkPending (32);
    EXPECT_TRUE (other.tryMarkPending (31)); // pending mark that insertBlock(40) must drop
    EXPECT_EQ (other.getCentreBlock(), 31);
    other.insertBlock (blockRows (40, 2), 40);
    EXPECT_EQ (other.getCentreBlock(), 31);
    EXPECT_FALSE (other.isBlockCached (30));
    EXPECT_FALSE (other.isBlockCached (31));
    for (int b = 32; b <= 38; ++b)
        EXPECT_TRUE (other.isBlockCached (b)) << b;
    EXPECT_TRUE (other.isBlockCached (40));
    EXPECT_FALSE (other.isBlockPending (31)) << "block 31 was not stored, so only a later mark drops it";
}

TEST (DatabaseSampleCache, ReinsertReplacesRowsAndIds)
{
    SampleCache cache;
    cache.insertBlock (blockRows (0, 10, 0), 0);
    ASSERT_EQ (cache.getNumCachedRows(), 10u);

    // The block comes back shorter and with other samples: nothing stale stays.
    cache.insertBlock (blockRows (0, 4, 500), 0);
    EXPECT_EQ (cache.getNumCachedRows(), 4u);
    EXPECT_FALSE (cache.getRow (7).has_value());
    EXPECT_EQ (cache.getRowForId (7), -1);
    EXPECT_EQ (cache.getRowForId (2), -1);
    EXPECT_EQ (cache.getRowForId (502), 2);

    // A row stored under another block takes over the row; the old sample's id is forgotten,
    // so an edit of it cannot land on the new occupant.
    cache.reset ({ makeRecord (1), makeRecord (2), makeRecord (3) });
    cache.insertBlock ({ { 1, makeRecord (99) } }, 1);
    EXPECT_EQ (cache.getRowForId (2), -1);
    EXPECT_EQ (cache.setFavById (2, true), -1);
    EXPECT_FALSE (cache.getRow (1)->isFav);
    EXPECT_EQ (cache.getRowForId (99), 1);
}

TEST (DatabaseSampleCache, RowQueries)
{
    SampleCache cache;
    cache.reset ({ makeRecord (10, "/x"), makeRecord (11, "/y"), makeRecord (12, "/z") });
    EXPECT_EQ (cache.getCentreBlock(), 0);

    auto rows = cache.getRows (-5, 3);
    ASSERT_EQ (rows.size(), 3u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ (rows[(size_t) i].first, i);
        EXPECT_EQ (rows[(size_t) i].second.id, 10 + i);
    }
    EXPECT_TRUE (cache.getRows (7, 7).empty());
    EXPECT_TRUE (cache.getRows (3, 1).empty());
    EXPECT_EQ (cache.getRows (0, std::numeric_limits<int>::max()).size(), 3u);
    EXPECT_EQ (cache.getRows (std::numeric_limits<int>::min(), 2).size(), 2u);

    juce::SparseSet<int> selection;
    selection.addRange ({ 2, 1000000 });
    selection.addRange ({ 0, 1 });
    EXPECT_EQ (cache.getIdsForRows (selection), (std::vector<int> { 10, 12 }));
    const auto info = cache.getFileInfoForRows (selection);
    ASSERT_EQ (info.size(), 2u);
    EXPECT_EQ (info[0].first, "/x/s10.wav");
    EXPECT_EQ (info[0].second, "/x");
    EXPECT_EQ (info[1].second, "/z");

    // Copies: later changes do not reach a record already handed out.
    const auto before = cache.getRow (1);
    ASSERT_TRUE (before.has_value());
    cache.setTagsById (11, "Dark");
    EXPECT_TRUE (before->tags.isEmpty());

    cache.reset ({});
    EXPECT_EQ (cache.getCentreBlock(), -1);
    EXPECT_EQ (cache.getNumCachedRows(), 0u);

    // The same sample twice: the id maps to the later row.
    cache.reset ({ makeRecord (5), makeRecord (5) });
    EXPECT_EQ (cache.getRowForId (5), 1);

    cache.clear();
    EXPECT_EQ (cache.getCentreBlock(), -1);
    EXPECT_FALSE (cache.getRow (0).has_value());
}

TEST (DatabaseSampleCache, FavouriteAndTagEdits)
{
    SampleCache cache;
    auto loop = makeRecord (7);
    loop.category = 1;
    loop.refreshDisplayStrings();
    cache.reset ({ makeRecord (6), loop });

    EXPECT_EQ (cache.setFavById (7, true), 1);
    EXPECT_TRUE (cache.getRow (1)->isFav);
    EXPECT_EQ (cache.setFavById (70, true), -1);

    EXPECT_EQ (cache.setTagsById (70, "x"), -1);
    EXPECT_EQ (cache.setTagsById (7, "Punchy dry"), 1);
    const auto row = cache.getRow (1);
    EXPECT_EQ (row->tags, "Punchy dry");
    EXPECT_EQ (row->descriptorLine, "kick  one-shot punchy  dry");
    EXPECT_TRUE (cache.getRow (0)->tags.isEmpty());
}

TEST (DatabaseSampleCache, AnalysisBatchPatchesCachedRows)
{
    SampleCache cache;
    auto cached = makeRecord (42);
    cached.tags = "mine";
    cached.rmsPeak = 0.25f;
    cache.insertBlock ({ { 3, cached } }, 0);

    ProcessedAudio uncached;
    uncached.id = 41;
    ProcessedAudio failed;
    failed.id = 42;
    failed.failed = true;
    failed.bpmInt = 99;
    ProcessedAudio result;
    result.id = 42;
    result.durMs = 61500;
    result.bpmInt = 128;
    result.keyInt = 9;
    result.category = 2;
    result.isLoop = 1;
    result.rmsPeak = 0.9f;
    result.peaks[0] = 0xA3;
    result.peaks[49] = 0x0F;

    const auto rows = cache.applyAnalysisBatch ({ uncached, failed, result });
    EXPECT_EQ (rows, (std::vector<int> { 3 }));

    const auto r = cache.getRow (3);
    ASSERT_TRUE (r.has_value());
    EXPECT_EQ (r->bpm, 128);
    EXPECT_EQ (r->bpmText, "128");
    EXPECT_EQ (r->keyText, "A");
    EXPECT_EQ (r->durationText, "1:01");
    EXPECT_EQ (r->category, 2);
    EXPECT_TRUE (r->isLoop);
    EXPECT_TRUE (r->hasPeaks);
    EXPECT_EQ (r->peaks[0], 10);
    EXPECT_EQ (r->peaks[1], 3);
    EXPECT_EQ (r->peaks[98], 0);
    EXPECT_EQ (r->peaks[99], 15);
    // Fields outside the batch's reach keep their loaded values.
    EXPECT_EQ (r->tags, "mine");
    EXPECT_FLOAT_EQ (r->rmsPeak, 0.25f);
    EXPECT_TRUE (r->descriptorLine.startsWith ("snare  loop"));
}

TEST (DatabaseSampleCache, PendingMarksFromTwoThreads)
{
    // Both threads race to mark the same nine blocks (all within one window, so none is
    // evicted): every block must be granted to exactly one of them.
    constexpr int rounds = 50;
    for (int round = 0; round < rounds; ++round)
    {
        SampleCache cache;
        std::atomic<int> granted { 0 };
        std::atomic<bool> go { false };

        auto marker = [&] (bool reverse)
        {
            while (! go.load())
                std::this_thread::yield();
            for (int i = 0; i <= 8; ++i)
                if (cache.tryMarkPending (reverse ? 8 - i : i))
                    granted.fetch_add (1);
        };

        std::thread a (marker, false), b (marker, true);
        go = true;
        a.join();
        b.join();
        ASSERT_EQ (granted.load(), 9) << "round " << round;
    }
}

TEST (DatabaseSampleCache, ReadersSeeWholeBlocksWhileAnotherThreadStores)
{
    // One thread stores and re-stores blocks while the other reads: every record read
    // must belong to its row (id = row + offset), never a half-replaced block.
    SampleCache cache;
    std::atomic<bool> done { false };
    std::atomic<int> bad { 0 };

    std::thread writer ([&]
    {
        for (int i = 0; i < 300; ++i)
        {
            const int block = i % 12;
            cache.tryMarkPending (block);
            cache.insertBlock (blockRows (block, 50), block);
        }
        done = true;
    });

    while (! done.load())
    {
        for (const auto& [row, record] : cache.getRows (0, 1200))
            if (record.id != 100000 + row)
                bad.fetch_add (1);
        const int row = cache.getRowForId (100000 + 250);
        if (row != -1 && row != 250)
            bad.fetch_add (1);
    }
    writer.join();
    EXPECT_EQ (bad.load(), 0);
}

// What takeAll hands back is freed on another thread while the cache, empty at once like
// after clear(), takes the new library's first block.
TEST (DatabaseSampleCache, TakeAllEmptiesTheCacheAndHandsBackItsRecords)
{
    SampleCache cache;
    cache.insertBlock (blockRows (3), 3);
    cache.insertBlock (blockRows (4), 4);
    ASSERT_TRUE (cache.tryMarkPending (5));
    ASSERT_EQ (cache.getNumCachedRows(), 200u);

    auto taken = cache.takeAll();
    ASSERT_NE (taken, nullptr);
    EXPECT_EQ (taken.use_count(), 1);
    EXPECT_EQ (cache.getNumCachedRows(), 0u);
    EXPECT_EQ (cache.getCentreBlock(), -1);
    EXPECT_FALSE (cache.isBlockCached (3));
    EXPECT_FALSE (cache.isBlockPending (5));
    EXPECT_EQ (cache.getRowForId (100300), -1);

    std::thread freeing ([old = std::move (taken)]() mutable { old.reset(); });
    EXPECT_TRUE (cache.tryMarkPending (0));
    cache.insertBlock (blockRows (0, 10, 1), 0);
    freeing.join();
    EXPECT_EQ (cache.getNumCachedRows(), 10u);
    EXPECT_EQ (cache.getRowForId (1), 0);
}

// Rows read before an edit was shown land after it: they are caught up with every edit of
// their sample shown since the read was asked for (stars, tags, other fields, analysis
// results), in the order shown; rows of a read asked for after an edit are taken as read.
TEST (DatabaseSampleCache, RowsOfAReadAskedBeforeAnEditAreCaughtUpWithIt)
{
    SampleCache cache;
    const auto older = cache.beginRead();
    cache.setFavById (5, true);
    cache.setFavById (5, false);
    cache.setFavById (5, true);
    cache.setTagsById (5, "Punchy dry");
    cache.patchById (5, [] (SampleRecord& r) { r.rating = 4; });
    ProcessedAudio result;
    result.id = 5;
    result.durMs = 61500;
    result.bpmInt = 97;
    result.peaks[0] = 0xA3;
    EXPECT_TRUE (cache.applyAnalysisBatch ({ result }).empty()) << "no row was cached";
    const auto newer = cache.beginRead();

    cache.insertBlock ({ { 0, makeRecord (5) }, { 1, makeRecord (6) } }, 0, older);
    const auto caught = cache.getRow (0);
    ASSERT_TRUE (caught.has_value());
    EXPECT_TRUE (caught->isFav);
    EXPECT_EQ (caught->tags, "Punchy dry");
    EXPECT_EQ (caught->rating, 4);
    EXPECT_EQ (caught->bpm, 97);
    EXPECT_EQ (caught->bpmText, "97");
    EXPECT_TRUE (caught->hasPeaks);
    EXPECT_EQ (caught->peaks[0], 10);
    EXPECT_FALSE (cache.getRow (1)->isFav) << "another sample's row";

    cache.reset ({ makeRecord (5) }, newer);
    EXPECT_FALSE (cache.getRow (0)->isFav) << "a read asked for after the edits brings them itself";
    EXPECT_EQ (cache.getRow (0)->rating, 0);

    auto similar = makeRecord (5);
    cache.catchUp (older, similar);
    EXPECT_EQ (similar.tags, "Punchy dry");
}

// An edit is kept while a read asked for before it is on its way, and no longer: over many
// edits with no read on its way nothing is kept.
TEST (DatabaseSampleCache, EditsAreKeptOnlyForReadsOlderThanThem)
{
    SampleCache cache;
    for (int i = 0; i < 1000; ++i)
        cache.setFavById (i, true);
    EXPECT_EQ (cache.numEditsKept(), 0u);

    auto first = cache.beginRead();
    cache.setFavById (1, false);
    auto second = cache.beginRead();
    cache.setTagsById (2, "x");
    EXPECT_EQ (cache.numEditsKept(), 2u);

    first.reset();
    EXPECT_EQ (cache.numEditsKept(), 1u) << "the star is in every row the second read brings";
    auto rows = blockRows (0, 3, 0);
    cache.insertBlock (rows, 0, second);
    EXPECT_FALSE (cache.getRow (1)->isFav);
    EXPECT_EQ (cache.getRow (2)->tags, "x");

    // A read dropped on a worker (its hand-back never runs) lets its edits go too; an edit
    // still waiting for its write stays until written.
    const auto waiting = cache.showWaitingEdit ({ 4 }, [] (SampleRecord& r) { r.rating = 2; });
    std::thread ([ticket = std::move (second)]() mutable { ticket.reset(); }).join();
    EXPECT_EQ (cache.numEditsKept(), 1u);
    cache.editWritten (waiting);
    EXPECT_EQ (cache.numEditsKept(), 0u);

    // A wiped library's edits name other samples.
    const auto third = cache.beginRead();
    cache.setFavById (3, true);
    cache.forgetEdits();
    EXPECT_EQ (cache.numEditsKept(), 0u);
    cache.insertBlock ({ { 0, makeRecord (3) } }, 0, third);
    EXPECT_FALSE (cache.getRow (0)->isFav);
}

// An edit whose write still waits (behind a busy writer) is in no row the library gives:
// every row read until it is written shows it, whatever its read's age; once written, only
// reads asked for before the write are caught up with it.
TEST (DatabaseSampleCache, AnEditWaitingForItsWriteIsShownInEveryRowReadUntilWritten)
{
    SampleCache cache;
    cache.reset ({ makeRecord (5) });
    const auto edit = cache.showWaitingEdit ({ 5, 6 }, [] (SampleRecord& r) { r.isFav = true; });
    EXPECT_TRUE (cache.getRow (0)->isFav) << "the cached row shows it at once";
    EXPECT_EQ (cache.numEditsKept(), 1u) << "kept with no read on its way";

    const auto rowsOf = [] { return std::vector<std::pair<int, SampleRecord>> { { 0, makeRecord (5) }, { 1, makeRecord (6) }, { 2, makeRecord (7) } }; };
    const auto beforeWrite = cache.beginRead();
    cache.insertBlock (rowsOf(), 0, cache.beginRead());
    EXPECT_TRUE (cache.getRow (0)->isFav);
    EXPECT_TRUE (cache.getRow (1)->isFav);
    EXPECT_FALSE (cache.getRow (2)->isFav);

    cache.editWritten (edit);
    const auto afterWrite = cache.beginRead();
    cache.insertBlock (rowsOf(), 0, beforeWrite);
    EXPECT_TRUE (cache.getRow (1)->isFav) << "read before the write";
    cache.insertBlock (rowsOf(), 0, afterWrite);
    EXPECT_FALSE (cache.getRow (1)->isFav) << "a read after the write brings what it wrote; nothing is added";

    // A write that lands while another edit of the sample waits (an undo queued before a
    // second click) lies under it, in the cached row and in rows read before it.
    const auto older = cache.beginRead();
    const auto again = cache.showWaitingEdit ({ 7 }, [] (SampleRecord& r) { r.isFav = true; });
    cache.setFavById (7, false);
    EXPECT_TRUE (cache.getRow (2)->isFav);
    cache.insertBlock (rowsOf(), 0, older);
    EXPECT_TRUE (cache.getRow (2)->isFav);
    cache.editWritten (again);
}
