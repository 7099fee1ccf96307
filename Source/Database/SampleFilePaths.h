#pragma once

#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

class SqliteConnection;

// The file paths of many SAMPLES rows in one statement: a menu's targets may be a whole
// list, which a read per row made scale with the selection. Any thread; reads as the
// connection's read rule says (with every reader busy, it waits for the writer).
namespace SampleFilePaths
{
// Each listed id that names a row, with its path; ids without a row are left out.
std::unordered_map<int, juce::String> read (const SqliteConnection& connection, const std::vector<int>& ids);
} // namespace SampleFilePaths
