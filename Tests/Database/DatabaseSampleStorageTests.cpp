// Enrolment, tag merging and the small SAMPLES storage operations.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace velto::test;

TEST (DatabaseSampleStorage, EnrolmentCountsNewRowsOnce)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    EXPECT_EQ (manager.insertSampleBatch ({}), 0);
    EXPECT_EQ (manager.insertSampleBatch ({ "/a/one.wav", "/a/one.wav", "/a/b/two.wav" }), 2);
    EXPECT_EQ (manager.insertSampleBatch ({ "/a/one.wav", "/a/three.wav" }), 1);
    EXPECT_EQ (manager.getTotalCount(), 3);

    RawDatabase raw (file);
    EXPECT_EQ (raw.column ("SELECT FILENAME || '|' || PARENT_DIR || '|' || DUR_MS || '|' || BPM_INT || '|' || KEY_INT FROM SAMPLES ORDER BY ID;"),
               (std::vector<std::string> { "one.wav|/a|0|0|-1", "two.wav|/a/b|0|0|-1", "three.wav|/a|0|0|-1" }));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE RANDOM_KEY < 0 OR RANDOM_KEY > 2147483646;"), "0");
}

TEST (DatabaseSampleStorage, WalkedPathsStoreWhatTheirFilesSay)
{
    // A walk's paths give the rows the same paths give as files: a file at the root, dots,
    // spaces and names beyond ASCII.
    const std::vector<std::string> walked { "/root.wav", "/a/b.c/d e.wav", "/a/.hidden.wav", "/a/b/..wav",
                                            "/\xc3\x9cml\xc3\xa4ut/\xe3\x83\x89\xe3\x83\xa9\xe3\x83\xa0/kick.WAV" };
    std::vector<juce::String> files;
    for (const auto& path : walked)
        files.push_back (juce::String::fromUTF8 (path.c_str()));

    const auto byWalk = freshDatabaseFile(), byFile = freshDatabaseFile();
    {
        DatabaseManager walk (byWalk), file (byFile);
        EXPECT_EQ (walk.insertWalkedPaths (walked), (int) walked.size());
        EXPECT_EQ (file.insertSampleBatch (files), (int) files.size());
    }
    const auto rows = [] (const juce::File& database)
    {
        return RawDatabase (database).column ("SELECT FILEPATH || '|' || FILENAME || '|' || PARENT_DIR FROM SAMPLES ORDER BY FILEPATH;");
    };
    EXPECT_EQ (rows (byWalk), rows (byFile));
    const auto stored = rows (byWalk);
    EXPECT_NE (std::find (stored.begin(), stored.end(), "/root.wav|root.wav|/"), stored.end());

    // A large batch goes in as several statements: repeats and known paths on both sides of
    // their borders are each counted once, and every new row reaches the full-text table.
    DatabaseManager manager (byWalk);
    std::vector<std::string> batch;
    for (int i = 0; i < 1100; ++i)
        batch.push_back ("/big/Kit " + std::to_string (i % 9) + "/hit_" + std::to_string (i) + ".wav");
    for (const auto at : { 255, 256, 511, 512, 1099 })
    {
        const auto repeat = batch[(size_t) at - 1];
        batch.insert (batch.begin() + at, repeat);
    }
    batch.insert (batch.begin() + 256, "/root.wav");
    EXPECT_EQ (manager.insertWalkedPaths (batch), 1100);
    EXPECT_EQ (manager.insertWalkedPaths (batch), 0);
    RawDatabase raw (byWalk);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), std::to_string (1100 + walked.size()));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts_docsize;"), raw.value ("SELECT COUNT(*) FROM SAMPLES;"));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'hit_1099';"), "1");
    EXPECT_EQ (raw.value ("PRAGMA integrity_check;"), "ok");
}

TEST (DatabaseSampleStorage, AnIndexBuildAskedToStopEndsInsideTheIndexItIsBuilding)
{
    // An import's index build is stopped by a quit, a wipe or the next import: it must end
    // inside the index it is building, not one whole table sort later, and leave that
    // index missing (built by whoever builds next), never half made.
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    std::vector<std::string> paths;
    for (int i = 0; i < 30000; ++i)
        paths.push_back ("/lib/Kit " + std::to_string (i % 50) + "/hit_" + std::to_string ((i * 7919) % 30000) + ".wav");
    ASSERT_EQ (manager.insertWalkedPaths (paths), 30000);
    ASSERT_TRUE (manager.dropSampleIndexes());

    // Yes to the question before the first index and to the first few asked inside it.
    int asked = 0;
    EXPECT_FALSE (manager.createSampleIndexes ([&asked] { return ++asked <= 3; }));
    EXPECT_EQ (manager.missingSampleIndexCount(), DatabaseManager::sampleIndexCount()) << "the stop was only seen between indexes";
    EXPECT_EQ (RawDatabase (file).value ("PRAGMA integrity_check;"), "ok");

    // Whatever builds next builds them all.
    EXPECT_TRUE (manager.createSampleIndexes ([] { return true; }));
    EXPECT_EQ (manager.missingSampleIndexCount(), 0);
    EXPECT_EQ (RawDatabase (file).value ("PRAGMA integrity_check;"), "ok");
}

