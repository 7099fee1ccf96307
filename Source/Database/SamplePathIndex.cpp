#include "SamplePathIndex.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

namespace
{
bool keepGoing (const SamplePathIndex::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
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

std::string SamplePathIndex::readVersion (sqlite3* handle)
{
    // FTS5 rewrites its structure record (row 10 of the data table) whenever the index
    // changes, and the triggers change the index whenever a path is added, renamed or
    // deleted.
    SqliteStatement query (handle, "SELECT block FROM samples_fts_data WHERE id=10;");
    if (! query.next())
        return {};
    const auto* bytes = static_cast<const char*> (query.columnBlob (0));
    const int size = query.columnBytes (0);
    return bytes != nullptr && size > 0 ? std::string (bytes, (size_t) size) : std::string ("empty");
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
}

std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndex::current (const ShouldContinue& shouldContinue)
{
    const auto version = connection.withReader ([] (sqlite3* handle) { return readVersion (handle); }, std::string());
    if (version.empty())
        return nullptr;

    std::lock_guard<std::mutex> guard (lock);
    if (snapshot != nullptr && snapshot->version == version)
        return snapshot;

    if (onLoad)
        onLoad();
    auto loaded = load (shouldContinue);
    if (loaded != nullptr)
        snapshot = loaded;
    return loaded;
}

std::shared_ptr<const SamplePathIndex::Snapshot> SamplePathIndex::load (const ShouldContinue& shouldContinue) const
{
    return connection.withReader ([&] (sqlite3* handle) -> std::shared_ptr<const Snapshot>
    {
        // One read transaction: the version and the paths describe the same moment.
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return nullptr;

        auto result = std::make_shared<Snapshot>();
        result->plainAscii = true;
        bool complete = false;
        {
            result->version = readVersion (handle);
            // The path index is the smallest structure holding every path.
            SqliteStatement query (handle, "SELECT ID, FILEPATH FROM SAMPLES ORDER BY FILEPATH;");
            int rows = 0;
            while (! result->version.empty() && query.next())
            {
                if ((++rows & 4095) == 0 && ! keepGoing (shouldContinue))
                    break;
                const auto* path = reinterpret_cast<const char*> (sqlite3_column_text (query.get(), 1));
                const int id = query.columnInt (0);
                result->allIds.push_back (id);
                if (path == nullptr)
                {
                    result->plainAscii = false;
                    continue;
                }
                result->starts.push_back ((std::uint32_t) result->text.size());
                result->idsInTextOrder.push_back (id);
                const auto length = (size_t) sqlite3_column_bytes (query.get(), 1);
                const auto start = result->text.size();
                result->text.append (path, length);
                for (size_t i = start; i < result->text.size(); ++i)
                {
                    if (result->text[i] >= 'A' && result->text[i] <= 'Z')
                        result->text[i] = (char) (result->text[i] - 'A' + 'a');
                    else if ((unsigned char) result->text[i] >= 0x80)
                        result->plainAscii = false;
                }
                result->text.push_back ('\0');
            }
            complete = ! result->version.empty() && ! query.failed() && keepGoing (shouldContinue);
        }
        if (complete)
            result->nameRank = readNameRanks (handle, result->allIds, shouldContinue);
        if (! result->nameRank.empty())
        {
            result->idsByNameRank.assign (result->allIds.size(), -1);
            for (size_t id = 0; id < result->nameRank.size(); ++id)
                if (result->nameRank[id] >= 0)
                    result->idsByNameRank[(size_t) result->nameRank[id]] = (int) id;
        }
        complete = complete && keepGoing (shouldContinue);
        SqliteConnection::exec (handle, "COMMIT;");

        if (! complete || result->text.size() > 0xffffffffu)
            return nullptr;
        std::sort (result->allIds.begin(), result->allIds.end());
        return result;
    }, std::shared_ptr<const Snapshot>());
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

std::vector<int> SamplePathIndex::Snapshot::idsContaining (const std::string& needle, const ShouldContinue& shouldContinue) const
{
    std::vector<int> ids;
    if (needle.empty() || text.empty() || starts.empty())
        return ids;

    // A new search word reads every path once: at a million paths that is tens of
    // milliseconds on one core, so the paths are cut into slices read side by side.
    // Only this thread asks shouldContinue (it may not be callable elsewhere); the
    // others follow its answer through `stopped`.
    std::atomic<bool> stopped { false };
    const auto searchSlice = [&] (size_t firstEntry, size_t endEntry, bool asks)
    {
        std::vector<int> found;
        const char* base = text.data();
        const char* end = endEntry < starts.size() ? base + starts[endEntry] : base + text.size();
        const char* from = base + starts[firstEntry];
        size_t entry = firstEntry;
        int hits = 0;
        while (from < end)
        {
            const auto* hit = static_cast<const char*> (::memmem (from, (size_t) (end - from), needle.data(), needle.size()));
            if (hit == nullptr)
                break;
            const auto offset = (std::uint32_t) (hit - base);
            // Hits come in path order: search only past the last path found.
            entry = (size_t) (std::upper_bound (starts.begin() + (std::ptrdiff_t) entry, starts.begin() + (std::ptrdiff_t) endEntry, offset)
                              - starts.begin()) - 1;
            found.push_back (idsInTextOrder[entry]);
            // On to the next path: one hit per path is enough.
            from = entry + 1 < endEntry ? base + starts[entry + 1] : end;
            if ((++hits & 4095) == 0)
            {
                if (asks && ! keepGoing (shouldContinue))
                    stopped = true;
                if (stopped)
                    break;
            }
        }
        return found;
    };

    constexpr size_t pathsPerSlice = 100000;
    const size_t slices = juce::jlimit<size_t> (1, 4, starts.size() / pathsPerSlice);
    std::vector<std::vector<int>> found (slices);
    std::vector<std::thread> helpers;
    for (size_t k = 1; k < slices; ++k)
    {
        try
        {
            helpers.emplace_back ([&, k] { found[k] = searchSlice (k * starts.size() / slices, (k + 1) * starts.size() / slices, false); });
        }
        catch (const std::system_error&)
        {
            // No thread to spare: this thread reads the slice itself.
            found[k] = searchSlice (k * starts.size() / slices, (k + 1) * starts.size() / slices, false);
        }
    }
    found[0] = searchSlice (0, starts.size() / slices, true);
    for (auto& helper : helpers)
        helper.join();

    size_t total = 0;
    for (const auto& part : found)
        total += part.size();
    ids.reserve (total);
    for (const auto& part : found)
        ids.insert (ids.end(), part.begin(), part.end());
    std::sort (ids.begin(), ids.end());
    return ids;
}
