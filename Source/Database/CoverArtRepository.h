#pragma once

#include <juce_core/juce_core.h>

#include <optional>

class SqliteConnection;

// The cover-art search result per folder (COVER_ART_CACHE), so that the cover-art cache
// need not search a folder again; removeUnderPath forgets a removed folder's rows.
// Owned by DatabaseManager; holds only a reference to its connection and keeps no
// statements. Any thread may call it (the cover-art pool does); reads use the
// connection's read rule, writes its writer lock, which is recursive so that
// removeUnderPath can run inside a caller's transaction. Failures are silent.
class CoverArtRepository
{
public:
    struct CoverArtCacheRecord
    {
        juce::String dirPath;
        juce::String coverPath;
        juce::String thumbPath;
        juce::int64 coverMtime = 0;   // ms since the Unix epoch
        juce::int64 updatedAt = 0;    // ms since the Unix epoch
        bool hasCover = false;
        bool valid = false;           // not stored: set on records that are complete
    };

    explicit CoverArtRepository (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    // Nothing for an empty path or a folder without a row.
    std::optional<CoverArtCacheRecord> get (const juce::String& dirPath) const;
    // Creates the folder's row or overwrites it; a record without dirPath is ignored.
    void upsert (const CoverArtCacheRecord& record);
    // Deletes the rows of the folder and of every folder below it (case-sensitive,
    // "/" separators); a blank path deletes nothing.
    void removeUnderPath (const juce::String& dirPath);

private:
    SqliteConnection& connection;

    CoverArtRepository (const CoverArtRepository&) = delete;
    CoverArtRepository& operator= (const CoverArtRepository&) = delete;
};
