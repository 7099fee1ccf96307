#include "SampleQueryService.h"
#include "ListReadsInFlight.h"
#include "SampleOrderIndexing.h"

#include "EffectiveValues.h"
#include "LibraryTotalFile.h"
#include "LoopListSizes.h"
#include "SampleRowCodec.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "ValueCounts.h"
#include "VariationOrderWalk.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace
{
bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

const juce::String kSelectFull = juce::String ("SELECT ") + kFullSampleColumns + " FROM SAMPLES";
const juce::String kShuffleOrder = " ORDER BY RANDOM_KEY ASC, ID ASC";

// Up to this many matches, a search's rows are looked up by id; above it, statements walk
// their order's index and test each row against the set.
constexpr int sparseMatchLimit = 2000;
constexpr size_t fetchChunk = 500;

// Orders whose pages are cut from the id walk instead of LIMIT and OFFSET.
bool pagesFromWalk (const BrowserFilter& filter)
{
    return filter.sortColumn == 8 || (filter.sortColumn == 2 && ! filter.sortAscending);
}

const char* sortColumnName (int sortColumn)
{
    switch (sortColumn)
    {
        case 3: return "FILENAME";
        case 4: return "DUR_MS";
        case 5: return EffectiveValues::key;
        case 6: return EffectiveValues::tempo;
        case 7: return "IS_FAV";
        default: return nullptr;
    }
}


// The exact reverse of an order that one index holds (every key turned round), for reading
// a list from its end; empty for the others.
juce::String reversedOrder (const BrowserFilter& filter)
{
    const juce::String dir = filter.sortAscending ? "DESC" : "ASC";
    if (filter.sortColumn == 2 && filter.sortAscending)
        return " ORDER BY PARENT_DIR DESC, FILENAME DESC, ID DESC";
    if (const char* column = sortColumnName (filter.sortColumn))
        if (filter.sortColumn != 3)
            return " ORDER BY " + juce::String (column) + " " + dir + ", ID " + dir;
    return {};
}

// A first page walks its order's index while the rows it has to step over to find a page
// stay below this; past it (few matches) the matches are found by their own index and sorted.
constexpr double orderWalkRowLimit = 20000.0;

// A first page of the loops or the one-shots walks its order's index, reading each row it
// passes, while it expects to pass no more rows than this; past it the list's rows are read
// as a set.
constexpr double loopWalkRowLimit = 4000.0;

// A word of ASCII letters and digits only, which is the whole of its full-text phrase.
bool isPlainWord (const juce::String& phrase, const juce::String& word)
{
    if (word.isEmpty() || phrase != word)
        return false;
    for (auto p = word.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (! ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            return false;
    }
    return true;
}
} // namespace

// The index that holds an order's rows in that order (NOT INDEXED: the table itself, in id
// order); empty for the orders no single index delivers.
juce::String orderIndexing (const BrowserFilter& filter)
{
    switch (filter.sortColumn)
    {
        case 1: return " INDEXED BY idx_random_key";
        case 2: return filter.sortAscending ? " INDEXED BY idx_pack_sort" : juce::String();
        case 3: return " INDEXED BY idx_sort_name";
        case 4: return " INDEXED BY idx_dur";
        case 5: return " INDEXED BY idx_sort_listed_key";
        case 6: return " INDEXED BY idx_sort_listed_tempo";
        case 7: return " INDEXED BY idx_sort_fav";
        case 8: return {};
        default: return " NOT INDEXED";
    }
}

int SampleQueryService::Prepared::bind (SqliteStatement& statement) const
{
    int next = statement.bindTexts (compiled.params);
    if (loopParameter > 0 && loopPaths != nullptr && statement.isValid())
        loopPaths->bindTo (statement.get(), loopParameter);
    if (setParameter > 0 && matches != nullptr && statement.isValid())
    {
        matches->bindTo (statement.get(), setParameter);
        next = setParameter + 1;
    }
    return next;
}

SampleQueryService::Prepared SampleQueryService::prepare (const BrowserFilter& filter, const ShouldContinue& shouldContinue,
                                                           bool wholeList) const
{
    Prepared prepared;
    prepared.filter = filter;

    // The list's rows narrowed to a set held in memory: tested by id, or listed when few.
    const auto narrowTo = [&prepared] (CompiledFilter compiled, std::shared_ptr<const SampleIdSet> matches)
    {
        prepared.onlyTheWords = compiled.where == " WHERE 1=1";
        if (matches->empty())
        {
            compiled.where << " AND 0";
        }
        else if (matches->size() <= sparseMatchLimit)
        {
            compiled.where << " AND ID IN (";
            for (size_t i = 0; i < matches->ids().size(); ++i)
            {
                compiled.where << (i == 0 ? "?" : ",?");
                compiled.params.push_back (juce::String (matches->ids()[i]));
            }
            compiled.where << ")";
        }
        else
        {
            compiled.where << " AND velto_in_id_set(?, ID)";
            prepared.setParameter = (int) compiled.params.size() + 1;
        }
        prepared.compiled = std::move (compiled);
        prepared.matches = std::move (matches);
    };

    if (filter.useFts)
    {
        SetConditions sets;
        auto compiled = compile (filter, &sets);
        auto& words = sets.words;
        std::shared_ptr<const SampleIdSet> loopPaths;
        std::shared_ptr<const SamplePathIndex::Snapshot> loopPathsIn;
        // Until the columns are in with every order, the loop condition costs a test of every
        // row of the list (a table read each); its rows as a set are an index read, carried
        // across commits. With search words they pay for a read of the whole list; a page
        // walks only a few rows, so it takes them only when they are held already.
        const bool loopAsRows = sets.loopParameter > 0 && ! columnsComplete.load() && (words.empty() || wholeList || loopFlagsHeld());
        // A first read of the flags goes on beside the read of the paths: neither needs the other.
        std::future<void> flagsRead;
        if (loopAsRows && ! loopFlagsHeld())
        {
            try
            {
                flagsRead = std::async (std::launch::async, [this, &shouldContinue] { readLoopFlags (shouldContinue); });
            }
            catch (const std::system_error&)
            {
                // loopListRows reads them itself
            }
        }
        if (sets.loopParameter > 0)
            loopPaths = pathsContaining ("loop", shouldContinue, &loopPathsIn);
        // The list as the intersection of `matches` with the loop or one-shot rows; false when
        // those cannot be had.
        const auto narrowToLoopRows = [&] (const std::shared_ptr<const SampleIdSet>& matches)
        {
            if (flagsRead.valid())
                flagsRead.wait();
            auto rows = loopListRows (filter.loopMode, loopPaths, loopPathsIn, shouldContinue, matches.get());
            if (rows == nullptr)
                return false;
            SetConditions withoutLoop;
            withoutLoop.loopAsRows = true;
            prepared.loopPaths.reset();
            prepared.loopParameter = 0;
            if (matches == nullptr)
                prepared.paths = loopPathsIn;
            narrowTo (compile (filter, &withoutLoop), std::move (rows));
            return true;
        };

        if (sets.loopParameter == 0 || loopPaths != nullptr)
        {
            prepared.loopPaths = loopPaths;
            prepared.loopParameter = sets.loopParameter;
        }
        else
        {
            words.clear(); // no paths to test against: everything stays SQL
        }

        if (words.empty() && prepared.loopParameter > 0)
        {
            if (loopAsRows && narrowToLoopRows (nullptr))
                return prepared;
            prepared.compiled = std::move (compiled);
            return prepared;
        }

        if (! words.empty())
        {
            if (auto matches = matchWords (words, shouldContinue, prepared.paths))
            {
                // The loop rows must be those of the paths the words were matched in.
                if (loopAsRows && prepared.loopParameter > 0 && prepared.paths == loopPathsIn && narrowToLoopRows (matches))
                    return prepared;
                narrowTo (std::move (compiled), std::move (matches));
                return prepared;
            }
        }
    }

    // Without the path copy (no full-text table) the words stay SQL conditions.
    prepared.paths.reset();
    prepared.compiled = compileFilter (filter);
    prepared.loopPaths.reset();
    prepared.loopParameter = 0;
    return prepared;
}

std::shared_ptr<const SampleIdSet> SampleQueryService::matchWords (const std::vector<SearchWord>& words,
                                                                 const ShouldContinue& shouldContinue,
                                                                 std::shared_ptr<const SamplePathIndex::Snapshot>& matchedIn) const
{
    // A count asks for the words' rows too.
    const ListReadsInFlight::Scope reading (this);
    juce::String key;
    for (const auto& w : words)
        key << w.phrase << "\x01" << w.word << "\x02";

    // A commit between reading the paths and the full-text table: read both again.
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const auto snapshot = paths.current (shouldContinue);
        if (snapshot == nullptr)
            return nullptr;
        const auto cacheKey = key + juce::String::toHexString (snapshot->version.data(), (int) snapshot->version.size(), 0);

        matchedIn = snapshot;
        {
            std::lock_guard<std::mutex> guard (matchCacheLock);
            for (const auto& entry : matchCache)
                if (entry.key == cacheKey)
                    return entry.matches;
        }

        std::optional<std::vector<int>> rows;
        const bool current = connection.withReader ([&] (sqlite3* handle)
        {
            if (! SqliteConnection::exec (handle, "BEGIN;"))
                return false;
            bool ok = SamplePathIndex::readVersion (handle) == snapshot->version;
            for (const auto& w : words)
            {
                if (! ok || ! keepGoing (shouldContinue))
                {
                    ok = false;
                    break;
                }

                // The word is a prefix of a word of the name or folder, or part of the path.
                // A path is its folder and name, so over plain ASCII paths a plain word's
                // prefix matches are among its path matches and the full-text read adds none.
                if (snapshot->plainAscii && isPlainWord (w.phrase, w.word))
                {
                    auto wordRows = snapshot->idsContaining (SamplePathIndex::asciiLower (w.word), shouldContinue);
                    rows = rows ? SampleIdSet::intersect (*rows, wordRows) : std::move (wordRows);
                    continue;
                }

                // The paths are read on other threads while this one reads the full-text
                // index; the path reader follows this thread's stop through `abandon`.
                const auto needle = SamplePathIndex::asciiLower (w.word);
                std::atomic<bool> abandon { false };
                const auto readPaths = [snapshot, needle, &abandon] { return snapshot->idsContaining (needle, [&abandon] { return ! abandon.load(); }); };
                std::future<std::vector<int>> inPaths;
                try
                {
                    inPaths = std::async (std::launch::async, readPaths);
                }
                catch (const std::system_error&)
                {
                    inPaths = std::async (std::launch::deferred, readPaths);
                }

                std::vector<int> indexed;
                SqliteStatement match (handle, "SELECT rowid FROM samples_fts WHERE samples_fts MATCH ?;");
                match.bindText (1, "\"" + w.phrase + "\"*");
                while (match.next())
                    indexed.push_back (match.columnInt (0));
                if (match.failed() || ! keepGoing (shouldContinue))
                {
                    abandon = true;
                    inPaths.wait();
                    ok = false;
                    break;
                }
                std::sort (indexed.begin(), indexed.end());
                auto wordRows = SampleIdSet::unite (SampleIdSet::intersect (indexed, snapshot->allIds.toVector()), inPaths.get());
                rows = rows ? SampleIdSet::intersect (*rows, wordRows) : std::move (wordRows);
            }
            SqliteConnection::exec (handle, "COMMIT;");
            return ok && keepGoing (shouldContinue);
        }, false);

        if (! current || ! rows)
            continue;

        auto matches = std::make_shared<const SampleIdSet> (std::move (*rows));
        std::lock_guard<std::mutex> guard (matchCacheLock);
        matchCache.push_back ({ cacheKey, matches });
        if (matchCache.size() > 4)
            matchCache.erase (matchCache.begin());
        return matches;
    }
    return nullptr;
}

