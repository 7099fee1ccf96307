#pragma once

#include <juce_core/juce_core.h>

#include <limits>
#include <vector>

// The library's files set aside by a wipe ("<file><suffix>.old-<ms>" beside the library
// file, "cover-art.old-<ms>" in its cache folder), deleted on a thread of their own; those
// a quit kept from going are found again at the next start, with any empty library written
// for a wipe that never put it in place ("<file>.new-<ms>").
namespace SetAsideFiles
{
// Deletes files and folders; any thread but the message thread.
void remove (const std::vector<juce::File>& files);
// Deletes what earlier wipes left beside the library file; returns how many were found.
// Only names stamped before olderThanMs: a wipe of this run may have its empty library
// written and waiting to go in place, or its old files still being deleted.
int removeLeftovers (const juce::File& databaseFile, juce::int64 olderThanMs = std::numeric_limits<juce::int64>::max());
} // namespace SetAsideFiles
