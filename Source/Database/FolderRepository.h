#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

class SqliteConnection;

// Library folders (FOLDERS): each registered folder with its active flag and display
// position. Paths are compared exactly (case and bytes). Display order is SORT_ORDER,
// then PATH.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it: reads use the connection's read rule, writes its
// writer lock. Failures are silent: reads give empty lists, writes change nothing.
class FolderRepository
{
public:
    struct FolderInfo
    {
        juce::String path;
        bool active = true;
    };

    explicit FolderRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // Registers the paths in one transaction; paths already registered keep their flag
    // and position.
    void create (const juce::StringArray& paths);

    // Renames the folder's last component to newName (the folder row only, not the disk).
    // Refused when newName is empty, ".", "..", or contains "/", or when the new path is
    // already registered.
    void rename (const juce::String& currentPath, const juce::String& newName);

    void setActive (const juce::String& path, bool active);

    // Positions 0, 1, 2, ... in list order, all or nothing.
    void reorder (const juce::StringArray& paths);

    std::vector<FolderInfo> list() const;
    // As list(), but empty when the read failed, so that callers about to delete what
    // lies under no folder can tell "no folders" from "could not read the folders".
    std::optional<std::vector<FolderInfo>> tryList() const;

    // Paths in display order.
    juce::StringArray activePaths() const;
    juce::StringArray inactivePaths() const;
    // Every registered path, active or not.
    juce::StringArray allPaths() const;

    // Drops the list kept from the last read: the library's files are about to change under
    // the connection (a wipe, another file opened).
    void forget();

private:
    juce::StringArray pathsWithActiveFlag (int flag) const;

    SqliteConnection& connection;

    // Every filter change asks for the inactive folders on the message thread: the list is
    // kept until a commit of this process or another changes the folders, so that it never
    // waits there for a reader busy with a long list read.
    struct Kept
    {
        std::uint64_t folderCommits = 0, outsideCommits = 0;
        std::vector<FolderInfo> folders;
    };
    mutable std::mutex keptLock;
    mutable std::optional<Kept> kept;

    FolderRepository (const FolderRepository&) = delete;
    FolderRepository& operator= (const FolderRepository&) = delete;
};
