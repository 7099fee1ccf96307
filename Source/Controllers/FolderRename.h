#pragma once

#include <juce_core/juce_core.h>

class DatabaseManager;

// A library folder renamed on disk with its rows: the folder moves and every row under it
// follows in one transaction, both while the writer lock is held, so no other write sees
// the files moved and the rows not (or the reverse). When the rows cannot follow, the
// folder goes back to its old name. Runs on a worker (the rows of a big folder take
// seconds); stateless.
class FolderRename
{
public:
    enum class Outcome
    {
        renamed,
        libraryChanged, // "Remove ALL" came first: nothing was done
        folderGone,
        nameTaken,
        moveFailed,
        rowsFailed,     // the folder is back under its old name
        rowsFailedStuck // the folder could not go back: it is at the new name, its rows at the old
    };

    struct Result
    {
        Outcome outcome = Outcome::moveFailed;
        juce::String error; // the move's own message, when it failed
    };

    static Result apply (DatabaseManager& database, int library, const juce::File& folder, const juce::File& target);

    // What the user is told; empty for renamed and libraryChanged.
    static juce::String message (const Result& result, const juce::File& folder, const juce::File& target);
};
