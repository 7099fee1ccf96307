/*
 * Renames, relinks and exports sample files while keeping the library row in step with the disk. A
 * rename checks the new name, then moves the file and updates the row inside one writer call,
 * reversing the move if the row fails. A relink changes only the database. An export goes from the
 * chosen path through exportTarget to writeExport, which compares the SeenFile taken at choice
 * time with the disk before it replaces anything. Nothing is kept between calls.
 */
#include "SampleFileOperations.h"

#include "Controllers/FileNameRules.h"
#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseManager.h"
#include "Database/FolderPathMatch.h"
#include "Platform/SafeFileOps.h"

#include <sys/stat.h>

juce::Result SampleFileOperations::checkNewName (const juce::String& name)
{
    return FileNameRules::check (name);
}

juce::String SampleFileOperations::batchRenameStem (const juce::String& stem, const juce::String& find,
                                                    const juce::String& replace, const juce::String& prefix,
                                                    const juce::String& suffix)
{
    // An empty find leaves the stem alone, so prefix and suffix work by themselves. With find "_",
    // replace "-", prefix "A " and suffix " dry", "kick_01" becomes "A kick-01 dry".
    const auto middle = find.isEmpty() ? stem : stem.replace (find, replace, false);
    return prefix + middle + suffix;
}

juce::String SampleFileOperations::batchRenameSummary (int done, int skipped)
{
    juce::String text = "Renamed " + juce::String (done) + " file" + (done == 1 ? "" : "s");
    if (skipped >= 1)
        return text + ". Skipped " + juce::String (skipped) + ".";
    return text + ".";
}

//==============================================================================
juce::File SampleFileOperations::renameTarget (const juce::File& file, const juce::String& newStem)
{
    // The extension starts at the last dot, so "Bass v1.2.wav" with the stem "Sub" gives
    // "Sub.wav".
    return file.getSiblingFile (newStem + file.getFileExtension());
}

SampleFileOperations::RenameResult SampleFileOperations::renameSample (DatabaseManager& database, int sampleId,
                                                                       const juce::File& file, const juce::String& newStem,
                                                                       int libraryGeneration)
{
    RenameResult result;
    if (newStem.isEmpty() || newStem == file.getFileNameWithoutExtension())
        return result;

    if (const auto valid = checkNewName (newStem); valid.failed())
        return { RenameOutcome::invalidName, {}, valid.getErrorMessage() };

    result.target = renameTarget (file, newStem);
    // getSiblingFile resolves the name as a relative path, so a stem such as "../Kick" would move
    // the file up a level if it got this far.
    if (result.target.getParentDirectory() != file.getParentDirectory())
        return { RenameOutcome::invalidName, {}, "The new name must stay in the file's folder." };

    // A quick answer before waiting for the writer. The name can still be taken before the move,
    // so moveNoReplace has to refuse on its own.
    if (SafeFileOps::pathExists (result.target))
    {
        result.outcome = RenameOutcome::nameTaken;
        return result;
    }

    // The look at the row, the move and the row's new path happen under the writer, as a
    // folder rename's do: a folder renamed, or the row relinked, while this one waited
    // lands wholly before it (and this one then finds the row moved) or wholly after it.
    bool updated = false;
    const auto move = [&]
    {
        // The name was asked for a while ago: the row may have been relinked since, and then
        // the file shown is no longer the sample's to rename.
        if (database.getFilePath (sampleId) != file.getFullPathName())
        {
            result = { RenameOutcome::notThisSamplesFile, {}, "it is no longer this sample's file." };
            return;
        }
        // The file goes first and the row second: a failed move leaves the row untouched, and a
        // failed row update has one move to reverse.
        if (const auto done = SafeFileOps::moveNoReplace (file, result.target); done.failed())
        {
            // Someone may have taken the name since the check.
            result.outcome = SafeFileOps::pathExists (result.target) ? RenameOutcome::nameTaken : RenameOutcome::moveFailed;
            result.error = done.getErrorMessage();
            return;
        }
        updated = database.updateSamplePath (sampleId, result.target.getFileName(), result.target.getFullPathName());
        if (! updated)
        {
            // Still inside the writer call, and again without replacing: if something has taken
            // the old name meanwhile, the file stays at its new path and the error says so.
            const auto back = SafeFileOps::moveNoReplace (result.target, file);
            result.outcome = RenameOutcome::databaseFailed;
            result.error = back.wasOk() ? juce::String ("The library could not be updated, so the file keeps its name.")
                                        : "The library could not be updated, and the file could not be given its old "
                                          "name back: " + back.getErrorMessage();
        }
    };
    // A negative generation means the caller has none to hold to, so the current one is used. If a
    // given one no longer matches, the caller gets the default result, unchanged.
    if (libraryGeneration < 0)
        database.writeIfLibrary (database.getLibraryGeneration(), move);
    else if (! database.writeIfLibrary (libraryGeneration, move))
        return {};
    if (! updated)
        return result;

    result.outcome = RenameOutcome::renamed;
    return result;
}

