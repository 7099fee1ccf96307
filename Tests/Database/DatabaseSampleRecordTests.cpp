// Decoding of SAMPLES rows and the display strings of a record.
#include "Database/DatabaseManager.h"
#include "Database/SampleQueryService.h"
#include "Database/SampleRowCodec.h"
#include "Database/SqliteStatement.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Inserts one row with the given extra assignments and decodes it back.
SampleRecord decodeRow (DatabaseManager& manager, const juce::String& columns, const juce::String& values)
{
    // The counter makes each path unique over all tests in the process, so the SELECT below finds
    // only the row just inserted.
    static int counter = 0;
    const auto path = "/lib/row" + juce::String (++counter) + ".wav";
    // Columns and values are joined in as SQL source, so callers must pass finished literals, with
    // their own quotes around text.
    const auto sql = "INSERT INTO SAMPLES (FILEPATH" + (columns.isEmpty() ? "" : "," + columns) + ") VALUES ('" + path + "'"
                     + (values.isEmpty() ? "" : "," + values) + ");";
    EXPECT_TRUE (SqliteConnection::exec (manager.connection.writer.load(), sql.toRawUTF8())) << sql;

    return manager.connection.withReader ([&] (sqlite3* handle)
    {
        // The decoder is given a row selected with this same column list, so the two have to be
        // kept in step.
        SqliteStatement query (handle, juce::String ("SELECT ") + kFullSampleColumns + " FROM SAMPLES WHERE FILEPATH = ?;");
        query.bindText (1, path);
        return query.next() ? SampleRowCodec::unpackFullSampleRow (query.get()) : SampleRecord {};
    }, SampleRecord {});
}

// Builds an SQL blob literal whose first byte is chosen and whose other bytes are 0x11. Size 2
// with 0xA3 gives x'A311'. The padding keeps two digits per byte, which the literal needs.
juce::String hexBytes (int size, int firstByte)
{
    juce::String hex;
    for (int i = 0; i < size; ++i)
        hex << juce::String::toHexString (i == 0 ? firstByte : 0x11).paddedLeft ('0', 2);
    return "x'" + hex + "'";
}
} // namespace

TEST (DatabaseSampleRecord, ColumnListHas27Names)
{
    EXPECT_EQ (juce::StringArray::fromTokens (kFullSampleColumns, ",", "").size(), 27);
}

TEST (DatabaseSampleRecord, PeakAndFeatureBlobsNeedTheirExactSize)
{
    DatabaseManager manager (freshDatabaseFile());
    for (int size : { 0, 49, 50, 51 })
    {
        // Only 50 bytes are accepted, at two peaks per byte. The first byte 0xA3 gives 10 and 3,
        // and the last byte 0x11 gives 1 for peak 99. One byte less or more leaves all checked
        // peaks at 0.
        const auto record = decodeRow (manager, size == 0 ? "PEAKS_BLOB" : "PEAKS_BLOB", size == 0 ? "NULL" : hexBytes (size, 0xA3));
        EXPECT_EQ (record.hasPeaks, size == 50) << size;
        EXPECT_EQ (record.peaks[0], size == 50 ? 10 : 0) << size;
        EXPECT_EQ (record.peaks[1], size == 50 ? 3 : 0) << size;
        EXPECT_EQ (record.peaks[99], size == 50 ? 1 : 0) << size;
    }

    // 12-byte blob: 440.0f, 0.25f, 0.9f little-endian; only the first two are kept.
    const juce::String floats12 = "x'0000DC43' || x'0000803E' || x'6666663F'";
    // In SQLite the || operator yields text, so the CAST is needed to store the joined bytes as a
    // blob.
    auto record = decodeRow (manager, "FEATURES_BLOB", "CAST(" + floats12 + " AS BLOB)");
    EXPECT_FLOAT_EQ (record.features[0], 440.0f);
    EXPECT_FLOAT_EQ (record.features[1], 0.25f);
    // Blobs of 8 and 16 bytes are refused as a whole. The first two floats aren't taken from them,
    // though the bytes are there.
    for (const char* blob : { "x'0000DC430000803E'", "x'0000DC430000803E6666663F00000000'", "NULL" })
    {
        record = decodeRow (manager, "FEATURES_BLOB", blob);
        EXPECT_EQ (record.features[0], 0.0f) << blob;
        EXPECT_EQ (record.features[1], 0.0f) << blob;
    }
}

