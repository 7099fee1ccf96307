// The basket, the audition history and the cover-art records.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

using namespace velto::test;

namespace
{
// Keeps the order of the records, so comparing the result with a literal list checks the order a
// read returns as well as which rows it holds.
std::vector<int> ids (const std::vector<SampleRecord>& records)
{
    std::vector<int> out;
    for (const auto& r : records)
        out.push_back (r.id);
    return out;
}
} // namespace

TEST (DatabaseBasket, PositionsGapsAndMissingSamples)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    // The ids 1 to 4 used below rest on a new table numbering these four paths in the order given,
    // so a shorter insert ends the test here.
    ASSERT_EQ (manager.insertSampleBatch ({ "/l/a.wav", "/l/b.wav", "/l/c.wav", "/l/d.wav" }), 4);
    RawDatabase raw (file);

    for (int id : { 1, 2, 3 })
        manager.basket.add (id);
    // Leaves a gap at position 2 that is not filled: the largest position is still 3, so sample 4
    // goes in at 4.
    manager.basket.remove (2);
    manager.basket.add (4);
    manager.basket.add (1);   // already in: keeps position 1
    EXPECT_EQ (raw.column ("SELECT SAMPLE_ID || '@' || SORT_ORDER FROM BASKET ORDER BY SORT_ORDER;"),
               (std::vector<std::string> { "1@1", "3@3", "4@4" }));
    // Positions come from the largest + 1: removing the last frees its position again.
    manager.basket.remove (4);
    // With 4 gone the largest position is 3, so sample 2 comes back at 4, the end, and not at its
    // old place 2.
    manager.basket.add (2);
    EXPECT_EQ (raw.value ("SELECT SORT_ORDER FROM BASKET WHERE SAMPLE_ID = 2;"), "4");

    // Ordered by position, not by id: samples 1, 3 and 2 hold positions 1, 3 and 4.
    EXPECT_EQ (ids (manager.basket.getSamples()), (std::vector<int> { 1, 3, 2 }));
    EXPECT_TRUE (manager.basket.contains (3));
    EXPECT_FALSE (manager.basket.contains (4));

    // A row whose sample is gone is counted but not returned, nor counted as in the library.
    manager.removeSample (3);
    // Removing a sample leaves its basket row in place, so the plain count stays at 3 while the
    // two reads that look at the library see only samples 1 and 2.
    EXPECT_EQ (manager.basket.count(), 3);
    EXPECT_EQ (manager.basket.countInLibrary(), 2);
    EXPECT_EQ (ids (manager.basket.getSamples()), (std::vector<int> { 1, 2 }));
}

// Many at once, in one transaction: each new one takes the next position in the order
// given; one already in keeps its place and takes none.
TEST (DatabaseBasket, AddManyAppendsInOrderAndKeepsThoseAlreadyIn)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/l/a.wav", "/l/b.wav", "/l/c.wav", "/l/d.wav" }), 4);
    RawDatabase raw (file);

    manager.basket.add (2);
    // Sample 4 takes position 2, sample 2 stays at 1, sample 1 takes 3, and the second 4 is
    // skipped because the first one is already in by then.
    EXPECT_TRUE (manager.basket.addMany ({ 4, 2, 1, 4 }));
    EXPECT_EQ (raw.column ("SELECT SAMPLE_ID || '@' || SORT_ORDER FROM BASKET ORDER BY SORT_ORDER;"),
               (std::vector<std::string> { "2@1", "4@2", "1@3" }));
    // An empty list counts as success and changes nothing.
    EXPECT_TRUE (manager.basket.addMany ({}));
    EXPECT_EQ (manager.basket.count(), 3);
}

// Finding the largest position and inserting at the next one must be a single step across threads;
// otherwise two adds could read the same largest value and share a position.
TEST (DatabaseBasket, AddsFromManyThreadsTakeDistinctPositions)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    std::vector<std::thread> threads;
    // Thread t adds ids t * 100 to t * 100 + 24, so no two threads share an id and all 100 adds
    // are new. No samples exist here: the basket takes an id without one.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back ([&manager, t] { for (int i = 0; i < 25; ++i) manager.basket.add (t * 100 + i); });
    for (auto& thread : threads)
        thread.join();

    RawDatabase raw (file);
    EXPECT_EQ (manager.basket.count(), 100);
    // 100 distinct values between 1 and 100 mean that each position was given out exactly once,
    // with no gap.
    EXPECT_EQ (raw.value ("SELECT COUNT(DISTINCT SORT_ORDER) || '/' || MIN(SORT_ORDER) || '/' || MAX(SORT_ORDER) FROM BASKET;"), "100/1/100");
}

TEST (DatabaseAuditionHistory, KeepsNewest500AndClears)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);

    // Most of these share a millisecond: the newest rows must still be the ones kept.
    for (int i = 1; i <= 501; ++i)
        manager.auditionHistory.record (i, "/h/" + juce::String (i) + ".wav");

    // 501 records against a limit of 500 drop just the first one, leaving ids 2 to 501.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) || '/' || MIN(SAMPLE_ID) || '/' || MAX(SAMPLE_ID) FROM AUDITION_HISTORY;"), "500/2/501");
    EXPECT_EQ (raw.value ("SELECT FILEPATH FROM AUDITION_HISTORY WHERE SAMPLE_ID = 501;"), "/h/501.wav");

    // An older HEARD_AT is pruned first, whatever its id.
    ASSERT_TRUE (raw.exec ("UPDATE AUDITION_HISTORY SET HEARD_AT = 1 WHERE SAMPLE_ID = 400;"));
    manager.auditionHistory.record (9999, "/h/new.wav");
    // The table was full, so this record pushes one row out. Were the lowest id pruned instead,
    // sample 2 would go, both of these would be present and the count would be 2.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY WHERE SAMPLE_ID IN (400, 9999);"), "1");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY;"), "500");

    // A failing prune undoes the insert.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_prune BEFORE DELETE ON AUDITION_HISTORY BEGIN SELECT RAISE(ABORT, 'x'); END;"));
    // The table is full again, so this insert needs a prune, and the trigger aborts that delete.
    // With fewer than 500 rows there would be nothing to delete and the trigger would not fire.
    manager.auditionHistory.record (7777, "/h/x.wav");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY WHERE SAMPLE_ID = 7777;"), "0");
    // Dropped before the clear, whose deletes the trigger would abort too.
    ASSERT_TRUE (raw.exec ("DROP TRIGGER no_prune;"));

    manager.auditionHistory.clear();
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY;"), "0");
}