std::shared_ptr<const SampleIdSet> SampleQueryService::pathsContaining (const std::string& text, const ShouldContinue& shouldContinue,
                                                                      std::shared_ptr<const SamplePathIndex::Snapshot>* foundIn) const
{
    const auto snapshot = paths.current (shouldContinue);
    if (snapshot == nullptr)
        return nullptr;
    if (foundIn != nullptr)
        *foundIn = snapshot;
    const auto cacheKey = "\x03" + juce::String (text) + juce::String::toHexString (snapshot->version.data(), (int) snapshot->version.size(), 0);
    {
        std::lock_guard<std::mutex> guard (matchCacheLock);
        for (const auto& entry : matchCache)
            if (entry.key == cacheKey)
                return entry.matches;
    }

    // The loop word's rows came with the paths (from the kept file, in a new process).
    const bool heldWithThePaths = text == SamplePathIndex::loopWord && snapshot->loopPathsKnown;
    auto ids = heldWithThePaths ? snapshot->loopPathIds.toVector() : snapshot->idsContaining (text, shouldContinue);
    if (! keepGoing (shouldContinue))
        return nullptr;
    auto found = std::make_shared<const SampleIdSet> (std::move (ids));
    std::lock_guard<std::mutex> guard (matchCacheLock);
    matchCache.push_back ({ cacheKey, found });
    if (matchCache.size() > 4)
        matchCache.erase (matchCache.begin());
    return found;
}

