/*
 * Stores the basket as rows ordered by SORT_ORDER and reads it back as samples or counts. Adding
 * goes through addMany, also for one sample, so the numbering lives in one place. The readers
 * differ in what they count: contains and count look at the basket's rows alone, while
 * countInLibrary and getSamples leave out rows whose sample is gone.
 */
#include "BasketRepository.h"

#include "SampleRowCodec.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

void BasketRepository::add (int sampleId)
{
    addMany ({ sampleId });
}

bool BasketRepository::addMany (const std::vector<int>& sampleIds)
{
    if (sampleIds.empty())
        return true;
    // The position is read and taken under one hold of the writer, so that two adds never
    // take the same one.
    return connection.withWriterTransaction ([&sampleIds] (sqlite3* db)
    {
        // MAX over an empty table yields one row holding NULL, so the first position stays 1; with
        // a largest position of 7 it becomes 8. Adding 4, 9, 4 to an empty basket gives 4 position
        // 1 and 9 position 2, and the repeated 4 changes nothing.
        juce::int64 position = 1;
        {
            SqliteStatement select (db, "SELECT MAX(SORT_ORDER) FROM BASKET;");
            if (select.next() && ! select.isNull (0))
                position = select.columnInt64 (0) + 1;
        }
        SqliteStatement insert (db, "INSERT OR IGNORE INTO BASKET (SAMPLE_ID, ADDED_AT, SORT_ORDER) VALUES (?, ?, ?);");
        // The whole batch shares one time, so ADDED_AT cannot order its rows; SORT_ORDER does.
        const auto now = juce::Time::currentTimeMillis();
        for (const int id : sampleIds)
        {
            insert.bindInt (1, id);
            insert.bindInt (2, now);
            insert.bindInt (3, position);
            if (! insert.execute())
                return false;
            // A sample already in keeps its place, and takes none.
            if (sqlite3_changes (db) > 0)
                ++position;
            // SQLite refuses new bindings on a statement that has been stepped until it is reset.
            insert.reset();
        }
        return true;
    });
}

void BasketRepository::remove (int sampleId)
{
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement remove (connection.writer.load(), "DELETE FROM BASKET WHERE SAMPLE_ID = ?;");
    remove.bindInt (1, sampleId);
    remove.execute();
}

bool BasketRepository::contains (int sampleId) const
{
    return connection.withReader ([sampleId] (sqlite3* handle)
    {
        SqliteStatement select (handle, "SELECT 1 FROM BASKET WHERE SAMPLE_ID = ? LIMIT 1;");
        select.bindInt (1, sampleId);
        return select.next();
    }, false);
}

int BasketRepository::count() const
{
    return connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement select (handle, "SELECT COUNT(*) FROM BASKET;");
        return select.next() ? select.columnInt (0) : 0;
    }, 0);
}

int BasketRepository::countInLibrary() const
{
    // Walks the basket, not the library: one key look-up per basket row.
    return connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement select (handle, "SELECT COUNT(*) FROM BASKET B WHERE EXISTS (SELECT 1 FROM SAMPLES WHERE ID = B.SAMPLE_ID);");
        return select.next() ? select.columnInt (0) : 0;
    }, 0);
}

std::vector<SampleRecord> BasketRepository::getSamples() const
{
    // Selecting from SAMPLES drops basket rows without a sample, and the subquery fetches each
    // sample's position for the sort.
    const auto sql = juce::String ("SELECT ") + kFullSampleColumns
                     + " FROM SAMPLES WHERE ID IN (SELECT SAMPLE_ID FROM BASKET)"
                       " ORDER BY (SELECT SORT_ORDER FROM BASKET WHERE SAMPLE_ID = SAMPLES.ID) ASC;";
    return connection.withReader ([&sql] (sqlite3* handle)
    {
        std::vector<SampleRecord> rows;
        SqliteStatement select (handle, sql);
        while (select.next())
            rows.push_back (SampleRowCodec::unpackFullSampleRow (select.get()));
        return rows;
    }, std::vector<SampleRecord> {});
}
