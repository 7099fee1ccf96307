/*
 * Looks up many paths with a single SELECT by writing the ids as JSON text, such as [3,7,12],
 * which json_each turns back into rows inside SQLite.
 */
#include "SampleFilePaths.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

std::unordered_map<int, juce::String> SampleFilePaths::read (const SqliteConnection& connection, const std::vector<int>& ids)
{
    using Paths = std::unordered_map<int, juce::String>;
    if (ids.empty())
        return {};
    // The ids as a JSON array: one bound value, whatever their number.
    juce::String list ("[");
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i == 0 ? "" : ",") << ids[i];
    list << "]";
    return connection.withReader ([&list, count = ids.size()] (sqlite3* handle)
    {
        Paths paths;
        paths.reserve (count);
        // IN only tests membership, so a repeated id still yields one row; the order of the rows
        // is unspecified, which the map makes irrelevant.
        SqliteStatement select (handle, "SELECT ID, FILEPATH FROM SAMPLES WHERE ID IN (SELECT value FROM json_each(?));");
        select.bindText (1, list);
        while (select.next())
            paths.emplace (select.columnInt (0), select.columnText (1));
        return paths;
    }, Paths());
}
