// Schema set-up on new, current and older database files.
#include "Database/DatabaseManager.h"
#include "Database/OpenFollowUp.h"
#include "Database/RetiredIndexes.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velto::test;

namespace
{
const std::vector<std::string> kSampleColumns {
    "ID", "FILENAME", "FILEPATH", "DUR_MS", "BPM_INT", "KEY_INT", "PEAKS_BLOB", "MFCC_BLOB", "FEATURES_BLOB",
    "IS_FAV", "IS_LOOP", "CATEGORY", "PARENT_DIR", "TAGS", "AUTO_TAGS", "IS_MISSING", "LOOP_START", "LOOP_END",
    "SCALE", "EDIT_HAS_EDITS", "EDIT_SELECTION_START", "EDIT_SELECTION_END", "EDIT_FADE_IN", "EDIT_FADE_OUT",
    "EDIT_GAIN_DB", "EDIT_PITCH_SEMI", "RATING", "NOTE", "AUTO_TAGS_REVIEWED", "RANDOM_KEY", "RMS_PEAK",
    "BPM_DETECTED", "BPM_CONFIDENCE", "VARIATION_ROUTING_CATEGORY", "PITCH_CONFIDENCE", "ONSET_COUNT_PER_BAR",
    "KEY_DETECTED", "KEY_CONFIDENCE", "MANUAL_BPM", "MANUAL_KEY_INT", "CLIP_GAIN_JSON", "MARKERS_JSON"
};

std::vector<std::string> schemaSnapshot (RawDatabase& raw)
{
    return raw.column ("SELECT type || ':' || name || ':' || IFNULL(sql,'') FROM sqlite_master WHERE name NOT LIKE 'sqlite_stat%' ORDER BY type, name;");
}
} // namespace

