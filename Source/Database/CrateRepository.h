#pragma once

class SqliteConnection;

// Collections (crates) and their members (CRATES, CRATE_MEMBERS).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class CrateRepository
{
public:
    explicit CrateRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    CrateRepository (const CrateRepository&) = delete;
    CrateRepository& operator= (const CrateRepository&) = delete;
};
