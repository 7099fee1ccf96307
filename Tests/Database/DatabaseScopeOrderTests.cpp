// Lists inside a folder or a crate, in every order, read before their id list exists: the
// rows and order the compiled SQL gives, on every road the service takes, and pages that
// never sort the list's whole rows.
#include "Database/DatabaseManager.h"
#include "Database/SampleRowCodec.h"
#include "Database/SqliteStatement.h"
#include "DatabaseTestSupport.h"
#include "Support/ListOrders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <set>

using namespace velto::test;

namespace
{
struct StatementCounts
{
    std::atomic<int> wholeRowSorts { 0 }, folderReads { 0 }, collectionRowReads { 0 };
};
} // namespace

TEST (DatabaseScopeOrder, EveryOrderInsideAFolderOrCrateIsTheOffsetAnswerOnEveryRoad)
{
    DatabaseManager m (freshDatabaseFile());
    // Prefix traps beside the folder (its sibling "Kit2", "Kit_x" and "kit" in another case),
    // a subfolder with a blank, one to hide, and names with quotes, percent, accents, emoji.
    const juce::StringArray folders { "/lib/Kit", "/lib/Kit/sub dir", "/lib/Kit/hidden", "/lib/Kit2", "/lib/kit", "/lib/Kit_x", "/lib/Other" };
    const juce::StringArray names { "kick #.wav", "Snare_#.wav", "100%_hat#.wav", "it's #.wav",
                                    juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 #.wav"), "ZZ#.wav", "#",
                                    juce::String::fromUTF8 ("\xf0\x9f\x98\x80 snare #.aif"), "a_b #.wav" };
    std::vector<juce::String> paths;
    for (int i = 0; i < 4200; ++i)
        paths.push_back (folders[i % folders.size()] + "/" + names[(i / 7) % names.size()].replace ("#", juce::String (i / 63)));
    ASSERT_EQ (m.insertSampleBatch (paths), 4200);
    // Ties on every key (the ID decides), NULL on every key, equal and missing shuffle keys,
    // empty names and folders without a PARENT_DIR.
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = CASE WHEN ID % 7 = 0 THEN NULL ELSE ID % 5 END, "
                          "BPM_INT = CASE WHEN ID % 6 = 0 THEN NULL ELSE (ID % 4) * 40 END, "
                          "KEY_INT = CASE WHEN ID % 11 = 0 THEN NULL ELSE ID % 4 END, "
                          "IS_FAV = CASE WHEN ID % 8 = 0 THEN NULL ELSE ID % 2 END, "
                          "CATEGORY = ID % 3, "
                          "RANDOM_KEY = CASE WHEN ID % 13 = 0 THEN 777 WHEN ID % 19 = 0 THEN NULL ELSE RANDOM_KEY END, "
                          "FILENAME = CASE WHEN ID % 89 = 0 THEN '' ELSE FILENAME END, "
                          "PARENT_DIR = CASE WHEN ID % 97 = 0 THEN NULL ELSE PARENT_DIR END;"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (1, 8, 100), (2, 15, 200);"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES (1,22,1),(1,29,2),(2,36,1),(2,3000,1);"));
    ASSERT_TRUE (exec (m, "INSERT INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) SELECT 1, ID, 0 FROM SAMPLES WHERE ID % 3 = 1;"));
    ASSERT_TRUE (exec (m, "INSERT INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) VALUES (2, 5, 0), (1, 999999, 0);"));
    ASSERT_TRUE (exec (m, "INSERT INTO BASKET (SAMPLE_ID, ADDED_AT) SELECT ID, ID FROM SAMPLES WHERE ID % 20 = 1;"));

    StatementCounts counts;
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        auto& c = *static_cast<StatementCounts*> (ctx);
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr)
        {
            const juce::String text (sql);
            if (text.contains (kFullSampleColumns) && text.contains (" ORDER BY ") && ! text.contains (" ORDER BY ID "))
                ++c.wholeRowSorts;
            if (text.contains ("FILEPATH >= ?"))
                ++c.folderReads;
            if (text.startsWith ("SELECT ID FROM SAMPLES") && (text.contains ("CRATE_MEMBERS") || text.contains ("BASKET")))
                ++c.collectionRowReads;
        }
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &counts);

    const std::vector<NamedFilter> filters {
        { "folder", [] (BrowserFilter& f) { f.folderScope = "/lib/Kit"; } },
        { "folder hiding a subfolder", [] (BrowserFilter& f) { f.folderScope = "/lib/Kit/"; f.excludedFolders.add ("/lib/Kit/hidden"); } },
        { "folder and search", [] (BrowserFilter& f) { f.folderScope = "/lib/Kit"; f.searchText = "snare"; } },
        { "folder and category", [] (BrowserFilter& f) { f.folderScope = "/lib/Kit"; f.categories = { 1 }; } },
        { "crate", [] (BrowserFilter& f) { f.crateId = 1; } },
        { "crate and search", [] (BrowserFilter& f) { f.crateId = 1; f.searchText = "kick"; } },
        { "basket", [] (BrowserFilter& f) { f.basketOnly = true; } },
        { "crate in the basket", [] (BrowserFilter& f) { f.crateId = 1; f.basketOnly = true; } },
        { "crate and key", [] (BrowserFilter& f) { f.crateId = 1; f.key = 2; } },
    };

    // Pages at any depth, positions of members and of others, the id list: the compiled SQL.
    const auto checkList = [&] (const BrowserFilter& f, const std::string& label)
    {
        const int column = f.sortColumn;
        const auto expected = idsByCompiledSql (m, f);
        const int n = (int) expected.size();
        ASSERT_GT (n, 40) << label;

        // The window counts a list before it reads pages of it. (A shuffled list's
        // count holds its rows without a key too, which its pages leave out.)
        const int counted = m.queries.countMatching (f);
        if (column != 1)
            EXPECT_EQ (counted, n) << label;
        for (int offset : { n / 2, n - 1, 1, n - 40, n / 3 + 7, n + 5, 0 })
        {
            std::vector<int> page;
            for (const auto& row : m.queries.queryPage (f, 50, offset, {}).rows)
                page.push_back (row.id);
            const auto from = expected.begin() + std::min (offset, n);
            EXPECT_EQ (page, std::vector<int> (from, std::min (from + 50, expected.end()))) << label << " at " << offset;
        }
        expectPositionsAndIds (m, f, expected, label);
    };
    const auto checkAll = [&] (const std::string& when) { forEveryOrder (filters, when, checkList); };
    // A list read whole in one library state, then an edit that moves its last row to just
    // after the rows without a length.
    const auto rowMovedFirst = [&] (const std::string& when)
    {
        BrowserFilter f;
        f.useFts = true;
        f.sortColumn = 4;
        f.folderScope = "/lib/Kit";
        m.queries.queryPage (f, 50, 300, {});
        const auto last = idsByCompiledSql (m, f).back();
        EXPECT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = -1 WHERE ID = " + juce::String (last) + ";"));
        const auto now = idsByCompiledSql (m, f);
        const auto at = (int) (std::find (now.begin(), now.end(), last) - now.begin());
        EXPECT_LT (at, (int) now.size() / 4) << when;
        EXPECT_EQ (m.queries.findRowIndex (f, last, {}), at) << when;
        checkList (f, when + ", the last row moved up");
    };

    // Twelve pages and positions of one folder list in one library state read the folder once.
    const auto folderReadsOfOneList = [&]
    {
        BrowserFilter f;
        f.useFts = true;
        f.sortColumn = 4;
        f.folderScope = "/lib/Kit";
        const int at = counts.folderReads.load();
        for (int offset = 60; offset < 1500; offset += 120)
        {
            m.queries.queryPage (f, 50, offset, {});
            m.queries.findRowIndex (f, offset, {});
        }
        return counts.folderReads.load() - at;
    };

    checkAll ("by SQL");
    EXPECT_EQ (counts.wholeRowSorts.load(), 0) << "pages of a few rows are cut from their ids in order";
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = 4 WHERE ID = 8;"));
    EXPECT_EQ (folderReadsOfOneList(), 1);
    EXPECT_EQ (folderReadsOfOneList(), 0);
    rowMovedFirst ("by SQL");

    // Edits of keys, names, folders and rows: nothing read before them answers after.
    const auto edit = [&]
    {
        EXPECT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = NULL, KEY_INT = 3, RANDOM_KEY = 777 WHERE ID % 10 = 3;"));
        EXPECT_TRUE (exec (m, "UPDATE SAMPLES SET FILENAME = 'aaa.wav', PARENT_DIR = '/lib/Kit/zz' WHERE ID IN (8, 15, 1500);"));
        EXPECT_TRUE (exec (m, "UPDATE SAMPLES SET FILEPATH = '/lib/Other/moved' || ID WHERE ID IN (1, 22, 701);"));
        EXPECT_TRUE (exec (m, "DELETE FROM SAMPLES WHERE ID % 41 = 5;"));
        EXPECT_TRUE (exec (m, "DELETE FROM CRATE_MEMBERS WHERE SAMPLE_ID % 5 = 0;"));
    };
    edit();
    ASSERT_EQ (m.insertSampleBatch ({ "/lib/Kit/new 1.wav", "/lib/Kit/sub dir/new 2.wav", "/lib/Kit2/new 3.wav" }), 3);
    checkAll ("by SQL after edits");

    // With the paths and the integer orders held, as the window has them before its columns
    // are in: the same lists, put in order by the keys held.
    m.queries.onOrderKeysWanted = [] {};
    ASSERT_TRUE (m.queries.readPaths ({}));
    const int sortsBefore = counts.wholeRowSorts.load();
    for (int column : { 1, 4, 5, 6, 7 })
    {
        BrowserFilter all;
        all.sortColumn = column;
        m.queries.queryPage (all, 50, 1000, {});
    }
    counts.wholeRowSorts = sortsBefore; // those deep pages of every row are no list of few rows
    ASSERT_TRUE (m.queries.readOrderKeys ({}));
    checkAll ("orders held");
    rowMovedFirst ("orders held");
    m.queries.onOrderKeysWanted = nullptr;

    // From the columns in memory: the same lists, still never a sort of whole rows.
    ASSERT_TRUE (m.queries.warmColumns ({}));
    checkAll ("columns");
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET BPM_INT = 80, IS_FAV = NULL, FILENAME = 'Zed.wav' WHERE ID % 9 = 2;"));
    EXPECT_EQ (folderReadsOfOneList(), 1);
    EXPECT_EQ (folderReadsOfOneList(), 0);
    rowMovedFirst ("columns");
    edit();
    ASSERT_EQ (m.insertSampleBatch ({ "/lib/Kit/new 4.wav", "/lib/Kit/hidden/new 5.wav" }), 2);
    checkAll ("columns after edits");
    EXPECT_GT (m.queries.columnsMemory(), 0u) << "the edits were read into the columns";
    EXPECT_EQ (counts.wholeRowSorts.load(), 0);

    // A collection's list read in one library state and read again after each of a chain of
    // commits: one that touches neither its members nor their rows may leave it as it was
    // (by SQL: without reading its rows again); every other one shows.
    struct Commit
    {
        const char* name;
        std::function<juce::String (const std::vector<int>&)> sql; // given the list in order
        bool keeps;
    };
    const juce::String outsider = "(SELECT MIN(ID) FROM SAMPLES WHERE ID NOT IN (SELECT SAMPLE_ID FROM CRATE_MEMBERS) "
                                  "AND ID NOT IN (SELECT SAMPLE_ID FROM BASKET))";
    int gone = -1, left = -1;
    const std::vector<Commit> commits {
        { "another row's keys", [&] (const std::vector<int>&)
          { return "UPDATE SAMPLES SET DUR_MS = -9, KEY_INT = -9, BPM_INT = -9, IS_FAV = 9, RANDOM_KEY = 3 WHERE ID = " + outsider + ";"; },
          true },
        { "a member's keys and name", [] (const std::vector<int>& list)
          { return "UPDATE SAMPLES SET DUR_MS = -9, KEY_INT = -9, BPM_INT = -9, IS_FAV = 9, RANDOM_KEY = 3, FILENAME = '!', "
                   "PARENT_DIR = '!' WHERE ID = " + juce::String (list[list.size() / 2]) + ";"; }, false },
        { "a member's sample gone", [&] (const std::vector<int>& list)
          { gone = list[list.size() / 3];
            return "DELETE FROM SAMPLES WHERE ID = " + juce::String (gone) + ";"; }, false },
        { "the member's sample back", [&] (const std::vector<int>&)
          { const juce::String id (gone);
            return "INSERT INTO SAMPLES (ID, FILENAME, FILEPATH, PARENT_DIR, DUR_MS, BPM_INT, KEY_INT, IS_FAV, RANDOM_KEY) VALUES ("
                   + id + ", 'back " + id + ".wav', '/lib/Kit/back " + id + ".wav', '/lib/Kit', 2, 80, 1, 1, " + id + " * 7919);"; }, false },
        { "a member left", [&] (const std::vector<int>& list)
          { left = list[list.size() / 4];
            const juce::String id (left);
            return "DELETE FROM CRATE_MEMBERS WHERE SAMPLE_ID = " + id + "; DELETE FROM BASKET WHERE SAMPLE_ID = " + id + ";"; }, false },
        { "the member back", [&] (const std::vector<int>&)
          { const juce::String id (left);
            return "INSERT INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) VALUES (1, " + id + ", 0); "
                   "INSERT INTO BASKET (SAMPLE_ID, ADDED_AT) VALUES (" + id + ", 0);"; }, false },
        { "a member's variation", [] (const std::vector<int>& list)
          { return "INSERT OR IGNORE INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES (2, "
                   + juce::String (list[list.size() / 5]) + ", 3);"; }, false },
    };
    const auto carried = [&] (const std::string& road, bool fromColumns)
    {
        for (size_t which = 4; which <= 7; ++which)
            for (int column = 0; column <= 8; ++column)
                for (bool ascending : { true, false })
                {
                    BrowserFilter f;
                    f.useFts = true;
                    f.sortColumn = column;
                    f.sortAscending = ascending;
                    f.shuffleSeed = column == 1 ? (ascending ? 1 << 29 : 1800000000) : 0;
                    filters[which].set (f);
                    const std::string label = road + ", " + filters[which].name + ", sort " + std::to_string (column) + (ascending ? " asc" : " desc");
                    m.queries.countMatching (f);
                    m.queries.queryPage (f, 50, 20, {});
                    for (const auto& commit : commits)
                    {
                        const auto before = idsByCompiledSql (m, f);
                        ASSERT_GT (before.size(), 20u) << label;
                        ASSERT_TRUE (exec (m, commit.sql (before))) << label << ", " << commit.name;
                        const auto expected = idsByCompiledSql (m, f);
                        const int n = (int) expected.size();
                        const int reads = counts.collectionRowReads.load();
                        for (int offset : { n / 2, 0, n - 3 })
                        {
                            std::vector<int> page;
                            for (const auto& row : m.queries.queryPage (f, 30, offset, {}).rows)
                                page.push_back (row.id);
                            const auto from = expected.begin() + offset;
                            EXPECT_EQ (page, std::vector<int> (from, std::min (from + 30, expected.end())))
                                << label << ", after " << commit.name << ", at " << offset;
                        }
                        for (int i : { n - 1, 0, n / 2, n / 3, n / 4 })
                            EXPECT_EQ (m.queries.findRowIndex (f, expected[(size_t) i], {}), i) << label << ", after " << commit.name;
                        EXPECT_EQ (m.queries.queryIds (f, {}), expected) << label << ", after " << commit.name;
                        // The columns sort a collection's members (the id order needs no sort) without its rows.
                        if ((fromColumns && column != 8) || commit.keeps)
                            EXPECT_EQ (counts.collectionRowReads.load() - reads, 0) << label << ", after " << commit.name << ": rows read";
                    }
                }
    };
    carried ("columns", true);
    EXPECT_GT (m.queries.columnsMemory(), 0u);
    m.queries.forgetCaches(); // the columns go at the next read
    carried ("by SQL", false);
    EXPECT_EQ (m.queries.columnsMemory(), 0u);
    EXPECT_EQ (counts.wholeRowSorts.load(), 0);
}

