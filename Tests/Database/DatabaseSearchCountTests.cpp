// The count of a search among another condition (a category, a tag, a tempo range, a key, a
// folder, the loops): the compiled SQL's count, first in a process, after commits that move
// the words' rows into and out of the condition, and from the columns; and the condition's
// rows read once for the searches typed among it.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"
#include "Support/ListOrders.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>

using namespace velto::test;

namespace
{
// 12,000 rows named after three words (so "snare" holds 4,000: more than are looked up by
// id), values spread over every filter's column with the odd NULL and unusual tempo.
struct CountLibrary
{
    CountLibrary() : manager (freshDatabaseFile())
    {
        const char* words[] = { "snare", "kick", "hat" };
        std::vector<juce::String> paths;
        for (int i = 0; i < rows; ++i)
            paths.push_back ("/lib/" + juce::String (i / 2000 == 3 ? "Loops" : "Pack" + juce::String (i / 2000)) + "/"
                             + words[(i * 7) % 3] + "_" + juce::String (i % 1700) + ".wav");
        EXPECT_EQ (manager.insertSampleBatch (paths), rows);
        EXPECT_TRUE (exec (manager, "UPDATE SAMPLES SET BPM_INT = CASE WHEN ID % 23 = 0 THEN NULL ELSE ((ID * 13) % 7) * 20 + 7 END, "
                                    "KEY_INT = (ID * 7) % 13 - 1, CATEGORY = CASE WHEN ID % 29 = 0 THEN NULL ELSE (ID * 11) % 19 - 1 END, "
                                    "IS_LOOP = (ID % 7 < 3), DUR_MS = (ID * 37) % 12000, IS_FAV = (ID % 5 = 0), RATING = ID % 6, "
                                    "TAGS = CASE ID % 5 WHEN 0 THEN 'wet' WHEN 1 THEN 'dark wet' WHEN 2 THEN 'Wet,Dry' ELSE '' END;"));
    }

    static constexpr int rows = 12000;
    DatabaseManager manager;
};

BrowserFilter searchFor (const char* text, const std::function<void (BrowserFilter&)>& set)
{
    BrowserFilter f;
    f.useFts = true;
    f.sortColumn = 3;
    f.searchText = text;
    set (f);
    return f;
}

int countByCompiledSql (DatabaseManager& m, const BrowserFilter& f)
{
    return (int) idsByCompiledSql (m, f).size();
}
} // namespace

// Every filter kind under searches of many rows, of few, of two words, of a word inside
// names and with a tag or loop word of their own: the compiled SQL's count, as a fresh
// process counts it (paths in memory, columns not), then after commits that move some of
// the words' rows into and out of the condition (the condition's rows carried), and from
// the columns.
TEST (DatabaseSearchCount, ASearchAmongAnyConditionCountsTheCompiledSqlRows)
{
    CountLibrary library;
    auto& m = library.manager;
    const std::vector<NamedFilter> kinds {
        { "category", [] (BrowserFilter& f) { f.categories = { 1 }; } },
        { "two categories", [] (BrowserFilter& f) { f.categories = { 1, 7 }; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
        { "two tags", [] (BrowserFilter& f) { f.tags = { "wet", "dry" }; } },
        { "tempo range", [] (BrowserFilter& f) { f.bpmMin = 40; f.bpmMax = 90; } },
        { "tempo from", [] (BrowserFilter& f) { f.bpmMin = 60; } },
        { "tempo up to", [] (BrowserFilter& f) { f.bpmMax = 70; } },
        { "key", [] (BrowserFilter& f) { f.key = 5; } },
        { "folder", [] (BrowserFilter& f) { f.folderScope = "/lib/Pack2"; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "key, category and tag", [] (BrowserFilter& f) { f.key = 5; f.categories = { 1, 2, 3 }; f.tags = { "dark" }; } },
        { "favourites of a length and rating", [] (BrowserFilter& f) { f.favouritesOnly = true; f.durationClass = 2; f.minRating = 2; } },
        { "a category none holds", [] (BrowserFilter& f) { f.categories = { 40 }; } },
    };
    const char* searches[] = { "snare", "snare_1", "nare", "snare 12", "snare #dry", "loop snare", "k" };

    for (const char* search : searches)
        for (const auto& kind : kinds)
        {
            const auto f = searchFor (search, kind.set);
            const auto label = std::string ("\"") + search + "\", " + kind.name;
            m.queries.forgetAllAsAtOpen();
            ASSERT_TRUE (m.queries.readPaths ({}));
            EXPECT_EQ (m.queries.countMatching (f), countByCompiledSql (m, f)) << label << ", first";
        }

    // Commits the process counts: snare rows given the category, the tag or a tempo in and
    // out of range, then counted again with the lists' rows carried from before.
    for (const auto& kind : kinds)
    {
        const auto f = searchFor ("snare", kind.set);
        m.queries.forgetAllAsAtOpen();
        ASSERT_TRUE (m.queries.readPaths ({}));
        ASSERT_EQ (m.queries.countMatching (f), countByCompiledSql (m, f)) << kind.name;
        std::vector<std::pair<int, int>> categories;
        for (int id = 3; id < 400; id += 9)
            categories.push_back ({ id, id % 2 == 0 ? 1 : 5 });
        m.batchSetCategories (categories);
        m.setTags (12, "wet");
        m.setTags (15, "");
        EXPECT_EQ (m.queries.countMatching (f), countByCompiledSql (m, f)) << kind.name << ", after commits";
    }

    ASSERT_TRUE (m.queries.warmColumns ({}));
    for (const auto& kind : kinds)
    {
        const auto f = searchFor ("snare", kind.set);
        EXPECT_EQ (m.queries.countMatching (f), countByCompiledSql (m, f)) << kind.name << ", from the columns";
    }
}

// The searches typed among one large condition before the columns are in ("s", "sn", ...,
// another word): the condition's rows are read from its index for the first of them only;
// each later count costs its words' match, not another walk of the condition.
TEST (DatabaseSearchCount, SearchesAmongOneConditionReadItsRowsOnce)
{
    CountLibrary library;
    auto& m = library.manager;
    std::atomic<long long> steps { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        *static_cast<std::atomic<long long>*> (ctx) += sqlite3_stmt_status (static_cast<sqlite3_stmt*> (statement), SQLITE_STMTSTATUS_VM_STEP, 0);
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_PROFILE, trace, &steps);

    const std::vector<NamedFilter> kinds {
        { "tempo", [] (BrowserFilter& f) { f.bpmMin = 40; f.bpmMax = 90; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
        { "key", [] (BrowserFilter& f) { f.key = 5; } },
        { "category", [] (BrowserFilter& f) { f.categories = { 1, 2, 3, 4 }; } },
    };
    for (const auto& kind : kinds)
    {
        m.queries.forgetAllAsAtOpen();
        ASSERT_TRUE (m.queries.readPaths ({}));
        const auto first = searchFor ("snare", kind.set);
        ASSERT_EQ (m.queries.countMatching (first), countByCompiledSql (m, first)) << kind.name;
        for (const char* search : { "kick", "hat" })
        {
            const auto f = searchFor (search, kind.set);
            const int expected = countByCompiledSql (m, f);
            steps = 0;
            EXPECT_EQ (m.queries.countMatching (f), expected) << kind.name << ", " << search;
            // A few statements of the snapshot and the version; a walk of the condition
            // steps through thousands of rows.
            EXPECT_LT (steps.load(), 500) << kind.name << ", " << search;
        }
    }
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
}
