#pragma once

#include <juce_core/juce_core.h>

#include <functional>

class DatabaseManager;

// What the sample menu does to a user's files, with the library row kept in step:
// renaming in place, relinking a row to another file, and writing an exported copy.
// None of them ever replaces an existing entry it was not told to replace, and a file
// moved for a row whose database update then fails is moved back.
// Stateless; every function may run on any thread (the file work is blocking and meant
// for a worker) and reports what happened instead of showing anything.
class SampleFileOperations
{
public:
    //==== Names
    // A typed name becomes one path component only (FileNameRules::check).
    static juce::Result checkNewName (const juce::String& name);

    // The batch rename's new stem: every case-sensitive occurrence of find in the stem
    // replaced (when find is not empty), then prefix and suffix added.
    static juce::String batchRenameStem (const juce::String& stem, const juce::String& find, const juce::String& replace,
                                         const juce::String& prefix, const juce::String& suffix);

    // "Renamed 3 files. Skipped 1." / "Renamed 1 file."
    static juce::String batchRenameSummary (int done, int skipped);

    //==== Rename
    enum class RenameOutcome
    {
        renamed,
        unchanged,        // empty name or the same stem: nothing to do
        invalidName,
        nameTaken,        // something already has the target's name
        moveFailed,
        databaseFailed,   // the row could not follow; the file was moved back
        notThisSamplesFile // the row points at another file by now: nothing moved
    };

    struct RenameResult
    {
        RenameOutcome outcome = RenameOutcome::unchanged;
        juce::File target;
        juce::String error;
    };

    // The sibling a sample file would be renamed to: newStem plus the file's extension.
    static juce::File renameTarget (const juce::File& file, const juce::String& newStem);

    // Renames the sample's file to newStem (extension kept) in its folder, then its row, both
    // under the writer lock (a worker's call: it waits for the writer).
    // With a library generation (>= 0) nothing is renamed once that library was wiped:
    // the id then names another sample.
    static RenameResult renameSample (DatabaseManager&, int sampleId, const juce::File& file, const juce::String& newStem,
                                      int libraryGeneration = -1);

    //==== Relink
    enum class RelinkOutcome
    {
        relinked,
        notAFile,           // missing, or a folder
        ownedByAnother,     // the file already belongs to another sample
        databaseFailed
    };

    struct RelinkResult
    {
        RelinkOutcome outcome = RelinkOutcome::notAFile;
        // Relinked to a file under no library folder: the file became a library root of its
        // own (as a dropped loose file does), so no clean-up removes the row.
        bool outsideLibrary = false;
    };

    // Points the row at the file: name, path, folder and the missing flag change together;
    // the row's stored peaks are dropped.
    // With a library generation (>= 0) nothing is written once that library was wiped.
    static RelinkResult relinkSample (DatabaseManager&, int sampleId, const juce::File& file, int libraryGeneration = -1);
    static juce::String describe (const RelinkResult&, const juce::File& file);

    //==== Export
    // The file an export chosen as `chosen` is written to: a rendered WAV gets ".wav" in
    // place of another audio extension, or added to the whole name.
    static juce::File exportTarget (const juce::File& chosen, bool rendered);

    // What was at a path when the user chose it. The chooser asks before a file is
    // replaced; the render takes a while after that, and only the file agreed to may go.
    struct SeenFile
    {
        bool exists = false;
        juce::int64 size = 0, modTimeMs = -1;
        juce::uint64 device = 0, inode = 0;

        static SeenFile read (const juce::File&);
        // The same regular file as seen, unchanged.
        bool isStill (const juce::File&) const;
    };

    // Writes `source` (a rendered WAV when `rendered`, else the sample's own file) to
    // exportTarget through a temporary file. An existing file there is replaced only when
    // it is the chosen one and still the file `seenAtChoice` saw there (the chooser asked
    // the user about that one); the sample's own file is never a destination.
    static juce::Result writeExport (const juce::File& source, bool rendered, const juce::File& sampleFile,
                                     const juce::File& chosen, const SeenFile& seenAtChoice);

    // True when both name the same file on disk (same path, or the same inode).
    static bool isSameFile (const juce::File& a, const juce::File& b);
};
