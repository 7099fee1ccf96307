// A list narrowed by categories, tags, a tempo range or a key alone is counted from the counts
// of those values the library keeps: the same numbers as the list's own SQL count, whoever
// changed the rows and however, and for a library from before the counts once they are counted.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleBatchWrite.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace velto::test;

namespace
{
struct Kind
{
    const char* name;
    std::function<void (BrowserFilter&)> set;
};

// Every kind of condition the counts serve, with values on the edges of each (several
// categories, two tags at once, a tag in other case, open tempo ranges, a key no row has).
const Kind kinds[] = {
    { "category 3", [] (BrowserFilter& f) { f.categories = { 3 }; } },
    { "categories -1, 3 and 7", [] (BrowserFilter& f) { f.categories = { -1, 3, 7 }; } },
    { "tag wet", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
    { "tag DARK", [] (BrowserFilter& f) { f.tags = { "DARK" }; } },
    { "tags dark and wet", [] (BrowserFilter& f) { f.tags = { "dark", "wet" }; } },
    { "tag 100%", [] (BrowserFilter& f) { f.tags = { "100%" }; } },
    { "tempo 120-150", [] (BrowserFilter& f) { f.bpmMin = 120; f.bpmMax = 150; } },
    { "tempo from 100", [] (BrowserFilter& f) { f.bpmMin = 100; } },
    { "tempo up to 90", [] (BrowserFilter& f) { f.bpmMax = 90; } },
    { "tempo 90-100", [] (BrowserFilter& f) { f.bpmMin = 90; f.bpmMax = 100; } },
    { "key 5", [] (BrowserFilter& f) { f.key = 5; } },
    { "key 11", [] (BrowserFilter& f) { f.key = 11; } },
};

BrowserFilter listOf (const Kind& kind)
{
    BrowserFilter f;
    f.useFts = true;
    kind.set (f);
    return f;
}

// Each list counted as a fresh process counts it, from the kept counts, against the count
// the list's own SQL gives (the counts set aside) and the rows its list holds.
void expectCounts (DatabaseManager& m, const std::string& step)
{
    for (const auto& kind : kinds)
    {
        const auto filter = listOf (kind);
        m.queries.forgetCaches();
        m.queries.trustValueCounts (false);
        const int expected = m.queries.countMatching (filter);
        m.queries.forgetCaches();
        m.queries.trustValueCounts (true);
        EXPECT_EQ (m.queries.countMatching (filter), expected) << kind.name << " after " << step;
        EXPECT_EQ ((int) m.queries.queryIds (filter, {}).size(), expected) << kind.name << " after " << step;
    }
}

// The kept tables hold exactly what the rows hold now (and values no row holds any more at 0):
// the tempo and key as listed, the ones set by hand where there are.
void expectTablesMatchRows (const juce::File& file, const std::string& step)
{
    RawDatabase raw (file);
    const std::string tempo = "CASE WHEN MANUAL_BPM > 0 THEN MANUAL_BPM ELSE BPM_INT END";
    const std::string key = "CASE WHEN MANUAL_KEY_INT >= 0 THEN MANUAL_KEY_INT ELSE KEY_INT END";
    const std::pair<const char*, std::string> kept[] = { { "VALUE_COUNTS_CATEGORY", "CATEGORY IS NOT NULL" }, { "VALUE_COUNTS_TEMPO", tempo + " IS NOT NULL" },
                                                         { "VALUE_COUNTS_KEY", key + " IS NOT NULL" }, { "VALUE_COUNTS_TAGS", "TAGS <> ''" } };
    const std::string columns[] = { "CATEGORY", "BPM_INT", "KEY_INT", "TAGS" };
    const std::string values[] = { "CATEGORY", tempo, key, "TAGS" };
    for (size_t i = 0; i < 4; ++i)
    {
        const auto& c = columns[i];
        const auto v = "(" + values[i] + ")";
        EXPECT_EQ (raw.column ("SELECT " + c + " || '=' || ROWS FROM " + kept[i].first + " WHERE ROWS <> 0 ORDER BY " + c + ";"),
                   raw.column ("SELECT " + v + " || '=' || COUNT(*) FROM SAMPLES WHERE " + kept[i].second + " GROUP BY " + v + " ORDER BY " + v + ";"))
            << c << " after " << step;
    }
    EXPECT_EQ (raw.value ("SELECT COUNTED FROM VALUE_COUNTS_STATE;"), "1") << step;
}

ProcessedAudio analysed (int id, int bpm, int key, int category, const juce::String& tags)
{
    ProcessedAudio r;
    r.id = id;
    r.durMs = 1500;
    r.bpmInt = bpm;
    r.keyInt = key;
    r.category = (int8_t) category;
    r.autoTags = tags;
    return r;
}

// A library of 40 rows with a spread of values, some analysed and tagged.
void fillSpread (DatabaseManager& m)
{
    std::vector<juce::String> paths;
    for (int i = 0; i < 40; ++i)
        paths.push_back ("/lib/Kit/hit_" + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 40);
    std::vector<ProcessedAudio> results;
    const char* const tags[] = { "", "wet", "dark|wet", "Dark" };
    for (int id = 1; id <= 30; ++id)
        results.push_back (analysed (id, (id % 5) * 30, id % 13 - 1, id % 8 - 1, tags[id % 4]));
    ASSERT_TRUE (m.saveAnalysisBatch (results));
}
} // namespace

TEST (DatabaseValueCounts, CountsAreTheListsOwnAcrossEveryKindOfChange)
{
    DatabaseManager m (freshDatabaseFile());
    fillSpread (m);
    RawDatabase other (m.getDatabaseFile());

    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        { "the start", [] {} },
        { "an insert", [&] { EXPECT_EQ (m.insertSampleBatch ({ "/lib/Kit/new_a.wav", "/lib/Kit/new_b.wav" }), 2); } },
        { "an import's large batch", [&]
          {
              std::vector<juce::String> paths;
              for (int i = 0; i < (int) DatabaseManager::bulkInsertPaths + 20; ++i)
                  paths.push_back ("/big/p_" + juce::String (i) + ".wav");
              EXPECT_EQ (m.insertSampleBatch (paths), (int) paths.size());
          } },
        { "an analysis that changes tempo, key, category and tags", [&]
          { EXPECT_TRUE (m.saveAnalysisBatch ({ analysed (2, 120, 5, 3, "wet"), analysed (35, 140, 5, 7, "dark"), analysed (50, 0, 11, 2, "") })); } },
        { "the same analysis again", [&] { EXPECT_TRUE (m.saveAnalysisBatch ({ analysed (2, 120, 5, 3, "wet") })); } },
        { "an analysis batch naming a row twice, beside a failed one", [&]
          {
              ProcessedAudio failed = analysed (13, 150, 9, 6, "wet");
              failed.failed = true;
              EXPECT_TRUE (m.saveAnalysisBatch ({ analysed (12, 60, 3, 5, "wet|new"), failed, analysed (12, 90, 4, 6, "dark"),
                                                  analysed (14, 60, 3, 5, "wet") }));
          } },
        { "another process's update right after a batch", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET CATEGORY = 7, BPM_INT = 60, TAGS = 'wet' WHERE ID IN (15, 16);")); } },
        { "a tag edit", [&] { m.setTags (3, "wet 100%"); } },
        { "tags cleared", [&] { m.setTags (6, ""); } },
        { "tags merged", [&] { m.mergeTags (7, "dark|new"); } },
        { "a category edit", [&] { m.setCategory (9, 3); } },
        { "a tempo and key set by hand", [&] { m.setManualBpmKey ({ 4, 5, 17 }, 95, 5); } },
        { "an analysis under a tempo and key set by hand", [&] { EXPECT_TRUE (m.saveAnalysisBatch ({ analysed (4, 150, 9, 3, "wet") })); } },
        { "a tempo set by hand cleared", [&] { m.setManualBpmKey ({ 5 }, 0, 5); } },
        { "another process's tempo by hand", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET MANUAL_BPM = 61, MANUAL_KEY_INT = 11 WHERE ID IN (18, 19);")); } },
        { "categories set in a batch", [&] { m.batchSetCategories ({ { 10, 7 }, { 11, -1 } }); } },
        { "a removal", [&] { m.removeSample (2); } },
        { "a folder renamed", [&] { EXPECT_TRUE (m.moveFolderRows ("/lib/Kit", "/lib/Drums")); } },
        { "a folder removed", [&] { m.removeFolder ("/big"); } },
        { "another process's insert", [&] { EXPECT_TRUE (other.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, BPM_INT, KEY_INT, CATEGORY, TAGS) VALUES "
                                                                     "('a.wav', '/o/a.wav', '/o', 125, 5, 3, 'WET'), ('b.wav', '/o/b.wav', '/o', NULL, NULL, NULL, NULL), "
                                                                     "('c.wav', '/o/c.wav', '/o', '130', 'x', 2.5, 'dark,wet');")); } },
        { "another process's updates", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET BPM_INT = BPM_INT + 30, KEY_INT = 5, TAGS = TAGS || ' wet' WHERE ID % 3 = 0; "
                                                                      "UPDATE SAMPLES SET CATEGORY = NULL, BPM_INT = NULL WHERE ID % 7 = 0;")); } },
        { "another process's removals", [&] { EXPECT_TRUE (other.exec ("DELETE FROM SAMPLES WHERE ID % 4 = 0;")); } },
    };
    for (const auto& step : steps)
    {
        step.change();
        expectTablesMatchRows (m.getDatabaseFile(), step.name);
        expectCounts (m, step.name);
    }
}

