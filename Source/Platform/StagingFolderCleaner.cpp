#include "StagingFolderCleaner.h"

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
