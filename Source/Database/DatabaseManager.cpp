#include "DatabaseManager.h"

#include "SamplePathIndexFile.h"

#include "Platform/AppPaths.h"

DatabaseManager::DatabaseManager() : DatabaseManager (AppPaths::databaseFile())
{
}

DatabaseManager::DatabaseManager (const juce::File& file)
    : dbMutex (connection.writerLock),
      peakPyramids (connection),
      crates (connection),
      stacks (connection),
      basket (connection),
      variations (connection),
      auditionHistory (connection),
      savedSearches (connection),
      coverArt (connection),
      folders (connection),
      queries (connection),
      editStates (connection),
      databaseFile (file)
{
    queries.keepPathsOnDisk (SamplePathIndexFile::forLibrary (databaseFile));
    open();
}

DatabaseManager::~DatabaseManager()
{
    finalizeCachedStatements();
    connection.close();
    preparedLibrary.deleteFile();
}

void DatabaseManager::open (bool schemaIsCurrent)
{
    const juce::ScopedLock sl (dbMutex);

    // A folder that cannot be created shows up as a failed open just below.
    databaseFile.getParentDirectory().createDirectory();

    if (connection.openWriter (databaseFile).failed())
        return;

    db = connection.writer.load();
    // A new file starts its full-text index afresh, so versions read from the old one
    // could come round again: nothing learnt from the old file may answer for this one.
    queries.forgetCaches();
    folders.forget();
    // A hundred statements that would change nothing are skipped, on the message thread
    // of a wipe.
    if (schemaIsCurrent)
        useCurrentSchema();
    else
        initDatabase();
    connection.openReader (databaseFile);
    // Kept from here on: the first filter change of the window then reads no folder.
    folders.tryList();
}

void DatabaseManager::finalizeCachedStatements()
{
    const juce::ScopedLock sl (dbMutex);
    for (auto* statement : { &favouriteStatement, &tagsStatement, &categoryStatement })
    {
        sqlite3_finalize (*statement);
        *statement = nullptr;
    }
}

bool DatabaseManager::execSql (const char* sql)
{
    return SqliteConnection::exec (db, sql);
}

bool DatabaseManager::withWriterTransaction (const std::function<bool()>& body)
{
    return connection.withWriterTransaction ([&body] (sqlite3*) { return body(); });
}
