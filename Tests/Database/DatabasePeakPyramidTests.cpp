// Peak pyramid blobs: store, read with access time, delete, size limits and eviction.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Fills a buffer with the repeating pattern seed + 7i, cut to one byte: bytes (300, 9) starts 9,
// 16, 23. Seven shares no factor with 256, so all 256 values occur before the pattern repeats, and
// a shifted or shortened read will not compare equal.
std::vector<uint8_t> bytes (size_t size, uint8_t seed)
{
    std::vector<uint8_t> b (size);
    for (size_t i = 0; i < size; ++i)
        b[i] = (uint8_t) (seed + i * 7);
    return b;
}

// Whole seconds, the unit ACCESSED_AT is compared in; the division drops the milliseconds.
juce::int64 nowSeconds()
{
    return juce::Time::currentTimeMillis() / 1000;
}
} // namespace

TEST (DatabasePeakPyramids, StoreReadReplaceDeleteSurviveReopen)
{
    const auto file = freshDatabaseFile();
    const auto first = bytes (5000, 1), second = bytes (300, 9);
    {
        // The inner scope closes this manager before the file is opened again, so the reads
        // further down come from what reached the file and not from this object's memory.
        DatabaseManager manager (file);
        manager.peakPyramids.saveBlob (1, first.data(), (juce::int64) first.size());
        manager.peakPyramids.saveBlob (2, first.data(), (juce::int64) first.size());
        manager.peakPyramids.saveBlob (2, second.data(), (juce::int64) second.size()); // replaces
        // Only the first 10 of the 5000 bytes are offered: the size argument, not the buffer, sets
        // the blob's length.
        manager.peakPyramids.saveBlob (3, first.data(), 10);
        manager.peakPyramids.deleteBlob (3);
        // No row has this id; deleting it must leave the others alone.
        manager.peakPyramids.deleteBlob (99);
    }

    DatabaseManager manager (file);
    EXPECT_EQ (manager.peakPyramids.getBlob (1), first);
    EXPECT_EQ (manager.peakPyramids.getBlob (2), second);
    EXPECT_TRUE (manager.peakPyramids.getBlob (3).empty());
    RawDatabase raw (file);
    // Rows 1 and 2. A third would mean that the second save of 2 added a row, or that the delete
    // of 3 left one behind.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PEAK_PYRAMIDS;"), "2");
    // A pyramid outlives its sample row: there is no such sample at all here.
    EXPECT_EQ (manager.getTotalCount(), 0);
}

TEST (DatabasePeakPyramids, AccessTimeMovesOnHitsOnly)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    const auto blob = bytes (64, 3);
    manager.peakPyramids.saveBlob (1, blob.data(), (juce::int64) blob.size());

    // A second connection to the same file, used to look at and alter rows without going through
    // the repository.
    RawDatabase raw (file);
    // Five seconds of slack cover a slow run between the save and this check.
    EXPECT_GE (std::stoll (raw.value ("SELECT ACCESSED_AT FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=1;")), nowSeconds() - 5);
    // SQLite keeps a type per value, and value() hands back text, so a time stored as text would
    // pass the comparison above unnoticed.
    EXPECT_EQ (raw.value ("SELECT typeof(ACCESSED_AT) FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=1;"), "integer");

    // 1000 lies far in the past, so a refreshed time stands out. The trigger is created after the
    // update in the same batch; in the other order the reset itself would be logged and the zero
    // expected below would fail.
    ASSERT_TRUE (raw.exec ("UPDATE PEAK_PYRAMIDS SET ACCESSED_AT=1000;"
                           "CREATE TABLE PP_WRITES (N INTEGER);"
                           "CREATE TRIGGER pp_touch AFTER UPDATE ON PEAK_PYRAMIDS BEGIN INSERT INTO PP_WRITES VALUES (1); END;"));

    EXPECT_TRUE (manager.peakPyramids.getBlob (2).empty());
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PP_WRITES;"), "0"); // a miss writes nothing

    EXPECT_EQ (manager.peakPyramids.getBlob (1), blob);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PP_WRITES;"), "1");
    EXPECT_GE (std::stoll (raw.value ("SELECT ACCESSED_AT FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=1;")), nowSeconds() - 5);

    // Storing again resets the time too.
    ASSERT_TRUE (raw.exec ("UPDATE PEAK_PYRAMIDS SET ACCESSED_AT=1000;"));
    // Ten bytes instead of 64, so the size check below can tell the new blob from the old one.
    manager.peakPyramids.saveBlob (1, blob.data(), 10);
    EXPECT_GE (std::stoll (raw.value ("SELECT ACCESSED_AT FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=1;")), nowSeconds() - 5);
    EXPECT_EQ (manager.peakPyramids.getBlob (1).size(), 10u);

    // An empty stored blob (written behind the repository's back) reads as a miss.
    ASSERT_TRUE (raw.exec ("INSERT INTO PEAK_PYRAMIDS (SAMPLE_ID, BLOB, ACCESSED_AT) VALUES (5, x'', 1000);"));
    EXPECT_TRUE (manager.peakPyramids.getBlob (5).empty());
    // Still the inserted time: reading an empty blob must not count as a use.
    EXPECT_EQ (raw.value ("SELECT ACCESSED_AT FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=5;"), "1000");
}

