#pragma once

class SqliteConnection;

// Cover-art lookups per folder (COVER_ART_CACHE).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class CoverArtRepository
{
public:
    explicit CoverArtRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    CoverArtRepository (const CoverArtRepository&) = delete;
    CoverArtRepository& operator= (const CoverArtRepository&) = delete;
};
