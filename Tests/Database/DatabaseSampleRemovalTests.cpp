// Removing many rows at once leaves the library exactly as removing them one by one through
// the triggers does: the same rows, search results, kept counts and sizes, stored peaks,
// schema (indexes dropped on the way are back), seen by another connection and by the
// lists a fresh process builds.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleBatchWrite.h"
#include "Doctor/MissingRowRepairs.h"

#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velto::test;

namespace
{
// The shares in fill follow from this number: folder B gets 800 rows, C gets 80 and A the other
// 1520. A much smaller library would bring C under the 50 rows that the first test asks of each
// case.
constexpr int libraryRows = 2400;

// Three folders (A holds two thirds), names with "loop" now and then, most rows analysed
// and tagged, some with stored peaks, in a collection and in the history.
void fill (DatabaseManager& m)
{
    std::vector<juce::String> paths;
    for (int i = 0; i < libraryRows; ++i)
    {
        // With i = 2, 5, 8 the row goes to B. C takes i = 1, 31, 61, which leave 1 when divided by
        // 3 and so never compete with B.
        const char* folder = i % 3 == 2 ? "/lib/B/" : (i % 30 == 1 ? "/lib/C/" : "/lib/A/");
        paths.push_back (juce::String (folder) + (i % 7 == 0 ? "drum loop " : "kick ") + juce::String (i) + ".wav");
    }
    // A failed ASSERT returns from fill alone, not from the test that called it. The loops below
    // also count on a new library numbering these rows from 1 to libraryRows.
    ASSERT_EQ (m.insertSampleBatch (paths), libraryRows);
    m.folders.create ({ "/lib/A", "/lib/B", "/lib/C" });

    const char* const tags[] = { "", "wet", "dark|wet", "Dark", "100%" };
    std::vector<ProcessedAudio> results;
    for (int id = 1; id <= libraryRows; ++id)
    {
        // Every eleventh row, 218 in all, keeps the values it was enrolled with, so removals also
        // meet rows that were never analysed.
        if (id % 11 == 0)
            continue;
        ProcessedAudio r;
        r.id = id;
        r.durMs = 300 + id;
        // The cycles have different lengths (6, 13, 9 and 5), so values mix across rows. Row 14
        // gets tempo 60, key 0, category 4 and the tag "100%". Tempo can be 0, and key and
        // category can be -1.
        r.bpmInt = (id % 6) * 30;
        r.keyInt = id % 13 - 1;
        r.category = (int8_t) (id % 9 - 1);
        r.isLoop = id % 5 == 0;
        r.autoTags = tags[id % 5];
        results.push_back (r);
        if (results.size() == 150)
        {
            ASSERT_TRUE (m.saveAnalysisBatch (results));
            results.clear();
        }
    }
    // Saves what the batches of 150 left over: 2182 analysed rows make 14 full batches and a last
    // one of 82.
    ASSERT_TRUE (m.saveAnalysisBatch (results));

    RawDatabase raw (m.getDatabaseFile());
    // One byte is enough for a stored peak here, because stateOf compares only which rows have
    // one.
    ASSERT_TRUE (raw.exec ("INSERT INTO PEAK_PYRAMIDS (SAMPLE_ID, BLOB) SELECT ID, x'01' FROM SAMPLES WHERE ID % 4 = 0;"));
    const int crate = m.crates.create ("Picks", 0);
    ASSERT_TRUE (raw.exec ("INSERT INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) SELECT " + std::to_string (crate)
                           + ", ID, 1 FROM SAMPLES WHERE ID % 10 = 3;"));
    // Gives 25 history entries, for rows 5, 102, 199 and so on up to 2333.
    for (int id = 5; id < libraryRows; id += 97)
        m.auditionHistory.record (id, "/h/" + juce::String (id) + ".wav");
}

// Everything a removal may touch, as another connection reads it.
std::vector<std::string> stateOf (const juce::File& file)
{
    // A connection of its own sees only what has been committed, so a removal left in an open
    // transaction would show up as a difference.
    RawDatabase raw (file);
    std::vector<std::string> state;
    const auto add = [&] (const std::string& what, const std::string& sql)
    {
        for (const auto& row : raw.column (sql))
            state.push_back (what + ": " + row);
    };
    // The inner query sorts before the outer one joins, so the text depends on the rows and not on
    // the order in which SQLite happens to visit them.
    add ("rows", "SELECT group_concat(ID || ':' || FILEPATH, ',') FROM (SELECT ID, FILEPATH FROM SAMPLES ORDER BY ID);");
    // The star makes each word a prefix search, so "a", "b" and "c" also match longer words that
    // begin with them.
    for (const char* word : { "kick", "loop", "drum", "lib", "a", "b", "c" })
        add (std::string ("search ") + word, std::string ("SELECT group_concat(rowid) FROM (SELECT rowid FROM samples_fts WHERE samples_fts MATCH '")
                                                 + word + "*' ORDER BY rowid);");
    // This insert is an FTS5 command: it stores no row, but fails if the index disagrees with the
    // text it was built from. It is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE (raw.exec ("INSERT INTO samples_fts(samples_fts) VALUES('integrity-check');")) << sqlite3_errmsg (raw.handle);
    const std::pair<const char*, const char*> kept[] = { { "VALUE_COUNTS_CATEGORY", "CATEGORY" }, { "VALUE_COUNTS_TEMPO", "BPM_INT" },
                                                         { "VALUE_COUNTS_KEY", "KEY_INT" }, { "VALUE_COUNTS_TAGS", "TAGS" } };
    // Values whose count fell to zero are left out, so a zero row kept by one way of removing and
    // deleted by the other is no difference. quote() keeps NULL, numbers and text apart.
    for (const auto& [table, column] : kept)
        add (table, std::string ("SELECT group_concat(V, ',') FROM (SELECT quote(") + column + ") || '=' || ROWS AS V FROM " + table
                        + " WHERE ROWS <> 0 ORDER BY 1);");
    add ("counts known", "SELECT COUNTED FROM VALUE_COUNTS_STATE;");
    // Only the sum is compared: 10 counted with -3 changed equals 7 counted with 0 changed.
    add ("loop list sizes", "SELECT group_concat(LOOP_MODE || '=' || (COUNTED + CHANGED)) FROM LOOP_LIST_SIZES;");
    add ("peaks", "SELECT group_concat(SAMPLE_ID) FROM (SELECT SAMPLE_ID FROM PEAK_PYRAMIDS ORDER BY 1);");
    add ("collection", "SELECT group_concat(SAMPLE_ID) FROM (SELECT SAMPLE_ID FROM CRATE_MEMBERS ORDER BY 1);");
    add ("history", "SELECT group_concat(SAMPLE_ID) FROM (SELECT SAMPLE_ID FROM AUDITION_HISTORY ORDER BY ID);");
    add ("folders", "SELECT group_concat(PATH) FROM (SELECT PATH FROM FOLDERS ORDER BY 1);");
    // The SQL text is part of the line, so an index that came back under its old name but with
    // another definition still differs. IFNULL is needed because joining text with NULL gives NULL
    // and would lose the whole line.
    add ("schema", "SELECT type || ' ' || name || ' ' || IFNULL(sql, '') FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name;");
    return state;
}

// The lists a fresh process builds on the library, counted and listed.
std::vector<std::string> listsOf (const juce::File& file)
{
    DatabaseManager fresh (file);
    std::vector<std::string> lists;
    const std::pair<const char*, std::function<void (BrowserFilter&)>> kinds[] = {
        { "all", [] (BrowserFilter&) {} },
        { "search kick", [] (BrowserFilter& f) { f.searchText = "kick"; } },
        { "search drum loop", [] (BrowserFilter& f) { f.searchText = "drum loop"; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "category 3", [] (BrowserFilter& f) { f.categories = { 3 }; } },
        { "tag wet", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
        { "tempo 60-120", [] (BrowserFilter& f) { f.bpmMin = 60; f.bpmMax = 120; } },
        { "key 4", [] (BrowserFilter& f) { f.key = 4; } },
        { "folder B", [] (BrowserFilter& f) { f.folderScope = "/lib/B"; } },
    };
    for (const auto& [name, set] : kinds)
    {
        BrowserFilter f;
        f.useFts = true;
        set (f);
        const auto ids = fresh.queries.queryIds (f, {});
        // Count and list size are both written down, so a stale kept count shows even when the
        // listed rows are right.
        lists.push_back (std::string (name) + ": " + std::to_string (fresh.queries.countMatching (f)) + " / " + std::to_string (ids.size()));
    }
    return lists;
}

// Line by line, each difference shown on its own (a line can be long).
void expectSame (const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    EXPECT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < actual.size() && i < expected.size(); ++i)
        if (actual[i] != expected[i])
            ADD_FAILURE() << "differs: " << actual[i].substr (0, 300) << "\n expected: " << expected[i].substr (0, 300);
}

// Returns the highest ID first, and callers rely on that order staying the same. The condition
// goes into the SQL as it stands; "1" selects every row.
std::vector<int> idsWhere (const juce::File& file, const std::string& where)
{
    RawDatabase raw (file);
    std::vector<int> ids;
    for (const auto& id : raw.column ("SELECT ID FROM SAMPLES WHERE " + where + " ORDER BY ID DESC;"))
        ids.push_back (std::stoi (id));
    return ids;
}
} // namespace

TEST (DatabaseSampleRemoval, ManyRowsLeaveTheLibraryAsRemovingThemOneByOneDoes)
{
    enum How
    {
        selection,     // Remove Selected
        folder,        // the folder's removal
        orphans,       // the folder unregistered, then the orphans cleaned
        missing        // Remove Missing, a few rows back or changed since the scan
    };
    struct Case
    {
        const char* name;
        std::string where;      // the rows removed (as missing: the rows judged)
        How how;
        // Set for the folder and orphans cases, the only ones that read it.
        const char* folder = nullptr;
    };
    // By the shares fill gives, the cases run from 80 rows (folder C) through 800 and 1520 to 2160
    // and all 2400, so small and large removals are both compared.
    const Case cases[] = {
        { "a third of the rows, indexes kept", "ID % 3 = 0", selection },
        { "nine rows in ten, indexes built again", "ID % 10 <> 4", selection },
        { "every row", "1", selection },
        { "a folder of two thirds of the library", "FILEPATH LIKE '/lib/A/%'", folder, "/lib/A" },
        { "a folder of a third", "FILEPATH LIKE '/lib/B/%'", folder, "/lib/B" },
        { "a folder of a hundred rows (the triggers run)", "FILEPATH LIKE '/lib/C/%'", folder, "/lib/C" },
        { "orphans: two thirds of the library", "FILEPATH LIKE '/lib/A/%'", orphans, "/lib/A" },
        { "orphans: a hundred rows", "FILEPATH LIKE '/lib/C/%'", orphans, "/lib/C" },
        { "missing: a third of the library", "FILEPATH LIKE '/lib/B/%'", missing },
        { "missing: a hundred rows", "FILEPATH LIKE '/lib/C/%'", missing },
    };
    const auto back = makeTempFolder ("back");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Twin libraries: one removes as the program does, the other row by row through the triggers.
        const auto bulkFile = freshDatabaseFile ("bulk.db");
        const auto oneByOneFile = freshDatabaseFile ("one-by-one.db");
        {
            // Both managers live only in this block. They are closed before the twins are
            // compared, so nothing held in their memory can stand in for what the files contain.
            DatabaseManager bulk (bulkFile);
            DatabaseManager oneByOne (oneByOneFile);
            fill (bulk);
            fill (oneByOne);
            auto ids = idsWhere (bulkFile, c.where);
            ASSERT_EQ (ids, idsWhere (oneByOneFile, c.where));
            // Keeps a condition that matches next to nothing from passing as a comparison of two
            // untouched libraries, and makes sure the missing case has its five rows to change.
            ASSERT_GT (ids.size(), 50u);

            if (c.how == folder)
            {
                bulk.removeFolder (c.folder);
            }
            else if (c.how == orphans)
            {
                // Both twins lose the registration here, so the row by row side has only the
                // sample rows left to delete later.
                for (auto* m : { &bulk, &oneByOne })
                    ASSERT_TRUE (RawDatabase (m->getDatabaseFile()).exec (std::string ("DELETE FROM FOLDERS WHERE PATH = '") + c.folder + "';"));
                EXPECT_EQ (bulk.cleanOrphanedFiles(), (int) ids.size());
            }
            else if (c.how == missing)
            {
                // The first three rows' files are there again (relinked in both twins), the
                // next two rows name other files by now than the ones the scan saw.
                std::vector<MissingRowRepairs::Seen> seen;
                // Records each path as a scan would have seen it, before the loop below changes
                // some of them.
                for (const int id : ids)
                    seen.push_back ({ id, RawDatabase (bulkFile).value ("SELECT FILEPATH FROM SAMPLES WHERE ID = " + std::to_string (id) + ";") });
                for (size_t i = 0; i < 5; ++i)
                {
                    auto now = (i < 3 ? back.getChildFile ("back " + juce::String ((int) i) + ".wav") : juce::File ("/lib/moved " + juce::String ((int) i) + ".wav"))
                                   .getFullPathName();
                    if (i < 3)
                    {
                        ASSERT_TRUE (juce::File (now).replaceWithText ("RIFF"));
                        // Scan and row now agree on a path whose file exists, so the row counts as
                        // back. Rows 3 and 4 keep their old path in seen, so the stored path no
                        // longer matches and they count as changed.
                        seen[i].path = now;
                    }
                    for (auto* m : { &bulk, &oneByOne })
                        ASSERT_TRUE (RawDatabase (m->getDatabaseFile())
                                         .exec ("UPDATE SAMPLES SET FILEPATH = '" + now.toStdString() + "' WHERE ID = " + std::to_string (ids[i]) + ";"));
                }
                const auto removal = MissingRowRepairs::removeStillMissing (bulk, bulk.getLibraryGeneration(), seen);
                // The five spared rows leave the list, so the check below expects the rest in the
                // same order and the twin's deletes further down spare the same five. For folder C
                // that is 75 of 80 rows.
                ids.erase (ids.begin(), ids.begin() + 5);
                EXPECT_EQ (removal.removed, ids);
                EXPECT_EQ (removal.fileBack, 3);
                EXPECT_EQ (removal.rowChanged, 2);
                EXPECT_FALSE (removal.failed);
            }
            else
            {
                std::atomic<int> done { 0 };
                auto listed = ids;
                listed.push_back (ids.front()); // a repeat
                listed.push_back (999999);      // no such row
                const auto result = SampleBatchWrite::remove (bulk, bulk.getLibraryGeneration(), listed, {}, &done);
                EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::written);
                // Of the two extra entries one is counted and the other is not: 800 rows make a
                // list of 802, with 801 expected both here and in the progress count.
                EXPECT_EQ (result.written.size(), ids.size() + 1);
                EXPECT_EQ (done.load(), (int) ids.size() + 1);
            }

            RawDatabase other (oneByOneFile);
            ASSERT_TRUE (other.exec ("BEGIN;"));
            // One statement for each row makes the triggers run row by row; the transaction around
            // them only joins the commits.
            for (const int id : ids)
                ASSERT_TRUE (other.exec ("DELETE FROM SAMPLES WHERE ID = " + std::to_string (id) + ";"));
            // removeFolder takes the folder's registration along with its rows, so the twin has to
            // drop it by hand.
            if (c.how == folder)
                ASSERT_TRUE (other.exec (std::string ("DELETE FROM FOLDERS WHERE PATH = '") + c.folder + "';"));
            ASSERT_TRUE (other.exec ("COMMIT;"));
        }
        expectSame (stateOf (bulkFile), stateOf (oneByOneFile));
        expectSame (listsOf (bulkFile), listsOf (oneByOneFile));
        if (c.how != missing)
            EXPECT_EQ (idsWhere (bulkFile, c.where).size(), 0u);
    }
}

