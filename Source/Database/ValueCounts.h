#pragma once

#include "SchemaObjects.h"

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <vector>

class SqliteConnection;

// How many rows hold each category, tempo, key and tags value, kept in the library file by
// triggers on SAMPLES, so that a list narrowed by one of these alone is counted from a few
// small rows instead of every matching index entry (200,000 and more at a million samples,
// tens of milliseconds in a fresh process). One table per column, named after it and with
// the column's own name and type, so that the browser's condition on the column reads the
// same on it (the tempo and key, counted as listed, once their expression is read as the
// column); a NULL (and an empty tags text) is not kept, as no such condition holds for it.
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

// The table keeping the counts of `column`'s values, and its value column (SAMPLES' name
// for the column; the tempo and key counted are those set by hand where there is one).
const char* tableOf (Column column);
const char* valueColumnOf (Column column);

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

// For a writer changing the counted columns of many rows in its transaction: the update
// trigger holds off (a flag in the state row that only this transaction sees set), and the
// writer adds up each changed row's values before (-1) and after (+1), written as one upsert
// per value by finish(). A trigger writes one per row and column: a quarter of an analysis
// batch's time. Without finish() the caller must roll back.
class KeptByWriter
{
public:
    explicit KeptByWriter (sqlite3* writer);
    ~KeptByWriter();

    // False when the trigger could not be held off (nothing to keep then: roll back).
    bool isHeld() const noexcept { return held; }
    // Adds the values row `id` holds now (none when there is no such row).
    bool addRow (sqlite3_int64 id, int sign);
    // Adds the values the rows `rows` (" WHERE ..." on SAMPLES) hold now, in one walk.
    bool addRows (const juce::String& rows, int sign);
    // Writes the changes and lets the trigger run again.
    bool finish();

private:
    struct Changes;
    sqlite3* writer;
    std::unique_ptr<Changes> changes;
    bool held = false;
    JUCE_DECLARE_NON_COPYABLE (KeptByWriter)
};

// For a removal of many rows with the delete trigger set aside: the trigger, and its work
// for the rows `rows` (" WHERE ..." on SAMPLES) selects, done before they go.
SchemaObjects::Trigger deleteTrigger();
bool forgetRows (sqlite3* writer, const juce::String& rows);
} // namespace ValueCounts