// A folder's list in an order whose keys are held in memory (an integer order read into
// memory after a first list missed it, the names' ranks held with the paths), before the
// columns are in: its ids from the folder's own index, put in order there. No statement
// reads the folder's rows for their keys and sorts them, after a commit too.
TEST (DatabaseScopeOrder, AFolderInAnOrderWhoseKeysAreHeldReadsOnlyItsIndex)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back (juce::String (i % 5 == 0 ? "/lib/Kit/" : "/lib/Other/") + juce::String (i) + (i % 3 == 0 ? "/kick.wav" : "/Snare.wav"));
    ASSERT_EQ (m.insertSampleBatch (paths), (int) paths.size());
    // Equal keys (the ID decides) and NULL keys in every order.
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = CASE WHEN ID % 7 = 0 THEN NULL ELSE ID % 5 END, "
                          "BPM_INT = CASE WHEN ID % 6 = 0 THEN NULL ELSE (ID % 4) * 40 END, "
                          "KEY_INT = CASE WHEN ID % 11 = 0 THEN NULL ELSE ID % 4 END, "
                          "IS_FAV = CASE WHEN ID % 8 = 0 THEN NULL ELSE ID % 2 END, "
                          "RANDOM_KEY = CASE WHEN ID % 13 = 0 THEN 777 WHEN ID % 19 = 0 THEN NULL ELSE RANDOM_KEY END;"));

    // As the window holds them before its columns are in: the paths, and each integer order
    // read once a deep page of a list missed it.
    m.queries.onOrderKeysWanted = [] {};
    ASSERT_TRUE (m.queries.readPaths ({}));
    for (int column : { 1, 4, 5, 6, 7 })
    {
        BrowserFilter all;
        all.sortColumn = column;
        m.queries.queryPage (all, 50, 2000, {});
    }
    ASSERT_TRUE (m.queries.readOrderKeys ({}));

    struct Work
    {
        std::atomic<long long> steps { 0 }, sorts { 0 };
    } work;
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        auto& w = *static_cast<Work*> (ctx);
        auto* st = static_cast<sqlite3_stmt*> (statement);
        // The page's own rows, read by id, are not the list's.
        if (const char* sql = sqlite3_sql (st); sql != nullptr && juce::String (sql).contains ("WHERE ID IN ("))
            return 0;
        w.steps += sqlite3_stmt_status (st, SQLITE_STMTSTATUS_VM_STEP, 0);
        w.sorts += sqlite3_stmt_status (st, SQLITE_STMTSTATUS_SORT, 0);
        return 0;
    };
    // The variation order's keys are no integer held, but its members are few: a set in the
    // folder with members before, among and after the samples outside every set.
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (1, 1, 100);"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES (1,6,1),(1,11,-1),(1,16,-2),(1,2,1);"));
    int edits = 0;
    for (int column : { 1, 3, 4, 5, 6, 7, 8 })
        for (bool ascending : { true, false })
        {
            if (column == 1 && ! ascending)
                continue;
            BrowserFilter f;
            f.useFts = true;
            f.sortColumn = column;
            f.sortAscending = ascending;
            f.shuffleSeed = column == 1 ? 1 << 29 : 0;
            f.folderScope = "/lib/Kit";
            const std::string label = "sort " + std::to_string (column) + (ascending ? " asc" : " desc");
            // A commit that moves a folder row in every order first: the keys held are carried.
            ++edits;
            ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = " + juce::String (edits % 3) + ", KEY_INT = NULL, BPM_INT = 40, IS_FAV = 1, "
                                  "RANDOM_KEY = 777 WHERE ID = " + juce::String (1 + 5 * edits) + ";"));
            const auto expected = idsByCompiledSql (m, f);
            ASSERT_GT (expected.size(), 350u) << label;
            m.queries.countMatching (f); // the window counts a list before it pages it

            work.steps = 0;
            work.sorts = 0;
            for (auto& slot : m.connection.readers)
                sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_PROFILE, trace, &work);
            std::vector<int> page;
            for (const auto& row : m.queries.queryPage (f, 50, 300, {}).rows)
                page.push_back (row.id);
            for (auto& slot : m.connection.readers)
                sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);

            EXPECT_EQ (page, std::vector<int> (expected.begin() + 300, expected.begin() + 350)) << label;
            // (The variation order sorts its few members, and the folder's ids by ID.)
            if (column != 8)
                EXPECT_EQ (work.sorts.load(), 0) << label << ": the folder's rows were sorted";
            // Its 600 ids from the folder's index take a few steps each; reading each row for
            // its key and sorting them takes several times more.
            // (The variation order reads the ids twice, members and the rest; its keys, two
            // subqueries a row, are computed for the members alone: over 30 steps a row else.)
            EXPECT_LT (work.steps.load(), 600 * (column == 8 ? 15 : 6)) << label;
        }
    m.queries.onOrderKeysWanted = nullptr;
}

