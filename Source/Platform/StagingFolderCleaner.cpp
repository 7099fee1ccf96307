/*
 * Clears folders in two ways: by age, from a scan of the root, and from a list this process fills
 * as it makes them. Only the list is shared between threads, behind a mutex; the scan does not
 * consult it.
 */
#include "StagingFolderCleaner.h"

#include <mutex>
#include <vector>

namespace
{
std::mutex madeMutex;
std::vector<juce::File>& madeByThisRun()
{
    static std::vector<juce::File> folders;
    return folders;
}
} // namespace

int StagingFolderCleaner::deleteStagingFolders (const juce::File& root, juce::RelativeTime minimumAge, juce::Time now)
{
    if (! root.isDirectory())
        return 0;

    int deleted = 0;
    for (auto& folder : root.findChildFiles (juce::File::findDirectories, false, "var-*"))
    {
        const auto modified = folder.getLastModificationTime();
        const bool old = modified.toMilliseconds() <= 0 || (now - modified) >= minimumAge;
        if (old && folder.deleteRecursively (false))
            ++deleted;
    }
    return deleted;
}

void StagingFolderCleaner::noteMadeByThisRun (const juce::File& folder)
{
    const std::lock_guard<std::mutex> lock (madeMutex);
    madeByThisRun().push_back (folder);
}

int StagingFolderCleaner::deleteFoldersOfThisRun()
{
    std::vector<juce::File> folders;
    {
        const std::lock_guard<std::mutex> lock (madeMutex);
        // Taking the whole list at once keeps the slow deletion outside the lock, and a second
        // call does not go over the same folders again.
        folders.swap (madeByThisRun());
    }
    int deleted = 0;
    for (const auto& folder : folders)
        if (folder.isDirectory() && folder.getFileName().startsWith ("var-") && folder.deleteRecursively (false))
            ++deleted;
    return deleted;
}
