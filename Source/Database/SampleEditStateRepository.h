#pragma once

class SqliteConnection;

// Per-sample non-destructive edit state, transients and loop points.
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class SampleEditStateRepository
{
public:
    explicit SampleEditStateRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    SampleEditStateRepository (const SampleEditStateRepository&) = delete;
    SampleEditStateRepository& operator= (const SampleEditStateRepository&) = delete;
};