// A folder's list read in one library state is the list of the next while a commit changed
// none of its rows and brought none into it: it is not read nor sorted again. Every other
// commit shows in it.
TEST (DatabaseScopeOrder, AFolderListOutlivesACommitThatTouchedNoneOfItsRows)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 3000; ++i)
        paths.push_back (juce::String (i % 5 == 0 ? "/lib/Kit/" : "/lib/Other/") + juce::String (i) + (i % 3 == 0 ? "/kick.wav" : "/Snare.wav"));
    ASSERT_EQ (m.insertSampleBatch (paths), (int) paths.size());
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = CASE WHEN ID % 7 = 0 THEN NULL ELSE ID % 5 END, "
                          "IS_FAV = CASE WHEN ID % 8 = 0 THEN NULL ELSE ID % 2 END, "
                          "RANDOM_KEY = CASE WHEN ID % 13 = 0 THEN 777 WHEN ID % 19 = 0 THEN NULL ELSE RANDOM_KEY END;"));

    std::atomic<long long> steps { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        auto* st = static_cast<sqlite3_stmt*> (statement);
        if (const char* sql = sqlite3_sql (st); sql != nullptr && juce::String (sql).contains ("WHERE ID IN ("))
            return 0; // the page's own rows
        *static_cast<std::atomic<long long>*> (ctx) += sqlite3_stmt_status (st, SQLITE_STMTSTATUS_VM_STEP, 0);
        return 0;
    };
    const auto outsider = [&] { return juce::String ("(SELECT MAX(ID) FROM SAMPLES WHERE FILEPATH LIKE '/lib/Other/%')"); };
    const auto member = [&] { return juce::String ("(SELECT MAX(ID) FROM SAMPLES WHERE FILEPATH LIKE '/lib/Kit/%')"); };
    int made = 0; // new paths, each once
    const auto newPath = [&] (const char* folder) { return juce::String (folder) + "new " + juce::String (++made) + ".wav"; };
    struct Commit
    {
        const char* name;
        std::function<juce::String()> sql;
        bool keeps;
    };
    const std::vector<Commit> commits {
        { "another row's keys and name", [&] { return "UPDATE SAMPLES SET DUR_MS = -5, IS_FAV = 1, RANDOM_KEY = 5, FILENAME = 'a.wav', PARENT_DIR = '/a' WHERE ID = " + outsider() + ";"; }, true },
        { "a row enrolled elsewhere", [&] { return "INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, DUR_MS, RANDOM_KEY) VALUES ('n.wav', '" + newPath ("/lib/Other/") + "', '/lib/Other', 1, 11);"; }, true },
        { "a member's keys", [&] { return "UPDATE SAMPLES SET DUR_MS = -5, IS_FAV = 1, RANDOM_KEY = 5, FILENAME = 'a.wav', PARENT_DIR = '/a' WHERE ID = " + member() + ";"; }, false },
        { "a row moved into the folder", [&] { return "UPDATE SAMPLES SET FILEPATH = '" + newPath ("/lib/Kit/") + "' WHERE ID = " + outsider() + ";"; }, false },
        { "a row enrolled in the folder", [&] { return "INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, DUR_MS, RANDOM_KEY) VALUES ('k.wav', '" + newPath ("/lib/Kit/") + "', '/lib/Kit', 1, 12);"; }, false },
        { "a member gone", [&] { return "DELETE FROM SAMPLES WHERE ID = " + member() + ";"; }, false },
        { "a row moved out of the folder", [&] { return "UPDATE SAMPLES SET FILEPATH = '" + newPath ("/lib/Other/") + "' WHERE ID = " + member() + ";"; }, false },
    };
    for (int column : { 1, 2, 3, 4, 7 })
        for (bool ascending : { true, false })
        {
            BrowserFilter f;
            f.useFts = true;
            f.sortColumn = column;
            f.sortAscending = ascending;
            f.shuffleSeed = column == 1 ? 1 << 29 : 0;
            f.folderScope = "/lib/Kit";
            const std::string label = "sort " + std::to_string (column) + (ascending ? " asc" : " desc");
            m.queries.countMatching (f);
            m.queries.queryPage (f, 50, 100, {});
            for (const auto& commit : commits)
            {
                ASSERT_TRUE (exec (m, commit.sql())) << label << ", " << commit.name;
                const auto expected = idsByCompiledSql (m, f);
                ASSERT_GT (expected.size(), 150u);
                steps = 0;
                for (auto& slot : m.connection.readers)
                    sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_PROFILE, trace, &steps);
                std::vector<int> page;
                for (const auto& row : m.queries.queryPage (f, 50, 100, {}).rows)
                    page.push_back (row.id);
                for (auto& slot : m.connection.readers)
                    sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
                EXPECT_EQ (page, std::vector<int> (expected.begin() + 100, expected.begin() + 150)) << label << ", after " << commit.name;
                // The commit's row looked up against the folder, where a read of the folder's
                // ids alone takes thousands of steps.
                if (commit.keeps)
                    EXPECT_LT (steps.load(), 300) << label << ", after " << commit.name;
                expectPositionsAndIds (m, f, expected, label + ", after " + commit.name);
            }
        }
}
