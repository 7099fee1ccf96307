#include "MissingFileRepair.h"

#include "MissingFileLooks.h"

#include "Database/FolderPathMatch.h"

#include <sys/stat.h>

#include <limits>

juce::String MissingFileRepair::withoutTrailingSeparators (juce::String path)
{
    while (path.endsWithChar ('/') || path.endsWithChar ('\\'))
        path = path.dropLastCharacters (1);
    return path;
}

juce::int64 MissingFileRepair::folderKey (const juce::String& path)
{
    juce::uint64 h = 0;
    const auto trimmed = withoutTrailingSeparators (path); // the characters must outlive the loop
    for (auto p = trimmed.getCharPointer(); ! p.isEmpty();)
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
    ++MissingFileLooks::count();
    struct stat info {};
    return path.isNotEmpty() && ::stat (path.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
}

std::vector<FolderPathMatch> MissingFileRepair::matchesFor (const std::vector<FolderRepository::FolderInfo>& folders)
{
    std::vector<FolderPathMatch> matches;
    matches.reserve (folders.size());
    for (const auto& folder : folders)
        if (auto match = FolderPathMatch::forFolder (folder.path))
            matches.push_back (std::move (*match));
    return matches;
}

MissingFileRepair::RowAction MissingFileRepair::decide (const DatabaseManager::FilePathInfo& row,
                                                        const std::vector<FolderRepository::FolderInfo>& folders)
{
    return decide (row, matchesFor (folders));
}

MissingFileRepair::RowAction MissingFileRepair::decide (const DatabaseManager::FilePathInfo& row,
                                                        const std::vector<FolderPathMatch>& folders)
{
    // The first folder, active or not, that holds the row; paths are case-sensitive here.
    const FolderPathMatch* owner = nullptr;
    for (const auto& folder : folders)
        if (folder.matches (row.path))
        {
            owner = &folder;
            break;
        }
    if (owner == nullptr)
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

namespace
{
using Action = MissingFileRepair::RowAction;

// The same decision as `decide`, with each folder's presence asked once per page. Below a
// folder that is there, a row not flagged stays as it is whether its file is there or not;
// below one that is not, no file can be there. Only a flagged row below a folder that is
// there needs its own file looked at: at a million rows that is a million file-status calls
// fewer on every start.
class PageJudge
{
public:
    explicit PageJudge (const std::vector<FolderPathMatch>& f) : folders (f), present (f.size(), unknown) {}

    Action decide (const DatabaseManager::FilePathInfo& row)
    {
        size_t owner = folders.size();
        for (size_t i = 0; i < folders.size(); ++i)
            if (folders[i].matches (row.path))
            {
                owner = i;
                break;
            }
        if (owner == folders.size())
            return Action::remove;
        // The folder's own path may name a file: only what lies below it is settled by it.
        if (row.path == folders[owner].exact)
            return lookedAt (row, folders[owner]);

        if (present[owner] == unknown)
            present[owner] = MissingFileRepair::isDirectoryPresent (folders[owner].exact) ? yes : no;
        if (present[owner] == no)
            return row.missing ? Action::keep : Action::setMissing;
        if (! row.missing)
            return Action::keep;
        return MissingFileRepair::isFilePresent (row.path) ? Action::clearMissing : Action::keep;
    }

private:
    static Action lookedAt (const DatabaseManager::FilePathInfo& row, const FolderPathMatch& owner)
    {
        const bool exists = MissingFileRepair::isFilePresent (row.path);
        if (row.missing != exists)
            return Action::keep;
        if (exists)
            return Action::clearMissing;
        return MissingFileRepair::isDirectoryPresent (owner.exact) ? Action::keep : Action::setMissing;
    }

    static constexpr signed char unknown = -1, no = 0, yes = 1;
    const std::vector<FolderPathMatch>& folders;
    std::vector<signed char> present;
};

struct Change
{
    const DatabaseManager::FilePathInfo* row = nullptr;
    Action action = Action::keep;
};

// Writes a page's changes in short transactions; false when the library was wiped or
// closed meanwhile.
bool writeChanges (DatabaseManager& db, const std::vector<Change>& changes, int generation, MissingFileRepair::Outcome& out)
{
    // A commit per row kept a library of a million missing rows committing for minutes, each
    // commit dropping every cache of what the lists hold; a transaction of a few ms at a time
    // leaves the writer free for the user's own edits in between.
    constexpr double sliceMs = 10.0;
    for (size_t next = 0; next < changes.size();)
    {
        size_t end = next;
        const bool sameLibrary = db.writeIfLibrary (generation, [&]
        {
            // A failed transaction leaves its rows as they were; the next pass judges them again.
            db.withWriterTransaction ([&]
            {
                const auto until = juce::Time::getMillisecondCounterHiRes() + sliceMs;
                for (end = next; end < changes.size() && (((end - next) & 63) != 0 || juce::Time::getMillisecondCounterHiRes() < until);
                     ++end)
                {
                    const auto& row = *changes[end].row;
                    switch (changes[end].action)
                    {
                        // The folder list was read before the rows: a row a rename has just
                        // moved under its folder's new path must not go, and flags too are
                        // set only on the path that was judged.
                        case Action::remove: db.removeSampleAt (row.id, row.path); break;
                        case Action::setMissing: db.setMissingAt (row.id, row.path, true); break;
                        case Action::clearMissing: db.setMissingAt (row.id, row.path, false); break;
                        case Action::keep: break;
                    }
                }
                return true;
            });
        });
        // No transaction could begin: the library is closing.
        if (! sameLibrary || end == next)
            return false;
        for (size_t i = next; i < end; ++i)
        {
            out.changed = true;
            out.restored = out.restored || changes[i].action == Action::clearMissing;
        }
        next = end;
    }
    return true;
}
} // namespace

MissingFileRepair::Outcome MissingFileRepair::run (DatabaseManager& db, const std::function<bool()>& shouldStop)
{
    // Flags are written by id: a library wiped meanwhile ends the pass and takes none.
    const int generation = db.getLibraryGeneration();
    const std::function<bool()> stopping = [&] { return (shouldStop && shouldStop()) || db.getLibraryGeneration() != generation; };
    Outcome out;
    db.writeIfLibrary (generation, [&] { out.restoredByFolder = db.restoreMissingForMountedFolders(); });

    if (const auto folders = db.folders.tryList(); ! folders.has_value() || folders->empty() || stopping())
    {
        out.stopped = stopping();
        return out;
    }

    // Pages by key, with a pause between them, so the browser's reads never queue behind
    // one read of the whole library.
    constexpr int pageSize = 2048;
    std::vector<Change> changes;
    for (int afterId = std::numeric_limits<int>::min();;)
    {
        if (stopping())
        {
            out.stopped = true;
            return out;
        }
        const auto page = db.getFilePathsAfter (afterId, pageSize);
        if (page.empty())
            break;
        afterId = page.back().id;
        // The folders are read after the rows they judge: a folder is registered before its
        // files are enrolled, so a row an import added during the pass has its folder here.
        const auto folders = db.folders.tryList();
        if (! folders.has_value() || folders->empty())
            return out;
        const auto matches = matchesFor (*folders);
        PageJudge judge (matches);
        changes.clear();
        for (const auto& row : page)
        {
            if (stopping())
            {
                out.stopped = true;
                break;
            }
            if (const auto action = judge.decide (row); action != RowAction::keep)
                changes.push_back ({ &row, action });
        }
        // What was judged before a stop is still written, as it was row by row.
        if (! writeChanges (db, changes, generation, out) || out.stopped)
        {
            out.stopped = true;
            return out;
        }
        if ((int) page.size() < pageSize)
            break;
        juce::Thread::sleep (1);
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
