#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <vector>

class SqliteStatement;

// One change written to many SAMPLES rows by a single UPDATE (a selection's tags, its tempo
// and key set by hand). Row by row, the values' update trigger runs eight statements per row:
// a million rows took most of a minute. Here the rows are listed in the writer's temporary
// table, the trigger holds off, and the values' counts are kept by one walk of the rows before
// the update and one after (ValueCounts::KeptByWriter), which leaves them as the trigger would.
// Callers hold the writer and its transaction; false means roll back.
namespace SampleBulkUpdate
{
// The rows are listed here (the writer connection's own temporary table).
constexpr const char* listTable = "temp.SAMPLES_EDITED";

// Sets `assignments` (an UPDATE's SET list, its parameters bound by `bind`) on the rows
// ids[from, to); ids SAMPLES does not hold, and an id listed twice, change nothing more.
bool apply (sqlite3* writer, const std::vector<int>& ids, size_t from, size_t to, const juce::String& assignments,
            const std::function<void (SqliteStatement&)>& bind);
} // namespace SampleBulkUpdate
