#include "SamplePathIndex.h"

#include "SamplePathFolders.h"
#include "SamplePathIndexFile.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#if defined(__SSE2__)
 #include <emmintrin.h>
#endif
#include <system_error>
#include <thread>

namespace
{
bool keepGoing (const SamplePathIndex::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

// Another thread reading every path holds the lock for seconds. A caller that can be
// stopped (a pool job of a list no longer on show) leaves instead of waiting that out: two
// such jobs waiting would hold every thread of the browser's pool, and the list now asked
// for could not even be counted until the read ends. False when stopped.
bool waitForLock (std::unique_lock<std::mutex>& guard, const SamplePathIndex::ShouldContinue& shouldContinue)
{
    if (! shouldContinue)
    {
        guard.lock();
        return true;
    }
    auto pause = std::chrono::microseconds (50);
    while (! guard.try_lock())
    {
        if (! shouldContinue())
            return false;
        std::this_thread::sleep_for (pause);
        pause = std::min (pause * 2, std::chrono::microseconds (2000));
    }
    return true;
}

// What a snapshot read from the library adds to its paths.
struct OwnedRanks
{
    std::vector<int> nameRank, idsByNameRank, loopPathIds;
};

template <typename T>
SamplePathIndex::View<T> viewOf (const std::vector<T>& values)
{
    return { values.data(), values.size() };
}
} // namespace

std::string SamplePathIndex::asciiLower (const juce::String& text)
{
    std::string out (text.toRawUTF8(), text.getNumBytesAsUTF8());
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return out;
}

namespace
{
// The blob of the statement's first row: empty without a row, `whenEmpty` for an empty one.
std::string firstBlob (sqlite3* handle, const char* sql, const char* whenEmpty)
{
    SqliteStatement query (handle, sql);
    if (! query.next())
        return {};
    const auto* bytes = static_cast<const char*> (query.columnBlob (0));
    const int size = query.columnBytes (0);
    return bytes != nullptr && size > 0 ? std::string (bytes, (size_t) size) : std::string (whenEmpty);
}
} // namespace

std::string SamplePathIndex::readVersion (sqlite3* handle)
{
    // FTS5 rewrites its structure record (row 10 of the data table) whenever the index
    // changes, and the triggers change the index whenever a path is added, renamed or
    // deleted.
    return firstBlob (handle, "SELECT block FROM samples_fts_data WHERE id=10;", "empty");
}

std::string SamplePathIndex::readStamp (sqlite3* handle)
{
    return firstBlob (handle, "SELECT STAMP FROM SEARCH_PATHS_STAMP WHERE ID = 1;", "");
}

std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndex::held()
{
    std::unique_lock<std::mutex> guard (lock, std::try_to_lock);
    return guard.owns_lock() ? snapshot : nullptr;
}

void SamplePathIndex::forget()
{
    std::lock_guard<std::mutex> guard (lock);
    snapshot.reset();
    kept.reset();
    ++forgotten;
}

void SamplePathIndex::keepOnDisk (const juce::File& file)
{
    std::lock_guard<std::mutex> guard (lock);
    keptFile = file;
    kept.reset();
}

std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndex::current (const ShouldContinue& shouldContinue)
{
    const auto version = connection.withReader ([] (sqlite3* handle) { return readVersion (handle); }, std::string());
    if (version.empty())
        return nullptr;

    std::shared_ptr<const Snapshot> loaded;
    {
        std::unique_lock<std::mutex> guard (lock, std::defer_lock);
        if (! waitForLock (guard, shouldContinue))
            return nullptr;
        if (snapshot != nullptr && snapshot->version == version)
            return snapshot;

        if ((loaded = loadKept (shouldContinue)) != nullptr)
        {
            snapshot = loaded;
            kept = loaded;
            return loaded;
        }
        // Stopped while checking the kept file: no read of every path begins.
        if (! keepGoing (shouldContinue))
            return nullptr;
        if (onLoad)
            onLoad();
        loaded = load (shouldContinue);
        if (loaded == nullptr)
            return nullptr;
        snapshot = loaded;
    }
    if (onRead)
        onRead();
    return loaded;
}

std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndex::loadKept (const ShouldContinue& shouldContinue) const
{
    if (keptFile == juce::File() || ! keepGoing (shouldContinue))
        return nullptr;
    // The version and the stamp of one moment: a commit between the two would pair a
    // stamp with a state it was not written at.
    const auto state = connection.withReader ([] (sqlite3* handle)
    {
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return std::pair<std::string, std::string>();
        auto read = std::make_pair (readVersion (handle), readStamp (handle));
        SqliteConnection::exec (handle, "COMMIT;");
        return read;
    }, std::pair<std::string, std::string>());
    if (state.first.empty() || state.second.empty())
        return nullptr;
    return SamplePathIndexFile::read (keptFile, state.first, state.second, shouldContinue);
}

bool SamplePathIndex::save (const ShouldContinue& shouldContinue)
{
    std::lock_guard<std::mutex> saving (saveLock);
    std::shared_ptr<const Snapshot> paths;
    juce::File file;
    std::uint64_t forgottenBefore = 0;
    {
        std::lock_guard<std::mutex> guard (lock);
        paths = snapshot;
        file = keptFile;
        forgottenBefore = forgotten;
        if (paths != nullptr && paths == kept.lock())
            return true;
    }
    if (paths == nullptr || file == juce::File() || ! keepGoing (shouldContinue))
        return false;

    // A new stamp for each state written: a copy of the library that went its own way
    // since an earlier stamp may reach the same full-text record with other paths, but
    // never holds this stamp.
    std::string stamp;
    const bool stamped = connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        if (! SqliteConnection::exec (handle, "CREATE TABLE IF NOT EXISTS SEARCH_PATHS_STAMP (ID INTEGER PRIMARY KEY CHECK (ID = 1), "
                                              "STAMP BLOB NOT NULL);")
            || readVersion (handle) != paths->version)
            return false;
        if (! SqliteConnection::exec (handle, "INSERT INTO SEARCH_PATHS_STAMP (ID, STAMP) VALUES (1, randomblob(16)) "
                                              "ON CONFLICT (ID) DO UPDATE SET STAMP = excluded.STAMP;"))
            return false;
        stamp = readStamp (handle);
        return ! stamp.empty();
    });
    if (! stamped || ! SamplePathIndexFile::write (file, *paths, stamp, shouldContinue))
        return false;

    std::lock_guard<std::mutex> guard (lock);
    // The library was replaced meanwhile ("Remove ALL"): no copy of the old one's paths stays.
    if (forgotten != forgottenBefore)
    {
        file.deleteFile();
        return false;
    }
    if (keptFile == file)
        kept = paths;
    return true;
}

