#pragma once

#include "FolderRepository.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <mutex>
#include <vector>

// The library folders as the message thread is given them: the list as last read, never
// read there (a read there waits for a reader a long list read holds, or for the writer).
// Each folder write of this process reads it again on the thread that wrote, and the window
// reads it again on a worker whenever it shows the folders, after a library is opened and
// after another program may have changed them.
// Shared by the main window and its folder controller; any thread may call it.
class KeptFolderList
{
public:
    // Reads the library's list on the calling thread (never the message thread) and keeps
    // it, unless a read begun later has been kept meanwhile: that one has seen at least as
    // much. False when the read failed (the list kept stays).
    bool refresh (const FolderRepository& folders);

    std::vector<FolderRepository::FolderInfo> list() const;
    // Paths in display order.
    juce::StringArray activePaths() const;
    juce::StringArray inactivePaths() const;

    // Another library: nothing is kept, and a read of the old one still under way is dropped.
    void forget();

private:
    mutable std::mutex lock;
    std::vector<FolderRepository::FolderInfo> folders;
    std::uint64_t readsBegun = 0, keptRead = 0;
    std::uint64_t library = 0;
};
