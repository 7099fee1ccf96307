/*
 * Works out in a plain way which rows a browser list holds and in what order, and checks the query
 * service against that. idsByCompiledSql runs the filter's compiled clauses over the whole table,
 * and its result serves as the expected list for expectPositionsAndIds. forEveryOrder hands a
 * check each filter in each sort order. exec and fixShuffleKeys use the writer handle directly, so
 * they suit moments when nothing else is writing.
 */
#include "ListOrders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <set>

namespace velto::test
{
bool exec (DatabaseManager& m, const juce::String& sql)
{
    return SqliteConnection::exec (m.connection.writer.load(), sql.toRawUTF8());
}

bool fixShuffleKeys (DatabaseManager& m, std::uint64_t seed)
{
    auto* handle = m.connection.writer.load();
    // BEGIN fails when the connection is already inside a transaction, and then no key is touched.
    if (! SqliteConnection::exec (handle, "BEGIN;"))
        return false;
    sqlite3_stmt* ids = nullptr;
    sqlite3_stmt* update = nullptr;
    bool ok = sqlite3_prepare_v2 (handle, "SELECT ID FROM SAMPLES;", -1, &ids, nullptr) == SQLITE_OK
              && sqlite3_prepare_v2 (handle, "UPDATE SAMPLES SET RANDOM_KEY = ? WHERE ID = ?;", -1, &update, nullptr) == SQLITE_OK;
    // The ids are gathered first, so the scan is over before the rows it reads are updated.
    std::vector<sqlite3_int64> all;
    while (ok && sqlite3_step (ids) == SQLITE_ROW)
        all.push_back (sqlite3_column_int64 (ids, 0));
    for (const auto id : all)
    {
        if (! ok)
            break;
        // splitmix64's finaliser, so neighbouring ids land far apart. Seeded so that the
        // searches among a condition in the large fixtures find a page where chance most
        // often puts it, not near the end of a batch of lookups.
        auto z = ((seed << 32) + (std::uint64_t) id) * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        z ^= z >> 31;
        // The remainder runs from 0 to 2147483645, so the key runs from 1 to 2147483646: never 0,
        // and within a signed 32-bit integer.
        sqlite3_bind_int64 (update, 1, (sqlite3_int64) (z % 2147483646u) + 1);
        sqlite3_bind_int64 (update, 2, id);
        ok = sqlite3_step (update) == SQLITE_DONE;
        // A stepped statement takes new bindings only after a reset.
        sqlite3_reset (update);
    }
    // Finalising a null statement, as a failed prepare leaves it, does nothing.
    sqlite3_finalize (ids);
    sqlite3_finalize (update);
    // A rollback that succeeds returns true as well, so the result also needs ok.
    return SqliteConnection::exec (handle, ok ? "COMMIT;" : "ROLLBACK;") && ok;
}

std::vector<int> idsByCompiledSql (DatabaseManager& m, const BrowserFilter& filter)
{
    const auto compiled = SampleQueryService::compileFilter (filter);
    return m.connection.withReader ([&] (sqlite3* handle)
    {
        std::vector<int> ids;
        const auto run = [&] (const juce::String& sql, bool pivot)
        {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2 (handle, sql.toRawUTF8(), -1, &st, nullptr);
            int i = 1;
            for (const auto& p : compiled.params)
                sqlite3_bind_text (st, i++, p.toRawUTF8(), -1, SQLITE_TRANSIENT);
            // The loop leaves i one past the last filter parameter, which is the pivot's place:
            // with two parameters the pivot is bound as the third.
            if (pivot)
                sqlite3_bind_int (st, i, SampleQueryService::shufflePivot (filter.shuffleSeed));
            while (sqlite3_step (st) == SQLITE_ROW)
                ids.push_back (sqlite3_column_int (st, 0));
            sqlite3_finalize (st);
        };
        if (filter.sortColumn == 1)
        {
            // The shuffle is a ring entered at the pivot: keys from the pivot up, then those below
            // it. With keys 10, 50 and 70 and a pivot of 50 the order is 50, 70, 10. Equal keys
            // fall back to the id.
            run ("SELECT ID FROM SAMPLES" + compiled.where + " AND RANDOM_KEY >= ? ORDER BY RANDOM_KEY ASC, ID ASC;", true);
            run ("SELECT ID FROM SAMPLES" + compiled.where + " AND RANDOM_KEY < ? ORDER BY RANDOM_KEY ASC, ID ASC;", true);
        }
        else
        {
            run ("SELECT ID FROM SAMPLES" + compiled.where + compiled.orderBy + ";", false);
        }
        return ids;
    }, std::vector<int> {});
}

void expectPositionsAndIds (DatabaseManager& m, const BrowserFilter& f, const std::vector<int>& expected, const std::string& label)
{
    const int n = (int) expected.size();
    // Ten rows give positions 9, 0, 5, 2 and 8. In a list of one, n - 2 is -1 and is skipped; an
    // empty list checks no position.
    for (int i : { n - 1, 0, n / 2, n / 5, n - 2 })
        if (i >= 0 && i < n)
            EXPECT_EQ (m.queries.findRowIndex (f, expected[(size_t) i], {}), i) << label << " position " << i;
    // Needs a fixture whose ids stay clear of 999999.
    EXPECT_EQ (m.queries.findRowIndex (f, 999999, {}), -1) << label;
    const std::set<int> members (expected.begin(), expected.end());
    // Only the lowest id missing from the list is tried; a list holding all of 1 to 59 skips this
    // check.
    for (int outside = 1; outside < 60; ++outside)
        if (members.count (outside) == 0)
        {
            EXPECT_EQ (m.queries.findRowIndex (f, outside, {}), -1) << label << " outside " << outside;
            break;
        }
    EXPECT_EQ (m.queries.queryIds (f, {}), expected) << label;
}

void forEveryOrder (const std::vector<NamedFilter>& filters, const std::string& when,
                    const std::function<void (const BrowserFilter&, const std::string& label)>& check)
{
    for (const auto& filter : filters)
        for (int column = 0; column <= 8; ++column)
            for (bool ascending : { true, false })
            {
                BrowserFilter f;
                f.useFts = true;
                f.sortColumn = column;
                f.sortAscending = ascending;
                f.shuffleSeed = column == 1 ? (ascending ? 1 << 29 : 1800000000) : 0;
                // Runs last, so a filter can override the settings made above, though the label
                // still names the loop's column and direction.
                filter.set (f);
                check (f, when + ", " + filter.name + ", sort " + std::to_string (column) + (ascending ? " asc" : " desc"));
            }
}
} // namespace velto::test