TEST (DatabasePeakPyramids, SizeLimits)
{
    struct Case { juce::int64 size; bool accepted; };
    // The accepted range is 1 to 2147483647, the largest signed 32-bit value. The check takes a
    // size alone, so the limits are tested without allocating gigabytes.
    for (const auto& c : { Case { 0, false }, Case { -1, false }, Case { 1, true }, Case { 2147483647, true },
                           Case { 2147483648LL, false }, Case { std::numeric_limits<juce::int64>::max(), false } })
        EXPECT_EQ (PeakPyramidRepository::acceptsBlobSize (c.size), c.accepted) << c.size;

    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    const auto blob = bytes (16, 0);
    // A null pointer is refused even with a plausible size, and a valid pointer is refused with
    // size 0.
    manager.peakPyramids.saveBlob (1, nullptr, 16);
    manager.peakPyramids.saveBlob (2, blob.data(), 0);
    // Refused before anything reads the (much shorter) buffer.
    manager.peakPyramids.saveBlob (3, blob.data(), 2147483648LL);
    RawDatabase raw (file);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PEAK_PYRAMIDS;"), "0");
}

TEST (DatabasePeakPyramids, EvictionArithmetic)
{
    struct Case { juce::int64 used, budget, count, expected; };
    // First row: 429496731 / 409600 is 1048 in whole numbers, plus 10 gives 1058, under the cap of
    // 10000 / 5 + 1 = 2001. With 1000 rows the cap is 201 and decides instead. Eviction starts
    // above the budget but aims below it, at t, four fifths of it.
    const Case cases[] = {
        { 2147483649LL, 2147483648LL, 10000, 1058 },   // t = 1717986918, excess = 429496731
        { 2147483649LL, 2147483648LL, 1000, 201 },     // capped at a fifth plus one
        { 2147483649LL, 2147483648LL, 3, 1 },
        { 2147483648LL, 2147483648LL, 10000, 0 },      // at the budget: nothing
        { 100, 2147483648LL, 10000, 0 },
        { 2147483649LL, 2147483648LL, 0, 0 },          // nothing to delete
        { 5000000, 1, 10000, 22 },                     // 4999999 / 409600 + 10
        { 5000000, 0, 100, 21 },                       // capped: 100 / 5 + 1
        { 5000000, -1000000000, 1000, 201 },           // negative budget: everything is excess
        { 409600, 0, 1000000, 11 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (PeakPyramidRepository::evictionCount (c.used, c.budget, c.count), c.expected)
            << c.used << " / " << c.budget << " / " << c.count;
}

TEST (DatabasePeakPyramids, EvictOldestDeletesLeastRecentlyUsed)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);
    // The page count check below depends on this mode: without auto-vacuum, SQLite keeps freed
    // pages in the file for reuse and page_count would not fall.
    ASSERT_EQ (raw.value ("PRAGMA auto_vacuum;"), "2"); // incremental

    // Thirty of these come to 491520 bytes, more than 400 KiB, so the excess term is at least 11
    // and the cap of 7 decides the first eviction.
    const auto blob = bytes (16384, 5);
    for (int id = 1; id <= 30; ++id)
        manager.peakPyramids.saveBlob (id, blob.data(), (juce::int64) blob.size());
    // Access times 1030 .. 1001: sample 30 is the oldest.
    ASSERT_TRUE (raw.exec ("UPDATE PEAK_PYRAMIDS SET ACCESSED_AT = 1031 - SAMPLE_ID;"));

    // At or above the size in use: nothing happens.
    manager.peakPyramids.evictOldest (std::numeric_limits<juce::int64>::max());
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PEAK_PYRAMIDS;"), "30");

    // Taken while all 30 blobs are stored, as the size the file must shrink from.
    const auto pagesBefore = std::stoll (raw.value ("PRAGMA page_count;"));
    manager.peakPyramids.evictOldest (1);
    // min(excess / 400 KiB + 10, 30 / 5 + 1) = 7 oldest go.
    EXPECT_EQ (raw.column ("SELECT SAMPLE_ID FROM PEAK_PYRAMIDS ORDER BY SAMPLE_ID DESC LIMIT 1;"), (std::vector<std::string> { "23" }));
    // The highest id left being 23 and the count being 23 together prove that exactly 24 to 30
    // went, the rows with times 1007 down to 1001.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PEAK_PYRAMIDS;"), "23");
    // The freed pages went back to the file system.
    EXPECT_LT (std::stoll (raw.value ("PRAGMA page_count;")), pagesBefore);

    // The rest of the database alone exceeds a tiny budget: each call takes a fifth plus
    // one until the table is empty, then nothing more happens.
    const std::vector<std::string> expectedCounts { "18", "14", "11", "8", "6", "4", "3", "2", "1", "0", "0" };
    // From 23 rows: 23 / 5 + 1 = 5 leaves 18, then 18 / 5 + 1 = 4 leaves 14, and so on. Below five
    // rows each call takes one. The second 0 is a call on the empty table.
    for (const auto& expected : expectedCounts)
    {
        manager.peakPyramids.evictOldest (1);
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM PEAK_PYRAMIDS;"), expected);
    }
}