TEST (DatabaseSchema, EmptyFileGetsFullSchema)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager manager (file);
        ASSERT_TRUE (manager.isOpen());
        EXPECT_TRUE (manager.ftsAvailable.load());
    }

    RawDatabase raw (file);
    const std::vector<std::string> tables { "ANALYSIS_FAILURES", "AUDITION_HISTORY", "BASKET", "COVER_ART_CACHE", "CRATES", "CRATE_MEMBERS",
                                            "FOLDERS", "LOOP_LIST_SIZES", "PEAK_PYRAMIDS", "SAMPLES", "SAVED_SEARCHES", "STACKS",
                                            "STACK_SLOTS", "TRANSIENTS", "VALUE_COUNTS_CATEGORY", "VALUE_COUNTS_KEY", "VALUE_COUNTS_STATE",
                                            "VALUE_COUNTS_TAGS", "VALUE_COUNTS_TEMPO", "VARIATION_MEMBERS", "VARIATION_SETS" };
    EXPECT_EQ (raw.column ("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' "
                           "AND name NOT LIKE 'samples_fts%' ORDER BY name;"),
               tables);
    EXPECT_EQ (raw.value ("SELECT sql FROM sqlite_master WHERE name='samples_fts';"),
               "CREATE VIRTUAL TABLE samples_fts USING fts5(filename, parent_dir, content='SAMPLES', content_rowid='ID')");

    const std::vector<std::string> indexes { "idx_audition_heard", "idx_basket_sort",
        "idx_category", "idx_cover_art_updated", "idx_crate_members", "idx_dur", "idx_galaxy_points",
        "idx_isloop", "idx_ismissing", "idx_missing_random", "idx_pack_sort",
        "idx_pp_accessed", "idx_random_key", "idx_rating", "idx_rms_pending", "idx_sort_fav", "idx_sort_listed_key",
        "idx_sort_listed_tempo", "idx_sort_name", "idx_stack_slots", "idx_tags", "idx_transients_pk_v2", "idx_unanalysed",
        "idx_varmem_sample", "idx_varmem_setid", "idx_varset_source" };
    EXPECT_EQ (raw.column ("SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL ORDER BY name;"), indexes);
    EXPECT_EQ (raw.column ("SELECT name FROM sqlite_master WHERE type='trigger' ORDER BY name;"),
               (std::vector<std::string> { "loop_list_sizes_delete", "loop_list_sizes_insert", "loop_list_sizes_update",
                                           "samples_fts_delete", "samples_fts_insert", "samples_fts_update", "samples_peaks_delete",
                                           "value_counts_delete", "value_counts_insert", "value_counts_update" }));
    // An empty library's loop lists and values are known to be empty; no flag changed yet.
    EXPECT_EQ (raw.column ("SELECT LOOP_MODE || ':' || COUNTED || ':' || CHANGED FROM LOOP_LIST_SIZES ORDER BY LOOP_MODE;"),
               (std::vector<std::string> { "0:0:0", "1:0:0", "2:0:0" }));
    EXPECT_EQ (raw.value ("SELECT COUNTED FROM VALUE_COUNTS_STATE;"), "1");

    EXPECT_EQ (raw.column ("SELECT name FROM pragma_table_info('SAMPLES') ORDER BY cid;"), kSampleColumns);
    EXPECT_EQ (raw.column ("SELECT name FROM pragma_table_info('TRANSIENTS') ORDER BY cid;"),
               (std::vector<std::string> { "SAMPLE_ID", "THRESHOLD", "MODE", "DATA", "EDITED" }));
    EXPECT_EQ (raw.column ("SELECT name FROM pragma_table_info('STACK_SLOTS') ORDER BY cid;").back(), "SEQ_STEP_COUNT");
    EXPECT_EQ (raw.value ("PRAGMA user_version;"), "6");
    EXPECT_EQ (raw.value ("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ (raw.value ("PRAGMA auto_vacuum;"), "2"); // incremental
}

TEST (DatabaseSchema, SecondStartChangesNothing)
{
    const auto file = freshDatabaseFile();
    std::vector<std::string> before;
    {
        DatabaseManager manager (file);
        EXPECT_EQ (manager.insertSampleBatch ({ "/s/a.wav", "/s/b.wav" }), 2);
    }
    {
        RawDatabase raw (file);
        before = schemaSnapshot (raw);
    }
    {
        DatabaseManager manager (file);
        EXPECT_TRUE (manager.initDatabase().wasOk());
    }
    RawDatabase raw (file);
    const auto after = schemaSnapshot (raw);
    ASSERT_EQ (after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ (after[i], before[i]);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), "2");
    EXPECT_EQ (raw.value ("PRAGMA user_version;"), "6");
}

