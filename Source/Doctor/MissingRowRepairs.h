#pragma once

#include "Controllers/SampleFileOperations.h"

#include <juce_core/juce_core.h>

#include <vector>

class DatabaseManager;

// The two repairs of a missing file (the doctor's, and the sample menu's relink), written well
// after the row was seen missing: the user confirms, or picks a replacement in a chooser that
// leaves everything else usable.
// Each looks again under the writer lock, right before it writes: the row must still name
// the path the scan saw, and nothing may be there. A drive plugged back in meanwhile keeps
// its rows, and a row removed, renamed or relinked meanwhile is left as it is.
// Stateless; any thread, but meant for a worker: it waits for the writer.
class MissingRowRepairs
{
public:
    struct Seen
    {
        int sampleId = -1;
        juce::String path; // as the scan saw it; empty: whatever the row names now
    };

    struct Removal
    {
        std::vector<int> removed;
        int fileBack = 0;            // the file is there again: the row stays
        int rowChanged = 0;          // gone already, or naming another file by now
        bool libraryRemoved = false; // "Remove ALL" came in between: nothing was written
        bool failed = false;         // the library could not be written: nothing was removed
    };
    // Removes the rows whose file is still missing, in one transaction.
    static Removal removeStillMissing (DatabaseManager&, int library, const std::vector<Seen>&);

    enum class RelinkCheck
    {
        written,        // see `result` for what the relink itself did
        fileBack,       // the file is there again: not relinked over it
        rowGone,
        rowChanged,     // the row names another file by now
        libraryRemoved
    };
    struct Relink
    {
        RelinkCheck check = RelinkCheck::libraryRemoved;
        SampleFileOperations::RelinkResult result;
        bool relinked() const { return check == RelinkCheck::written && result.outcome == SampleFileOperations::RelinkOutcome::relinked; }
    };
    static Relink relinkStillMissing (DatabaseManager&, int library, const Seen&, const juce::File& replacement);
    // Why nothing was relinked (empty when it was), for the user.
    static juce::String describe (const Relink&, const Seen&, const juce::File& replacement);

    // True when something that is no folder is at the path (links followed): the scan's
    // test for a file that is there.
    static bool isThere (const juce::String& path);
};