SampleQueryService::BrowserPage SampleQueryService::queryPage (const BrowserFilter& filter, int limit, int offset,
                                                               const ShouldContinue& shouldContinue) const
{
    const ListReadsInFlight::Scope reading (this);
    BrowserPage page;
    const int wanted = juce::jmax (limit, 1);
    const int start = juce::jmax (offset, 0);

    // The loops or the one-shots, when a good part of the library: the first page is a few
    // hundred rows down the order's index, tested by the list's own condition.
    const bool loopWalk = start == 0 && loopPageWalks (filter, wanted);
    auto prepared = loopWalk ? Prepared { filter, compileFilter (filter) } : prepare (filter, shouldContinue);
    if (! keepGoing (shouldContinue))
        return page;

    std::optional<std::vector<int>> fromColumns;
    if (withColumns (prepared, [&] (const SampleColumns& c, const ColumnMembers& m)
                     { fromColumns = columnPage (c, *m.bits, m.count, filter, (size_t) start, (size_t) wanted); }))
        return fetchRecords (*fromColumns, shouldContinue);

    // A search among other conditions: its first page from the words' rows in order, tried
    // before a list of few rows is sorted whole (a read of each of its rows after every commit).
    if (start == 0)
        if (auto ids = firstPageByLookups (prepared, wanted, shouldContinue))
            return fetchRecords (*ids, shouldContinue);

    // A list of few rows: its ids in order, read once, and the page cut from them.
    if (auto list = fewRowsInOrder (prepared, start > 0, shouldContinue))
    {
        const auto from = std::min ((size_t) start, list->size());
        const auto to = std::min (list->size(), from + (size_t) wanted);
        return fetchRecords ({ list->begin() + (std::ptrdiff_t) from, list->begin() + (std::ptrdiff_t) to }, shouldContinue);
    }

    // A first page stops after its rows; a deeper one would pass every row before it. So
    // would a first page in id order of a small scope (the planner walks the ids there):
    // when the last count says the walk would pass more rows than the list holds.
    bool smallScopeById = false;
    if (start == 0 && filter.sortColumn == 0 && prepared.compiled.where != " WHERE 1=1" && ! prepared.onlyTheWords)
    {
        const auto estimate = matchEstimate (prepared);
        smallScopeById = estimate.matches > 0 && estimate.rows > 0
                         && (double) wanted * estimate.rows / estimate.matches > 2.0 * estimate.matches;
    }
    // A search among a category or a few, ordered by name or id: the categories' index holds
    // far fewer rows than a first page walks past in the order's index (a table read for each
    // row of the search), and read as a set, tested against the words' set, the page is cut
    // from it by name rank or id.
    bool searchAmongFew = false;
    if (start == 0 && prepared.matches != nullptr && ! prepared.onlyTheWords && ! prepared.rowSet && prepared.paths != nullptr
        && (filter.sortColumn == 0 || filter.sortColumn == 3) && ! filter.categories.empty())
    {
        auto withoutWords = filter;
        withoutWords.searchText = {};
        const int values = keptValueCount (withoutWords);
        searchAmongFew = values >= 0 && (juce::int64) values * 8 <= (juce::int64) prepared.paths->allIds.size();
    }
    if (start > 0 || smallScopeById || searchAmongFew)
        if (auto set = asRowSet (prepared, shouldContinue))
            prepared = std::move (*set);
    const auto& compiled = prepared.compiled;

    if (auto ordered = idsOfSet (prepared, (size_t) start, (size_t) wanted))
        return fetchRecords (*ordered, shouldContinue);
    if (start > 0)
        if (auto ordered = idsByOrderKeys (prepared, (size_t) start, (size_t) wanted))
            return fetchRecords (*ordered, shouldContinue);

    if (pagesFromWalk (filter))
    {
        std::vector<int> ids;
        int position = 0;
        forEachId (prepared, [&] (int id)
        {
            if (! keepGoing (shouldContinue))
                return false;
            if (position++ >= start)
                ids.push_back (id);
            return (int) ids.size() < wanted;
        });
        return fetchRecords (ids, shouldContinue);
    }

    if (limit <= 4096)
        page.rows.reserve ((size_t) wanted);

    // With a narrowing condition SQLite finds the matches by that condition's index and
    // sorts them all, even for a page near the start. When the matches are many (the last
    // count says so), walking the order's own index reaches the page after a few rows.
    juce::String indexing;
    if (prepared.rowSet)
    {
        // The set's rows are tested by id, which every order's index holds: its walk reads
        // only the page's rows from the table.
        if (prepared.setParameter > 0)
            indexing = orderIndexing (filter);
    }
    else if (loopWalk)
    {
        indexing = orderIndexing (filter);
    }
    else if (compiled.where != " WHERE 1=1")
    {
        // A small scope (a folder, a collection) is cheaper to find whole by its own index
        // and sort than to step over the library's other rows to: the walk is for lists
        // that hold more rows than it steps over.
        const auto estimate = matchEstimate (prepared);
        const double stepped = estimate.matches > 0 && estimate.rows > 0
                                   ? (double) (start + wanted) * estimate.rows / estimate.matches
                                   : -1.0;
        if (stepped >= 0 && stepped <= orderWalkRowLimit && stepped < 2.0 * estimate.matches)
            indexing = orderIndexing (filter);
    }

    // Reads rows of one statement into the page until it is full or the caller stops.
    const auto readRows = [&] (const juce::String& sql, bool bindPivot)
    {
        connection.withReader ([&] (sqlite3* handle)
        {
            // An index that cannot be used (an older library without it, or one a large
            // import dropped, which a reader may learn only at its first step) leaves the
            // choice to the planner.
            const auto read = [&] (const juce::String& text)
            {
                SqliteStatement query (handle, text);
                const int next = prepared.bind (query);
                if (bindPivot)
                    query.bindInt (next, shufflePivot (filter.shuffleSeed));
                const auto before = page.rows.size();
                while ((int) page.rows.size() < wanted && keepGoing (shouldContinue) && query.next())
                    page.rows.push_back (SampleRowCodec::unpackFullSampleRow (query.get()));
                return ! (query.failed() && page.rows.size() == before);
            };
            if (indexing.isEmpty() || ! read (sql.replaceFirstOccurrenceOf (" FROM SAMPLES", " FROM SAMPLES" + indexing)))
                read (sql);
            return 0;
        }, 0);
    };

    if (filter.sortColumn != 1)
    {
        // Past the middle of a set's list the page is read backwards from its end: the walk
        // then passes fewer ids. (The set is the whole list in these orders, NULL keys too.)
        const auto backwards = reversedOrder (filter);
        const int listSize = prepared.rowSet && prepared.setParameter > 0 ? prepared.matches->size() : -1;
        if (backwards.isNotEmpty() && start > listSize / 2 && start < listSize)
        {
            const int end = juce::jmin (listSize, start + wanted);
            readRows (kSelectFull + compiled.where + backwards + " LIMIT " + juce::String (end - start) + " OFFSET "
                          + juce::String (listSize - end) + ";",
                      false);
            std::reverse (page.rows.begin(), page.rows.end());
            return page;
        }
        readRows (kSelectFull + compiled.where + compiled.orderBy + " LIMIT " + juce::String (wanted)
                      + " OFFSET " + juce::String (start) + ";",
                  false);
        return page;
    }

    // The shuffle is the random order rotated at the pivot: rows at or above it first.
    const auto segment = [&] (const char* op, int segmentOffset, int segmentLimit)
    {
        if (segmentLimit <= 0 || ! keepGoing (shouldContinue))
            return;
        readRows (kSelectFull + compiled.where + " AND RANDOM_KEY " + op + " ?" + kShuffleOrder + " LIMIT "
                      + juce::String (segmentLimit) + " OFFSET " + juce::String (segmentOffset) + ";",
                  true);
    };

    if (start == 0)
    {
        segment (">=", 0, wanted);
        segment ("<", 0, wanted - (int) page.rows.size());
        return page;
    }

    const int pivot = shufflePivot (filter.shuffleSeed);
    const auto countWhere = [&] (const juce::String& condition, bool bindPivot)
    {
        return connection.withReader ([&] (sqlite3* handle)
        {
            SqliteStatement count (handle, "SELECT COUNT(*) FROM SAMPLES" + compiled.where + condition + ";");
            const int next = prepared.bind (count);
            if (bindPivot)
                count.bindInt (next, pivot);
            return count.next() ? count.columnInt (0) : -1;
        }, -1);
    };

    // For a list read as a set, both parts' sizes follow from counting one of them (and the
    // few rows without a key): random keys are spread evenly, so below a pivot under the
    // middle is the smaller part to count. A page in the later half of its part is then
    // read from that part's end.
    int atOrAbove = -1, below = -1;
    if (prepared.rowSet && prepared.setParameter > 0)
    {
        const int nulls = countWhere (" AND RANDOM_KEY IS NULL", false);
        const int keyed = nulls >= 0 ? prepared.matches->size() - nulls : -1;
        if (keyed >= 0 && pivot < (1 << 30))
        {
            below = countWhere (" AND RANDOM_KEY < ?", true);
            atOrAbove = below >= 0 ? keyed - below : -1;
        }
        else if (keyed >= 0)
        {
            atOrAbove = countWhere (" AND RANDOM_KEY >= ?", true);
            below = atOrAbove >= 0 ? keyed - atOrAbove : -1;
        }
        if (atOrAbove < 0 || below < 0)
            atOrAbove = below = -1;
    }
    if (atOrAbove < 0)
        atOrAbove = juce::jmax (0, countWhere (" AND RANDOM_KEY >= ?", true));

    // Rows [from, from + count) of a part of `size` rows, read from the part's end.
    const auto fromTheEnd = [&] (const char* op, int size, int from, int count)
    {
        const int end = juce::jmin (size, from + count);
        if (end <= from || ! keepGoing (shouldContinue))
            return;
        const auto first = page.rows.size();
        readRows (kSelectFull + compiled.where + " AND RANDOM_KEY " + op + " ? ORDER BY RANDOM_KEY DESC, ID DESC LIMIT "
                      + juce::String (end - from) + " OFFSET " + juce::String (size - end) + ";",
                  true);
        std::reverse (page.rows.begin() + (std::ptrdiff_t) first, page.rows.end());
    };

    if (start < atOrAbove)
    {
        if (below >= 0 && start > atOrAbove / 2)
            fromTheEnd (">=", atOrAbove, start, wanted);
        else
            segment (">=", start, wanted);
        segment ("<", 0, wanted - (int) page.rows.size());
    }
    else if (below >= 0 && start - atOrAbove > below / 2)
    {
        fromTheEnd ("<", below, start - atOrAbove, wanted);
    }
    else
    {
        segment ("<", start - atOrAbove, wanted);
    }
    return page;
}

SampleQueryService::BrowserPage SampleQueryService::fetchRecords (const std::vector<int>& ids, const ShouldContinue& shouldContinue) const
{
    BrowserPage page;
    if (ids.empty() || ! keepGoing (shouldContinue))
        return page;

    std::unordered_map<int, SampleRecord> byId;
    byId.reserve (ids.size());
    connection.withReader ([&] (sqlite3* handle)
    {
        for (size_t start = 0; start < ids.size(); start += fetchChunk)
        {
            const auto count = std::min (fetchChunk, ids.size() - start);
            juce::String sql = kSelectFull + " WHERE ID IN (?";
            for (size_t i = 1; i < count; ++i)
                sql << ",?";
            sql << ");";

            SqliteStatement query (handle, sql);
            for (size_t i = 0; i < count; ++i)
                query.bindInt ((int) i + 1, ids[start + i]);
            while (keepGoing (shouldContinue) && query.next())
            {
                auto record = SampleRowCodec::unpackFullSampleRow (query.get());
                const int id = record.id;
                byId.emplace (id, std::move (record));
            }
            if (! keepGoing (shouldContinue))
                break;
        }
        return 0;
    }, 0);

    page.rows.reserve (byId.size());
    for (const int id : ids)
        if (auto it = byId.find (id); it != byId.end())
        {
            page.rows.push_back (std::move (it->second));
            byId.erase (it);
        }
    return page;
}

