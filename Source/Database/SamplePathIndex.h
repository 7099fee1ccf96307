#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class SqliteConnection;

// Every sample path of the library in memory, lower-cased in ASCII only, for the search's
// substring match: a path contains a word exactly when SQL's LIKE '%word%' (which folds
// ASCII letters only) says so, without reading a million rows for each word. Beside them,
// each sample's place in the name order, so a search's rows are put in that order without
// walking the order's index past every row that does not match.
// Loaded on first use and again once the full-text index has changed (every enrolment,
// removal and rename changes it), found by comparing that index's structure record.
// Owned by SampleQueryService; any thread may call it (one loads, the others wait).
class SamplePathIndex
{
public:
    explicit SamplePathIndex (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    using ShouldContinue = std::function<bool()>;

    struct Snapshot
    {
        std::string text;                  // lower-cased paths, each followed by a 0 byte
        std::vector<std::uint32_t> starts; // offset of each path in text, ascending
        std::vector<int> idsInTextOrder;   // id of each path
        std::vector<int> allIds;           // every id, ascending
        // Position of each id in the name order (FILENAME, ID ascending, as idx_sort_name
        // holds it), indexed by id; empty when that index cannot be read. Names change only
        // with the full-text entries, so it stays as current as the paths.
        std::vector<int> nameRank;
        std::vector<int> idsByNameRank;    // the inverse: the id at each name rank
        std::string version;               // the full-text structure record it was read with
        // Every row has a path and every path is ASCII: a word of ASCII letters and digits
        // then matches a name or folder word's prefix only where the path holds the word.
        bool plainAscii = false;

        // Ids whose path contains `needle` (already lower-cased), ascending.
        std::vector<int> idsContaining (const std::string& needle, const ShouldContinue& shouldContinue) const;
    };

    // The paths as they are now; null when they cannot be read (no full-text table, no
    // database) or when shouldContinue stopped the load.
    std::shared_ptr<const Snapshot> current (const ShouldContinue& shouldContinue);

    // The paths last read, whatever they are now, without reading them (null when none are
    // held or another thread is reading them); the caller checks `version` itself.
    std::shared_ptr<const Snapshot> held();

    // Drops the paths read; the next use reads them again.
    void forget();

    // Called as a read of every path starts, on the reading thread.
    std::function<void()> onLoad;

    // The full-text structure record as it is now; empty when unreadable.
    static std::string readVersion (sqlite3* handle);
    // SQL's lower(): ASCII letters only.
    static std::string asciiLower (const juce::String& text);

private:
    std::shared_ptr<const Snapshot> load (const ShouldContinue& shouldContinue) const;
    // The name order's position of every id (indexed by id); empty when unreadable, stopped
    // or not covering exactly `ids`.
    static std::vector<int> readNameRanks (sqlite3* handle, const std::vector<int>& ids, const ShouldContinue& shouldContinue);

    SqliteConnection& connection;
    std::mutex lock;
    std::shared_ptr<const Snapshot> snapshot;

    JUCE_DECLARE_NON_COPYABLE (SamplePathIndex)
};