TEST (DatabaseSampleStorage, FailedEnrolmentLeavesNothing)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER fail_bad AFTER INSERT ON SAMPLES WHEN new.FILEPATH LIKE '%bad%' "
                           "BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    EXPECT_EQ (manager.insertSampleBatch ({ "/a/1.wav", "/a/bad.wav", "/a/2.wav" }), 0);
    EXPECT_EQ (manager.getTotalCount(), 0);
}

TEST (DatabaseSampleStorage, TagAppendMerge)
{
    struct Case { const char *existing, *incoming, *merged; };
    for (const auto& c : { Case { "Kick  dark", "dark|Punchy| |punchy", "Kick  dark Punchy" },
                           Case { "", "a|b", "a b" },
                           Case { "drums", "drum", "drums drum" },
                           Case { "  Dark  ", "DARK", "Dark" },
                           Case { "a,b", "b", "a,b b" },
                           Case { "x", "", "x" },
                           Case { "50%_off", "50%_OFF|_", "50%_off _" } })
        EXPECT_EQ (DatabaseManager::appendMergeTags (juce::String::fromUTF8 (c.existing), c.incoming), c.merged) << c.existing << " + " << c.incoming;
}

TEST (DatabaseSampleStorage, RmsReclassifyAndMfcc)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/r/1.wav", "/r/2.wav", "/r/3.wav", "/r/4.wav" }), 4);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET RMS_PEAK = NULL WHERE ID = 4; UPDATE SAMPLES SET CATEGORY = 8, IS_LOOP = 1, DUR_MS = 900, BPM_INT = 120 WHERE ID = 2;"
                           "UPDATE SAMPLES SET CATEGORY = 3 WHERE ID = 3;"));

    EXPECT_EQ (manager.getFilesNeedingRmsBackfill (0).size(), 3u);
    EXPECT_EQ (manager.getFilesNeedingRmsBackfill (2).size(), 2u);
    manager.updateSampleRms (1, 0.5f);
    const auto remaining = manager.getFilesNeedingRmsBackfill (0);
    ASSERT_EQ (remaining.size(), 2u);
    EXPECT_EQ (remaining[0].first, 2);
    EXPECT_EQ (remaining[0].second, "/r/2.wav");

    const auto tasks = manager.getSamplesForReclassify();
    ASSERT_EQ (tasks.size(), 3u); // -1 and 8 only
    const auto task = std::find_if (tasks.begin(), tasks.end(), [] (const auto& t) { return t.id == 2; });
    ASSERT_NE (task, tasks.end());
    EXPECT_TRUE (task->isLoop);
    EXPECT_EQ (task->durMs, 900);
    EXPECT_EQ (task->bpm, 120);
    EXPECT_EQ (task->fileName, "2.wav");
    EXPECT_EQ (task->filePath, "/r/2.wav");

    manager.batchSetCategories ({ { 1, 5 }, { 999, 2 }, { 2, 7 } });
    EXPECT_EQ (raw.column ("SELECT CATEGORY FROM SAMPLES ORDER BY ID;"), (std::vector<std::string> { "5", "7", "3", "-1" }));

    EXPECT_FALSE (manager.getSampleMfcc (1).valid);
    EXPECT_EQ (manager.getSampleMfcc (1).fileName, "1.wav");
    EXPECT_TRUE (manager.getSampleMfcc (999).fileName.isEmpty());
    // 13 floats with the second one 1.0f, and a too-short blob.
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET MFCC_BLOB = x'000000000000803F" + std::string (88, '0') + "' WHERE ID = 2;"
                           "UPDATE SAMPLES SET MFCC_BLOB = x'0000803F' WHERE ID = 3;"));
    const auto info = manager.getSampleMfcc (2);
    EXPECT_TRUE (info.valid);
    EXPECT_EQ (info.mfcc[1], 1.0f);
    EXPECT_FALSE (manager.getSampleMfcc (3).valid);
    std::vector<int> seen;
    manager.loadAllMfcc ([&] (int id, const float* values) { seen.push_back (id); EXPECT_EQ (values[1], 1.0f); });
    EXPECT_EQ (seen, std::vector<int> { 2 });
}

