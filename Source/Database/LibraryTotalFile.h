#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <string>

// The library's row total as last counted, kept in a small file beside the kept paths
// (SamplePathIndexFile) with the state it was counted at, so that a new process has the total
// without a walk over an index entry of every row: tens of milliseconds at a million samples,
// on the way to the first rows. The state is the full-text structure record and the loop
// lists' count of changes, which every row added or gone moves, and the stamp drawn when the
// loop lists were put in, which names the library file. Stateless; any thread; a file is
// replaced whole, never written in place.
class LibraryTotalFile
{
public:
    // The file kept beside the paths file of a library.
    static juce::File beside (const juce::File& pathsFile);

    // The state `handle` sees, as the file names it; empty when it cannot be named (no
    // full-text index or no loop lists' sizes): such a library is always counted.
    static std::string stateOf (sqlite3* handle);

    // The total the file keeps for exactly `state`, or -1 (no file, another state, damaged).
    static int read (const juce::File& file, const std::string& state);
    static bool write (const juce::File& file, const std::string& state, int total);

    // Inside the caller's read transaction on `handle`: the total kept for the state it sees,
    // else a count of every row, kept for the next process. No file: always counted. -1 when
    // the count failed.
    static int readOrCount (sqlite3* handle, const juce::File& file);
};