// The kept counts answer a list only when its one condition is all it asks: with anything
// else beside it, the list is counted by its own SQL.
TEST (DatabaseValueCounts, OnlyAListNarrowedByOneKeptColumnAloneIsCountedFromThem)
{
    DatabaseManager m (freshDatabaseFile());
    fillSpread (m);
    // Kept counts made wrong on purpose (no trigger sees a change of the table itself): a list
    // that reads them shows it.
    RawDatabase raw (m.getDatabaseFile());
    ASSERT_TRUE (raw.exec ("UPDATE VALUE_COUNTS_CATEGORY SET ROWS = ROWS + 1000; UPDATE VALUE_COUNTS_TAGS SET ROWS = ROWS + 1000; "
                           "UPDATE VALUE_COUNTS_TEMPO SET ROWS = ROWS + 1000; UPDATE VALUE_COUNTS_KEY SET ROWS = ROWS + 1000;"));

    struct Case
    {
        const char* name;
        std::function<void (BrowserFilter&)> set;
        bool fromKept;
    };
    const Case cases[] = {
        { "a category alone", [] (BrowserFilter& f) { f.categories = { 3 }; }, true },
        { "a tag alone", [] (BrowserFilter& f) { f.tags = { "wet" }; }, true },
        { "a tempo range alone", [] (BrowserFilter& f) { f.bpmMin = 60; f.bpmMax = 120; }, true },
        { "a key alone", [] (BrowserFilter& f) { f.key = 5; }, true },
        { "a category in a folder left out", [] (BrowserFilter& f) { f.categories = { 3 }; f.excludedFolders = { "/lib/Other" }; }, false },
        { "a tag in a folder", [] (BrowserFilter& f) { f.tags = { "wet" }; f.folderScope = "/lib"; }, false },
        { "a tempo range and a key", [] (BrowserFilter& f) { f.bpmMin = 60; f.bpmMax = 120; f.key = 5; }, false },
        { "a key of the one-shots", [] (BrowserFilter& f) { f.key = 5; f.loopMode = 2; }, false },
        { "a category with a search", [] (BrowserFilter& f) { f.categories = { 3 }; f.searchText = "hit"; }, false },
        { "a category of the favourites", [] (BrowserFilter& f) { f.categories = { 3 }; f.favouritesOnly = true; }, false },
        { "an empty tag", [] (BrowserFilter& f) { f.tags = { "" }; }, false },
        { "a key of the reference's tempo", [] (BrowserFilter& f) { f.key = 5; f.matchReference = true; f.referenceBpm = 120; }, false },
    };
    for (const auto& c : cases)
    {
        BrowserFilter f;
        f.useFts = true;
        c.set (f);
        m.queries.forgetCaches();
        m.queries.trustValueCounts (false);
        const int bySql = m.queries.countMatching (f);
        m.queries.forgetCaches();
        m.queries.trustValueCounts (true);
        const int counted = m.queries.countMatching (f);
        if (c.fromKept)
            EXPECT_GE (counted, bySql + 1000) << c.name;
        else
            EXPECT_EQ (counted, bySql) << c.name;
    }
}

