// Storage of analysis batches: columns, NULL rules, tag merge, failed records, all-or-nothing.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto::test;

namespace
{
ProcessedAudio analysed (int id)
{
    ProcessedAudio r;
    r.id = id;
    r.durMs = 1234;
    r.bpmInt = 120;
    r.keyInt = 9;
    r.isLoop = 1;
    r.category = 7;
    // The byte size serves as the element count, which holds only while a peak takes one byte.
    for (size_t k = 0; k < sizeof (r.peaks); ++k)
        r.peaks[k] = 0xA3;
    r.features.centroid = 440.0f;
    r.features.noisiness = 0.25f;
    r.features.pitchConfidence = 0.5f;
    r.rmsPeak = 0.125f;
    r.bpmDetected = 120.0f;
    r.bpmConfidence = 0.8f;
    r.pitchConfidence = 0.5f;
    r.onsetCountPerBar = 4.0f;
    r.keyDetected = 9;
    r.keyConfidence = 0.7f;
    return r;
}

// A fresh database with three rows, which the tests address as IDs 1 to 3.
struct Library
{
    Library() : manager (freshDatabaseFile())
    {
        // A fatal assertion returns from its function and cannot be used in a constructor, so this
        // one only records the failure.
        EXPECT_EQ (manager.insertSampleBatch ({ "/a/1.wav", "/a/2.wav", "/a/3.wav" }), 3);
    }
    // Reads through a RawDatabase on the same file instead of asking the manager, so a test sees
    // what was really stored. The columns are pasted in as SQL, which lets one call join several
    // values.
    std::string row (int id, const char* columns)
    {
        RawDatabase raw (manager.getDatabaseFile());
        return raw.value ("SELECT " + std::string (columns) + " FROM SAMPLES WHERE ID = " + std::to_string (id) + ";");
    }
    DatabaseManager manager;
};
} // namespace

TEST (DatabaseAnalysisStorage, StoresEveryColumn)
{
    Library lib;
    ASSERT_TRUE (lib.manager.saveAnalysisBatch ({ analysed (1) }));
    EXPECT_EQ (lib.row (1, "DUR_MS || ',' || BPM_INT || ',' || KEY_INT || ',' || IS_LOOP || ',' || CATEGORY || ',' || RMS_PEAK"),
               "1234,120,9,1,7,0.125");
    // The features are three little-endian floats: 440 is 0x43DC0000 and appears as 0000DC43,
    // followed by 0.25 and 0.5. MFCC needs IFNULL because joining a NULL with || would make the
    // whole result NULL.
    EXPECT_EQ (lib.row (1, "length(PEAKS_BLOB) || ',' || hex(substr(PEAKS_BLOB,1,1)) || ',' || hex(FEATURES_BLOB) || ',' || IFNULL(MFCC_BLOB,'NULL')"),
               "50,A3,0000DC430000803E0000003F,NULL");
    EXPECT_EQ (lib.row (1, "BPM_DETECTED || ',' || ROUND(BPM_CONFIDENCE,2) || ',' || PITCH_CONFIDENCE || ',' || ONSET_COUNT_PER_BAR || ',' || KEY_DETECTED || ',' || ROUND(KEY_CONFIDENCE,2)"),
               "120.0,0.8,0.5,4.0,9,0.7");
    EXPECT_EQ (lib.row (2, "DUR_MS"), "0"); // untouched
}

TEST (DatabaseAnalysisStorage, ZeroNaNAndMissingValuesStoreNull)
{
    Library lib;
    auto r = analysed (1);
    r.bpmDetected = 0;
    r.bpmConfidence = std::nanf ("");
    r.pitchConfidence = 0;
    r.onsetCountPerBar = -1;
    r.keyDetected = -1;
    r.keyConfidence = 0;
    // One nonzero coefficient is enough to store the whole array; left at its defaults it is
    // stored as NULL.
    r.mfcc[3] = 0.5f;
    auto zeroKey = analysed (2);
    // Key 0 is a real key, so only negative values may become NULL here, unlike the tempo, where 0
    // means missing.
    zeroKey.keyDetected = 0;
    // No row has ID 999. Its update touches nothing and must not fail the batch.
    ASSERT_TRUE (lib.manager.saveAnalysisBatch ({ r, zeroKey, analysed (999) }));
    EXPECT_EQ (lib.row (1, "IFNULL(BPM_DETECTED,'N') || IFNULL(BPM_CONFIDENCE,'N') || IFNULL(PITCH_CONFIDENCE,'N') || "
                           "IFNULL(ONSET_COUNT_PER_BAR,'N') || IFNULL(KEY_DETECTED,'N') || IFNULL(KEY_CONFIDENCE,'N')"),
               "NNNNNN");
    EXPECT_EQ (lib.row (1, "length(MFCC_BLOB)"), "52");
    EXPECT_EQ (lib.row (2, "KEY_DETECTED"), "0");
}

