/*
 * Sets the same values on a slice of an id list with a single UPDATE. The ids go into a temporary
 * table, and one WHERE clause built on it serves both the count walks and the UPDATE, so all of
 * them see the same rows. A failure at any step returns false with the work half done, for the
 * caller's transaction to undo.
 */
#include "SampleBulkUpdate.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "ValueCounts.h"

namespace
{
bool exec (sqlite3* handle, const juce::String& sql)
{
    return SqliteConnection::exec (handle, sql.toRawUTF8());
}

bool listRows (sqlite3* writer, const std::vector<int>& ids, size_t from, size_t to)
{
    using SampleBulkUpdate::listTable;
    // The table outlives the call, so it is created once per connection and emptied before each
    // slice is listed.
    if (! exec (writer, juce::String ("CREATE TABLE IF NOT EXISTS ") + listTable + " (ID INTEGER PRIMARY KEY);")
        || ! exec (writer, juce::String ("DELETE FROM ") + listTable + ";"))
        return false;
    SqliteStatement add (writer, juce::String ("INSERT OR IGNORE INTO ") + listTable + " (ID) VALUES (?);");
    if (! add.isValid())
        return false;
    for (size_t i = from; i < to; ++i)
    {
        add.reset();
        add.bindInt (1, ids[i]);
        if (! add.execute())
            return false;
    }
    return true;
}
} // namespace

bool SampleBulkUpdate::apply (sqlite3* writer, const std::vector<int>& ids, size_t from, size_t to, const juce::String& assignments,
                              const std::function<void (SqliteStatement&)>& bind)
{
    if (from >= to)
        return true;
    const auto listed = juce::String (" WHERE ID IN (SELECT ID FROM ") + listTable + ")";
    if (! listRows (writer, ids, from, to))
        return false;
    // The first walk must come before the UPDATE, while the rows still hold their old values.
    ValueCounts::KeptByWriter counts (writer);
    if (! counts.isHeld() || ! counts.addRows (listed, -1))
        return false;
    SqliteStatement update (writer, "UPDATE SAMPLES SET " + assignments + listed + ";");
    if (! update.isValid())
        return false;
    if (bind)
        bind (update);
    return update.execute() && counts.addRows (listed, 1) && counts.finish()
           && exec (writer, juce::String ("DELETE FROM ") + listTable + ";");
}