// Refuses one row in the middle of a run of 1000 and expects the whole run to be undone, including
// anything dropped or counted on the way.
TEST (DatabaseSampleRemoval, AFailureLeavesTheRunItWasInAsItWas)
{
    const auto file = freshDatabaseFile();
    DatabaseManager m (file);
    fill (m);
    // Taken before the trigger exists, because the state includes the schema. For the same reason
    // the trigger is dropped again before the comparison.
    const auto before = stateOf (file);
    RawDatabase raw (file);
    // Another program's trigger refuses one row of the run.
    ASSERT_TRUE (raw.exec ("CREATE TRIGGER refuse BEFORE DELETE ON SAMPLES WHEN old.ID = 1500 BEGIN SELECT RAISE(ABORT, 'no'); END;"));
    const auto ids = idsWhere (file, "ID BETWEEN 1000 AND 1999");
    // RAISE(ABORT) undoes only the statement that hit it and leaves the transaction open, so
    // putting back earlier work of the run is up to remove itself.
    const auto result = SampleBatchWrite::remove (m, m.getLibraryGeneration(), ids, {});
    EXPECT_EQ (result.outcome, SampleBatchWrite::Outcome::failed);
    EXPECT_TRUE (result.written.empty());
    ASSERT_TRUE (raw.exec ("DROP TRIGGER refuse;"));
    expectSame (stateOf (file), before);
}
