#pragma once

#include <vector>

#include "SampleRecord.h"

class SqliteConnection;

// The basket (BASKET): an ordered set of samples collected for export or a pack.
// Positions start at 1; each add takes the largest position plus one, removals leave gaps.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it: reads use the connection's read rule, writes its
// writer lock. Failures are silent: false, 0, an empty list, or no change.
class BasketRepository
{
public:
    explicit BasketRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // A sample already in the basket keeps its position and time.
    void add (int sampleId);
    // Each in turn as add does, in one transaction; false when it failed (nothing added).
    bool addMany (const std::vector<int>& sampleIds);
    void remove (int sampleId);

    bool contains (int sampleId) const;
    // Every basket row, also those whose sample no longer exists.
    int count() const;
    // Only the rows whose sample still exists: what the basket's list shows, so its badge.
    int countInLibrary() const;
    // The basket's existing samples in basket order.
    std::vector<SampleRecord> getSamples() const;

private:
    SqliteConnection& connection;

    BasketRepository (const BasketRepository&) = delete;
    BasketRepository& operator= (const BasketRepository&) = delete;
};