std::optional<std::vector<int>> SampleQueryService::idsOfSet (const Prepared& prepared, size_t start, size_t count)
{
    if (! prepared.onlyTheWords || prepared.matches == nullptr)
        return std::nullopt;
    const auto& ids = prepared.matches->ids();
    const bool ascending = prepared.filter.sortAscending;

    if (prepared.filter.sortColumn == 0)
    {
        std::vector<int> slice;
        if (start >= ids.size())
            return slice;
        const size_t n = std::min (count, ids.size() - start);
        slice.reserve (n);
        for (size_t i = 0; i < n; ++i)
            slice.push_back (ascending ? ids[start + i] : ids[ids.size() - 1 - start - i]);
        return slice;
    }

    if (prepared.filter.sortColumn != 3 || prepared.paths == nullptr)
        return std::nullopt;
    const auto& ranks = prepared.paths->nameRank;
    const auto& byRank = prepared.paths->idsByNameRank;
    if (ranks.empty() || byRank.empty())
        return std::nullopt;

    std::vector<int> slice;
    if (start >= ids.size() || count == 0)
        return slice;

    if (ids.size() == byRank.size() && ids.size() == prepared.paths->allIds.size() && prepared.paths->allIds == ids)
    {
        // Every row of the ranks: the page is a stretch of them.
        const size_t n = std::min (count, ids.size() - start);
        slice.reserve (n);
        for (size_t i = 0; i < n; ++i)
            slice.push_back (byRank[ascending ? start + i : byRank.size() - 1 - start - i]);
        return slice;
    }

    // Ranks are distinct, so they alone are the whole order, ties included: the set's ranks
    // as bits, and a page skips whole words of them by their count.
    std::vector<std::uint64_t> bits ((byRank.size() + 63) / 64, 0);
    for (const int id : ids)
    {
        if (id < 0 || (size_t) id >= ranks.size() || ranks[(size_t) id] < 0 || (size_t) ranks[(size_t) id] >= byRank.size())
            return std::nullopt;
        const auto rank = (size_t) ranks[(size_t) id];
        bits[rank >> 6] |= std::uint64_t (1) << (rank & 63);
    }

    slice.reserve (std::min (count, ids.size() - start));
    size_t skip = start;
    for (size_t k = 0; k < bits.size(); ++k)
    {
        const size_t w = ascending ? k : bits.size() - 1 - k;
        auto word = bits[w];
        const auto inWord = (size_t) __builtin_popcountll (word);
        if (skip >= inWord)
        {
            skip -= inWord;
            continue;
        }
        while (word != 0)
        {
            const int bit = ascending ? __builtin_ctzll (word) : 63 - __builtin_clzll (word);
            word &= ~(std::uint64_t (1) << bit);
            if (skip > 0)
            {
                --skip;
                continue;
            }
            slice.push_back (byRank[w * 64 + (size_t) bit]);
            if (slice.size() == count)
                return slice;
        }
    }
    return slice;
}

std::optional<int> SampleQueryService::positionInSet (const Prepared& prepared, int sampleId)
{
    if (! prepared.onlyTheWords || prepared.matches == nullptr)
        return std::nullopt;
    const auto& set = *prepared.matches;
    const bool ascending = prepared.filter.sortAscending;

    if (prepared.filter.sortColumn == 0)
    {
        if (! set.contains (sampleId))
            return -1;
        const auto at = (int) (std::lower_bound (set.ids().begin(), set.ids().end(), sampleId) - set.ids().begin());
        return ascending ? at : set.size() - 1 - at;
    }

    if (prepared.filter.sortColumn != 3 || prepared.paths == nullptr)
        return std::nullopt;
    const auto& ranks = prepared.paths->nameRank;
    if (ranks.empty() || prepared.paths->idsByNameRank.empty())
        return std::nullopt;
    // Rows before the sample are the set's rows on its side of its name rank.
    if (! set.contains (sampleId) || (size_t) sampleId >= ranks.size() || ranks[(size_t) sampleId] < 0)
        return -1;
    const int own = ranks[(size_t) sampleId];
    if (prepared.paths->allIds == set.ids() && (size_t) set.size() == prepared.paths->idsByNameRank.size())
        return ascending ? own : set.size() - 1 - own; // every row of the ranks
    int before = 0;
    for (const int id : set.ids())
    {
        if (id < 0 || (size_t) id >= ranks.size() || ranks[(size_t) id] < 0)
            return std::nullopt;
        before += (ascending ? ranks[(size_t) id] < own : ranks[(size_t) id] > own) ? 1 : 0;
    }
    return before;
}

std::optional<SampleQueryService::Prepared> SampleQueryService::asRowSet (const Prepared& prepared, const ShouldContinue& shouldContinue) const
{
    const auto& filter = prepared.filter;
    // Already nothing but a set: in an order no set orders itself, pages and positions
    // walk the order's index from the nearer end of the list.
    if (prepared.onlyTheWords && prepared.matches != nullptr && ! prepared.rowSet && prepared.setParameter > 0
        && filter.sortColumn != 0 && filter.sortColumn != 3 && filter.sortColumn != 8)
    {
        auto set = prepared;
        set.rowSet = true;
        return set;
    }
    if (prepared.onlyTheWords && prepared.matches != nullptr)
        return std::nullopt;
    const bool byIdOrName = filter.sortColumn == 0 || filter.sortColumn == 3;
    const bool noCondition = prepared.compiled.where == " WHERE 1=1";
    if (noCondition && ! byIdOrName)
        return std::nullopt;

    auto key = countKey (prepared);
    key << "\x04" << juce::String::toHexString ((juce::pointer_sized_int) prepared.matches.get())
        << "," << juce::String::toHexString ((juce::pointer_sized_int) prepared.loopPaths.get());
    const bool readsHistory = filter.recent50 || filter.recent500;
    // Ranks held from an earlier read serve when the names have not changed since (kept
    // with the set whatever its order: the set serves every order of the same filter).
    const auto heldPaths = paths.held();

    std::shared_ptr<const SampleIdSet> rows;
    std::shared_ptr<const SamplePathIndex::Snapshot> rankedBy;
    connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, readsHistory);
        const auto& epoch = snapshot.epoch;
        if (snapshot.usable)
        {
            std::lock_guard<std::mutex> guard (countLock);
            if (const auto* entry = cachedAt (rowSetCache, key, epoch))
            {
                rows = entry->rows;
                rankedBy = entry->paths.lock();
            }
        }
        // Every row is cheaper taken from the held paths than carried.
        if (rows == nullptr && ! (noCondition && heldPaths != nullptr))
            if ((rows = carriedRowSet (prepared, snapshot)) != nullptr && snapshot.keepable())
                keepRowSet (prepared, key, epoch, rows, {});
        if (rows != nullptr && rankedBy == nullptr && heldPaths != nullptr && SamplePathIndex::readVersion (handle) == heldPaths->version)
            rankedBy = heldPaths; // the paths were read again since the set was
        if (rows == nullptr)
        {
            const bool pathsCurrent = heldPaths != nullptr && snapshot.together && SamplePathIndex::readVersion (handle) == heldPaths->version;
            std::vector<int> ids;
            bool complete = false;
            if (noCondition && pathsCurrent)
            {
                // Every row: the held paths list them all.
                ids = heldPaths->allIds.toVector();
                complete = true;
            }
            else
            {
                SqliteStatement query (handle, "SELECT ID FROM SAMPLES" + prepared.compiled.where + ";");
                prepared.bind (query);
                complete = true;
                while (query.next())
                {
                    ids.push_back (query.columnInt (0));
                    if ((ids.size() & 4095) == 0 && ! keepGoing (shouldContinue))
                    {
                        complete = false;
                        break;
                    }
                }
                complete = complete && ! query.failed();
            }
            if (complete)
            {
                rows = std::make_shared<const SampleIdSet> (std::move (ids));
                if (pathsCurrent)
                    rankedBy = heldPaths;
                if (snapshot.keepable())
                    keepRowSet (prepared, key, epoch, rows, rankedBy);
            }
        }
        return 0;
    }, 0);
    if (rows == nullptr)
        return std::nullopt;

    Prepared set;
    set.filter = filter;
    set.compiled.orderBy = prepared.compiled.orderBy;
    set.matches = rows;
    set.onlyTheWords = true;
    set.rowSet = true;
    set.paths = rankedBy;
    if (rows->empty())
    {
        set.compiled.where = " WHERE 0";
    }
    else if (rows->size() <= sparseMatchLimit)
    {
        // Few rows: looked up by id and sorted.
        set.compiled.where = " WHERE ID IN (";
        for (size_t i = 0; i < rows->ids().size(); ++i)
        {
            set.compiled.where << (i == 0 ? "?" : ",?");
            set.compiled.params.push_back (juce::String (rows->ids()[i]));
        }
        set.compiled.where << ")";
    }
    else
    {
        // Walking the order's index tests every id in it: for a small part of a large
        // library, the rows' own index and a sort cost less.
        if (! byIdOrName || (filter.sortColumn == 3 && rankedBy == nullptr))
        {
            const int library = countLibrary();
            if (library > 0 && (juce::int64) rows->size() * 32 < library)
                return std::nullopt;
        }
        set.compiled.where = " WHERE velto_in_id_set(?, ID)";
        set.setParameter = 1;
    }
    return set;
}

