#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

class SqliteConnection;

// Collections (crates) and their members (CRATES, CRATE_MEMBERS). A sample is in a
// collection at most once; neither side needs to exist. Display order is SORT_ORDER,
// then ID.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it: reads use the connection's read rule, writes its
// writer lock. Failures are silent: reads give empty lists, writes change nothing.
class CrateRepository
{
public:
    explicit CrateRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // The new crate's id, -1 on failure.
    int create (const juce::String& name, int kind);
    // The crate and its member rows, all or nothing.
    void remove (int crateId);
    void rename (int crateId, const juce::String& name);
    // A member already present keeps its first ADDED_AT.
    void addMember (int crateId, int sampleId);
    void removeMember (int crateId, int sampleId);
    // Positions 0, 1, 2, ... in list order, all or nothing.
    void reorder (const std::vector<int>& crateIds);

    // (id, name) in display order.
    std::vector<std::pair<int, juce::String>> list() const;
    // How many samples the collection's view lists: member rows of samples removed from the
    // library stay stored but are not counted. 0 when it does not exist.
    int memberCount (int crateId) const;

private:
    SqliteConnection& connection;

    CrateRepository (const CrateRepository&) = delete;
    CrateRepository& operator= (const CrateRepository&) = delete;
};