std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndex::load (const ShouldContinue& shouldContinue) const
{
    auto ranks = std::make_shared<OwnedRanks>();
    auto result = connection.withReader ([&] (sqlite3* handle) -> std::shared_ptr<Snapshot>
    {
        // One read transaction: the version and the paths describe the same moment.
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return nullptr;

        std::shared_ptr<Snapshot> read;
        std::vector<int> ids;
        const auto version = readVersion (handle);
        {
            SamplePathSnapshotBuilder builder;
            // The path index is the smallest structure holding every path.
            SqliteStatement query (handle, "SELECT ID, FILEPATH FROM SAMPLES ORDER BY FILEPATH;");
            int rows = 0;
            while (! version.empty() && query.next())
            {
                if ((++rows & 4095) == 0 && ! keepGoing (shouldContinue))
                    break;
                const auto* path = reinterpret_cast<const char*> (sqlite3_column_text (query.get(), 1));
                const int id = query.columnInt (0);
                ids.push_back (id);
                if (path == nullptr)
                    builder.addWithoutPath (id);
                else
                    builder.add (id, path, (size_t) sqlite3_column_bytes (query.get(), 1));
            }
            if (! version.empty() && ! query.failed() && keepGoing (shouldContinue))
                read = builder.finish (ranks);
        }
        if (read != nullptr)
        {
            read->version = version;
            ranks->nameRank = readNameRanks (handle, ids, shouldContinue);
        }
        if (! ranks->nameRank.empty())
        {
            ranks->idsByNameRank.assign (ids.size(), -1);
            for (size_t id = 0; id < ranks->nameRank.size(); ++id)
                if (ranks->nameRank[id] >= 0)
                    ranks->idsByNameRank[(size_t) ranks->nameRank[id]] = (int) id;
        }
        const bool complete = read != nullptr && keepGoing (shouldContinue);
        SqliteConnection::exec (handle, "COMMIT;");
        return complete ? read : nullptr;
    }, std::shared_ptr<Snapshot>());
    if (result == nullptr)
        return nullptr;
    result->nameRank = viewOf (ranks->nameRank);
    result->idsByNameRank = viewOf (ranks->idsByNameRank);

    // Once here, with no reader held, rather than at every first read of the loops: the kept
    // file carries them to the next process, so that its first search among the loops has
    // only its own words to find.
    ranks->loopPathIds = result->idsContaining (loopWord, shouldContinue);
    if (! keepGoing (shouldContinue))
        return nullptr;
    result->loopPathIds = viewOf (ranks->loopPathIds);
    result->loopPathsKnown = true;
    return result;
}