//==============================================================================
SampleFileOperations::RelinkResult SampleFileOperations::relinkSample (DatabaseManager& database, int sampleId,
                                                                       const juce::File& file, int libraryGeneration)
{
    RelinkResult result;
    if (! file.existsAsFile())
        return result;

    const auto path = file.getFullPathName();
    // The sample's own id is let through, so relinking a row to the path it already has can still
    // clear its missing flag.
    if (const auto holder = database.getSampleIdByFilepath (path); holder.has_value() && *holder != sampleId)
    {
        result.outcome = RelinkOutcome::ownedByAnother;
        return result;
    }

    bool written = false;
    // The transaction groups the row, the missing flag and the folder entry; the outer lambda lets
    // the same work run with or without the generation check.
    const auto write = [&] { written = database.withWriterTransaction ([&]
    {
        if (! database.updateSamplePath (sampleId, file.getFileName(), path))
            return false;
        database.setMissing (sampleId, false);

        // A file under no library folder would be removed with its tags, rating and notes by
        // the next missing-file pass: it is registered as a loose file, in the same step.
        const auto folders = database.folders.tryList();
        // Without the folder list there is no telling whether the path is covered, so the relink
        // fails instead of guessing.
        if (! folders.has_value())
            return false;
        result.outsideLibrary = true;
        for (const auto& folder : *folders)
            if (const auto match = FolderPathMatch::forFolder (folder.path); match.has_value() && match->matches (path))
                result.outsideLibrary = false;
        if (result.outsideLibrary)
            database.folders.create ({ path });
        return true;
    }); };
    if (libraryGeneration < 0)
        write();
    else if (! database.writeIfLibrary (libraryGeneration, write))
        return { RelinkOutcome::databaseFailed, false };
    if (! written)
    {
        result.outcome = RelinkOutcome::databaseFailed;
        // The lambda may have set this to true before the transaction failed.
        result.outsideLibrary = false;
        return result;
    }

    // The stored peaks drew the old file.
    database.peakPyramids.deleteBlob (sampleId);

    result.outcome = RelinkOutcome::relinked;
    return result;
}

juce::String SampleFileOperations::describe (const RelinkResult& result, const juce::File& file)
{
    const auto name = "\"" + file.getFileName() + "\"";
    // There is no default label, so a compiler can warn when a new outcome has no text; the return
    // after the switch covers values outside the enum. An empty string means nothing to report.
    switch (result.outcome)
    {
        case RelinkOutcome::relinked:       return {};
        case RelinkOutcome::notAFile:       return name + " is not a file.";
        case RelinkOutcome::ownedByAnother: return name + " already belongs to another sample in the library.";
        case RelinkOutcome::databaseFailed: return "The library could not be updated.";
    }
    return {};
}