TEST (DatabaseSchema, OlderShapeMigrates)
{
    const auto file = freshDatabaseFile();
    {
        RawDatabase raw (file);
        ASSERT_TRUE (raw.exec ("CREATE TABLE SAMPLES (ID INTEGER PRIMARY KEY AUTOINCREMENT, FILENAME TEXT, FILEPATH TEXT UNIQUE, "
                               "DUR_MS INTEGER, BPM_INT INTEGER, KEY_INT INTEGER, MFCC_BLOB BLOB, IS_FAV INTEGER DEFAULT 0, "
                               "IS_LOOP INTEGER DEFAULT 0, PARENT_DIR TEXT);"));
        ASSERT_TRUE (raw.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, DUR_MS, BPM_INT, KEY_INT, PARENT_DIR) VALUES "
                               "('Snare_Tight.wav', '/lib/drums/Snare_Tight.wav', 500, 0, -1, '/lib/drums'), "
                               "('pad.wav', '/lib/pads/pad.wav', 9000, 90, 3, '/lib/pads');"));
        ASSERT_TRUE (raw.exec ("CREATE INDEX idx_filepath ON SAMPLES(FILEPATH);"));
        ASSERT_TRUE (raw.exec ("CREATE INDEX idx_parentdir ON SAMPLES(PARENT_DIR);"));
        ASSERT_TRUE (raw.exec ("CREATE INDEX idx_bpm_key ON SAMPLES(BPM_INT, KEY_INT); CREATE INDEX idx_sort_bpm ON SAMPLES(BPM_INT); "
                               "CREATE INDEX idx_sort_key ON SAMPLES(KEY_INT);"));
        ASSERT_TRUE (raw.exec ("CREATE TABLE FOLDERS (PATH TEXT UNIQUE PRIMARY KEY, IS_ACTIVE INTEGER DEFAULT 1);"));
        ASSERT_TRUE (raw.exec ("CREATE TABLE TRANSIENTS (SAMPLE_ID INTEGER NOT NULL, THRESHOLD REAL NOT NULL, DATA BLOB, "
                               "PRIMARY KEY (SAMPLE_ID, THRESHOLD));"));
        ASSERT_TRUE (raw.exec ("INSERT INTO TRANSIENTS VALUES (1, 0.5, x'0102'), (1, 0.7, x'03');"));
        ASSERT_TRUE (raw.exec ("PRAGMA user_version = 3;"));
    }

    {
        DatabaseManager manager (file);
        ASSERT_TRUE (manager.isOpen());
        // The full-text table of a library with rows comes after the window's first rows.
        EXPECT_FALSE (manager.ftsAvailable.load());
        EXPECT_TRUE (OpenFollowUp::run (manager, {}));
        EXPECT_TRUE (manager.ftsAvailable.load());
        EXPECT_TRUE (RetiredIndexes::drop (manager.connection));
    }

    RawDatabase raw (file);
    const auto columns = raw.column ("SELECT name FROM pragma_table_info('SAMPLES');");
    for (const auto& name : kSampleColumns)
        EXPECT_NE (std::find (columns.begin(), columns.end(), name), columns.end()) << name;
    EXPECT_EQ (raw.column ("SELECT name FROM pragma_table_info('FOLDERS') ORDER BY cid;"),
               (std::vector<std::string> { "PATH", "IS_ACTIVE", "SORT_ORDER" }));

    // Added columns take their defaults on existing rows.
    EXPECT_EQ (raw.column ("SELECT RATING || ',' || IFNULL(MANUAL_BPM,'NULL') || ',' || TAGS || ',' || CATEGORY FROM SAMPLES ORDER BY ID;"),
               (std::vector<std::string> { "0,NULL,,-1", "0,NULL,,-1" }));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE RANDOM_KEY IS NULL OR RANDOM_KEY <= 0 OR RANDOM_KEY > 2147483646;"), "0");

    // The transient table moves to its three-part key and keeps its rows.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE name='idx_transients_pk_v2';"), "1");
    EXPECT_EQ (raw.column ("SELECT SAMPLE_ID || ':' || THRESHOLD || ':' || MODE || ':' || hex(DATA) || ':' || EDITED FROM TRANSIENTS ORDER BY THRESHOLD;"),
               (std::vector<std::string> { "1:0.5:0:0102:0", "1:0.7:0:03:0" }));

    // The indexes that repeat others go, and those of the detected tempo and key; the ones
    // for the back-fill, the map, the analysis start and the listed tempo and key arrive.
    EXPECT_EQ (raw.column ("SELECT name FROM sqlite_master WHERE name IN ('idx_filepath', 'idx_parentdir', 'idx_rms_pending', "
                           "'idx_galaxy_points', 'idx_unanalysed', 'idx_bpm_key', 'idx_sort_bpm', 'idx_sort_key', "
                           "'idx_sort_listed_key', 'idx_sort_listed_tempo') ORDER BY name;"),
               (std::vector<std::string> { "idx_galaxy_points", "idx_rms_pending", "idx_sort_listed_key", "idx_sort_listed_tempo",
                                           "idx_unanalysed" }));

    // The full-text index is filled from the rows that were there before it.
    EXPECT_EQ (raw.value ("SELECT rowid FROM samples_fts WHERE samples_fts MATCH '\"snare\"*';"), "1");
    EXPECT_EQ (raw.value ("PRAGMA user_version;"), "6");
}

