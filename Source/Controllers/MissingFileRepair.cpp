#include "MissingFileRepair.h"

#include "Database/FolderPathMatch.h"

#include <sys/stat.h>

juce::String MissingFileRepair::withoutTrailingSeparators (juce::String path)
{
    while (path.endsWithChar ('/') || path.endsWithChar ('\\'))
        path = path.dropLastCharacters (1);
    return path;
}

juce::int64 MissingFileRepair::folderKey (const juce::String& path)
{
    juce::uint64 h = 0;
    for (auto p = withoutTrailingSeparators (path).getCharPointer(); ! p.isEmpty();)
        h = h * 101u + (juce::uint64) p.getAndAdvance();
    return (juce::int64) h;
}

bool MissingFileRepair::isDirectoryPresent (const juce::String& path)
{
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && S_ISDIR (info.st_mode);
}

bool MissingFileRepair::isFilePresent (const juce::String& path)
{
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
}

MissingFileRepair::RowAction MissingFileRepair::decide (const DatabaseManager::FilePathInfo& row,
                                                        const std::vector<FolderRepository::FolderInfo>& folders)
{
    // The first folder, active or not, that holds the row; paths are case-sensitive here.
    std::optional<FolderPathMatch> owner;
    for (const auto& folder : folders)
        if (auto match = FolderPathMatch::forFolder (folder.path); match.has_value() && match->matches (row.path))
        {
            owner = match;
            break;
        }
    if (! owner.has_value())
        return RowAction::remove;

    const bool exists = isFilePresent (row.path);
    if (row.missing != exists)
        return RowAction::keep;
    if (exists)
        return RowAction::clearMissing;

    // Gone while its folder is still there: a user's deletion, not an unmounted drive.
    if (isDirectoryPresent (owner->exact))
        return RowAction::keep;
    return RowAction::setMissing;
}

MissingFileRepair::Outcome MissingFileRepair::run (DatabaseManager& db, const std::function<bool()>& shouldStop)
{
    const auto stopping = [&shouldStop] { return shouldStop && shouldStop(); };
    Outcome out;
    out.restoredByFolder = db.restoreMissingForMountedFolders();

    const auto folders = db.folders.tryList();
    if (! folders.has_value() || folders->empty() || stopping())
    {
        out.stopped = stopping();
        return out;
    }

    for (const auto& row : db.getAllFilePaths (0, 0))
    {
        if (stopping())
        {
            out.stopped = true;
            return out;
        }
        switch (decide (row, *folders))
        {
            case RowAction::keep:
                break;
            case RowAction::remove:
                db.removeSample (row.id);
                out.changed = true;
                break;
            case RowAction::setMissing:
                db.setMissing (row.id, true);
                out.changed = true;
                break;
            case RowAction::clearMissing:
                db.setMissing (row.id, false);
                out.changed = out.restored = true;
                break;
        }
    }
    return out;
}

MissingFileRepair::MountPoll MissingFileRepair::pollMounts (const std::vector<FolderRepository::FolderInfo>& folders,
                                                            const MountStates& old)
{
    MountPoll poll;
    poll.states.reserve (folders.size());
    for (const auto& folder : folders)
    {
        if (! folder.active)
            continue;
        const auto path = withoutTrailingSeparators (folder.path);
        if (path.isEmpty())
            continue;
        const auto key = folderKey (path);
        const bool present = isDirectoryPresent (path);
        poll.states[key] = present;
        if (auto it = old.find (key); it != old.end() && it->second != present)
            poll.changed = true;
    }
    return poll;
}
