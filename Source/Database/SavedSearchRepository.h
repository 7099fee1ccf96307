#pragma once

class SqliteConnection;

// Saved searches (SAVED_SEARCHES); the table is created but never read or written.
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class SavedSearchRepository
{
public:
    explicit SavedSearchRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    SavedSearchRepository (const SavedSearchRepository&) = delete;
    SavedSearchRepository& operator= (const SavedSearchRepository&) = delete;
};
