#pragma once

class SqliteConnection;

// Library folders (FOLDERS).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class FolderRepository
{
public:
    explicit FolderRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    FolderRepository (const FolderRepository&) = delete;
    FolderRepository& operator= (const FolderRepository&) = delete;
};
