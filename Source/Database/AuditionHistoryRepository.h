#pragma once

class SqliteConnection;

// The audition history (AUDITION_HISTORY).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class AuditionHistoryRepository
{
public:
    explicit AuditionHistoryRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    AuditionHistoryRepository (const AuditionHistoryRepository&) = delete;
    AuditionHistoryRepository& operator= (const AuditionHistoryRepository&) = delete;
};
