#pragma once

#include "SamplePathIndex.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A SamplePathIndex snapshot kept in a file of the program's own cache folder, so that a
// new process has every path (and the name ranks) in a few milliseconds instead of reading
// every row of the library. The file names the library state it holds: the full-text
// structure record the paths were read at and the stamp written into the library with it
// (see SamplePathIndex::save). A file that is damaged, cut short, of another format or of
// another state is not read: the caller reads the library instead.
// Stateless; any thread. Reading and writing the same file from two threads is safe: a
// file is replaced whole, never written in place.
class SamplePathIndexFile
{
public:
    // The cache file for the library at `databaseFile`.
    static juce::File forLibrary (const juce::File& databaseFile);

    // Writes `paths`, read at `stamp`, through a temporary file; false when it could not or
    // shouldContinue said stop (the file is then as it was).
    static bool write (const juce::File& file, const SamplePathIndex::Snapshot& paths, const std::string& stamp,
                       const SamplePathIndex::ShouldContinue& shouldContinue);

    // The snapshot the file holds when it is whole and holds exactly this state; else null.
    static std::shared_ptr<const SamplePathIndex::Snapshot> read (const juce::File& file, const std::string& version, const std::string& stamp,
                                                                  const SamplePathIndex::ShouldContinue& shouldContinue);

    // Beside the paths, the rows flagged a loop and those whose flag is neither 1 nor 0, as
    // the library held them when its flags had changed `changes` times under `stamp` (see
    // LoopListSizes::flagState): a few megabytes a new process reads instead of half a
    // million index entries. Same rules: replaced whole, read only when whole and of that state.
    struct LoopFlags
    {
        std::vector<int> flagged, others; // ascending
    };
    static juce::File loopFlagsBeside (const juce::File& pathsFile);
    static bool writeLoopFlags (const juce::File& file, std::int64_t changes, std::int64_t stamp, const std::vector<int>& flagged,
                                const std::vector<int>& others);
    static std::optional<LoopFlags> readLoopFlags (const juce::File& file, std::int64_t changes, std::int64_t stamp);
};
