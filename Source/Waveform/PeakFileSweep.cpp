#include "PeakFileSweep.h"

#include "Database/DatabaseManager.h"

#include <unordered_set>

int PeakFileSweep::removeOrphans (DatabaseManager& database, const juce::File& folder, const std::function<bool()>& shouldStop)
{
    if (folder == juce::File() || ! folder.isDirectory())
        return 0;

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