// A library whose counts cannot be trusted (one from before them, or one whose triggers were
// dropped or changed while rows changed): counted as before until the background count,
// exactly after it, whatever was written between the open and that count.
TEST (DatabaseValueCounts, ALibraryWithoutTrustedCountsIsCountedOnceInTheBackground)
{
    struct Case
    {
        const char* name;
        const char* damage;
    };
    const Case cases[] = {
        { "from before the counts", "DROP TRIGGER value_counts_insert; DROP TRIGGER value_counts_delete; DROP TRIGGER value_counts_update; "
                                    "DROP TABLE VALUE_COUNTS_CATEGORY; DROP TABLE VALUE_COUNTS_TEMPO; DROP TABLE VALUE_COUNTS_KEY; "
                                    "DROP TABLE VALUE_COUNTS_TAGS; DROP TABLE VALUE_COUNTS_STATE;" },
        { "without its update trigger", "DROP TRIGGER value_counts_update;" },
        { "with another delete trigger", "DROP TRIGGER value_counts_delete; CREATE TRIGGER value_counts_delete AFTER DELETE ON SAMPLES BEGIN SELECT 1; END;" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = freshDatabaseFile();
        {
            DatabaseManager m (file);
            fillSpread (m);
        }
        {
            RawDatabase raw (file);
            ASSERT_TRUE (raw.exec (c.damage));
            // What a program without the triggers writes meanwhile.
            ASSERT_TRUE (raw.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, BPM_INT, KEY_INT, CATEGORY, TAGS) VALUES "
                                   "('a.wav', '/p/a.wav', '/p', 120, 5, 3, 'wet'); UPDATE SAMPLES SET TAGS = 'dark wet', KEY_INT = 5 WHERE ID IN (1, 2); "
                                   "DELETE FROM SAMPLES WHERE ID = 3;"));
        }

        DatabaseManager m (file);
        expectCounts (m, "the open");
        RawDatabase other (file);
        ASSERT_TRUE (other.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, BPM_INT, KEY_INT, CATEGORY, TAGS) VALUES "
                                 "('b.wav', '/p/b.wav', '/p', 130, 11, 7, 'Dark'); UPDATE SAMPLES SET CATEGORY = 3, BPM_INT = 140 WHERE ID = 6; "
                                 "DELETE FROM SAMPLES WHERE ID = 8;"));
        expectCounts (m, "writes before the count");

        // A count stopped before its end leaves the counts unknown.
        EXPECT_FALSE (m.queries.countValueCounts ([] { return false; }));
        expectCounts (m, "a stopped count");

        EXPECT_TRUE (m.queries.countValueCounts ({}));
        expectTablesMatchRows (file, "the count");
        expectCounts (m, "the count");
        ASSERT_TRUE (other.exec ("DELETE FROM SAMPLES WHERE ID = 9; UPDATE SAMPLES SET TAGS = 'wet' WHERE ID = 10;"));
        m.setCategory (11, 3);
        expectTablesMatchRows (file, "writes after the count");
        expectCounts (m, "writes after the count");
        EXPECT_TRUE (m.queries.countValueCounts ({})) << "nothing left to count";
        // Which clears the values no row holds any more.
        EXPECT_EQ (RawDatabase (file).value ("SELECT COUNT(*) FROM VALUE_COUNTS_TAGS WHERE ROWS = 0;"), "0");
    }
}