bool SampleQueryService::forEachId (const Prepared& prepared, const std::function<bool (int)>& visit) const
{
    const auto& filter = prepared.filter;
    const auto& compiled = prepared.compiled;
    bool stopped = false;

    if (const auto ordered = idsOfSet (prepared, 0, std::numeric_limits<size_t>::max()))
    {
        for (const int id : *ordered)
            if (! visit (id))
                return false;
        return true;
    }

    // A set of rows is walked in its order's index (an index that cannot be used leaves
    // the choice to the planner).
    const auto indexing = prepared.rowSet && prepared.setParameter > 0 ? orderIndexing (filter) : juce::String();
    const auto indexed = [&] (const juce::String& sql)
    {
        return indexing.isEmpty() ? sql : sql.replaceFirstOccurrenceOf (" FROM SAMPLES", " FROM SAMPLES" + indexing);
    };

    const auto readIds = [&] (const juce::String& sql, bool bindPivot)
    {
        if (stopped)
            return;
        connection.withReader ([&] (sqlite3* handle)
        {
            const auto read = [&] (const juce::String& text)
            {
                SqliteStatement query (handle, text);
                const int next = prepared.bind (query);
                if (bindPivot)
                    query.bindInt (next, shufflePivot (filter.shuffleSeed));
                bool any = false;
                while (query.next())
                {
                    any = true;
                    if (! visit (query.columnInt (0)))
                    {
                        stopped = true;
                        break;
                    }
                }
                return any || ! query.failed();
            };
            if (indexing.isEmpty() || ! read (indexed (sql)))
                read (sql);
            return 0;
        }, 0);
    };

    if (filter.sortColumn == 1)
    {
        readIds ("SELECT ID FROM SAMPLES" + compiled.where + " AND RANDOM_KEY >= ?" + kShuffleOrder + ";", true);
        readIds ("SELECT ID FROM SAMPLES" + compiled.where + " AND RANDOM_KEY < ?" + kShuffleOrder + ";", true);
        return ! stopped;
    }

    if (filter.sortColumn == 2 && ! filter.sortAscending)
    {
        // The folder index read backwards gives folders in the wanted order but their files
        // backwards too: each folder's run of rows is turned round before it is handed on.
        connection.withReader ([&] (sqlite3* handle)
        {
            const juce::String sql = "SELECT ID, PARENT_DIR FROM SAMPLES" + compiled.where + " ORDER BY PARENT_DIR DESC, FILENAME DESC, ID DESC;";
            SqliteStatement indexedQuery (handle, indexing.isEmpty() ? juce::String() : indexed (sql));
            SqliteStatement plainQuery (handle, indexedQuery.isValid() ? juce::String() : sql);
            auto& query = indexedQuery.isValid() ? indexedQuery : plainQuery;
            prepared.bind (query);

            std::vector<int> run;
            std::string runFolder;
            int runType = -1;
            const auto handOn = [&]
            {
                for (auto it = run.rbegin(); it != run.rend(); ++it)
                    if (! visit (*it))
                        return false;
                run.clear();
                return true;
            };

            while (query.next())
            {
                const int type = sqlite3_column_type (query.get(), 1);
                const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (query.get(), 1));
                const std::string_view folder (text != nullptr ? text : "", (size_t) sqlite3_column_bytes (query.get(), 1));
                if (! run.empty() && (type != runType || folder != runFolder) && ! handOn())
                {
                    stopped = true;
                    return 0;
                }
                if (run.empty())
                {
                    runType = type;
                    runFolder.assign (folder);
                }
                run.push_back (query.columnInt (0));
            }
            if (! handOn())
                stopped = true;
            return 0;
        }, 0);
        return ! stopped;
    }

    if (filter.sortColumn == 8)
    {
        connection.withReader ([&] (sqlite3* handle)
        {
            stopped = walkVariationOrder (handle, compiled.where, compiled.orderBy, [&] (SqliteStatement& q) { prepared.bind (q); }, visit, false)
                      == VariationWalk::stopped;
            return 0;
        }, 0);
        return ! stopped;
    }

    readIds ("SELECT ID FROM SAMPLES" + compiled.where + compiled.orderBy + ";", false);
    return ! stopped;
}

std::vector<int> SampleQueryService::queryIds (const BrowserFilter& filter, const ShouldContinue& shouldContinue) const
{
    std::vector<int> ids;
    if (! keepGoing (shouldContinue))
        return ids;

    auto prepared = prepare (filter, shouldContinue, true);
    if (withColumns (prepared, [&] (const SampleColumns& c, const ColumnMembers& m)
                     { ids = columnPage (c, *m.bits, m.count, filter, 0, (size_t) m.count); }))
        return ids;
    if (auto list = fewRowsInOrder (prepared, false, shouldContinue))
        return *list;
    if (auto set = asRowSet (prepared, shouldContinue))
        prepared = std::move (*set);
    forEachId (prepared, [&] (int id)
    {
        if (! keepGoing (shouldContinue))
            return false;
        ids.push_back (id);
        return true;
    });
    return ids;
}

