// The first page of a search among a narrowed list (a category, the loops or one-shots, a
// tag, a tempo range, a key, a folder): the rows the compiled SQL gives, in every order,
// found without reading and sorting every row of the other condition.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"
#include "Support/ListOrders.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>

using namespace velto::test;

namespace
{
// 30,000 rows, a third of them named "snare" (names repeat across folders: ties broken by
// id), one folder of loops by name, values spread over every filter's column, and shuffle
// keys fixed by id.
struct SearchLibrary
{
    explicit SearchLibrary (std::uint64_t shuffleSeed = 1) : manager (freshDatabaseFile())
    {
        const char* words[] = { "snare", "kick", "hat" };
        std::vector<juce::String> paths;
        for (int i = 0; i < rows; ++i)
            paths.push_back ("/lib/" + juce::String (i / 3000 == 4 ? "Loops" : "Pack" + juce::String (i / 3000)) + "/"
                             + words[(i * 7) % 3] + "_" + juce::String (i % 2500) + "_" + juce::String (i / 3000) + ".wav");
        EXPECT_EQ (manager.insertSampleBatch (paths), rows);
        EXPECT_TRUE (exec (manager, "UPDATE SAMPLES SET BPM_INT = ((ID * 13) % 5) * 30, KEY_INT = (ID * 7) % 13 - 1, "
                                    "CATEGORY = (ID * 11) % 19 - 1, IS_LOOP = (ID % 7 < 3), DUR_MS = (ID * 37) % 9000, "
                                    "TAGS = CASE ID % 4 WHEN 0 THEN 'wet' WHEN 1 THEN 'dark wet' ELSE '' END;"));
        EXPECT_TRUE (fixShuffleKeys (manager, shuffleSeed));
    }

    static constexpr int rows = 30000;
    DatabaseManager manager;
};

const std::vector<NamedFilter>& searchAmongFilters()
{
    static const std::vector<NamedFilter> filters {
        { "category", [] (BrowserFilter& f) { f.categories = { 1 }; } },
        { "two categories", [] (BrowserFilter& f) { f.categories = { 1, 2 }; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
        { "tempo", [] (BrowserFilter& f) { f.bpmMin = 60; f.bpmMax = 90; } },
        { "key", [] (BrowserFilter& f) { f.key = 5; } },
        { "folder", [] (BrowserFilter& f) { f.folderScope = "/lib/Pack2"; } },
        // Too few of the words' rows for a page within the rows looked up first.
        { "key, category and tag", [] (BrowserFilter& f) { f.key = 5; f.categories = { 1 }; f.tags = { "dark" }; } },
        { "a category none holds", [] (BrowserFilter& f) { f.categories = { 40 }; } },
    };
    return filters;
}

// The integer order the filter's list is in read into memory, as the window reads it in the
// background once a list missed it (a deep page of every row asks for it).
void holdOrderOf (DatabaseManager& m, const BrowserFilter& f)
{
    if (f.sortColumn != 1 && (f.sortColumn < 4 || f.sortColumn > 7))
        return;
    bool asked = false;
    m.queries.onOrderKeysWanted = [&asked] { asked = true; };
    BrowserFilter everyRow;
    everyRow.sortColumn = f.sortColumn;
    m.queries.queryPage (everyRow, 10, 1000, {});
    m.queries.onOrderKeysWanted = nullptr;
    ASSERT_TRUE (asked);
    ASSERT_TRUE (m.queries.readOrderKeys ({}));
}
} // namespace

// Every filter kind with a search word, in every order, first (as a fresh process reads it,
// again with the loop flags held, and with the list's order read into memory too): the first
// page, a short one and the count are the compiled SQL's.
TEST (DatabaseSearchFirstPage, FirstPagesOfASearchAmongAnyFilterAreTheCompiledSqlRows)
{
    SearchLibrary library;
    auto& m = library.manager;
    std::vector<NamedFilter> filters;
    for (const auto& kind : searchAmongFilters())
        filters.push_back ({ kind.name, [set = kind.set] (BrowserFilter& f) { f.searchText = "snare"; set (f); } });

    for (const std::string when : { "fresh", "flags held", "order held" })
    {
        forEveryOrder (filters, when, [&] (const BrowserFilter& f, const std::string& label)
        {
            m.queries.forgetAllAsAtOpen();
            if (when != "fresh")
                m.queries.readLoopFlags ({});
            // The paths in memory, as after the window's warm-up: the name ranks come from them.
            ASSERT_TRUE (m.queries.readPaths ({}));
            if (when == "order held")
                holdOrderOf (m, f);
            const auto expected = idsByCompiledSql (m, f);
            for (int wanted : { 100, 7 })
            {
                std::vector<int> page;
                for (const auto& row : m.queries.queryPage (f, wanted, 0, {}).rows)
                    page.push_back (row.id);
                const std::vector<int> head (expected.begin(), expected.begin() + std::min ((int) expected.size(), wanted));
                EXPECT_EQ (page, head) << label << ", " << wanted << " rows";
            }
            EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << label;
        });
    }
}

// The first page of a search among a large part of the library (a tempo range, the
// one-shots, a tag, a key), in any order an index or the memory holds, steps through far
// fewer rows than the library holds and sorts none: the words' rows are tried in order, not
// the other condition's rows all read and sorted. With the list's order in memory or not, and
// once the list was counted (as the window counts it: a list of few rows is then not sorted whole).
TEST (DatabaseSearchFirstPage, AFirstPageOfASearchAmongManyRowsReadsNoWholeCondition)
{
    SearchLibrary library;
    auto& m = library.manager;
    struct Work
    {
        std::atomic<long long> steps { 0 }, sorts { 0 };
    } work;
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        auto& w = *static_cast<Work*> (ctx);
        w.steps += sqlite3_stmt_status (static_cast<sqlite3_stmt*> (statement), SQLITE_STMTSTATUS_VM_STEP, 0);
        w.sorts += sqlite3_stmt_status (static_cast<sqlite3_stmt*> (statement), SQLITE_STMTSTATUS_SORT, 0);
        return 0;
    };
    const auto tracing = [&] (bool on)
    {
        for (auto& slot : m.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), on ? SQLITE_TRACE_PROFILE : 0, on ? +trace : nullptr, on ? &work : nullptr);
    };

