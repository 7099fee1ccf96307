#pragma once

#include "SchemaObjects.h"

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <optional>
#include <vector>

class SqliteConnection;

// How many rows the loops list and the one-shots list hold, kept in the library file by
// triggers on SAMPLES, so that either list alone is counted without reading its rows: a
// process that has no path nor column in memory yet (the first second after its window is
// up) would otherwise read every path of the library to tell which names hold "loop".
// The triggers are part of the schema, so every writer of the file keeps the sizes, this
// program or another. Each size is the rows counted once (COUNTED, when the triggers were
// put in) plus what the triggers added and took away since (CHANGED). A library from before
// them is counted once in the background (countWhereUnknown); until then a size is unknown.
namespace LoopListSizes
{
// A row's condition for the list of `loopMode` (1: loops, flagged or with "loop" in its name
// or path in any case; 2: one-shots, flagged not a loop and no "loop" in name or path), as
// the browser's filter spells it. `row` names the row ("new", "old") or is empty for the
// statement's own table.
juce::String condition (int loopMode, const juce::String& row = {});

// Puts the table and its triggers in when one is missing or differs from these (a size then
// starts unknown, or 0 for an empty library); otherwise writes nothing. One transaction of
// the writer. False when they could not be put in.
bool install (sqlite3* writer);

// Rows in the list of `loopMode` in the handle's snapshot; -1 when not known.
int size (sqlite3* handle, int loopMode);

// Counts the lists whose size is unknown, by a read of every row on a reader and a short
// write of the result; true when every size is known after it. shouldContinue may stop it.
bool countWhereUnknown (SqliteConnection& connection, const std::function<bool()>& shouldContinue);

// For an insert of many rows, inside the writer's transaction: the insert trigger is set
// aside before it (`setAside` tells whether there was one) and put back after it, with the
// new rows (ids above lastIdBefore) counted in one pass. False on failure (roll back).
bool setInsertTriggerAside (sqlite3* writer, bool& setAside);
bool restoreInsertTrigger (sqlite3* writer, sqlite3_int64 lastIdBefore);

// Row 0 of the table: how many times any row's IS_LOOP changed (rows added and gone count
// too), and the stamp naming this library for a copy of the flags kept outside it. A copy
// made at `changes` under `stamp` holds the flags exactly while both read the same.
struct FlagState
{
    sqlite3_int64 changes = 0, stamp = 0;
    bool operator== (const FlagState& other) const noexcept { return changes == other.changes && stamp == other.stamp; }
};
std::optional<FlagState> flagState (sqlite3* handle);
// Inside the writer's transaction, when the flags changed `changes` times still: a new stamp
// for a copy about to be made (a copy of the library taken earlier and changed apart may
// reach the same count with other flags, never this stamp). Null otherwise.
std::optional<FlagState> restamp (sqlite3* writer, sqlite3_int64 changes);

// For a writer changing the flags of many rows (`ids`) in its transaction: the update
// trigger holds off (a flag in row 0 that only this transaction sees set), and finish()
// adds the rows' moves between the lists and their flag changes once, from a read of the
// rows before and after. Without finish() the caller must roll back.
class KeptByWriter
{
public:
    KeptByWriter (sqlite3* writer, std::vector<int> ids);
    ~KeptByWriter();

    // False when the trigger could not be held off or the rows not read (roll back).
    bool isHeld() const noexcept { return held; }
    // Writes the changes and lets the trigger run again.
    bool finish();

private:
    struct Row;
    std::optional<std::vector<Row>> readRows() const;

    sqlite3* writer;
    std::vector<int> ids;
    std::vector<Row> before;
    bool held = false;
    JUCE_DECLARE_NON_COPYABLE (KeptByWriter)
};

// For a removal of many rows with the delete trigger set aside: the trigger, and its work
// for the rows `rows` (" WHERE ..." on SAMPLES) selects, done before they go.
SchemaObjects::Trigger deleteTrigger();
bool forgetRows (sqlite3* writer, const juce::String& rows);
} // namespace LoopListSizes