TEST (DatabasePeakPyramids, RemovingSamplesByEveryPathFreesTheirPeaks)
{
    const auto file = freshDatabaseFile();
    const auto blob = bytes (2000, 3);
    DatabaseManager manager (file);
    const auto folder = juce::String ("/tmp/peaks-kit");
    std::vector<juce::String> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back (folder + "/s" + juce::String (i) + ".wav");
    paths.push_back ("/tmp/elsewhere/loose.wav");
    // Registering the folder is what keeps its five samples out of the orphan clean-up; the sixth
    // path lies outside it.
    manager.folders.create ({ folder });
    ASSERT_EQ (manager.insertSampleBatch (paths), 6);
    std::vector<int> ids;
    for (const auto& p : paths)
    {
        // ids runs parallel to paths, so ids[5] is the loose file. The dereference needs the row
        // to exist, which the asserted insert count ensures.
        ids.push_back (*manager.getSampleIdByFilepath (p));
        manager.peakPyramids.saveBlob (ids.back(), blob.data(), (juce::int64) blob.size());
    }

    manager.removeSample (ids[0]);
    manager.removeSampleAt (ids[1], paths[1]);
    EXPECT_TRUE (manager.peakPyramids.getBlob (ids[0]).empty());
    EXPECT_TRUE (manager.peakPyramids.getBlob (ids[1]).empty());
    // A neighbour's peaks must survive, or a removal that emptied the whole table would pass too.
    EXPECT_EQ (manager.peakPyramids.getBlob (ids[2]), blob);

    // The orphan clean-up (the loose file is under no folder) and a folder's removal.
    EXPECT_EQ (manager.cleanOrphanedFiles(), 1);
    EXPECT_TRUE (manager.peakPyramids.getBlob (ids[5]).empty());
    // Samples 2 to 4 are still there and go with the folder; the loop then checks all six ids,
    // including those removed earlier.
    manager.removeFolder (folder);
    for (const int id : ids)
        EXPECT_TRUE (manager.peakPyramids.getBlob (id).empty()) << id;
}

TEST (DatabasePeakPyramids, ALibraryFromBeforeLosesThePeaksOfRemovedSamplesOnce)
{
    const auto file = freshDatabaseFile();
    const auto blob = bytes (500, 5);
    int kept = 0;
    {
        DatabaseManager manager (file);
        manager.insertSampleBatch ({ "/tmp/old/a.wav" });
        kept = *manager.getSampleIdByFilepath ("/tmp/old/a.wav");
        manager.peakPyramids.saveBlob (kept, blob.data(), (juce::int64) blob.size());
        // No sample has this id, so these peaks stand for those left behind by a removed sample.
        manager.peakPyramids.saveBlob (kept + 100, blob.data(), (juce::int64) blob.size());
    }
    {
        // As an older version left it: no trigger.
        RawDatabase raw (file);
        ASSERT_TRUE (raw.exec ("DROP TRIGGER IF EXISTS samples_peaks_delete;"));
    }
    // Opening the file does the clean-up. The first test's blobs have no samples either and
    // survive a reopen; what differs here is the dropped trigger.
    DatabaseManager manager (file);
    EXPECT_EQ (manager.peakPyramids.getBlob (kept), blob);
    EXPECT_TRUE (manager.peakPyramids.getBlob (kept + 100).empty());
}
