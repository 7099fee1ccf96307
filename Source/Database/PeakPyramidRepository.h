#pragma once

class SqliteConnection;

// Peak pyramid blobs of samples (PEAK_PYRAMIDS).
// Owned by DatabaseManager; holds only a reference to its connection. Any thread may
// call it: reads use the connection's read rule, writes its writer lock.
class PeakPyramidRepository
{
public:
    explicit PeakPyramidRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

private:
    SqliteConnection& connection;

    PeakPyramidRepository (const PeakPyramidRepository&) = delete;
    PeakPyramidRepository& operator= (const PeakPyramidRepository&) = delete;
};