// A library the previous version left has two indexes on the detected tempo, key and scale
// that no query reads. An open leaves them (dropping them is seconds of the writer at a
// million rows); the drop takes them and keeps the rows and every other index.
TEST (DatabaseSchema, IndexesNoQueryReadsGoFromALibraryThatHasThem)
{
    const auto file = freshDatabaseFile();
    std::vector<std::string> indexesBefore;
    {
        DatabaseManager manager (file);
        ASSERT_EQ (manager.insertSampleBatch ({ "/s/a.wav", "/s/b.wav" }), 2);
    }
    const std::string otherIndexes = "SELECT name FROM sqlite_master WHERE type='index' AND sql IS NOT NULL "
                                     "AND name NOT IN ('idx_key_scale', 'IDX_SAMPLES_FILTER_ORDER') ORDER BY name;";
    {
        RawDatabase raw (file);
        indexesBefore = raw.column (otherIndexes);
        ASSERT_TRUE (raw.exec ("CREATE INDEX IF NOT EXISTS idx_key_scale ON SAMPLES(KEY_INT, SCALE);"));
        ASSERT_TRUE (raw.exec ("CREATE INDEX IF NOT EXISTS IDX_SAMPLES_FILTER_ORDER ON SAMPLES(BPM_INT, RATING, FILENAME);"));
    }
    const std::string retired = "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_key_scale', 'IDX_SAMPLES_FILTER_ORDER');";
    {
        DatabaseManager manager (file);
        ASSERT_TRUE (manager.isOpen());
        EXPECT_EQ (manager.missingSampleIndexCount(), 0);
        EXPECT_EQ (RawDatabase (file).value (retired), "2") << "the open dropped them";
        EXPECT_FALSE (RetiredIndexes::drop (manager.connection, [] { return false; })) << "a stop before the first drop";
        EXPECT_EQ (RawDatabase (file).value (retired), "2");
        EXPECT_TRUE (RetiredIndexes::drop (manager.connection));
    }
    RawDatabase raw (file);
    EXPECT_EQ (raw.value (retired), "0");
    EXPECT_EQ (raw.column (otherIndexes), indexesBefore);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM SAMPLES;"), "2");
}

namespace
{
// A library of three rows as an import cut short (no index), a version before the shuffle
// keys (every key 0) and one before the full-text table would leave it.
juce::File libraryWithEverythingToFollow()
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager manager (file);
        EXPECT_EQ (manager.insertSampleBatch ({ "/lib/drums/Snare_Tight.wav", "/lib/drums/kick.wav", "/lib/pads/pad.wav" }), 3);
        EXPECT_TRUE (manager.dropSampleIndexes());
    }
    RawDatabase raw (file);
    EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET RANDOM_KEY = 0;"));
    for (const auto* trigger : { "samples_fts_insert", "samples_fts_delete", "samples_fts_update" })
        EXPECT_TRUE (raw.exec (std::string ("DROP TRIGGER ") + trigger + ";"));
    EXPECT_TRUE (raw.exec ("DROP TABLE samples_fts;"));
    return file;
}

std::string unkeyedRows (RawDatabase& raw)
{
    return raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE RANDOM_KEY IS NULL OR RANDOM_KEY <= 0 OR RANDOM_KEY > 2147483646;");
}

std::vector<int> searchIds (DatabaseManager& manager, const juce::String& text)
{
    BrowserFilter filter;
    filter.searchText = text;
    filter.useFts = manager.ftsAvailable.load();
    return manager.queries.queryIds (filter, {});
}
} // namespace

