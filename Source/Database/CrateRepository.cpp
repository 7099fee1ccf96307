/*
 * Stores crates, their members and their order. Changes that take several statements, remove and
 * reorder, run in a writer transaction; the single-statement ones take the writer lock themselves.
 * list returns the order that reorder wrote, and the two counting and listing methods go through a
 * reader.
 */
#include "CrateRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

int CrateRepository::create (const juce::String& name, int kind)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    SqliteStatement insert (db, "INSERT INTO CRATES (NAME, KIND, CREATED_AT) VALUES (?, ?, ?);");
    insert.bindText (1, name);
    insert.bindInt (2, kind);
    insert.bindInt (3, juce::Time::currentTimeMillis());
    if (! insert.execute())
        return -1;
    // SQLite keeps the last row id per connection, so it must be read while the writer lock is
    // still held; otherwise another insert could replace it.
    return (int) sqlite3_last_insert_rowid (db);
}

void CrateRepository::remove (int crateId)
{
    connection.withWriterTransaction ([crateId] (sqlite3* db)
    {
        // Both deletes share the transaction, so a failure at the crate itself also brings its
        // members back.
        for (const auto* sql : { "DELETE FROM CRATE_MEMBERS WHERE CRATE_ID = ?;", "DELETE FROM CRATES WHERE ID = ?;" })
        {
            SqliteStatement remove (db, sql);
            remove.bindInt (1, crateId);
            if (! remove.execute())
                return false;
        }
        return true;
    });
}

void CrateRepository::rename (int crateId, const juce::String& name)
{
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement update (connection.writer.load(), "UPDATE CRATES SET NAME = ? WHERE ID = ?;");
    update.bindText (1, name);
    update.bindInt (2, crateId);
    update.execute();
}

void CrateRepository::addMember (int crateId, int sampleId)
{
    const juce::ScopedLock sl (connection.writerLock);
    // A pair that conflicts with an existing row is skipped without an error, and that row keeps
    // its first ADDED_AT.
    SqliteStatement insert (connection.writer.load(),
                            "INSERT OR IGNORE INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) VALUES (?, ?, ?);");
    insert.bindInt (1, crateId);
    insert.bindInt (2, sampleId);
    insert.bindInt (3, juce::Time::currentTimeMillis());
    insert.execute();
}

void CrateRepository::removeMember (int crateId, int sampleId)
{
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement remove (connection.writer.load(), "DELETE FROM CRATE_MEMBERS WHERE CRATE_ID = ? AND SAMPLE_ID = ?;");
    remove.bindInt (1, crateId);
    remove.bindInt (2, sampleId);
    remove.execute();
}

void CrateRepository::reorder (const std::vector<int>& crateIds)
{
    if (crateIds.empty())
        return;

    connection.withWriterTransaction ([&crateIds] (sqlite3* db)
    {
        SqliteStatement update (db, "UPDATE CRATES SET SORT_ORDER=? WHERE ID=?;");
        // The index becomes the position: 7, 3, 5 gives crate 7 position 0, crate 3 position 1 and
        // crate 5 position 2. Crates not in the list keep their old position and may tie with
        // these, an unknown id updates no row and is no failure, and for a repeated id the last
        // place wins.
        for (size_t i = 0; i < crateIds.size(); ++i)
        {
            update.bindInt (1, (juce::int64) i);
            update.bindInt (2, crateIds[i]);
            if (! update.execute())
                return false;
            // Needed before the next pass can bind new values.
            update.reset();
        }
        return true;
    });
}

std::vector<std::pair<int, juce::String>> CrateRepository::list() const
{
    using Rows = std::vector<std::pair<int, juce::String>>;
    return connection.withReader ([] (sqlite3* handle)
    {
        Rows rows;
        // The ID settles ties in SORT_ORDER, so the order is the same on every read.
        SqliteStatement select (handle, "SELECT ID, NAME FROM CRATES ORDER BY SORT_ORDER ASC, ID ASC;");
        while (select.next())
            rows.emplace_back (select.columnInt (0), select.isNull (1) ? juce::String() : select.columnText (1));
        return rows;
    }, Rows {});
}

int CrateRepository::memberCount (int crateId) const
{
    return connection.withReader ([crateId] (sqlite3* handle)
    {
        // Membership rows can outlast their sample; the EXISTS test keeps those out of the count.
        SqliteStatement select (handle, "SELECT COUNT(*) FROM CRATE_MEMBERS M WHERE M.CRATE_ID = ? AND EXISTS (SELECT 1 FROM SAMPLES WHERE ID = M.SAMPLE_ID);");
        select.bindInt (1, crateId);
        return select.next() ? select.columnInt (0) : 0;
    }, 0);
}
