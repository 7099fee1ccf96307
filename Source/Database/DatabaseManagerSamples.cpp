// Enrolment and analysis storage on SAMPLES (part of DatabaseManager).
#include "DatabaseManager.h"

#include "SqliteStatement.h"

int DatabaseManager::insertSampleBatch (const std::vector<juce::String>& paths)
{
    if (paths.empty())
        return 0;

    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return 0;

    ScopedTransaction transaction (db);
    if (! transaction.begin())
        return 0;

    SqliteStatement insert (db, "INSERT OR IGNORE INTO SAMPLES (FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PARENT_DIR,RANDOM_KEY) "
                                "VALUES(?,?,0,0,-1,?,abs(random() % 2147483647));");
    if (! insert.isValid())
    {
        transaction.commit();
        return 0;
    }

    int inserted = 0;
    for (const auto& path : paths)
    {
        const juce::File file (path);
        insert.bindText (1, file.getFileName());
        insert.bindText (2, path);
        insert.bindText (3, file.getParentDirectory().getFullPathName());
        if (! insert.execute())
            return 0;
        if (sqlite3_changes (db) > 0)
            ++inserted;
        insert.reset();
    }

    return transaction.commit() ? inserted : 0;
}