std::vector<int> SamplePathIndex::readNameRanks (sqlite3* handle, const std::vector<int>& ids, const ShouldContinue& shouldContinue)
{
    int maxId = -1;
    for (const int id : ids)
        maxId = std::max (maxId, id);
    std::vector<int> ranks;
    // An older library without the name index keeps the walk instead.
    SqliteStatement query (handle, "SELECT ID FROM SAMPLES INDEXED BY idx_sort_name ORDER BY FILENAME, ID;");
    if (! query.isValid() || maxId < 0)
        return ranks;
    ranks.assign ((size_t) maxId + 1, -1);
    int rank = 0;
    while (query.next())
    {
        if ((rank & 4095) == 4095 && ! keepGoing (shouldContinue))
            return {};
        const int id = query.columnInt (0);
        if (id < 0 || id > maxId)
            return {};
        ranks[(size_t) id] = rank++;
    }
    if (query.failed() || rank != (int) ids.size())
        return {};
    return ranks;
}

namespace
{
// The first place in [from, end) that holds needle (at least 2 bytes long), or null. Each
// 16 bytes are tested at once against the needle's first and last byte, and only where
// both agree are the bytes between compared: a few times faster than memmem on paths.
const char* findNeedle (const char* from, const char* end, const std::string& needle)
{
    const size_t length = needle.size();
    if ((size_t) (end - from) < length)
        return nullptr;
#if defined(__SSE2__)
    const auto first = _mm_set1_epi8 (needle.front());
    const auto last = _mm_set1_epi8 (needle.back());
    // Both 16-byte loads stay inside the range.
    for (; from + length - 1 + 16 <= end; from += 16)
    {
        const auto atFirst = _mm_cmpeq_epi8 (first, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (from)));
        const auto atLast = _mm_cmpeq_epi8 (last, _mm_loadu_si128 (reinterpret_cast<const __m128i*> (from + length - 1)));
        auto mask = (unsigned) _mm_movemask_epi8 (_mm_and_si128 (atFirst, atLast));
        while (mask != 0)
        {
            const auto bit = (unsigned) __builtin_ctz (mask);
            if (std::memcmp (from + bit + 1, needle.data() + 1, length - 2) == 0)
                return from + bit;
            mask &= mask - 1;
        }
    }
#endif
    return static_cast<const char*> (::memmem (from, (size_t) (end - from), needle.data(), length));
}

