/*
 * Reads, writes and deletes the stored cover search results, one row per folder path. get turns a
 * row into a record through a reader, and upsert writes a record back under the writer lock.
 * removeUnderPath works on a whole folder tree, with the bounds that FolderPathMatch supplies.
 */
#include "CoverArtRepository.h"

#include "FolderPathMatch.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

namespace
{
// NULL becomes an empty string, so a row without a cover or thumbnail path still gives a usable
// record.
juce::String textColumn (const SqliteStatement& st, int column)
{
    return st.isNull (column) ? juce::String() : st.columnText (column);
}
} // namespace

std::optional<CoverArtRepository::CoverArtCacheRecord> CoverArtRepository::get (const juce::String& dirPath) const
{
    if (dirPath.isEmpty())
        return std::nullopt;

    return connection.withReader ([&dirPath] (sqlite3* handle) -> std::optional<CoverArtCacheRecord>
    {
        SqliteStatement select (handle, "SELECT DIR_PATH, COVER_PATH, THUMB_PATH, COVER_MTIME, HAS_COVER, UPDATED_AT "
                                        "FROM COVER_ART_CACHE WHERE DIR_PATH=?;");
        select.bindText (1, dirPath);
        if (! select.next())
            return std::nullopt;

        CoverArtCacheRecord record;
        record.dirPath = textColumn (select, 0);
        record.coverPath = textColumn (select, 1);
        record.thumbPath = textColumn (select, 2);
        record.coverMtime = select.columnInt64 (3);
        record.hasCover = select.columnInt64 (4) != 0;
        record.updatedAt = select.columnInt64 (5);
        // Tells a record filled from a row from a default-made one; upsert does not look at it.
        record.valid = true;
        return record;
    }, std::optional<CoverArtCacheRecord> {});
}

void CoverArtRepository::upsert (const CoverArtCacheRecord& record)
{
    if (record.dirPath.isEmpty())
        return;

    const juce::ScopedLock sl (connection.writerLock);
    // Inserting or updating in one statement needs no look-up first, and a folder that already has
    // a row gets its other five columns overwritten.
    SqliteStatement insert (connection.writer.load(),
                            "INSERT INTO COVER_ART_CACHE (DIR_PATH, COVER_PATH, THUMB_PATH, COVER_MTIME, HAS_COVER, UPDATED_AT) "
                            "VALUES (?,?,?,?,?,?) ON CONFLICT(DIR_PATH) DO UPDATE SET COVER_PATH=excluded.COVER_PATH, "
                            "THUMB_PATH=excluded.THUMB_PATH, COVER_MTIME=excluded.COVER_MTIME, HAS_COVER=excluded.HAS_COVER, "
                            "UPDATED_AT=excluded.UPDATED_AT;");
    insert.bindText (1, record.dirPath);
    insert.bindText (2, record.coverPath);
    insert.bindText (3, record.thumbPath);
    insert.bindInt (4, record.coverMtime);
    insert.bindInt (5, record.hasCover ? 1 : 0);
    insert.bindInt (6, record.updatedAt);
    insert.execute();
}

void CoverArtRepository::removeUnderPath (const juce::String& dirPath)
{
    // A blank path gives no match, and the return comes before the lock is taken.
    const auto match = FolderPathMatch::forFolder (dirPath);
    if (! match)
        return;

    const juce::ScopedLock sl (connection.writerLock);
    // The equality finds the folder's own row, the half-open range those below it. Unlike a LIKE
    // pattern, the comparison treats % and _ in folder names as plain characters.
    SqliteStatement remove (connection.writer.load(),
                            "DELETE FROM COVER_ART_CACHE WHERE DIR_PATH = ? OR (DIR_PATH >= ? AND DIR_PATH < ?);");
    remove.bindText (1, match->exact);
    remove.bindText (2, match->lower);
    remove.bindText (3, match->upper);
    remove.execute();
}
