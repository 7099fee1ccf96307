#pragma once

#include <functional>

class SqliteConnection;

// Indexes of SAMPLES that older versions made and no list, count or order of this one reads.
// An open leaves them where they are: dropping one frees every page it holds, which at a
// million samples keeps the writer for a second or more, and before the first rows are on
// screen. The window drops them once its first page is up (on a thread of its own); until
// then they only cost each write a little time. Any thread; takes the writer's lock for each
// drop.
namespace RetiredIndexes
{
// Drops each one the library holds, one transaction each; shouldContinue is asked before
// each (a drop is one step of SQLite's and is not stopped inside). True when none is left.
bool drop (SqliteConnection& connection, const std::function<bool()>& shouldContinue = {});
} // namespace RetiredIndexes
