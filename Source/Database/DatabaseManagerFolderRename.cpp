// Moving a library folder's rows to its new path after the folder was renamed on disk
// (part of DatabaseManager).
#include "DatabaseManager.h"

#include "FolderPathMatch.h"
#include "ScopedTransaction.h"
#include "SqliteStatement.h"

namespace
{
// Each statement rewrites one column: the folder itself becomes the new path, a path
// below it keeps its tail after the old folder's length.
struct Rewrite
{
    const char* table;
    const char* column;
};

constexpr Rewrite kRewrites[] = {
    { "SAMPLES", "FILEPATH" },
    { "SAMPLES", "PARENT_DIR" },
    { "COVER_ART_CACHE", "DIR_PATH" },
    { "AUDITION_HISTORY", "FILEPATH" },
    { "FOLDERS", "PATH" },
};

bool rewrite (sqlite3* db, const Rewrite& r, const FolderPathMatch& from, const FolderPathMatch& to)
{
    const juce::String column (r.column);
    SqliteStatement update (db, juce::String ("UPDATE ") + r.table + " SET " + column + " = ?1 || substr(" + column
                                    + ", ?2) WHERE " + column + " = ?3 OR (" + column + " >= ?4 AND " + column + " < ?5);");
    update.bindText (1, to.exact);
    update.bindInt (2, from.exact.length() + 1); // substr counts characters
    update.bindText (3, from.exact);
    update.bindText (4, from.lower);
    update.bindText (5, from.upper);
    return update.execute();
}
} // namespace

bool DatabaseManager::moveFolderRows (const juce::String& oldPath, const juce::String& newPath)
{
    const auto from = FolderPathMatch::forFolder (oldPath);
    const auto to = FolderPathMatch::forFolder (newPath);
    // The root, or a folder into itself, has no meaningful new place.
    if (! from || ! to || from->exact == "/" || to->exact == "/" || from->matches (to->exact) || to->matches (from->exact))
        return false;

    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return false;

    ScopedTransaction transaction (db);
    if (! transaction.begin())
        return false;
    for (const auto& r : kRewrites)
        if (! rewrite (db, r, *from, *to))
            return false;
    return transaction.commit();
}