TEST (DatabaseCoverArt, GetAndUpsert)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);

    EXPECT_FALSE (manager.coverArt.get ("").has_value());
    EXPECT_FALSE (manager.coverArt.get ("/S/Drums").has_value());
    // A record without a folder path is ignored, not stored under an empty key.
    manager.coverArt.upsert ({});
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM COVER_ART_CACHE;"), "0");

    CoverArtRepository::CoverArtCacheRecord record;
    record.dirPath = "/S/Drums";
    record.coverPath = "/S/Drums/cover.jpg";
    record.thumbPath = "/t/1.png";
    // Both times are too large for 32 bits, so a narrowing on the way in or out would show when
    // they are read back.
    record.coverMtime = 1700000000123;
    record.updatedAt = 1700000000456;
    record.hasCover = true;
    manager.coverArt.upsert (record);

    auto read = manager.coverArt.get ("/S/Drums");
    ASSERT_TRUE (read.has_value());
    EXPECT_TRUE (read->valid);
    EXPECT_TRUE (read->hasCover);
    EXPECT_EQ (read->coverPath, "/S/Drums/cover.jpg");
    EXPECT_EQ (read->thumbPath, "/t/1.png");
    EXPECT_EQ (read->coverMtime, 1700000000123);
    EXPECT_EQ (read->updatedAt, 1700000000456);
    // The lookup is case-sensitive: folders that differ only in case are different keys.
    EXPECT_FALSE (manager.coverArt.get ("/s/drums").has_value());

    // A second upsert replaces every column of the one row.
    CoverArtRepository::CoverArtCacheRecord none;
    // Only the key and the update time are set. The other fields keep their defaults, which must
    // overwrite the earlier paths, time and flag; a merge would leave cover.jpg behind.
    none.dirPath = "/S/Drums";
    none.updatedAt = 5;
    manager.coverArt.upsert (none);
    read = manager.coverArt.get ("/S/Drums");
    ASSERT_TRUE (read.has_value());
    EXPECT_FALSE (read->hasCover);
    EXPECT_TRUE (read->coverPath.isEmpty());
    EXPECT_TRUE (read->thumbPath.isEmpty());
    EXPECT_EQ (read->coverMtime, 0);
    EXPECT_EQ (read->updatedAt, 5);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM COVER_ART_CACHE;"), "1");
}

TEST (DatabaseCoverArt, RemoveUnderPathMatchesFolderAndBelowOnly)
{
    struct Case
    {
        const char* removed;
        std::vector<std::string> kept;
    };
    // Chosen to catch loose matching: siblings that merely start with the same text, a backslash
    // where a separator would be, the same folders in another case, and names holding % and _,
    // which are wildcards in a LIKE pattern.
    const std::vector<std::string> all { "/Samples/Drums", "/Samples/Drums/Kicks", "/Samples/Drums2", "/Samples/Drums_old",
                                         "/Samples/Drums\\x", "/samples/drums", "/samples/drums/kicks", "/Samples/Dr%ms/a",
                                         "/Samples/Dr_ms/a", "/Other" };
    // A trailing slash is ignored, so the first case drops Drums itself and Drums/Kicks. In the
    // second, _ stands for itself: Dr_ms/a goes and Dr%ms/a stays. A blank path removes nothing,
    // while the root removes everything.
    const Case cases[] = {
        { "/Samples/Drums/", { "/Other", "/Samples/Dr%ms/a", "/Samples/Dr_ms/a", "/Samples/Drums2", "/Samples/Drums\\x",
                               "/Samples/Drums_old", "/samples/drums", "/samples/drums/kicks" } },
        { "/Samples/Dr_ms", { "/Other", "/Samples/Dr%ms/a", "/Samples/Drums", "/Samples/Drums/Kicks", "/Samples/Drums2",
                              "/Samples/Drums\\x", "/Samples/Drums_old", "/samples/drums", "/samples/drums/kicks" } },
        { "/Samples/Dr%", all },
        { "", all },
        { "   ", all },
        { "/Samples", { "/Other", "/samples/drums", "/samples/drums/kicks" } },
        { "/", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.removed);
        // Each case needs a database of its own, since the removal before it has already taken
        // rows away.
        const auto file = freshDatabaseFile();
        DatabaseManager manager (file);
        for (const auto& dir : all)
        {
            CoverArtRepository::CoverArtCacheRecord record;
            record.dirPath = juce::String (dir);
            manager.coverArt.upsert (record);
        }

        manager.coverArt.removeUnderPath (c.removed);

        auto expected = c.kept;
        // The full list is not written in path order, while the query returns its rows sorted.
        std::sort (expected.begin(), expected.end());
        RawDatabase raw (file);
        EXPECT_EQ (raw.column ("SELECT DIR_PATH FROM COVER_ART_CACHE ORDER BY DIR_PATH;"), expected);
    }
}