namespace
{
// Every kept table whole, values no row holds any more (at 0) included.
std::vector<std::string> keptTables (const juce::File& file)
{
    RawDatabase raw (file);
    std::vector<std::string> all;
    for (const auto* table : { "VALUE_COUNTS_CATEGORY", "VALUE_COUNTS_TEMPO", "VALUE_COUNTS_KEY", "VALUE_COUNTS_TAGS" })
    {
        const std::string column = std::string (table) == "VALUE_COUNTS_CATEGORY" ? "CATEGORY"
                                   : std::string (table) == "VALUE_COUNTS_TEMPO"  ? "BPM_INT"
                                   : std::string (table) == "VALUE_COUNTS_KEY"    ? "KEY_INT"
                                                                                  : "TAGS";
        for (const auto& row : raw.column ("SELECT '" + std::string (table) + " ' || quote(" + column + ") || '=' || ROWS FROM " + table + " ORDER BY " + column + ";"))
            all.push_back (row);
    }
    return all;
}

std::string idList (const std::vector<int>& ids)
{
    std::string list;
    for (const int id : ids)
        list += (list.empty() ? "" : ", ") + std::to_string (id);
    return list;
}
} // namespace

// Tags and a tempo and key set on many rows at once (a selection's "Tag Selected", untagging
// it, "Set BPM / Key" and clearing it) keep the counts as the update trigger keeps them row by
// row: a twin library given the same changes by plain UPDATEs holds the same tables, and both
// equal a full recount. The rows named hold other values, the one written already, none at
// all, or are named twice or not in the library.
TEST (DatabaseValueCounts, ManyRowsChangedAtOnceKeepTheCountsAsTheTriggerDoes)
{
    DatabaseManager m (freshDatabaseFile());
    fillSpread (m);
    const auto twinFile = freshDatabaseFile ("twin.db");
    {
        DatabaseManager twin (twinFile);
        fillSpread (twin);
    }
    ASSERT_EQ (keptTables (m.getDatabaseFile()), keptTables (twinFile));
    RawDatabase twin (twinFile);

    std::vector<int> most { 999, 1, 1 };
    for (int id = 2; id <= 40; ++id)
        if (id % 6 != 0)
            most.push_back (id);
    const std::vector<int> some { 3, 7, 8, 12, 25, 31, 40 };

    struct Case
    {
        const char* name;
        std::function<void()> bulk;
        std::string plain;
    };
    const auto tag = [&] (const std::vector<int>& ids, const juce::String& tags)
    {
        return [&m, ids, tags]
        {
            const auto result = SampleBatchWrite::setTags (m, m.getLibraryGeneration(), ids, tags, {});
            EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::written);
        };
    };
    const auto tempoAndKey = [&] (const std::vector<int>& ids, int bpm, int key)
    {
        return [&m, ids, bpm, key]
        {
            juce::Array<int> list;
            for (const int id : ids)
                list.add (id);
            m.setManualBpmKey (list, bpm, key);
        };
    };
    const Case cases[] = {
        { "most rows tagged wet", tag (most, "wet"), "UPDATE SAMPLES SET TAGS = 'wet' WHERE ID IN (" + idList (most) + ");" },
        { "some of them tagged again with their own tags", tag (some, "wet"), "UPDATE SAMPLES SET TAGS = 'wet' WHERE ID IN (" + idList (some) + ");" },
        { "some tagged a new value", tag (some, "Bulk 100%"), "UPDATE SAMPLES SET TAGS = 'Bulk 100%' WHERE ID IN (" + idList (some) + ");" },
        { "most rows untagged", tag (most, ""), "UPDATE SAMPLES SET TAGS = '' WHERE ID IN (" + idList (most) + ");" },
        { "a tempo and key set by hand", tempoAndKey (most, 128, 7), "UPDATE SAMPLES SET MANUAL_BPM = 128, MANUAL_KEY_INT = 7 WHERE ID IN (" + idList (most) + ");" },
        { "a tempo alone set by hand", tempoAndKey (some, 95, -1), "UPDATE SAMPLES SET MANUAL_BPM = 95, MANUAL_KEY_INT = NULL WHERE ID IN (" + idList (some) + ");" },
        { "the tempo and key by hand cleared", tempoAndKey (most, 0, -1), "UPDATE SAMPLES SET MANUAL_BPM = NULL, MANUAL_KEY_INT = NULL WHERE ID IN (" + idList (most) + ");" },
    };
    for (const auto& c : cases)
    {
        c.bulk();
        ASSERT_TRUE (twin.exec (c.plain)) << c.name;
        EXPECT_EQ (keptTables (m.getDatabaseFile()), keptTables (twinFile)) << c.name;
        EXPECT_EQ (RawDatabase (m.getDatabaseFile()).column ("SELECT ID || ' ' || quote(TAGS) || ' ' || quote(MANUAL_BPM) || ' ' || quote(MANUAL_KEY_INT) FROM SAMPLES ORDER BY ID;"),
                   twin.column ("SELECT ID || ' ' || quote(TAGS) || ' ' || quote(MANUAL_BPM) || ' ' || quote(MANUAL_KEY_INT) FROM SAMPLES ORDER BY ID;"))
            << c.name;
        expectTablesMatchRows (m.getDatabaseFile(), c.name);
        expectCounts (m, c.name);
        // The update trigger runs again for every other write.
        EXPECT_EQ (RawDatabase (m.getDatabaseFile()).value ("SELECT WRITER_KEEPS FROM VALUE_COUNTS_STATE;"), "0") << c.name;
    }
    m.setTags (5, "after");
    expectTablesMatchRows (m.getDatabaseFile(), "a single edit after them");
}