int SampleQueryService::countMatching (const BrowserFilter& filter, const ShouldContinue& shouldContinue) const
{
    // The warm-up's reads of every row wait for the whole count, not only for its words.
    const ListReadsInFlight::Scope reading (this);
    // Before anything else: the list's own condition needs every path in memory (or a read
    // of every row), which a fresh process has not read yet.
    const int kept = keptLoopListSize (filter);
    if (kept >= 0)
        return keepGoing (shouldContinue) ? kept : 0;
    // A few kept rows in place of every matching index entry.
    if (const int keptValues = keptValueCount (filter); keptValues >= 0)
    {
        rememberCount (prepare (filter, shouldContinue), keptValues);
        return keepGoing (shouldContinue) ? keptValues : 0;
    }

    // A search among another condition: that condition's rows are read while the words are matched.
    auto condition = readConditionAside (filter);
    const auto prepared = prepare (filter, shouldContinue, true);
    if (! keepGoing (shouldContinue))
        return 0;
    if (prepared.onlyTheWords && prepared.matches != nullptr)
    {
        rememberCount (prepared, prepared.matches->size());
        return prepared.matches->size();
    }

    int fromColumns = -1;
    if (! indexCountsFaster (prepared) && withColumns (prepared, [&] (const SampleColumns&, const ColumnMembers& m) { fromColumns = m.count; }, false))
    {
        rememberCount (prepared, fromColumns);
        return fromColumns;
    }

    const auto& where = prepared.compiled.where;
    if (where == " WHERE 1=1")
    {
        const int total = countLibrary();
        rememberCount (prepared, total);
        return juce::jmax (total, 0);
    }

    // The sets' addresses name them: an entry holds its sets, so no other set takes them.
    auto key = countKey (prepared);
    key << "\x04" << juce::String::toHexString ((juce::pointer_sized_int) prepared.matches.get())
        << "," << juce::String::toHexString ((juce::pointer_sized_int) prepared.loopPaths.get());

    const bool readsHistory = filter.recent50 || filter.recent500;
    const juce::String sql = "SELECT COUNT(*) FROM SAMPLES" + where + ";";
    const auto* conditionRows = condition.take (prepared);
    const int matches = connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, readsHistory);
        int result = snapshot.usable ? cachedCount (key, snapshot.epoch) : -1;
        if (result < 0 && snapshot.usable && conditionRows != nullptr && conditionRows->epoch == snapshot.epoch)
        {
            result = countInBoth (*conditionRows->rows, *prepared.matches);
            if (snapshot.keepable())
                keepCount (prepared, key, snapshot.epoch, result);
        }
        if (result < 0 && snapshot.usable)
        {
            // The list's rows read before (a deep page or a position), kept or carried here.
            std::shared_ptr<const SampleIdSet> rows;
            {
                std::lock_guard<std::mutex> guard (countLock);
                if (const auto* entry = cachedAt (rowSetCache, key, snapshot.epoch))
                    rows = entry->rows;
            }
            if (rows == nullptr && (rows = carriedRowSet (prepared, snapshot)) != nullptr && snapshot.keepable())
                keepRowSet (prepared, key, snapshot.epoch, rows, {});
            if (rows != nullptr)
            {
                result = rows->size();
                if (snapshot.keepable())
                    keepCount (prepared, key, snapshot.epoch, result);
            }
        }
        if (result < 0)
        {
            // One COUNT is a single step: a stop is asked for between its instructions.
            struct StopCheck
            {
                sqlite3* handle;
                const ShouldContinue& shouldContinue;
                StopCheck (sqlite3* h, const ShouldContinue& s) : handle (h), shouldContinue (s)
                {
                    if (shouldContinue)
                        sqlite3_progress_handler (handle, 20000, [] (void* self) { return static_cast<StopCheck*> (self)->shouldContinue() ? 0 : 1; }, this);
                }
                ~StopCheck()
                {
                    if (shouldContinue)
                        sqlite3_progress_handler (handle, 0, nullptr, nullptr);
                }
            } stopCheck (handle, shouldContinue);

            SqliteStatement count (handle, sql);
            prepared.bind (count);
            result = count.next() ? count.columnInt (0) : -1;
            if (result >= 0 && snapshot.keepable())
                keepCount (prepared, key, snapshot.epoch, result);
        }
        return result;
    }, -1);
    if (! keepGoing (shouldContinue))
        return 0;
    rememberCount (prepared, matches);
    return juce::jmax (matches, 0);
}

bool SampleQueryService::loopPageWalks (const BrowserFilter& filter, int wanted) const
{
    // Once the columns are in, they answer; a walk that is no single index's would sort.
    if (columnsComplete.load() || ! filter.useFts || pagesFromWalk (filter) || orderIndexing (filter).isEmpty())
        return false;
    const int size = keptLoopListSize (filter);
    if (size <= 0)
        return false;
    // Both lists together are every row but the few flagged neither a loop nor not one.
    const int other = connection.withReader ([&] (sqlite3* handle) { return LoopListSizes::size (handle, 3 - filter.loopMode); }, -1);
    return other >= 0 && (double) wanted * (size + other) / size <= loopWalkRowLimit;
}

int SampleQueryService::keptLoopListSize (const BrowserFilter& filter) const
{
    if ((filter.loopMode != 1 && filter.loopMode != 2) || ! loopListSizesInPlace.load())
        return -1;
    // Alone: the filter spells nothing else (whatever else it holds that no list reads).
    BrowserFilter alone;
    alone.loopMode = filter.loopMode;
    const auto wanted = compileFilter (alone), asked = compileFilter (filter);
    if (asked.where != wanted.where || asked.params != wanted.params)
        return -1;
    return connection.withReader ([&] (sqlite3* handle) { return LoopListSizes::size (handle, filter.loopMode); }, -1);
}

bool SampleQueryService::countLoopListSizes (const ShouldContinue& shouldContinue)
{
    return LoopListSizes::countWhereUnknown (connection, shouldContinue);
}

int SampleQueryService::keptValueCount (const BrowserFilter& filter) const
{
    if (! valueCountsInPlace.load())
        return -1;
    // Alone: the filter spells nothing but the one column's condition (whatever else it holds
    // that no list reads), which reads the same on the column's kept table.
    const auto asked = compileFilter (filter);
    const auto countAlone = [&] (ValueCounts::Column column, const BrowserFilter& alone, const CompiledFilter& onTable)
    {
        const auto spelled = compileFilter (alone);
        if (spelled.where != asked.where || spelled.params != asked.params)
            return -1;
        return connection.withReader ([&] (sqlite3* handle) { return ValueCounts::count (handle, column, onTable.where, onTable.params); }, -1);
    };

    BrowserFilter alone;
    if (! filter.categories.empty())
    {
        alone.categories = filter.categories;
        return countAlone (ValueCounts::Column::category, alone, compileFilter (alone));
    }
    if (! filter.tags.empty())
    {
        // The tag condition as it reads on one tags text, each text once.
        alone.tags = filter.tags;
        CompiledFilter onTable { " WHERE 1=1", {}, {} };
        for (const auto& tag : filter.tags)
        {
            if (tag.isEmpty())
                return -1;
            onTable.where << tagCondition();
            onTable.params.push_back (tagPattern (tag));
        }
        return countAlone (ValueCounts::Column::tags, alone, onTable);
    }
    // The tempo and key tables keep the listed value of each row under the column's name.
    const auto onValueTable = [] (const BrowserFilter& f, const char* value, ValueCounts::Column column)
    {
        auto onTable = compileFilter (f);
        onTable.where = onTable.where.replace (value, ValueCounts::valueColumnOf (column));
        return onTable;
    };
    if (filter.bpmMin > 0 || filter.bpmMax < 200)
    {
        alone.bpmMin = filter.bpmMin;
        alone.bpmMax = filter.bpmMax;
        return countAlone (ValueCounts::Column::tempo, alone, onValueTable (alone, EffectiveValues::tempo, ValueCounts::Column::tempo));
    }
    if (filter.key != -1)
    {
        alone.key = filter.key;
        return countAlone (ValueCounts::Column::key, alone, onValueTable (alone, EffectiveValues::key, ValueCounts::Column::key));
    }
    return -1;
}

bool SampleQueryService::countValueCounts (const ShouldContinue& shouldContinue)
{
    return ValueCounts::countWhereUnknown (connection, shouldContinue);
}

SampleQueryService::CountEpoch SampleQueryService::observeCommits (sqlite3* handle, const SqliteConnection::ChangeCount& before,
                                                                    bool readsHistory) const
{
    CountEpoch epoch;
    epoch.library = before.library;
    epoch.history = readsHistory ? before.history : 0;

    SqliteStatement version (handle, "PRAGMA data_version;");
    const bool known = version.next();
    const auto dataVersion = known ? version.columnInt64 (0) : 0;
    // Read once the snapshot exists: every outside commit noticed by then that is not in it
    // was noticed after `before` was read, which makes this snapshot one not to trust.
    auto outside = connection.outsideCommits();

    std::unique_lock<std::mutex> guard (countLock);
    if (! known)
    {
        ++outsideEpoch; // cannot tell: counts of this snapshot match no other
    }
    else
    {
        // Another process's commits are counted by the writer alone (at each of our commits,
        // and now, when it is free): every reader sees the same commit change its file, and
        // the writer sees it again at our next commit, so a count of their own would step
        // the epoch once for each, dropping what was read since the first. The file changed
        // while this process committed nothing: another process wrote, which the writer has
        // to look at now. Changed together with commits of ours: it tells whether another
        // process wrote too, unless it has counted something not noticed here yet.
        const auto [seen, first] = seenDataVersions.try_emplace (handle, SeenVersion { dataVersion, before.any });
        const bool changed = ! first && seen->second.dataVersion != dataVersion;
        if (changed && (seen->second.ownCommits == before.any || (outside == outsideNoticed && outside == before.outside)))
        {
            guard.unlock();
            const bool looked = connection.noticeOutsideCommits();
            outside = connection.outsideCommits();
            guard.lock();
            // Busy: the commit it is making notices what came before it; until then this
            // snapshot is not trusted, and the handle asks again next time.
            if (! looked)
                epoch.certain = false;
        }
        if (epoch.certain)
            seenDataVersions[handle] = { dataVersion, before.any };
    }
    if (outside != before.outside)
        epoch.certain = false;
    if (outside != outsideNoticed)
    {
        outsideNoticed = outside;
        ++outsideEpoch;
    }
    epoch.outside = outsideEpoch;
    return epoch;
}