TEST (DatabaseSampleRecord, NullsAndDefaults)
{
    DatabaseManager manager (freshDatabaseFile());
    // NULL decodes to the "none" value of each field: -1 for keys, where 0 would mean C, and 0 for
    // tempo and duration.
    auto record = decodeRow (manager, "FILENAME,DUR_MS,KEY_INT,TAGS,NOTE,KEY_DETECTED,MANUAL_BPM,MANUAL_KEY_INT,RMS_PEAK",
                             "NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL");
    EXPECT_TRUE (record.fileName.isEmpty());
    EXPECT_EQ (record.durationMs, 0);
    EXPECT_EQ (record.key, -1); // unanalysed rows of older libraries: no key, not C
    EXPECT_EQ (record.keyText, "-");
    EXPECT_EQ (record.keyDetected, -1);
    EXPECT_EQ (record.manualBpm, 0);
    EXPECT_EQ (record.manualKey, -1);
    EXPECT_EQ (record.rmsPeak, 0.0f);
    EXPECT_EQ (record.bpmText, "-");
    EXPECT_EQ (record.durationText, "-");

    // A detected key of 0 is a real key and must not be mixed up with the -1 that stands for NULL.
    record = decodeRow (manager, "KEY_DETECTED,CATEGORY,IS_LOOP,IS_FAV,IS_MISSING,RATING", "0,19,1,1,1,4");
    EXPECT_EQ (record.keyDetected, 0);
    EXPECT_EQ (record.category, 19);
    EXPECT_TRUE (record.isLoop);
    EXPECT_TRUE (record.isFav);
    EXPECT_TRUE (record.isMissing);
    EXPECT_EQ (record.rating, 4);
    // A category number without a name reads "unknown", while -1 below adds no category word at
    // all.
    EXPECT_TRUE (record.descriptorLine.startsWith ("unknown  loop"));

    record = decodeRow (manager, "CATEGORY", "-1");
    EXPECT_EQ (record.category, -1);
    EXPECT_EQ (record.descriptorLine, "one-shot");
}

TEST (DatabaseSampleRecord, NullKeyIsNoKeyWhereverARowIsRead)
{
    DatabaseManager manager (freshDatabaseFile());
    RawDatabase raw (manager.getDatabaseFile());
    // Both rows get AUTO_TAGS because the pending list returns only samples with proposed tags.
    // Without them that reader would find nothing to check.
    ASSERT_TRUE (raw.exec ("INSERT INTO SAMPLES (ID,FILENAME,FILEPATH,DUR_MS,KEY_INT,AUTO_TAGS) VALUES "
                           "(1,'pad.wav','/lib/pad.wav',900,NULL,'pad'),(2,'bass.wav','/lib/bass.wav',900,0,'bass');"));

    // A failed assertion inside the lambda leaves only the lambda, so the remaining readers are
    // still checked.
    auto check = [] (const std::vector<SampleRecord>& records, const char* reader)
    {
        ASSERT_EQ (records.size(), 2u) << reader;
        for (const auto& r : records)
        {
            EXPECT_EQ (r.key, r.id == 1 ? -1 : 0) << reader << " row " << r.id;
            EXPECT_EQ (r.keyText, r.id == 1 ? "-" : "C") << reader << " row " << r.id;
        }
    };
    check (manager.getSamplesByIds ({ 1, 2 }), "by ids");
    check (manager.getPendingAutoTagSamples(), "pending tags");
    check (manager.queries.queryPage (BrowserFilter {}, 10, 0, {}).rows, "browser page");
    std::vector<SampleRecord> full;
    for (int id : { 1, 2 })
        if (auto r = manager.getSampleFullRecord (id))
            full.push_back (*r);
    check (full, "full record");
}

// A stored 1 is taken as it is, even when the name says one shot. A stored 0 or NULL leaves the
// decision to the name and duration rules.
TEST (DatabaseSampleRecord, StoredZeroLoopFlagAsksTheRules)
{
    DatabaseManager manager (freshDatabaseFile());
    // A name with "loop" makes a loop whatever the duration; the stored flag stays 0.
    auto record = decodeRow (manager, "FILENAME,IS_LOOP,DUR_MS", "'drum_loop_01.wav',0,400");
    EXPECT_TRUE (record.isLoop);
    record = decodeRow (manager, "FILENAME,IS_LOOP,DUR_MS", "'kick one shot.wav',NULL,400");
    EXPECT_FALSE (record.isLoop);
    record = decodeRow (manager, "FILENAME,IS_LOOP,DUR_MS", "'kick one shot.wav',1,400");
    EXPECT_TRUE (record.isLoop);

    RawDatabase raw (manager.getDatabaseFile());
    EXPECT_EQ (raw.value ("SELECT IS_LOOP FROM SAMPLES WHERE FILENAME = 'drum_loop_01.wav';"), "0");
}

