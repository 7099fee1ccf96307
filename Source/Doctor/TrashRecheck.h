#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// The last look at files about to go to the trash. A repair offers them from what a scan
// saw, the user confirms minutes later, and only then do they go: each file must still
// be what the scan saw (size and modification time) and, for identical copies, still hold
// the kept file's bytes, or it is left alone; and the kept file must still be the one
// checked, or no further copy goes. Plain value; the checks run on the worker that
// trashes, right before each move. Not thread-safe: one worker uses one plan.
struct TrashRecheck
{
    struct Candidate
    {
        int sampleId = -1;
        juce::File file;
        // What the scan saw; a negative size means nothing was seen and nothing is checked.
        juce::int64 seenSize = -1, seenModTimeMs = -1;
    };

    std::vector<Candidate> candidates;

    // The copy the group keeps (empty: none). It must still be as seen, or nothing goes.
    juce::File keepFile;
    juce::int64 keepSize = -1, keepModTimeMs = -1;
    // Identical copies: each candidate must still hash as the kept file does.
    bool sameContent = false;

    // Checks the kept file once (and hashes it for sameContent); false when it changed or
    // is gone, after which no candidate may go.
    bool checkKeep();
    // True when the candidate may go to the trash now. checkKeep must have been true.
    bool mayTrash (const Candidate&) const;
    // True while the kept file is still the one checkKeep found (same file, size and
    // modification time), or there is none. Looked at before each move: once it changed,
    // the copies left may be the last of what the user keeps.
    bool isKeepAsChecked() const;

    // Size and modification time as seen; false for anything else (gone, a folder, changed).
    static bool isAsSeen (const juce::File&, juce::int64 seenSize, juce::int64 seenModTimeMs);
    // SHA-256 of the file's bytes in hex; empty when it cannot be read as a regular file.
    static juce::String contentDigest (const juce::File&);

private:
    juce::String keepDigest;
    // The kept file as checkKeep found it.
    juce::int64 checkedSize = -1, checkedModTimeMs = -1;
    uint64_t checkedDevice = 0, checkedInode = 0;
};