    const std::vector<NamedFilter> kinds {
        { "tempo", [] (BrowserFilter& f) { f.bpmMin = 60; f.bpmMax = 90; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
        { "key", [] (BrowserFilter& f) { f.key = 5; } },
    };
    for (const std::string when : { "fresh", "order held", "counted" })
        for (const auto& kind : kinds)
            for (int column : { 3, 0, 1, 2, 4, 5, 6, 7 })
                for (bool ascending : { true, false })
                {
                    // The shuffle has one direction; the folder order down turns each folder round.
                    if ((column == 1 || column == 2) && ! ascending)
                        continue;
                    BrowserFilter f;
                    f.useFts = true;
                    f.searchText = "snare";
                    f.sortColumn = column;
                    f.sortAscending = ascending;
                    f.shuffleSeed = 1 << 30;
                    kind.set (f);
                    const auto label = std::string (kind.name) + ", sort " + std::to_string (column) + (ascending ? " asc" : " desc")
                                       + ", " + when;
                    m.queries.forgetAllAsAtOpen();
                    ASSERT_TRUE (m.queries.readPaths ({}));
                    if (when == "order held")
                        holdOrderOf (m, f);
                    if (when == "counted")
                        EXPECT_GT (m.queries.countMatching (f), 100) << label;
                    work.steps = 0;
                    work.sorts = 0;
                    tracing (true);
                    const auto page = m.queries.queryPage (f, 100, 0, {});
                    tracing (false);
                    EXPECT_EQ (page.rows.size(), 100u) << label;
                    // A walk of the order's index (the order not in memory) steps over each
                    // entry it tests against the words, reading no row for it.
                    const bool walked = column == 2 || (column != 0 && column != 3 && when != "order held");
                    EXPECT_LT (work.steps.load(), SearchLibrary::rows * (walked ? 2 : 1)) << label;
                    EXPECT_EQ (work.sorts.load(), 0) << label;
                }
}

// A shuffle whose first rows of a search among a key lie deeper than the first lookups reach
// (this order's do): the page takes more of the words' rows from the order held in memory,
// inside its own read, and sorts nothing; the rows are the compiled SQL's.
TEST (DatabaseSearchFirstPage, AShuffledPageBeyondItsFirstLookupsTakesMoreFromTheHeldOrder)
{
    SearchLibrary library (78);
    auto& m = library.manager;
    BrowserFilter f;
    f.useFts = true;
    f.searchText = "snare";
    f.sortColumn = 1;
    f.sortAscending = true;
    f.shuffleSeed = 1 << 30;
    f.key = 5;
    m.queries.forgetAllAsAtOpen();
    ASSERT_TRUE (m.queries.readPaths ({}));
    holdOrderOf (m, f);

    std::atomic<long long> sorts { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        *static_cast<std::atomic<long long>*> (ctx) += sqlite3_stmt_status (static_cast<sqlite3_stmt*> (statement), SQLITE_STMTSTATUS_SORT, 0);
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_PROFILE, +trace, &sorts);
    std::vector<int> page;
    for (const auto& row : m.queries.queryPage (f, 100, 0, {}).rows)
        page.push_back (row.id);
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);

    EXPECT_EQ (sorts.load(), 0) << "the page sorted the whole condition";
    const auto expected = idsByCompiledSql (m, f);
    ASSERT_GE (expected.size(), 100u);
    EXPECT_EQ (page, std::vector<int> (expected.begin(), expected.begin() + 100));
}