TEST (DatabaseAnalysisStorage, TagsMergeIntoExistingTags)
{
    Library lib;
    SqliteConnection::exec (lib.manager.connection.writer.load(), "UPDATE SAMPLES SET TAGS = 'Kick  dark' WHERE ID = 1;");
    auto first = analysed (1);
    // Automatic tags are split at the bar. "dark" is already there, the blank entry is skipped and
    // "punchy" repeats "Punchy" in another case, so one tag is added. The double space in the old
    // text survives because new tags are appended, not the field rebuilt.
    first.autoTags = "dark|Punchy| |punchy";
    auto second = analysed (2);
    second.autoTags = "a|b";
    auto third = analysed (3);
    third.autoTags = "";
    SqliteConnection::exec (lib.manager.connection.writer.load(), "UPDATE SAMPLES SET TAGS = 'keep' WHERE ID = 3;");
    ASSERT_TRUE (lib.manager.saveAnalysisBatch ({ first, second, third }));
    EXPECT_EQ (lib.row (1, "TAGS"), "Kick  dark Punchy");
    EXPECT_EQ (lib.row (2, "TAGS"), "a b");
    EXPECT_EQ (lib.row (3, "TAGS"), "keep");

    // A re-analysis adds, never removes.
    second.autoTags = "c|A";
    ASSERT_TRUE (lib.manager.saveAnalysisBatch ({ second }));
    EXPECT_EQ (lib.row (2, "TAGS"), "a b c");
}

TEST (DatabaseAnalysisStorage, FailedRecordsAreNotStored)
{
    Library lib;
    ASSERT_TRUE (lib.manager.saveAnalysisBatch ({ analysed (1) }));
    auto broken = analysed (1);
    broken.failed = true;
    broken.durMs = 0;
    broken.autoTags = "junk";
    auto fine = analysed (2);
    // A failed record is skipped, not treated as an error: the call succeeds, row 1 keeps its
    // earlier result and the next record is stored.
    ASSERT_TRUE (lib.manager.saveAnalysisBatch ({ broken, fine }));
    EXPECT_EQ (lib.row (1, "DUR_MS || ',' || TAGS"), "1234,");
    EXPECT_EQ (lib.row (2, "DUR_MS"), "1234");
}

TEST (DatabaseAnalysisStorage, FailingBatchChangesNothing)
{
    Library lib;
    SqliteConnection::exec (lib.manager.connection.writer.load(), "UPDATE SAMPLES SET TAGS = 'old' WHERE ID IN (1, 2);");
    RawDatabase raw (lib.manager.getDatabaseFile());
    // quote() turns NULL into text and blobs into hex, so each row gives one comparable string and
    // NULL differs from an empty value.
    const auto before = raw.column ("SELECT quote(DUR_MS) || quote(TAGS) || quote(FEATURES_BLOB) FROM SAMPLES ORDER BY ID;");

    // The last record's update is refused; the tag pass of earlier ones must go too.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER refuse AFTER UPDATE OF DUR_MS ON SAMPLES WHEN new.ID = 3 BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    auto a = analysed (1);
    a.autoTags = "new";
    auto b = analysed (2);
    b.autoTags = "newer";
    // RAISE(ABORT) undoes only the statement that hit the trigger and leaves the transaction open.
    // Rows 1 and 2 return to their old state only if the batch itself rolls back.
    EXPECT_FALSE (lib.manager.saveAnalysisBatch ({ a, b, analysed (3) }));
    EXPECT_EQ (raw.column ("SELECT quote(DUR_MS) || quote(TAGS) || quote(FEATURES_BLOB) FROM SAMPLES ORDER BY ID;"), before);

    // A failure in the tag pass rolls back the column updates as well.
    ASSERT_TRUE (raw.exec ("DROP TRIGGER refuse;"));
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER refuse_tags AFTER UPDATE OF TAGS ON SAMPLES WHEN new.ID = 2 BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    EXPECT_FALSE (lib.manager.saveAnalysisBatch ({ a, b }));
    EXPECT_EQ (raw.column ("SELECT quote(DUR_MS) || quote(TAGS) || quote(FEATURES_BLOB) FROM SAMPLES ORDER BY ID;"), before);

    // Inside an outer transaction the batch fails on its own; the outer work commits.
    EXPECT_TRUE (lib.manager.withWriterTransaction ([&]
    {
        // The tag trigger is still in place, so this batch fails again. It must undo just its own
        // changes: a rollback of the whole transaction would break the outer update that follows.
        EXPECT_FALSE (lib.manager.saveAnalysisBatch ({ a, b }));
        return SqliteConnection::exec (lib.manager.connection.writer.load(), "UPDATE SAMPLES SET NOTE = 'x' WHERE ID = 3;");
    }));
    EXPECT_EQ (raw.column ("SELECT quote(DUR_MS) || quote(TAGS) || quote(FEATURES_BLOB) FROM SAMPLES ORDER BY ID;"), before);
    EXPECT_EQ (raw.value ("SELECT NOTE FROM SAMPLES WHERE ID = 3;"), "x");
}

TEST (DatabaseAnalysisStorage, NoDatabaseStoresNothing)
{
    // A regular file stands where the database path needs a folder, so the database cannot be
    // created. Constructing the manager must still work, and saving reports false.
    auto blocker = makeTempFolder ("db").getChildFile ("file");
    blocker.replaceWithText ("x");
    DatabaseManager manager (blocker.getChildFile ("velto.db"));
    EXPECT_FALSE (manager.saveAnalysisBatch ({ analysed (1) }));
}
