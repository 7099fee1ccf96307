#pragma once

#include <juce_core/juce_core.h>

// File moves and copies that never replace what is already under the destination name.
// Stateless; any thread.
namespace SafeFileOps
{
enum class MoveResult
{
    moved,
    destinationExists,
    failed
};

// Renames `from` to `to` atomically, failing with destinationExists instead of replacing an
// existing entry. Both must be on one file system.
MoveResult moveWithoutReplacing (const juce::File& from, const juce::File& to);

// Copies `source` into a new file `destination`, created exclusively (fails with
// destinationExists when the name is taken). A failed copy removes the partial file.
MoveResult copyToNewFile (const juce::File& source, const juce::File& destination);

// Candidate names for a new file: attempt 1 is `stem` + `extension`, attempt n >= 2 is
// "`stem` (n)" + `extension`. Callers try them in turn with an exclusive create.
juce::File freeChildName (const juce::File& folder, const juce::String& stem, const juce::String& extension, int attempt);
} // namespace SafeFileOps