// A selection of thousands of rows is tagged a run of rows per transaction: every row of it,
// the counts right across the runs.
TEST (DatabaseValueCounts, ATagOnThousandsOfRowsIsWrittenInRunsWithTheCountsRight)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    const int rows = (int) SampleBatchWrite::firstEditRows * 3;
    for (int i = 0; i < rows; ++i)
        paths.push_back ("/lib/Many/p_" + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), rows);
    std::vector<int> ids;
    for (int id = rows; id >= 1; --id)
        if (id % 3 != 0)
            ids.push_back (id);
    std::atomic<int> done { 0 };
    int runs = 0;
    const auto result = SampleBatchWrite::setTags (m, m.getLibraryGeneration(), ids, "many", [&] { ++runs; return false; }, &done);
    EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::written);
    EXPECT_EQ (result.written.size(), ids.size());
    EXPECT_EQ (done.load(), (int) ids.size());
    EXPECT_GE (runs, 2) << "one transaction held the writer for all of them";
    EXPECT_EQ (RawDatabase (m.getDatabaseFile()).value ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS = 'many';"), std::to_string (ids.size()));
    expectTablesMatchRows (m.getDatabaseFile(), "the runs");
    expectCounts (m, "the runs");
}

// "Set BPM / Key" on thousands of rows goes a run of rows per transaction, as tags do: the rows
// and counts end as one statement over them all leaves them (a twin library given that), another
// writer gets in between the runs, and an edit queued behind it while it runs lands after it.
TEST (DatabaseValueCounts, ATempoAndKeyOnThousandsOfRowsAreWrittenInRunsAsOneStatementWritesThem)
{
    const int rows = (int) SampleBatchWrite::firstEditRows * 3;
    std::vector<juce::String> paths;
    for (int i = 0; i < rows; ++i)
        paths.push_back ("/lib/Many/p_" + juce::String (i) + ".wav");
    DatabaseManager m (freshDatabaseFile());
    ASSERT_EQ (m.insertSampleBatch (paths), rows);
    const auto twinFile = freshDatabaseFile ("twin.db");
    DatabaseManager twin (twinFile);
    ASSERT_EQ (twin.insertSampleBatch (paths), rows);
    // Some rows hold a tempo and key of their own already.
    for (auto* db : { &m, &twin })
        db->setManualBpmKey ({ 2, 3, rows - 1 }, 140, 9);

    // In reverse order, one named twice, one the library does not hold.
    std::vector<int> ids { rows + 7, 5 };
    for (int id = rows; id >= 1; --id)
        if (id % 3 != 0)
            ids.push_back (id);
    const int editedAfter = rows - 1;

    // The queue of edits: the bulk write, and while it runs, one row's edit queued behind it.
    juce::ThreadPool queue (1);
    std::atomic<int> asked { 0 };
    std::atomic<bool> otherWrote { false };
    SampleBatchWrite::Result result;
    std::atomic<int> done { 0 };
    queue.addJob ([&]
    {
        result = SampleBatchWrite::setManualBpmKey (m, m.getLibraryGeneration(), ids, 97, 4, [&]
        {
            if (++asked == 2)
            {
                // Between runs the writer is free: a write from elsewhere gets in now.
                std::thread other ([&]
                {
                    m.setSampleRating (1, 3);
                    otherWrote = true;
                });
                other.join();
                queue.addJob ([&] { m.setManualBpmKey ({ editedAfter }, 133, -1); });
            }
            return false;
        }, &done);
    });
    for (int waited = 0; queue.getNumJobs() > 0 && waited < 60000; waited += 5)
        juce::Thread::sleep (5);
    ASSERT_EQ (queue.getNumJobs(), 0);

    EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::written);
    EXPECT_GE (asked.load(), 2) << "one transaction held the writer for all of them";
    EXPECT_EQ (done.load(), (int) result.written.size());
    EXPECT_TRUE (otherWrote.load());
    juce::Array<int> all;
    for (const int id : ids)
        all.add (id);
    twin.setManualBpmKey (all, 97, 4);
    twin.setManualBpmKey ({ editedAfter }, 133, -1);
    twin.setSampleRating (1, 3);

    const char* const rowsAsText = "SELECT ID || ' ' || quote(MANUAL_BPM) || ' ' || quote(MANUAL_KEY_INT) || ' ' || RATING FROM SAMPLES ORDER BY ID;";
    EXPECT_EQ (RawDatabase (m.getDatabaseFile()).column (rowsAsText), RawDatabase (twinFile).column (rowsAsText));
    EXPECT_EQ (RawDatabase (m.getDatabaseFile()).value ("SELECT MANUAL_BPM FROM SAMPLES WHERE ID = " + std::to_string (editedAfter) + ";"), "133")
        << "the edit queued behind it did not land after it";
    EXPECT_EQ (keptTables (m.getDatabaseFile()), keptTables (twinFile));
    expectTablesMatchRows (m.getDatabaseFile(), "the runs");
    expectCounts (m, "the runs");
}