// The entry whose string holds `offset`: the last start at or before it, from `entry` on.
// Hits come close after each other, so a few steps forward, then halving.
size_t entryAt (const SamplePathIndex::View<std::uint32_t>& starts, size_t entry, size_t endEntry, std::uint32_t offset)
{
    size_t step = 1;
    size_t below = entry;
    while (below + step < endEntry && starts[below + step] <= offset)
    {
        below += step;
        step *= 2;
    }
    const auto* upTo = starts.begin() + std::min (endEntry, below + step);
    return (size_t) (std::upper_bound (starts.begin() + below, upTo, offset) - starts.begin()) - 1;
}

// Entries [first, end).
struct Run
{
    size_t first, end;
};

// The entries among `runs` (ascending, apart) whose string holds needle, ascending. Entry
// i's string starts at starts[i] in `text` and ends at a 0 byte.
// A new search word reads every name once: at a million paths that is tens of milliseconds
// on one core, so long runs are cut into slices read side by side. Only this thread asks
// shouldContinue (it may not be callable elsewhere); the others follow its answer.
std::vector<std::uint32_t> entriesHolding (std::string_view text, const SamplePathIndex::View<std::uint32_t>& starts,
                                           const std::vector<Run>& runs, const std::string& needle,
                                           const SamplePathIndex::ShouldContinue& shouldContinue)
{
    std::atomic<bool> stopped { false };
    const auto searchRun = [&] (size_t firstEntry, size_t endEntry, bool asks, std::vector<std::uint32_t>& found, int& hits)
    {
        const char* base = text.data();
        const char* end = endEntry < starts.size() ? base + starts[endEntry] : base + text.size();
        const char* from = base + starts[firstEntry];
        size_t entry = firstEntry;
        while (from < end)
        {
            const char* hit = needle.size() == 1 ? static_cast<const char*> (std::memchr (from, needle[0], (size_t) (end - from)))
                                                 : findNeedle (from, end, needle);
            if (hit == nullptr)
                break;
            // Hits come in entry order: search only past the last entry found.
            entry = entryAt (starts, entry, endEntry, (std::uint32_t) (hit - base));
            found.push_back ((std::uint32_t) entry);
            // On to the next entry: one hit per entry is enough.
            from = entry + 1 < endEntry ? base + starts[entry + 1] : end;
            if ((++hits & 4095) == 0)
            {
                if (asks && ! keepGoing (shouldContinue))
                    stopped = true;
                if (stopped)
                    return;
            }
        }
    };

    size_t total = 0;
    for (const auto& run : runs)
        total += run.end - run.first;
    constexpr size_t pathsPerSlice = 100000;
    const size_t slices = juce::jlimit<size_t> (1, 4, total / pathsPerSlice);
    // Slice k reads the runs' entries from k * total / slices on, the runs laid end to end.
    const auto searchSlice = [&] (size_t k, bool asks)
    {
        std::vector<std::uint32_t> found;
        int hits = 0;
        const size_t from = k * total / slices, to = (k + 1) * total / slices;
        size_t before = 0;
        for (const auto& run : runs)
        {
            const size_t length = run.end - run.first;
            const size_t first = std::max (from, before), end = std::min (to, before + length);
            if (first < end)
                searchRun (run.first + (first - before), run.first + (end - before), asks, found, hits);
            before += length;
            if (before >= to || stopped)
                break;
        }
        return found;
    };

    std::vector<std::vector<std::uint32_t>> found (slices);
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < slices; ++k)
    {
        try
        {
            helpers.emplace_back ([&, k] { found[k] = searchSlice (k, false); });
        }
        catch (const std::system_error&)
        {
            // No thread to spare: this thread reads the slice itself.
            found[k] = searchSlice (k, false);
        }
    }
    found[0] = searchSlice (0, true);
    for (auto& helper : helpers)
        helper.join();
    for (size_t k = 1; k < slices; ++k)
        found[0].insert (found[0].end(), found[k].begin(), found[k].end());
    return std::move (found[0]);
}
} // namespace

