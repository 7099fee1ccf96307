/*
 * Adds auditions to the history table and empties it: record joins insert and pruning in one
 * writer transaction, while clear runs its statement under the writer lock.
 */
#include "AuditionHistoryRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

void AuditionHistoryRepository::record (int sampleId, const juce::String& filePath)
{
    connection.withWriterTransaction ([&] (sqlite3* db)
    {
        SqliteStatement insert (db, "INSERT INTO AUDITION_HISTORY (SAMPLE_ID, FILEPATH, HEARD_AT) VALUES (?,?,?);");
        insert.bindInt (1, sampleId);
        insert.bindText (2, filePath);
        insert.bindInt (3, juce::Time::currentTimeMillis());
        // Returning false skips the pruning and reports the failure to the transaction, on which
        // the both-or-neither rule rests.
        if (! insert.execute())
            return false;

        // Auditions within one millisecond share HEARD_AT; ID orders them, so the row
        // just inserted is never the one pruned.
        SqliteStatement prune (db, "DELETE FROM AUDITION_HISTORY WHERE ID NOT IN "
                                   "(SELECT ID FROM AUDITION_HISTORY ORDER BY HEARD_AT DESC, ID DESC LIMIT 500);");
        return prune.execute();
    });
}

void AuditionHistoryRepository::clear()
{
    // A single statement is atomic in SQLite, so no transaction is opened.
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement remove (connection.writer.load(), "DELETE FROM AUDITION_HISTORY;");
    remove.execute();
}
