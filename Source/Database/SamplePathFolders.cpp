/*
 * Splits each added path into a lower-cased folder and name, numbers the distinct folders, then
 * regroups the names by folder into one snapshot. Rows pile up in Parts in the order added; finish
 * turns them into packed arrays, with a counting sort that keeps that order within a folder. The
 * snapshot's storage holds the folder table, which in turn owns the arrays the views read, so they
 * live as long as any copy of the snapshot.
 */
#include "SamplePathFolders.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace
{
// What a snapshot made by the builder keeps its views into.
struct OwnedPaths
{
    std::string folders, names;
    std::vector<std::uint32_t> folderStarts, folderEntries, nameStarts;
    std::vector<int> ids, allIds;
};

template <typename T>
SamplePathIndex::View<T> viewOf (const std::vector<T>& values)
{
    return { values.data(), values.size() };
}
} // namespace

struct SamplePathSnapshotBuilder::Parts
{
    // As added: each path's folder number, name and id.
    std::string folders, names;
    std::vector<std::uint32_t> folderStarts, folderOf, nameStarts;
    std::vector<int> ids, allIds;
    std::unordered_map<std::string, std::uint32_t> folderNumbers;
    std::string lower, lastFolder;
    bool plainAscii = true;
};

SamplePathSnapshotBuilder::SamplePathSnapshotBuilder() : parts (std::make_unique<Parts>()) {}
// Defined here because unique_ptr can delete Parts only where the type is complete.
SamplePathSnapshotBuilder::~SamplePathSnapshotBuilder() = default;

void SamplePathSnapshotBuilder::addWithoutPath (int id)
{
    parts->allIds.push_back (id);
    // The flag promises that every row has a path, so one row without breaks it.
    parts->plainAscii = false;
}

void SamplePathSnapshotBuilder::add (int id, const char* path, std::size_t bytes)
{
    auto& p = *parts;
    p.allIds.push_back (id);
    p.lower.assign (path, bytes);
    for (auto& c : p.lower)
    {
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
        else if ((unsigned char) c >= 0x80)
            p.plainAscii = false;
    }
    // "A/b/Kick.wav" gives the folder "a/b/" and the name "kick.wav"; without a '/', the folder is
    // empty and the name is the whole path.
    const auto slash = p.lower.rfind ('/');
    const auto nameAt = slash == std::string::npos ? 0 : slash + 1;
    const std::string_view folder (p.lower.data(), nameAt);

    // Paths come in path order, so a path's folder is most often the one before.
    std::uint32_t number = 0;
    // The empty check matters for a first path without a folder: it equals the initial lastFolder,
    // though no number has been given yet.
    if (! p.folderOf.empty() && folder == p.lastFolder)
    {
        number = p.folderOf.back();
    }
    else
    {
        const auto [at, added] = p.folderNumbers.try_emplace (std::string (folder), (std::uint32_t) p.folderStarts.size());
        number = at->second;
        if (added)
        {
            p.folderStarts.push_back ((std::uint32_t) p.folders.size());
            p.folders.append (folder.data(), folder.size());
            p.folders.push_back ('\0');
        }
        p.lastFolder.assign (folder.data(), folder.size());
    }
    p.folderOf.push_back (number);
    p.nameStarts.push_back ((std::uint32_t) p.names.size());
    p.names.append (p.lower, nameAt, std::string::npos);
    p.names.push_back ('\0');
    p.ids.push_back (id);
}

std::shared_ptr<SamplePathIndex::Snapshot> SamplePathSnapshotBuilder::finish (std::shared_ptr<const void> more)
{
    auto& p = *parts;
    // Offsets were cut to 32 bits as they were added, so this must come before any of them is
    // used.
    if (p.names.size() > 0xffffffffu || p.folders.size() > 0xffffffffu || p.ids.size() > 0xffffffffu)
        return nullptr;

    // Each folder's entries after each other, in the order they were added.
    auto owned = std::make_shared<OwnedPaths>();
    const auto folderCount = p.folderStarts.size();
    // Counts go one place up, then are summed: rows in folders 0, 1, 0 give 0, 2, 1, then 0, 2, 3,
    // and rowAt becomes 0, 2, 1.
    owned->folderEntries.assign (folderCount + 1, 0);
    for (const auto f : p.folderOf)
        ++owned->folderEntries[f + 1];
    for (size_t f = 0; f < folderCount; ++f)
        owned->folderEntries[f + 1] += owned->folderEntries[f];
    std::vector<std::uint32_t> rowAt (p.ids.size()), next (owned->folderEntries.begin(), owned->folderEntries.end() - 1);
    for (size_t row = 0; row < p.ids.size(); ++row)
        rowAt[next[p.folderOf[row]]++] = (std::uint32_t) row;

    owned->names.reserve (p.names.size());
    owned->nameStarts.reserve (p.ids.size());
    owned->ids.reserve (p.ids.size());
    for (const auto row : rowAt)
    {
        const auto from = p.nameStarts[row];
        // The end is the next added row's start, so the copy takes the 0 byte along.
        const auto to = row + 1 < p.nameStarts.size() ? p.nameStarts[row + 1] : (std::uint32_t) p.names.size();
        owned->nameStarts.push_back ((std::uint32_t) owned->names.size());
        owned->names.append (p.names, from, to - from);
        owned->ids.push_back (p.ids[row]);
    }
    owned->folders = std::move (p.folders);
    owned->folderStarts = std::move (p.folderStarts);
    owned->allIds = std::move (p.allIds);
    std::sort (owned->allIds.begin(), owned->allIds.end());

    auto folders = std::make_shared<SamplePathFolders>();
    // Views are taken only after the moves and the sort: growing an array, or moving a short
    // string, would leave them dangling.
    folders->text = owned->folders;
    folders->starts = viewOf (owned->folderStarts);
    folders->entries = viewOf (owned->folderEntries);
    auto snapshot = std::make_shared<SamplePathIndex::Snapshot>();
    snapshot->text = owned->names;
    snapshot->starts = viewOf (owned->nameStarts);
    snapshot->idsInTextOrder = viewOf (owned->ids);
    snapshot->allIds = viewOf (owned->allIds);
    snapshot->plainAscii = p.plainAscii;
    folders->owner = std::move (owned);
    folders->more = std::move (more);
    // SamplePathFolders::of casts this pointer back from void, so it must point to a
    // SamplePathFolders.
    snapshot->storage = std::shared_ptr<const SamplePathFolders> (std::move (folders));
    // Some arrays were moved out, so the builder starts afresh with empty parts.
    parts = std::make_unique<Parts>();
    return snapshot;
}