// An open of a library with rows leaves what grows with it (the shuffle keys, the missing
// indexes, the full-text table) to the follow-up the window runs after its first rows. Its
// lists and searches answer meanwhile; a stop at any step keeps what is done and leaves the
// rest, which the next run finishes.
TEST (DatabaseSchema, AnOpenLeavesKeysIndexesAndFullTextToItsFollowUp)
{
    using Step = OpenFollowUp::Step;
    for (const auto stopAt : { Step::shuffleKeys, Step::indexes, Step::fullText })
    {
        SCOPED_TRACE ((int) stopAt);
        const auto file = libraryWithEverythingToFollow();
        DatabaseManager manager (file);
        ASSERT_TRUE (manager.isOpen());
        RawDatabase raw (file);
        EXPECT_EQ (unkeyedRows (raw), "3") << "the open gave the keys";
        EXPECT_EQ (manager.missingSampleIndexCount(), DatabaseManager::sampleIndexCount()) << "the open built the indexes";
        EXPECT_FALSE (manager.ftsAvailable.load()) << "the open made the full-text table";
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'samples_fts%';"), "0");
        // Meanwhile a search reads the names themselves and finds the same rows.
        EXPECT_EQ (searchIds (manager, "snare"), std::vector<int> { 1 });
        EXPECT_EQ (searchIds (manager, "DRUMS"), (std::vector<int> { 1, 2 }));

        // A stop as the step starts: the steps before it are done, it and the rest are not.
        std::vector<Step> started;
        bool stop = false;
        EXPECT_FALSE (OpenFollowUp::run (manager, [&stop] { return ! stop; }, [&] (Step step, bool ended, bool)
        {
            if (! ended)
                started.push_back (step);
            stop = stop || step == stopAt;
        }));
        EXPECT_EQ (started.back(), stopAt);
        EXPECT_EQ (unkeyedRows (raw), stopAt == Step::shuffleKeys ? "3" : "0");
        EXPECT_EQ (manager.missingSampleIndexCount(), stopAt == Step::fullText ? 0 : DatabaseManager::sampleIndexCount());
        EXPECT_FALSE (manager.ftsAvailable.load());
        EXPECT_EQ (raw.value ("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ (searchIds (manager, "snare"), std::vector<int> { 1 });

        // The next run finishes it; the one after finds nothing to do.
        started.clear();
        const auto noteStarts = [&started] (Step step, bool ended, bool) { if (! ended) started.push_back (step); };
        EXPECT_TRUE (OpenFollowUp::run (manager, [] { return true; }, noteStarts));
        EXPECT_EQ (started.front(), stopAt);
        EXPECT_EQ (unkeyedRows (raw), "0");
        EXPECT_EQ (manager.missingSampleIndexCount(), 0);
        EXPECT_TRUE (manager.ftsAvailable.load());
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts_docsize;"), "3");
        EXPECT_TRUE (raw.exec ("INSERT INTO samples_fts(samples_fts) VALUES('integrity-check');"));
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE type='trigger' AND name LIKE 'samples_fts_%';"), "3");
        EXPECT_EQ (searchIds (manager, "snare"), std::vector<int> { 1 });
        EXPECT_EQ (searchIds (manager, "DRUMS"), (std::vector<int> { 1, 2 }));
        // Its triggers keep it: a renamed row is found by its new name.
        EXPECT_TRUE (manager.withWriterTransaction ([&] { return manager.execSql ("UPDATE SAMPLES SET FILENAME='clap.wav', FILEPATH='/lib/drums/clap.wav' WHERE ID=2;"); }));
        EXPECT_EQ (searchIds (manager, "clap"), std::vector<int> { 2 });
        started.clear();
        EXPECT_TRUE (OpenFollowUp::run (manager, {}, noteStarts));
        EXPECT_TRUE (started.empty());
    }
}

// A quit or a wipe in the middle of the keys' update or the full-text fill stops the statement
// where it is: nothing of it is kept (a shuffle or a search half over the rows would be
// wrong), and the next run does it whole.
TEST (DatabaseSchema, AStopInsideTheKeysOrTheFullTextFillKeepsNoneOfIt)
{
    using Step = OpenFollowUp::Step;
    for (const auto stopIn : { Step::shuffleKeys, Step::fullText })
    {
        SCOPED_TRACE ((int) stopIn);
        const auto file = freshDatabaseFile();
        {
            DatabaseManager manager (file);
            std::vector<std::string> paths;
            for (int i = 0; i < 5000; ++i)
                paths.push_back ("/lib/Kit " + std::to_string (i % 40) + "/hit_" + std::to_string (i) + ".wav");
            ASSERT_EQ (manager.insertWalkedPaths (paths), 5000);
        }
        {
            RawDatabase raw (file);
            ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET RANDOM_KEY = 0;"));
            for (const auto* trigger : { "samples_fts_insert", "samples_fts_delete", "samples_fts_update" })
                ASSERT_TRUE (raw.exec (std::string ("DROP TRIGGER ") + trigger + ";"));
            ASSERT_TRUE (raw.exec ("DROP TABLE samples_fts;"));
        }
        DatabaseManager manager (file);
        RawDatabase raw (file);

        // Yes until the step's statement runs, then no at its first question inside it.
        std::atomic<bool> inStep { false };
        int askedInside = 0;
        OpenFollowUp::testHookBeforeStep = [&] (Step step, const std::function<bool()>&) { inStep = step == stopIn; };
        EXPECT_FALSE (OpenFollowUp::run (manager, [&] { return ! inStep.load() || ++askedInside <= 1; }));
        OpenFollowUp::testHookBeforeStep = nullptr;
        // The yes before the statement, then the no inside it: none of the statement is kept.
        EXPECT_GE (askedInside, 2);
        EXPECT_EQ (unkeyedRows (raw), stopIn == Step::shuffleKeys ? "5000" : "0");
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'samples_fts%';"), "0");
        EXPECT_FALSE (manager.ftsAvailable.load());
        EXPECT_EQ (raw.value ("PRAGMA integrity_check;"), "ok");

        EXPECT_TRUE (OpenFollowUp::run (manager, {}));
        EXPECT_EQ (unkeyedRows (raw), "0");
        EXPECT_EQ (raw.value ("SELECT COUNT(DISTINCT RANDOM_KEY) > 4900 FROM SAMPLES;"), "1");
        EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM samples_fts_docsize;"), "5000");
        EXPECT_EQ (searchIds (manager, "hit_4999").size(), 1u);
    }
}

TEST (DatabaseSchema, HigherUserVersionAndConvertedTransientsStay)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager manager (file);
    }
    {
        RawDatabase raw (file);
        ASSERT_TRUE (raw.exec ("PRAGMA user_version = 9;"));
        ASSERT_TRUE (raw.exec ("INSERT INTO TRANSIENTS (SAMPLE_ID, THRESHOLD, MODE, DATA) VALUES (4, 0.2, 1, x'AA');"));
    }
    {
        DatabaseManager manager (file);
    }
    RawDatabase raw (file);
    EXPECT_EQ (raw.value ("PRAGMA user_version;"), "9");
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM TRANSIENTS;"), "1");
}

TEST (DatabaseSchema, FullTextIndexFollowsRowChanges)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    ASSERT_EQ (manager.insertSampleBatch ({ "/lib/a/Kick_01.wav", "/lib/b/Clap.wav" }), 2);

    RawDatabase raw (file);
    const std::string match = "SELECT rowid FROM samples_fts WHERE samples_fts MATCH ";
    EXPECT_EQ (raw.value (match + "'\"kick\"*';"), "1");
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET FILENAME='Snare.wav' WHERE ID=1;"));
    EXPECT_EQ (raw.value (match + "'\"kick\"*';"), "<no row>");
    EXPECT_EQ (raw.value (match + "'\"snare\"*';"), "1");
    ASSERT_TRUE (raw.exec ("DELETE FROM SAMPLES WHERE ID=2;"));
    EXPECT_EQ (raw.value (match + "'\"clap\"*';"), "<no row>");
}
