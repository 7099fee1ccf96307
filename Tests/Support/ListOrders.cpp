#include "ListOrders.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

namespace velto::test
{
bool exec (DatabaseManager& m, const juce::String& sql)
{
    return SqliteConnection::exec (m.connection.writer.load(), sql.toRawUTF8());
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
            if (pivot)
                sqlite3_bind_int (st, i, SampleQueryService::shufflePivot (filter.shuffleSeed));
            while (sqlite3_step (st) == SQLITE_ROW)
                ids.push_back (sqlite3_column_int (st, 0));
            sqlite3_finalize (st);
        };
        if (filter.sortColumn == 1)
        {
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
    for (int i : { n - 1, 0, n / 2, n / 5, n - 2 })
        if (i >= 0 && i < n)
            EXPECT_EQ (m.queries.findRowIndex (f, expected[(size_t) i], {}), i) << label << " position " << i;
    EXPECT_EQ (m.queries.findRowIndex (f, 999999, {}), -1) << label;
    const std::set<int> members (expected.begin(), expected.end());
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
                filter.set (f);
                check (f, when + ", " + filter.name + ", sort " + std::to_string (column) + (ascending ? " asc" : " desc"));
            }
}
} // namespace velto::test
