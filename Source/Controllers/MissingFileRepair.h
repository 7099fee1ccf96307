#pragma once

#include "Database/DatabaseManager.h"
#include "Database/FolderPathMatch.h"
#include "Database/FolderRepository.h"

#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

// Keeps each sample's missing flag in step with what is mounted. Pure decisions plus one
// pass over the database; no UI. Any thread; each call works on its own snapshot.
class MissingFileRepair
{
public:
    enum class RowAction
    {
        keep,        // the flag is right, or the file is gone from a folder that is still there
        remove,      // under no registered folder
        setMissing,  // its folder's volume is gone
        clearMissing // the file is back
    };

    // The decision for one row. `folders` must have been read successfully.
    static RowAction decide (const DatabaseManager::FilePathInfo& row,
                             const std::vector<FolderRepository::FolderInfo>& folders);
    // The same with the folders' matches made once, in list order (blank folders left out).
    static RowAction decide (const DatabaseManager::FilePathInfo& row, const std::vector<FolderPathMatch>& folders);
    static std::vector<FolderPathMatch> matchesFor (const std::vector<FolderRepository::FolderInfo>& folders);

    struct Outcome
    {
        int restoredByFolder = 0; // flags cleared under present active folders
        bool changed = false;     // the row pass removed or re-flagged a row
        bool restored = false;    // some row lost its missing flag in the row pass
        bool stopped = false;     // the pass was cut short
    };

    // One repair pass. A failed or empty folder read deletes nothing and flags nothing.
    static Outcome run (DatabaseManager& db, const std::function<bool()>& shouldStop = {});

    // Folder key -> present as a directory.
    using MountStates = std::unordered_map<juce::int64, bool>;
    struct MountPoll
    {
        MountStates states;
        bool changed = false;
    };
    // Only a present/absent switch of a folder known at the previous poll is a change.
    static MountPoll pollMounts (const std::vector<FolderRepository::FolderInfo>& folders, const MountStates& old);

    static juce::int64 folderKey (const juce::String& path);
    static bool isDirectoryPresent (const juce::String& path);
    static bool isFilePresent (const juce::String& path);
    static juce::String withoutTrailingSeparators (juce::String path);
};