SampleQueryService::ReadSnapshot::ReadSnapshot (const SampleQueryService& ownerToUse, sqlite3* handleToUse, bool readsHistory)
    : owner (ownerToUse),
      handle (handleToUse),
      // Read before the snapshot begins: it holds at least every commit counted here.
      before (owner.connection.changeCount()),
      together (SqliteConnection::exec (handle, "BEGIN;")),
      epoch (owner.observeCommits (handle, before, readsHistory)),
      usable (together && before.settled && epoch.certain)
{
}

SampleQueryService::ReadSnapshot::~ReadSnapshot()
{
    if (together)
        SqliteConnection::exec (handle, "COMMIT;");
}

bool SampleQueryService::ReadSnapshot::keepable() const
{
    return usable && owner.connection.changeCount() == before;
}

int SampleQueryService::cachedCount (const juce::String& key, const CountEpoch& epoch) const
{
    std::lock_guard<std::mutex> guard (countLock);
    const auto* entry = cachedAt (countCache, key, epoch);
    return entry != nullptr ? entry->count : -1;
}

void SampleQueryService::keepCount (const Prepared& prepared, const juce::String& key, const CountEpoch& epoch, int matches) const
{
    std::lock_guard<std::mutex> guard (countLock);
    // Counts of an earlier epoch can never answer again (the history part is 0 for lists
    // that do not read it, so only the other two parts tell).
    countCache.erase (std::remove_if (countCache.begin(), countCache.end(), [&] (const CachedCount& c)
                                      { return c.epoch.library != epoch.library || c.epoch.outside != epoch.outside || c.key == key; }),
                      countCache.end());
    countCache.push_back ({ key, prepared.matches, prepared.loopPaths, epoch, matches });
    if (countCache.size() > 32)
        countCache.erase (countCache.begin());
}

void SampleQueryService::forgetCaches()
{
    paths.forget();
    {
        std::lock_guard<std::mutex> guard (matchCacheLock);
        matchCache.clear();
    }
    std::lock_guard<std::mutex> guard (countLock);
    recentCounts.clear();
    libraryRows = -1;
    libraryVersion.clear();
    // The handles are about to be replaced; a new one may reuse an old one's address.
    countCache.clear();
    loopFlags = {};
    keptFlags.reset();
    orderKeys = {};
    seenDataVersions.clear();
    outsideNoticed = connection.outsideCommits();
    ++outsideEpoch; // the columns are read again too: warmColumns
}

int SampleQueryService::countLibrary() const
{
    // Rows are only added or removed together with their full-text entries, and every such
    // change rewrites the full-text structure record: while it reads the same, the last
    // total still holds. A rename or an index merge rewrites it too, which only costs a count.
    return connection.withReader ([&] (sqlite3* handle)
    {
        // The version and the count read in one transaction describe the same moment.
        const bool together = SqliteConnection::exec (handle, "BEGIN;");
        const auto version = together ? SamplePathIndex::readVersion (handle) : std::string();
        int total = -1;
        {
            std::lock_guard<std::mutex> guard (countLock);
            if (! version.empty() && version == libraryVersion)
                total = libraryRows;
        }
        if (total < 0)
        {
            // A new process has the total the last one kept.
            total = LibraryTotalFile::readOrCount (handle, together && keptFlagsFile != juce::File() ? LibraryTotalFile::beside (keptFlagsFile)
                                                                                                    : juce::File());
            if (total >= 0 && ! version.empty())
            {
                std::lock_guard<std::mutex> guard (countLock);
                libraryVersion = version;
                libraryRows = total;
            }
        }
        if (together)
            SqliteConnection::exec (handle, "COMMIT;");
        return total;
    }, -1);
}

juce::String SampleQueryService::countKey (const Prepared& prepared)
{
    juce::String key = prepared.compiled.where;
    for (const auto& p : prepared.compiled.params)
        key << "\x01" << p;
    if (prepared.matches != nullptr)
        key << "\x02" << prepared.matches->size() << "," << (prepared.matches->empty() ? 0 : prepared.matches->ids().front());
    if (prepared.loopPaths != nullptr)
        key << "\x03" << prepared.loopPaths->size();
    return key;
}

void SampleQueryService::rememberCount (const Prepared& prepared, int matches) const
{
    if (matches < 0)
        return;
    std::lock_guard<std::mutex> guard (countLock);
    recentCounts[countKey (prepared)] = matches;
    if (recentCounts.size() > 64)
        recentCounts.erase (recentCounts.begin());
}

SampleQueryService::MatchEstimate SampleQueryService::matchEstimate (const Prepared& prepared) const
{
    MatchEstimate estimate;
    {
        std::lock_guard<std::mutex> guard (countLock);
        const auto it = recentCounts.find (countKey (prepared));
        if (it == recentCounts.end())
            return estimate; // no count yet: the planner decides
        estimate.matches = it->second;
        estimate.rows = libraryRows;
    }
    if (estimate.rows < 0)
        estimate.rows = countLibrary();
    return estimate;
}

int SampleQueryService::findRowIndex (const BrowserFilter& filter, int sampleId, const ShouldContinue& shouldContinue) const
{
    if (sampleId == -1)
        return -1;

    auto prepared = prepare (filter, shouldContinue, true);
    int fromColumns = -1;
    if (withColumns (prepared, [&] (const SampleColumns& c, const ColumnMembers& m)
                     { fromColumns = columnPosition (c, *m.bits, m.count, filter, sampleId); }))
        return fromColumns;
    if (auto list = fewRowsInOrder (prepared, true, shouldContinue))
    {
        const auto at = std::find (list->begin(), list->end(), sampleId);
        return at == list->end() ? -1 : (int) (at - list->begin());
    }
    if (auto set = asRowSet (prepared, shouldContinue))
        prepared = std::move (*set);
    if (const auto position = positionInSet (prepared, sampleId))
        return *position;
    if (const auto position = positionByOrderKeys (prepared, sampleId))
        return *position;

    if (filter.sortColumn == 1)
        return shufflePosition (prepared, sampleId);

    if (filter.sortColumn == 8)
    {
        // No counting form exists for these orders: walk the list.
        int position = 0;
        bool found = false;
        forEachId (prepared, [&] (int id)
        {
            if (! keepGoing (shouldContinue))
                return false;
            if (id == sampleId)
            {
                found = true;
                return false;
            }
            ++position;
            return true;
        });
        return found ? position : -1;
    }

    return countRowsBefore (prepared, sampleId);
}

int SampleQueryService::shufflePosition (const Prepared& prepared, int sampleId) const
{
    // The shuffle is (RANDOM_KEY, ID) rotated at the pivot, and rows without a key are in
    // neither part: the rows before the sample are counted on its index, not walked.
    const auto& compiled = prepared.compiled;
    const int pivot = shufflePivot (prepared.filter.shuffleSeed);
    return connection.withReader ([&] (sqlite3* handle)
    {
        const bool together = SqliteConnection::exec (handle, "BEGIN;");
        int position = -1;
        {
            SqliteStatement own (handle, "SELECT RANDOM_KEY FROM SAMPLES" + compiled.where + " AND ID = ? AND RANDOM_KEY IS NOT NULL;");
            own.bindInt (prepared.bind (own), sampleId);
            if (own.next())
            {
                const auto key = own.columnInt64 (0);
                // A list of few rows (its conditions in SQL, or its ids listed) is counted
                // by its own index: the shuffle's index would pass every row of the library.
                const bool ownIndex = compiled.where != " WHERE 1=1" && prepared.setParameter == 0;
                const auto count = [&] (juce::String condition, bool withKey)
                {
                    if (ownIndex)
                        condition = condition.replace ("RANDOM_KEY", "+RANDOM_KEY");
                    SqliteStatement c (handle, "SELECT COUNT(*) FROM SAMPLES" + compiled.where + condition + ";");
                    int next = prepared.bind (c);
                    c.bindInt (next++, pivot);
                    if (withKey)
                    {
                        c.bindInt (next++, key);
                        c.bindInt (next, sampleId);
                    }
                    return c.next() ? c.columnInt (0) : -1;
                };
                if (key >= pivot)
                {
                    position = count (" AND RANDOM_KEY >= ? AND (RANDOM_KEY, ID) < (?, ?)", true);
                }
                else
                {
                    const int above = count (" AND RANDOM_KEY >= ?", false);
                    const int below = count (" AND RANDOM_KEY < ? AND (RANDOM_KEY, ID) < (?, ?)", true);
                    position = above < 0 || below < 0 ? -1 : above + below;
                }
            }
        }
        if (together)
            SqliteConnection::exec (handle, "COMMIT;");
        return position;
    }, -1);
}

