/*
 * Each write goes through the connection's writer and then calls tryList, so the kept list is
 * renewed on the writing thread. Every read passes through tryList too, which returns the kept
 * list while the connection's commit counts still match and otherwise selects the rows again. The
 * path lists are filtered from that one result, so they share its order and turn a failed read
 * into an empty list.
 */
#include "FolderRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

namespace
{
juce::String textColumn (const SqliteStatement& st, int column)
{
    return st.isNull (column) ? juce::String() : st.columnText (column);
}

// The new path of a folder renamed to `name`, or empty when the rename is refused.
juce::String renamedPath (const juce::String& currentPath, const juce::String& name)
{
    // One path component only: anything else could move the folder elsewhere.
    if (name.isEmpty() || name == "." || name == ".." || name.containsChar ('/'))
        return {};

    auto path = currentPath;
    // Stops at one character, so "/" stays itself and is refused below.
    while (path.length() > 1 && path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);

    const int slash = path.lastIndexOfChar ('/');
    if (! path.startsWithChar ('/') || path == "/" || slash < 0)
        return {};

    // For "/S/Drums/" and "Beats" the loop leaves "/S/Drums", slash is 2 and the result is
    // "/S/Beats"; for "/Drums" slash is 0 and the result is "/Beats".
    return path.substring (0, slash) + "/" + name;
}
} // namespace

void FolderRepository::create (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return;

    connection.withWriterTransaction ([&paths] (sqlite3* db)
    {
        SqliteStatement insert (db, "INSERT OR IGNORE INTO FOLDERS (PATH,IS_ACTIVE) VALUES(?,1);");
        for (const auto& path : paths)
        {
            insert.bindText (1, path);
            if (! insert.execute())
                return false;
            insert.reset();
        }
        return true;
    });
    tryList();
}

void FolderRepository::rename (const juce::String& currentPath, const juce::String& newName)
{
    const auto newPath = renamedPath (currentPath, newName);
    if (newPath.isEmpty() || newPath == currentPath)
        return;

    {
        // The block ends before tryList, so this hold on the writer lock does not last through the
        // read. The statement is declared after the lock and so is destroyed while it is still
        // held.
        const juce::ScopedLock sl (connection.writerLock);
        SqliteStatement update (connection.writer.load(), "UPDATE FOLDERS SET PATH = ? WHERE PATH = ?;");
        update.bindText (1, newPath);
        // Bound as given, not trimmed: the row is found only if it stores exactly this spelling.
        update.bindText (2, currentPath);
        update.execute();
    }
    tryList();
}

void FolderRepository::setActive (const juce::String& path, bool active)
{
    {
        const juce::ScopedLock sl (connection.writerLock);
        SqliteStatement update (connection.writer.load(), "UPDATE FOLDERS SET IS_ACTIVE=? WHERE PATH=?;");
        update.bindInt (1, active ? 1 : 0);
        update.bindText (2, path);
        update.execute();
    }
    // Read again here, on the thread that wrote, not by the next list on the message thread.
    tryList();
}

void FolderRepository::reorder (const juce::StringArray& paths)
{
    if (paths.isEmpty())
        return;

    connection.withWriterTransaction ([&paths] (sqlite3* db)
    {
        SqliteStatement update (db, "UPDATE FOLDERS SET SORT_ORDER=? WHERE PATH=?;");
        for (int i = 0; i < paths.size(); ++i)
        {
            // "/B", "/A" get 0 and 1. A path listed twice ends with its last position, an
            // unregistered one updates no row, and folders left out keep their old number, where
            // PATH settles a tie.
            update.bindInt (1, (juce::int64) i);
            update.bindText (2, paths[i]);
            if (! update.execute())
                return false;
            update.reset();
        }
        return true;
    });
    tryList();
}

std::optional<std::vector<FolderRepository::FolderInfo>> FolderRepository::tryList() const
{
    // Counted before the read: a commit that starts during it leaves the kept list stale,
    // so the next call reads again.
    bool settled = false;
    // Another program's commit since is seen from the writer, when it is free (never waited for).
    connection.noticeOutsideCommits();
    const auto folderCommits = connection.folderCommits (settled);
    const auto outsideCommits = connection.outsideCommits();
    {
        const std::lock_guard<std::mutex> lock (keptLock);
        if (settled && kept.has_value() && kept->folderCommits == folderCommits && kept->outsideCommits == outsideCommits)
            return kept->folders;
    }

    // keptLock is not held here, so two threads may read at once. The list is stored with the
    // counts taken before the read, so an older result stored last fails the comparison above once
    // the counts have moved.
    auto read = connection.tryRead<std::vector<FolderInfo>> ([] (sqlite3* handle) -> std::optional<std::vector<FolderInfo>>
    {
        std::vector<FolderInfo> folders;
        SqliteStatement select (handle, "SELECT PATH, IS_ACTIVE FROM FOLDERS ORDER BY SORT_ORDER ASC, PATH ASC;");
        while (select.next())
            folders.push_back ({ textColumn (select, 0), select.columnInt64 (1) != 0 });
        // next() also ends the loop on an error; without this check a partial list would pass as
        // complete.
        if (select.failed())
            return std::nullopt;
        return folders;
    });

    const std::lock_guard<std::mutex> lock (keptLock);
    // An unsettled list still goes to the caller but is not kept, and the older kept list is
    // dropped with it.
    if (read.has_value() && settled)
        kept = Kept { folderCommits, outsideCommits, *read };
    else
        kept.reset();
    return read;
}

void FolderRepository::forget()
{
    const std::lock_guard<std::mutex> lock (keptLock);
    kept.reset();
}

std::vector<FolderRepository::FolderInfo> FolderRepository::list() const
{
    return tryList().value_or (std::vector<FolderInfo> {});
}

juce::StringArray FolderRepository::pathsWithActiveFlag (int flag) const
{
    juce::StringArray paths;
    for (const auto& info : list())
        if (info.active == (flag != 0))
            paths.add (info.path);
    return paths;
}

juce::StringArray FolderRepository::allPaths() const
{
    juce::StringArray paths;
    for (const auto& info : list())
        paths.add (info.path);
    return paths;
}

juce::StringArray FolderRepository::activePaths() const
{
    return pathsWithActiveFlag (1);
}

juce::StringArray FolderRepository::inactivePaths() const
{
    return pathsWithActiveFlag (0);
}
