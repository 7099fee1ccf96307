#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <utility>
#include <vector>

// Helpers for tables and triggers a library keeps beside SAMPLES (sizes and counts kept by
// triggers): putting them in at an open, setting a trigger aside for a large insert, and
// stopping a long statement of theirs. Callers hold the handle's lock.
namespace SchemaObjects
{
// Each object's name and its SQL text as SQLite keeps it in its schema table.
using Wanted = std::vector<std::pair<juce::String, juce::String>>;

// When every object of `wanted` is in place as spelled, writes nothing and gives true.
// Otherwise runs putIn (which drops and creates them) in one transaction taken with the
// write lock, unless another process put them in meanwhile; false when that failed.
bool putInUnlessInPlace (sqlite3* writer, const Wanted& wanted, const std::function<bool()>& putIn);

// Drops the trigger `name` inside the caller's transaction; `setAside` tells whether there was one.
bool setTriggerAside (sqlite3* writer, const char* name, bool& setAside);

// A trigger's name and its text as SQLite keeps it (no "IF NOT EXISTS", no closing ";").
struct Trigger
{
    juce::String name, sql;
};
Trigger triggerOf (const juce::String& name, const juce::String& createSql);

// Drops `trigger` inside the caller's transaction only when the library holds it exactly as
// spelled: a caller doing its work in its place knows this text's work, not another's.
bool setTriggerAsideIfExactly (sqlite3* writer, const Trigger& trigger, bool& setAside);

// While one lives, shouldContinue is asked between the instructions of the handle's
// statements, and false stops the statement running.
class StopCheck
{
public:
    StopCheck (sqlite3* handle, const std::function<bool()>& shouldContinue);
    ~StopCheck();

private:
    sqlite3* handle;
    const std::function<bool()>& shouldContinue;
    JUCE_DECLARE_NON_COPYABLE (StopCheck)
};
} // namespace SchemaObjects
