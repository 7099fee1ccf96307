#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <vector>

class SqliteConnection;

// How many rows hold each category, tempo, key and tags value, kept in the library file by
// triggers on SAMPLES, so that a list narrowed by one of these alone is counted from a few
// small rows instead of every matching index entry (200,000 and more at a million samples,
// tens of milliseconds in a fresh process). One table per column, named after it and with
// the column's own name and type, so that the browser's condition on the column reads the
// same on it; a NULL (and an empty tags text) is not kept, as no such condition holds for it.
// The triggers are schema: every writer of the file keeps the counts. A library from before
// them starts with the counts unknown and is counted once in the background (countWhereUnknown).
namespace ValueCounts
{
enum class Column
{
    category,
    tempo,
    key,
    tags
};

// The table keeping the counts of `column`'s values; its value column is SAMPLES' name.
const char* tableOf (Column column);

// Puts the tables and triggers in when one is missing or differs from these (the counts then
// start unknown, or known and empty for an empty library); otherwise writes nothing. One
// transaction of the writer. False when they could not be put in.
bool install (sqlite3* writer);

// The rows the table of `column` holds under `where` (" WHERE ..." on the table's own
// columns, its parameters bound as text); -1 when the counts are not known or on failure.
int count (sqlite3* handle, Column column, const juce::String& where, const std::vector<juce::String>& params);

// Counts every value of a library whose counts are unknown, by reads of the columns'
// indexes on a reader and one short write; true when the counts are known after it.
bool countWhereUnknown (SqliteConnection& connection, const std::function<bool()>& shouldContinue);

// For an insert of many rows, inside the writer's transaction: the insert trigger is set
// aside before it and put back after it, with the new rows (ids above lastIdBefore) counted
// in one walk. False on failure (roll back).
bool setInsertTriggerAside (sqlite3* writer, bool& setAside);
bool restoreInsertTrigger (sqlite3* writer, sqlite3_int64 lastIdBefore);
} // namespace ValueCounts
