#pragma once

#include "SamplePathIndex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

// A path is its folder (up to and including its last '/', empty without one) and its name.
// A snapshot's storage holds each distinct folder once, and the snapshot's text only the
// names, each folder's entries after each other: a library's paths share few folders, so
// this takes far fewer bytes than whole paths, and the first search of a new process (which
// checks every byte of the kept file) touches fewer pages.
// A word is in a path when it is in the folder or in the name, or, holding a '/', when its
// part up to its last '/' ends the folder and the rest begins the name (a name has no '/').
struct SamplePathFolders
{
    std::string_view text;                        // each folder, lower-cased, followed by a 0 byte
    SamplePathIndex::View<std::uint32_t> starts;  // offset of each folder in text, ascending
    SamplePathIndex::View<std::uint32_t> entries; // each folder's first entry, then the entry count
    std::shared_ptr<const void> owner, more;      // what these views and the snapshot's point into

    // The folders of a snapshot this program made (kept as its storage); null for one made
    // by hand, whose text holds whole paths.
    static const SamplePathFolders* of (const SamplePathIndex::Snapshot& snapshot) noexcept
    {
        return static_cast<const SamplePathFolders*> (snapshot.storage.get());
    }
};

// Makes a snapshot's folders and entries from paths given in any order.
class SamplePathSnapshotBuilder
{
public:
    SamplePathSnapshotBuilder();
    ~SamplePathSnapshotBuilder();

    // `path` as the library holds it (lower-cased here).
    void add (int id, const char* path, std::size_t bytes);
    // A row without a path: among allIds only.
    void addWithoutPath (int id);
    // The snapshot, with allIds sorted and plainAscii set; null when too large to hold. The
    // version, name ranks and loop rows are the caller's to set, in memory `more` keeps.
    std::shared_ptr<SamplePathIndex::Snapshot> finish (std::shared_ptr<const void> more = {});

private:
    struct Parts;
    std::unique_ptr<Parts> parts;

    JUCE_DECLARE_NON_COPYABLE (SamplePathSnapshotBuilder)
};