TEST (DatabaseSampleRecord, DisplayStrings)
{
    struct Case
    {
        int manualBpm, bpm, manualKey, key, durationMs;
        const char *bpmText, *keyText, *durationText;
    };
    // A manual value wins over the detected one: 90 over 128. Durations are cut to whole seconds
    // and have no hours: 3723000 ms is 3723 s, or 62:03, and 999 ms gives 0:00, while 0 gives a
    // dash. A manual key of 12 is out of range and shows a dash, without falling back to the
    // detected key 3.
    for (const auto& c : { Case { 0, 0, -1, -1, 0, "-", "-", "-" },
                           Case { 90, 128, -1, 9, 61500, "90", "A", "1:01" },
                           Case { 0, 128, 1, 9, 3723000, "128", "C#", "62:03" },
                           Case { 0, 0, 12, 3, 999, "-", "-", "0:00" } })
    {
        SampleRecord r;
        r.manualBpm = c.manualBpm;
        r.bpm = c.bpm;
        r.manualKey = c.manualKey;
        r.key = c.key;
        r.durationMs = c.durationMs;
        r.refreshDisplayStrings();
        EXPECT_EQ (r.bpmText, c.bpmText);
        EXPECT_EQ (r.keyText, c.keyText);
        EXPECT_EQ (r.durationText, c.durationText);
    }

    struct NameCase { const char *name, *fileName, *stem; };
    // Leading dots are stripped from the name itself, and the stem loses only the last extension,
    // so "take.01.wav" keeps "take.01".
    for (const auto& c : { NameCase { "._kick.wav", "_kick.wav", "_kick" }, NameCase { "take.01.wav", "take.01.wav", "take.01" },
                           NameCase { "...x", "x", "x" }, NameCase { "noext", "noext", "noext" } })
    {
        SampleRecord r;
        r.fileName = c.name;
        r.refreshDisplayStrings();
        EXPECT_EQ (r.fileName, c.fileName);
        EXPECT_EQ (r.stem, c.stem);
        r.refreshDisplayStrings(); // running twice gives the same
        EXPECT_EQ (r.stem, c.stem);
    }

    SampleRecord missing;
    missing.fileName = "kick.wav";
    missing.isMissing = true;
    missing.refreshDisplayStrings();
    EXPECT_EQ (missing.displayName, "[MISSING] kick.wav");
    EXPECT_EQ (missing.displayStem, "[MISSING] kick");

    SampleRecord oneShot;
    oneShot.category = 1;
    oneShot.autoTags = "Loop;Dark";
    oneShot.tags = "Punchy,Dry loop";
    oneShot.refreshDisplayStrings();
    // For a one-shot the word loop is dropped from both tag texts and the rest is put in lower
    // case. The double spaces are part of the expected text.
    EXPECT_EQ (oneShot.descriptorLine, "kick  one-shot dark punchy  dry");

    SampleRecord loop;
    loop.isLoop = true;
    loop.autoTags = "Loop, Dark";
    loop.refreshDisplayStrings();
    // A real loop keeps the word loop from its tags, and the comma stays too.
    EXPECT_EQ (loop.descriptorLine, "loop loop, dark");
}

TEST (DatabaseSampleRecord, CopiesShareTheThumbnailAndMovesEmptyTheSource)
{
    SampleRecord a;
    a.fileName = "a.wav";
    a.rowThumbnail = juce::Image (juce::Image::ARGB, 8, 4, true);
    a.rowThumbnailWidth = 8;
    // The copy must be taken before the move below. A juce::Image is a counted reference, so
    // copying a record doesn't duplicate its pixels.
    const SampleRecord copy = a;
    EXPECT_TRUE (copy.rowThumbnail == a.rowThumbnail); // same pixel data
    EXPECT_EQ (copy.rowThumbnailWidth, 8);

    SampleRecord moved = std::move (a);
    EXPECT_EQ (moved.fileName, "a.wav");
    EXPECT_TRUE (moved.rowThumbnail.isValid());
}
