#pragma once

class SqliteConnection;

// Turns a browser filter into SQL and runs the browser's read-only queries.
// Owned by DatabaseManager as `queries`; holds only a reference to the connection.
// Every operation may be called from any thread at the same time as others.
class SampleQueryService
{
public:
    explicit SampleQueryService (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    SampleQueryService (const SampleQueryService&) = delete;
    SampleQueryService& operator= (const SampleQueryService&) = delete;
};
