#pragma once

#include "SchemaObjects.h"

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>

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

// For a removal of many rows with the delete trigger set aside: the trigger, and its work
// for the rows `rows` (" WHERE ..." on SAMPLES) selects, done before they go.
SchemaObjects::Trigger deleteTrigger();
bool forgetRows (sqlite3* writer, const juce::String& rows);
} // namespace LoopListSizes