int SampleQueryService::countRowsBefore (const Prepared& prepared, int sampleId) const
{
    const auto& filter = prepared.filter;
    const auto& compiled = prepared.compiled;
    const bool ascending = filter.sortAscending;

    // The order's keys after its first: equal values go by these, in these directions.
    struct Key
    {
        juce::String column;
        bool ascending;
    };
    std::vector<Key> keys;
    if (filter.sortColumn == 2)
        keys = { { "PARENT_DIR", ascending }, { "FILENAME", true }, { "ID", true } };
    else if (const char* column = sortColumnName (filter.sortColumn))
        keys = { { column, ascending }, { "ID", ascending } };
    else
        keys = { { "ID", ascending } };

    return connection.withReader ([&] (sqlite3* handle)
    {
        // The sample's own key values, and whether any row has a NULL key (older libraries).
        std::vector<sqlite3_value*> values;
        struct ValueRelease
        {
            std::vector<sqlite3_value*>& v;
            ~ValueRelease() { for (auto* value : v) sqlite3_value_free (value); }
        } release { values };

        // A sample outside the list has no position in it, even where it exists.
        bool nulls = false;
        {
            juce::String columns = "ID";
            for (size_t i = 0; i + 1 < keys.size(); ++i)
                columns << ", " << keys[i].column;
            SqliteStatement sample (handle, "SELECT " + columns + " FROM SAMPLES" + compiled.where + " AND ID=?;");
            sample.bindInt (prepared.bind (sample), sampleId);
            if (! sample.next())
                return -1;
            for (size_t i = 0; i + 1 < keys.size(); ++i)
            {
                values.push_back (sqlite3_value_dup (sqlite3_column_value (sample.get(), (int) i + 1)));
                nulls = nulls || sqlite3_column_type (sample.get(), (int) i + 1) == SQLITE_NULL;
                SqliteStatement anyNull (handle, "SELECT 1 FROM SAMPLES WHERE " + keys[i].column + " IS NULL LIMIT 1;");
                nulls = nulls || anyNull.next();
            }
        }

        juce::String sql = "SELECT COUNT(*) FROM SAMPLES" + compiled.where;
        std::vector<sqlite3_value*> binds;

        if (! nulls)
        {
            // Row-value comparisons keep the count a range scan of the order's index.
            const char* op = ascending ? "<" : ">";
            if (keys.size() == 1)
            {
                sql << " AND ID " << op << " ?";
            }
            else if (filter.sortColumn == 2 && ascending)
            {
                sql << " AND (PARENT_DIR, FILENAME, ID) < (?, ?, ?)";
                binds = { values[0], values[1] };
            }
            else if (filter.sortColumn == 2)
            {
                // PARENT_DIR descending, then FILENAME and ID ascending.
                sql << " AND (PARENT_DIR > ? OR (PARENT_DIR = ? AND (FILENAME, ID) < (?, ?)))";
                binds = { values[0], values[0], values[1] };
            }
            else
            {
                sql << " AND (" << keys[0].column << ", ID) " << op << " (?, ?)";
                binds = { values[0] };
            }
        }
        else
        {
            // NULL sorts first ascending and last descending; a row comes before the sample
            // when it equals it on the first keys and comes before it on the next one.
            juce::StringArray alternatives;
            for (size_t level = 0; level < keys.size(); ++level)
            {
                const auto& key = keys[level];
                const bool isId = level + 1 == keys.size();
                const bool valueIsNull = ! isId && sqlite3_value_type (values[level]) == SQLITE_NULL;

                juce::String before;
                std::vector<sqlite3_value*> beforeBinds;
                if (valueIsNull)
                {
                    if (key.ascending)
                        continue; // nothing comes before a NULL on this key
                    before = key.column + " IS NOT NULL";
                }
                else
                {
                    before = key.ascending ? "(" + key.column + " IS NULL OR " + key.column + " < ?)" : key.column + " > ?";
                    beforeBinds.push_back (isId ? nullptr : values[level]);
                }

                juce::String alternative;
                for (size_t j = 0; j < level; ++j)
                {
                    const bool null = sqlite3_value_type (values[j]) == SQLITE_NULL;
                    alternative << keys[j].column << (null ? " IS NULL" : " = ?") << " AND ";
                    if (! null)
                        binds.push_back (values[j]);
                }
                alternative << before;
                for (auto* v : beforeBinds)
                    binds.push_back (v);
                alternatives.add ("(" + alternative + ")");
            }
            sql << " AND (" << (alternatives.isEmpty() ? juce::String ("0") : alternatives.joinIntoString (" OR ")) << ")";
        }

        // A set of rows counts in its order's index: the range before the sample holds its
        // ids, so no table row is read.
        const auto indexing = prepared.rowSet && prepared.setParameter > 0 ? orderIndexing (filter) : juce::String();
        SqliteStatement indexedCount (handle, indexing.isEmpty() ? juce::String() : sql.replaceFirstOccurrenceOf (" FROM SAMPLES", " FROM SAMPLES" + indexing) + ";");
        SqliteStatement plainCount (handle, indexedCount.isValid() ? juce::String() : sql + ";");
        auto& count = indexedCount.isValid() ? indexedCount : plainCount;
        int next = prepared.bind (count);
        // A null entry stands for the sample's own id, the last key.
        for (auto* value : binds)
        {
            if (value == nullptr)
                count.bindInt (next++, sampleId);
            else
                sqlite3_bind_value (count.get(), next++, value);
        }
        if (! nulls)
            count.bindInt (next, sampleId);
        return count.next() ? count.columnInt (0) : -1;
    }, -1);
}

std::vector<SampleQueryService::GalaxySnapshotRow> SampleQueryService::galaxySnapshot (const BrowserFilter& filter, int maxRows,
                                                                                       const ShouldContinue& shouldContinue) const
{
    std::vector<GalaxySnapshotRow> points;
    const auto prepared = prepare (filter, shouldContinue);
    if (maxRows > 0)
        points.reserve ((size_t) juce::jmin (maxRows, 15000));

    // The map's own partial index holds every column the points need; the planner would
    // rather take the loop flag's index and read a table row per candidate.
    const auto statementFor = [&] (const char* indexing)
    {
        return juce::String ("SELECT ID,CATEGORY,FEATURES_BLOB FROM SAMPLES") + indexing + prepared.compiled.where
               + " AND IS_LOOP=0 AND DUR_MS<3000 LIMIT " + juce::String (juce::jmax (maxRows, 1)) + ";";
    };

    connection.withReader ([&] (sqlite3* handle)
    {
        // Without the index (an older library, or a large import running) the planner
        // chooses; a reader may learn of a dropped index only at its first step.
        const auto read = [&] (const juce::String& text)
        {
            SqliteStatement query (handle, text);
            prepared.bind (query);
            bool anyRow = false;
            while (keepGoing (shouldContinue) && query.next())
            {
                anyRow = true;
                if (query.isNull (2) || query.columnBytes (2) != 12)
                    continue;
                GalaxySnapshotRow point;
                point.id = query.columnInt (0);
                point.category = query.columnInt (1);
                std::memcpy (point.features.data(), query.columnBlob (2), 12);
                points.push_back (point);
            }
            return ! (query.failed() && ! anyRow);
        };
        if (! read (statementFor (" INDEXED BY idx_galaxy_points")))
            read (statementFor (""));
        return 0;
    }, 0);
    return points;
}
