/*
 * Deletes waveform peak files that no longer serve a sample, in two separate passes over the disk.
 * removeOrphans compares the numeric names of the peak files with the ids in the database;
 * removeLeftovers needs no database and clears what carries a set-aside or retired name. Both
 * check a name before deleting, ask shouldStop between files and count only removals that
 * succeeded.
 */
#include "PeakFileSweep.h"

#include "Database/DatabaseManager.h"

#include <unordered_set>

int PeakFileSweep::removeOrphans (DatabaseManager& database, const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return 0;

    // The files are listed before the ids are read: a peak file written for a sample added later
    // is not in this list, whereas in the reverse order its id would be missing from the set and
    // the file deleted.
    const auto peakFiles = folder.findChildFiles (juce::File::findFiles, false, "*.vhpk");
    if (peakFiles.isEmpty())
        return 0;

    const auto rows = database.getAllFilePaths (0, 0);
    // An empty read of a library that has samples would take every file: ask once more.
    if (rows.empty() && database.getTotalCount() > 0)
        return 0;
    std::unordered_set<juce::int64> present;
    present.reserve (rows.size());
    for (const auto& row : rows)
        present.insert (row.id);

    int removed = 0;
    for (const auto& file : peakFiles)
    {
        if (shouldStop && shouldStop())
            break;
        const auto stem = file.getFileNameWithoutExtension();
        if (stem.isEmpty() || ! stem.containsOnly ("-0123456789"))
            continue;
        if (present.count (stem.getLargeIntValue()) == 0 && file.deleteFile())
            ++removed;
    }
    return removed;
}

namespace
{
// "<prefix><digits>" names only: anything else beside the folder is not ours to delete.
bool hasDigitsAfter (const juce::String& name, const juce::String& prefix)
{
    if (! name.startsWith (prefix) || name.length() == prefix.length())
        return false;
    return name.substring (prefix.length()).containsOnly ("0123456789");
}
} // namespace

int PeakFileSweep::removeLeftovers (const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (folder == juce::File())
        return 0;
    const auto stopping = [&shouldStop] { return shouldStop && shouldStop(); };

    int removed = 0;
    const auto setAsidePrefix = folder.getFileName() + ".old-";
    for (const auto& old : folder.getParentDirectory().findChildFiles (juce::File::findDirectories, false, setAsidePrefix + "*"))
    {
        // A symbolic link is passed over, since listing it would reach the files of the folder it
        // points to.
        if (! hasDigitsAfter (old.getFileName(), setAsidePrefix) || old.isSymbolicLink())
            continue;
        // File by file, so a quit in the middle of a large folder is not held up.
        for (const auto& entry : juce::RangedDirectoryIterator (old, false, "*", juce::File::findFiles))
        {
            if (stopping())
                return removed;
            entry.getFile().deleteFile();
        }
        if (! stopping() && old.deleteRecursively())
            ++removed;
    }

    if (! folder.isDirectory())
        return removed;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.vhpk.retired-*"))
    {
        if (stopping())
            break;
        const auto name = file.getFileName();
        const auto stem = name.upToFirstOccurrenceOf (".vhpk.retired-", false, false);
        // "12.vhpk.retired-3" gives the stem "12" and the digits "3" and goes;
        // "12.vhpk.retired-3b" stays.
        if (stem.isNotEmpty() && stem.containsOnly ("-0123456789")
            && hasDigitsAfter (name, stem + ".vhpk.retired-") && file.deleteFile())
            ++removed;
    }
    return removed;
}