TEST (DatabaseSampleStorage, LargeBatchesFillTheSearchIndexOnceAndStayWholeOnFailure)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/big/first.wav" }), 1);

    std::vector<juce::String> paths;
    for (int i = 0; i < (int) DatabaseManager::bulkInsertPaths + 200; ++i)
        paths.push_back ("/big/Kit " + juce::String (i % 7) + "/tom_" + juce::String (i) + ".wav");
    paths.push_back ("/big/first.wav"); // already there: ignored, not counted
    EXPECT_EQ (manager.insertSampleBatch (paths), (int) DatabaseManager::bulkInsertPaths + 200);

    // The full-text table holds exactly the rows, with their names and folders, and the
    // insert trigger is back for the next single insert.
    RawDatabase raw (file);
    EXPECT_TRUE (raw.exec ("INSERT INTO samples_fts(samples_fts) VALUES('integrity-check');"));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts_docsize;"), raw.value ("SELECT COUNT(*) FROM SAMPLES;"));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'tom_1199';"), "1");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name='samples_fts_insert';"), "1");
    ASSERT_EQ (manager.insertSampleBatch ({ "/big/after.wav" }), 1);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'after';"), "1");

    // A large batch that fails midway adds nothing, to the rows or to the index, and keeps
    // the trigger: the library is as it was before it.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER fail_bad AFTER INSERT ON SAMPLES WHEN new.FILEPATH LIKE '%bad%' "
                           "BEGIN SELECT RAISE(ABORT, 'forced'); END;"));
    std::vector<juce::String> failing;
    for (int i = 0; i < (int) DatabaseManager::bulkInsertPaths; ++i)
        failing.push_back ("/fail/" + juce::String (i) + (i == 700 ? "bad" : "") + ".wav");
    const auto before = raw.value ("SELECT COUNT(*) FROM SAMPLES;");
    EXPECT_EQ (manager.insertSampleBatch (failing), 0);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), before);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts_docsize;"), before);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name='samples_fts_insert';"), "1");
    EXPECT_TRUE (raw.exec ("INSERT INTO samples_fts(samples_fts) VALUES('integrity-check');"));
}

TEST (DatabaseSampleStorage, LevelBatchesStoreEveryRowThatCanBeStored)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/l/1.wav", "/l/2.wav", "/l/3.wav" }), 3);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER no_second BEFORE UPDATE OF RMS_PEAK ON SAMPLES WHEN old.ID = 2 "
                           "BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    manager.updateSampleRmsBatch ({ { 1, 0.5f }, { 2, 0.25f }, { 3, 0.125f } });
    EXPECT_EQ (raw.column ("SELECT RMS_PEAK FROM SAMPLES ORDER BY ID;"), (std::vector<std::string> { "0.5", "0.0", "0.125" }));

    // The rows still to measure come from the partial index, not a scan of the table.
    EXPECT_EQ (manager.getFilesNeedingRmsBackfill (0), (std::vector<std::pair<int, juce::String>> { { 2, "/l/2.wav" } }));
    std::string plan;
    sqlite3_stmt* explain = nullptr;
    ASSERT_EQ (sqlite3_prepare_v2 (raw.handle, "EXPLAIN QUERY PLAN SELECT ID,FILEPATH FROM SAMPLES WHERE RMS_PEAK <= 0 LIMIT 100;", -1,
                                   &explain, nullptr),
               SQLITE_OK);
    while (sqlite3_step (explain) == SQLITE_ROW)
        plan += reinterpret_cast<const char*> (sqlite3_column_text (explain, 3));
    sqlite3_finalize (explain);
    EXPECT_NE (plan.find ("idx_rms_pending"), std::string::npos) << plan;
}

TEST (DatabaseSampleStorage, LibraryCountFollowsEveryAdditionRemovalAndWipe)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    BrowserFilter all;
    all.useFts = true;
    const auto count = [&] { return manager.queries.countMatching (all); };

    EXPECT_EQ (count(), 0);
    ASSERT_EQ (manager.insertSampleBatch ({ "/c/1.wav", "/c/2.wav", "/c/3.wav" }), 3);
    EXPECT_EQ (count(), 3);
    EXPECT_EQ (count(), 3);

    // Changes from this manager, and from another connection on the same file.
    manager.removeSample (manager.getSampleIdByFilepath ("/c/2.wav").value_or (-1));
    EXPECT_EQ (count(), 2);
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR) VALUES ('4.wav', '/c/4.wav', '/c');"));
    EXPECT_EQ (count(), 3);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET FILEPATH='/c/5.wav', FILENAME='5.wav' WHERE FILEPATH='/c/4.wav';"));
    EXPECT_EQ (count(), 3);

    // A wiped library starts a new full-text index: the old total never answers for it.
    manager.wipeAllData();
    EXPECT_EQ (count(), 0);
    ASSERT_EQ (manager.insertSampleBatch ({ "/d/1.wav", "/d/2.wav", "/d/3.wav", "/d/4.wav" }), 4);
    EXPECT_EQ (count(), 4);
}
