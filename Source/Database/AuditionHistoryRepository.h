#pragma once

#include <juce_core/juce_core.h>

class SqliteConnection;

// The audition history (AUDITION_HISTORY): one row per audition, only the newest 500
// kept. The browser's recent-history filters read the table themselves.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it (record runs on the audition-history worker);
// writes take the writer lock. Failures are silent and change nothing.
class AuditionHistoryRepository
{
public:
    explicit AuditionHistoryRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // Inserts the audition and prunes to the newest 500 rows, both or neither.
    void record (int sampleId, const juce::String& filePath);
    void clear();

private:
    SqliteConnection& connection;

    AuditionHistoryRepository (const AuditionHistoryRepository&) = delete;
    AuditionHistoryRepository& operator= (const AuditionHistoryRepository&) = delete;
};
