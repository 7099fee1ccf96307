/*
 * Keeps a copy of the folder list that refresh replaces and the getters hand out without touching
 * the database. Reads are numbered as they begin, so that overlapping ones cannot put an older
 * list over a newer one.
 */
#include "KeptFolderList.h"

bool KeptFolderList::refresh (const FolderRepository& repository)
{
    std::uint64_t read = 0, readLibrary = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        read = ++readsBegun;
        readLibrary = library;
    }

    auto fresh = repository.tryList();
    if (! fresh.has_value())
        return false;

    const std::lock_guard<std::mutex> guard (lock);
    // If read 2 finishes before read 1, keptRead is 2 and read 1 is dropped, yet it still returns
    // true.
    if (readLibrary == library && read > keptRead)
    {
        folders = std::move (*fresh);
        keptRead = read;
    }
    return true;
}

std::vector<FolderRepository::FolderInfo> KeptFolderList::list() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return folders;
}

namespace
{
juce::StringArray pathsWithFlag (const std::vector<FolderRepository::FolderInfo>& folders, bool active)
{
    juce::StringArray paths;
    for (const auto& info : folders)
        if (info.active == active)
            paths.add (info.path);
    return paths;
}
} // namespace

juce::StringArray KeptFolderList::activePaths() const
{
    return pathsWithFlag (list(), true);
}

juce::StringArray KeptFolderList::inactivePaths() const
{
    return pathsWithFlag (list(), false);
}

void KeptFolderList::forget()
{
    const std::lock_guard<std::mutex> guard (lock);
    ++library;
    folders.clear();
    // Reads already begun can no longer pass the number check either.
    keptRead = readsBegun;
}
