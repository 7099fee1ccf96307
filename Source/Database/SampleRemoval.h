#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <utility>
#include <vector>

// Removing many SAMPLES rows at once. A removed row costs its delete triggers a statement
// each (its full-text entry, the loop lists' sizes, the values' counts, its stored peaks),
// and every secondary index an entry: at a million rows that took minutes. Here the
// triggers are set aside inside the caller's transaction and their work is done once for
// all the listed rows, which leaves the library as the triggers would have. Callers hold
// the writer and its transaction; a false or -1 means roll back.
namespace SampleRemoval
{
// The rows to remove are listed here (the writer connection's own temporary table).
constexpr const char* listTable = "temp.SAMPLES_LEAVING";

// Creates the list when missing and empties it.
bool clearList (sqlite3* writer);
// Adds ids [from, to) of `ids` to the list.
bool list (sqlite3* writer, const std::vector<int>& ids, size_t from, size_t to);

// Adds each id whose row still names its path (empty: no path): a row renamed or moved
// since it was judged stays.
bool listWhereStillAt (sqlite3* writer, const std::vector<std::pair<int, juce::String>>& rows);

// Removes the listed rows SAMPLES holds and empties the list; the number removed, -1 on
// failure. A few rows go through the triggers as any removal does.
sqlite3_int64 removeListed (sqlite3* writer);

// Whether removing `rows` of the `total` SAMPLES holds is quicker with its secondary indexes
// dropped first and built again after: when most of the rows go, building an index over
// those left costs less than taking every removed row out of it.
bool quickerWithoutIndexes (sqlite3_int64 rows, sqlite3_int64 total);

// Below this many listed rows the triggers run: setting them aside changes the schema,
// which every connection reads again.
constexpr sqlite3_int64 setAsideFrom = 500;
} // namespace SampleRemoval