std::vector<int> SamplePathIndex::Snapshot::idsContaining (const std::string& needle, const ShouldContinue& shouldContinue) const
{
    std::vector<int> ids;
    const size_t entryCount = starts.size();
    if (needle.empty() || text.empty() || entryCount == 0)
        return ids;

    std::vector<Run> whole, rest;
    std::vector<std::uint32_t> inText;
    const auto* folders = SamplePathFolders::of (*this);
    if (folders == nullptr)
    {
        // Whole paths.
        inText = entriesHolding (text, starts, { { 0, entryCount } }, needle, shouldContinue);
    }
    else
    {
        const size_t folderCount = folders->starts.size();
        if (folders->entries.size() != folderCount + 1)
            return ids;
        // The needle up to its last '/' and the rest.
        const auto slash = needle.rfind ('/');
        const std::string_view head (needle.data(), slash == std::string::npos ? 0 : slash + 1);
        const std::string_view tail (needle.data() + head.size(), needle.size() - head.size());

        // Every entry of a folder that holds the needle; the others' names are read.
        const auto wholeFolders = entriesHolding (folders->text, folders->starts, { { 0, folderCount } }, needle, shouldContinue);
        size_t at = 0;
        for (const auto folder : wholeFolders)
        {
            const Run run { folders->entries[folder], folders->entries[folder + 1] };
            if (at < run.first)
                rest.push_back ({ at, run.first });
            whole.push_back (run);
            at = run.end;
        }
        if (at < entryCount)
            rest.push_back ({ at, entryCount });

        if (head.empty())
        {
            inText = entriesHolding (text, starts, rest, needle, shouldContinue);
        }
        else if (! tail.empty())
        {
            // Across a folder and a name: the folder ends with the head, the name begins with
            // the tail.
            auto nextWhole = wholeFolders.begin();
            for (size_t folder = 0; folder < folderCount; ++folder)
            {
                if (nextWhole != wholeFolders.end() && *nextWhole == folder)
                {
                    ++nextWhole;
                    continue;
                }
                if ((folder & 4095) == 4095 && ! keepGoing (shouldContinue))
                    break;
                const auto start = folders->starts[folder];
                const size_t length = (folder + 1 < folderCount ? folders->starts[folder + 1] : folders->text.size()) - start - 1;
                if (length < head.size() || folders->text.compare (start + length - head.size(), head.size(), head) != 0)
                    continue;
                for (auto entry = folders->entries[folder]; entry < folders->entries[folder + 1]; ++entry)
                    // The name ends at a 0 byte, which the tail does not hold.
                    if (std::strncmp (text.data() + starts[entry], tail.data(), tail.size()) == 0)
                        inText.push_back (entry);
            }
        }
    }

    // Into id order through a bit per id: the ids are below the largest there is. No entry
    // is found twice: the names read are those of the folders not held whole.
    size_t total = inText.size();
    for (const auto& run : whole)
        total += run.end - run.first;
    const auto forEachId = [&] (auto&& use)
    {
        for (const auto& run : whole)
            for (size_t entry = run.first; entry < run.end; ++entry)
                use (idsInTextOrder[entry]);
        for (const auto entry : inText)
            use (idsInTextOrder[entry]);
    };
    const auto largest = allIds.empty() ? -1 : allIds.back();
    ids.reserve (total);
    if (largest < 0 || total * 16 < (size_t) largest / 64)
    {
        forEachId ([&ids] (int id) { ids.push_back (id); });
        std::sort (ids.begin(), ids.end());
        return ids;
    }
    std::vector<std::uint64_t> bits ((size_t) largest / 64 + 1, 0);
    forEachId ([&bits, largest] (int id)
    {
        if (id >= 0 && id <= largest)
            bits[(size_t) id >> 6] |= std::uint64_t (1) << (id & 63);
    });
    for (size_t w = 0; w < bits.size(); ++w)
        for (auto word = bits[w]; word != 0; word &= word - 1)
            ids.push_back ((int) (w * 64 + (size_t) __builtin_ctzll (word)));
    return ids;
}
