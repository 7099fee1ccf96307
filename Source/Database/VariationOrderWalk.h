#pragma once

#include <juce_core/juce_core.h>

#include <functional>

struct sqlite3;
class SqliteStatement;

// The rows a condition matches, in the variation order, without a key computed for each:
// samples outside every variation set all have the key (-1, NULL, ID) and come in ID order,
// and the members (few, sorted by SQL) are merged in where their keys place them. `fewRows`:
// the condition's rows are few (a folder), read from their own index and sorted in memory.
enum class VariationWalk
{
    done,
    stopped, // `visit` asked to stop
    failed   // a statement could not be read
};

VariationWalk walkVariationOrder (sqlite3* handle, const juce::String& where, const juce::String& orderBy,
                                  const std::function<void (SqliteStatement&)>& bind, const std::function<bool (int)>& visit,
                                  bool fewRows);