//==============================================================================
bool SampleFileOperations::isSameFile (const juce::File& a, const juce::File& b)
{
    if (a == b)
        return true;
    // Different paths can reach one file through a symbolic link, which stat follows, or a hard
    // link. Inode numbers are unique only within a device, so both must match. A path that cannot
    // be read, such as an export target not yet written, gives false.
    struct stat sa {}, sb {};
    return ::stat (a.getFullPathName().toRawUTF8(), &sa) == 0 && ::stat (b.getFullPathName().toRawUTF8(), &sb) == 0
           && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

juce::File SampleFileOperations::exportTarget (const juce::File& chosen, bool rendered)
{
    // The extension test ignores case, so a rendered "Kick.WAV" stays as chosen. An unrendered
    // export keeps its name whatever the extension.
    if (! rendered || chosen.hasFileExtension ("wav"))
        return chosen;
    // Another audio extension gives way; any other dot belongs to the name ("Bass v1.2").
    if (LibraryFolderController::hasAudioExtension (chosen.getFileName()))
        return chosen.withFileExtension (".wav");
    return chosen.getSiblingFile (chosen.getFileName() + ".wav");
}

SampleFileOperations::SeenFile SampleFileOperations::SeenFile::read (const juce::File& file)
{
    SeenFile seen;
    struct stat st {};
    if (::stat (file.getFullPathName().toRawUTF8(), &st) != 0)
        return seen;
    seen.exists = true;
    // -1 marks a folder or other non-regular entry, which isStill rejects through its size >= 0
    // test.
    seen.size = S_ISREG (st.st_mode) ? (juce::int64) st.st_size : -1;
    // Whole milliseconds: 12 s and 345678901 ns give 12000 + 345 = 12345. The cast comes first so
    // that the product is 64-bit.
    seen.modTimeMs = (juce::int64) st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1000000;
    seen.device = (juce::uint64) st.st_dev;
    seen.inode = (juce::uint64) st.st_ino;
    return seen;
}

bool SampleFileOperations::SeenFile::isStill (const juce::File& file) const
{
    const auto now = read (file);
    // Device and inode tell apart another file put under the same name; size and time show the
    // same file rewritten in place. A path that was empty when seen never matches.
    return exists && size >= 0 && now.exists && now.size == size && now.modTimeMs == modTimeMs && now.device == device
           && now.inode == inode;
}

juce::Result SampleFileOperations::writeExport (const juce::File& source, bool rendered, const juce::File& sampleFile,
                                                const juce::File& chosen, const SeenFile& seenAtChoice)
{
    const auto target = exportTarget (chosen, rendered);
    if (isSameFile (target, sampleFile) || isSameFile (target, source))
        return juce::Result::fail ("the destination is the sample's own file.");
    if (target.isDirectory())
        return juce::Result::fail ("\"" + target.getFileName() + "\" is a folder.");

    // The chooser asked before replacing the chosen file, and only about the file there
    // then: one put there or changed since is someone else's. Any other name is never replaced.
    const bool replace = target == chosen && seenAtChoice.exists;
    if (SafeFileOps::pathExists (target))
    {
        if (! replace)
            return juce::Result::fail ("\"" + target.getFileName() + "\" already exists.");
        if (! seenAtChoice.isStill (target))
            return juce::Result::fail ("\"" + target.getFileName() + "\" changed after it was chosen, so it was not replaced.");
    }

    // Opened before any writing starts, so an unreadable source leaves the destination untouched.
    juce::FileInputStream in (source);
    if (! in.openedOk())
        return juce::Result::fail ("could not read \"" + source.getFileName() + "\".");

    const auto written = SafeFileOps::writeThroughTemp (target, [&in] (juce::OutputStream& out)
    {
        // -1 copies to the end of the source. A count that differs from the length taken
        // beforehand returns false, so a cut-off copy is reported as a failed write.
        const auto total = in.getTotalLength();
        return out.writeFromInputStream (in, -1) == total;
    }, replace);
    if (written.failed())
        return juce::Result::fail ("could not write to destination.");
    return juce::Result::ok();
}
