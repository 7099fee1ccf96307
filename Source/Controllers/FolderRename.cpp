/*
 * Moves a folder on disk and then its database rows, inside one library-guarded write, and puts
 * the folder back if the rows fail. The exits of the lambda set an outcome, which is then turned
 * into a sentence for the user.
 */
#include "FolderRename.h"

#include "Database/DatabaseManager.h"
#include "Platform/SafeFileOps.h"

FolderRename::Result FolderRename::apply (DatabaseManager& database, int library, const juce::File& folder, const juce::File& target)
{
    Result result;
    const bool sameLibrary = database.writeIfLibrary (library, [&]
    {
        // Checked again here: the rename may have waited behind other writes for a while.
        if (! folder.isDirectory())
        {
            result.outcome = Outcome::folderGone;
            return;
        }
        // Gives a clash its own outcome; a target that appears after this test still meets the
        // no-replace move below.
        if (SafeFileOps::pathExists (target))
        {
            result.outcome = Outcome::nameTaken;
            return;
        }
        if (const auto moved = SafeFileOps::moveNoReplace (folder, target); moved.failed())
        {
            result.outcome = Outcome::moveFailed;
            result.error = moved.getErrorMessage();
            return;
        }
        // The rows go last, since a failed move then leaves nothing in the database to undo.
        if (database.moveFolderRows (folder.getFullPathName(), target.getFullPathName()))
        {
            result.outcome = Outcome::renamed;
            return;
        }
        // The library still names the old place: put the folder back there.
        result.outcome = SafeFileOps::moveNoReplace (target, folder).wasOk() ? Outcome::rowsFailed : Outcome::rowsFailedStuck;
    });
    // Without this the result would keep its default, moveFailed, and the user would be told of a
    // failed move.
    if (! sameLibrary)
        result.outcome = Outcome::libraryChanged;
    return result;
}

juce::String FolderRename::message (const Result& result, const juce::File& folder, const juce::File& target)
{
    switch (result.outcome)
    {
        case Outcome::renamed:
        case Outcome::libraryChanged: return {};
        case Outcome::folderGone: return "The folder \"" + folder.getFullPathName() + "\" is not available.";
        case Outcome::nameTaken: return "\"" + target.getFileName() + "\" already exists next to this folder.";
        case Outcome::moveFailed: return "The folder could not be renamed: " + result.error;
        case Outcome::rowsFailed: return "The library could not be updated, so the folder keeps its name.";
        case Outcome::rowsFailedStuck:
            return "The library could not be updated, and the folder could not be given its old name back: it is now \""
                   + target.getFullPathName() + "\". Rename it back to \"" + folder.getFileName() + "\" to find its samples again.";
    }
    return {};
}
