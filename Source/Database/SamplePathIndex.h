#pragma once

#include <juce_core/juce_core.h>
#include <sqlite3.h>

#include <functional>
#include <memory>
#include <mutex>
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

class SqliteConnection;

// Every sample path of the library in memory, lower-cased in ASCII only, for the search's
// substring match: a path contains a word exactly when SQL's LIKE '%word%' (which folds
// ASCII letters only) says so, without reading a million rows for each word. Beside them,
// each sample's place in the name order, so a search's rows are put in that order without
// walking the order's index past every row that does not match.
// Loaded on first use and again once the full-text index has changed (every enrolment,
// removal and rename changes it), found by comparing that index's structure record.
// A copy saved in the program's cache folder (save, SamplePathIndexFile) stands in for the
// first read of a process when it was saved at the library's state as it is now.
// Owned by SampleQueryService; any thread may call it (one loads, the others wait).
class SamplePathIndex
{
public:
    explicit SamplePathIndex (SqliteConnection& connectionToUse) noexcept : connection (connectionToUse) {}

    using ShouldContinue = std::function<bool()>;

    // A read-only run of values inside a snapshot's storage.
    template <typename T>
    struct View
    {
        const T* values = nullptr;
        std::size_t count = 0;

        const T* begin() const noexcept { return values; }
        const T* end() const noexcept { return values + count; }
        std::size_t size() const noexcept { return count; }
        bool empty() const noexcept { return count == 0; }
        const T& operator[] (std::size_t i) const noexcept { return values[i]; }
        const T& front() const noexcept { return values[0]; }
        const T& back() const noexcept { return values[count - 1]; }
        std::vector<T> toVector() const { return std::vector<T> (begin(), end()); }
        bool operator== (const std::vector<T>& other) const { return count == other.size() && std::equal (begin(), end(), other.begin()); }
    };

    // Views of memory that `storage` keeps (the snapshot's own arrays or the kept file): a
    // SamplePathFolders (each folder once, the names in text), or none for whole paths.
    struct Snapshot
    {
        std::string_view text;             // lower-cased names or paths, each followed by a 0 byte
        View<std::uint32_t> starts;        // offset of each entry in text, ascending
        View<int> idsInTextOrder;          // id of each entry (one path each)
        View<int> allIds;                  // every id, ascending
        // Position of each id in the name order (FILENAME, ID ascending, as idx_sort_name
        // holds it), indexed by id; empty when that index cannot be read. Names change only
        // with the full-text entries, so it stays as current as the paths.
        View<int> nameRank;
        View<int> idsByNameRank;           // the inverse: the id at each name rank
        std::string version;               // the full-text structure record it was read with
        // Every row has a path and every path is ASCII: a word of ASCII letters and digits
        // then matches a name or folder word's prefix only where the path holds the word.
        bool plainAscii = false;
        // The ids whose path holds loopWord, ascending, found once with the paths and kept
        // with them: every read of the loops or the one-shots tests rows against them.
        View<int> loopPathIds;
        bool loopPathsKnown = false;
        std::shared_ptr<const void> storage;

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

    // The file a copy of the paths is kept in between processes; none by default. Set
    // before the first use.
    void keepOnDisk (const juce::File& file);
    // Writes the paths held to that file unless it holds them already, with a new stamp in
    // the library that names this state: a file is used only while the library holds its
    // stamp and is still at its full-text state (a copy of the library changed apart, a
    // library file put back from elsewhere, another program's write: none passes). False
    // when nothing was written (no paths, the library changed since they were read, a
    // failed write, shouldContinue said stop). Slow (the whole copy): a background job.
    bool save (const ShouldContinue& shouldContinue);

    // Called as a read of every path starts, on the reading thread.
    std::function<void()> onLoad;
    // Called once a read of every path has ended with the paths in memory, on the reading
    // thread with no lock held: a time to save them.
    std::function<void()> onRead;

    // The full-text structure record as it is now; empty when unreadable.
    static std::string readVersion (sqlite3* handle);
    // The library's stamp for the kept file (see save); empty when none.
    static std::string readStamp (sqlite3* handle);
    // The word a path names a loop by (see loopPathIds).
    static constexpr const char* loopWord = "loop";
    // SQL's lower(): ASCII letters only.
    static std::string asciiLower (const juce::String& text);

private:
    std::shared_ptr<const Snapshot> load (const ShouldContinue& shouldContinue) const;
    // The kept file's paths when they are the library's as it is; else null. Under lock.
    std::shared_ptr<const Snapshot> loadKept (const ShouldContinue& shouldContinue) const;
    // The name order's position of every id (indexed by id); empty when unreadable, stopped
    // or not covering exactly `ids`.
    static std::vector<int> readNameRanks (sqlite3* handle, const std::vector<int>& ids, const ShouldContinue& shouldContinue);

    SqliteConnection& connection;
    std::mutex lock;
    std::shared_ptr<const Snapshot> snapshot;
    juce::File keptFile;                    // under lock
    std::weak_ptr<const Snapshot> kept;     // the paths the file holds; under lock
    std::uint64_t forgotten = 0;            // forget() calls; under lock
    std::mutex saveLock;                    // one save at a time

    JUCE_DECLARE_NON_COPYABLE (SamplePathIndex)
};
