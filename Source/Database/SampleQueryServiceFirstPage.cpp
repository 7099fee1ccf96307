// The first page of a search narrowed by other conditions: the words' rows come in the
// list's order (by id, by name rank, from an integer order held in memory, or from the
// order's own index, which holds each row's id), so the page is their first rows that pass
// the rest of the list's condition, each looked up by id. SQLite alone would find the rows
// of the other condition by its index (a tempo range, the one-shots: a good part of the
// library) and sort them all before the first row comes out.
#include "SampleQueryService.h"
#include "SampleOrderIndexing.h"

#include "SqliteStatement.h"

#include <algorithm>
#include <memory>

namespace
{
// Rows looked up before the page is left to SQL: a few milliseconds of lookups, more than
// a page needs unless the other condition holds under about one row in 80.
constexpr size_t probeRowLimit = 8192;
constexpr size_t firstProbeBatch = 128, largestProbeBatch = 1024;
// Index entries a walk of the order's index may step over for the words' rows (each a test
// of the id against the words' set, no table read): a few milliseconds.
constexpr double indexWalkLimit = 200000.0;

bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
}

// The orders read into memory once a list misses them: shuffle, length, key, tempo, favourite.
bool heldInMemory (int sortColumn)
{
    return sortColumn == 1 || (sortColumn >= 4 && sortColumn <= 7);
}

} // namespace

std::optional<std::vector<int>> SampleQueryService::firstPageByLookups (const Prepared& prepared, int wanted,
                                                                        const ShouldContinue& shouldContinue) const
{
    const auto& filter = prepared.filter;
    // Only a large set of words' rows is tested by statements as a set (fewer are looked up
    // by id already), and only one that is not the whole list (that orders itself).
    if (prepared.matches == nullptr || prepared.onlyTheWords || prepared.rowSet || prepared.setParameter <= 0 || wanted <= 0)
        return std::nullopt;
    // A folder or a collection is found whole by its own index sooner.
    if (filter.folderScope.isNotEmpty() || filter.crateId >= 0 || filter.basketOnly || filter.recent50 || filter.recent500
        || filter.variationSetId >= 0 || filter.variationSourceId >= 0 || filter.variationsOnly)
        return std::nullopt;
    const int column = filter.sortColumn;
    const bool byId = column == 0, byName = column == 3;
    if (! byId && ! byName && orderIndexing (filter).isEmpty())
        return std::nullopt;
    const auto& set = *prepared.matches;
    const bool ascending = filter.sortAscending;

    // A condition the library keeps a count of tells how many rows a page would look up.
    int values = -1;
    const double libraryRows = prepared.paths != nullptr ? (double) prepared.paths->allIds.size() : 0.0;
    if (libraryRows > 0)
    {
        auto withoutWords = filter;
        withoutWords.searchText = {};
        values = keptValueCount (withoutWords);
        if (values == 0 || (values > 0 && (double) wanted * libraryRows / values > (double) probeRowLimit))
            return std::nullopt;
    }

    // The words' rows in the list's order: by id, or by name rank as bits (distinct ranks,
    // so ties are already broken as the order breaks them).
    std::vector<std::uint64_t> rankBits;
    const SamplePathIndex::View<int>* byRank = nullptr;
    if (byName)
    {
        if (prepared.paths == nullptr || prepared.paths->nameRank.empty() || prepared.paths->idsByNameRank.empty())
            return std::nullopt;
        const auto& ranks = prepared.paths->nameRank;
        byRank = &prepared.paths->idsByNameRank;
        rankBits.assign ((byRank->size() + 63) / 64, 0);
        for (const int id : set.ids())
        {
            if (id < 0 || (size_t) id >= ranks.size() || ranks[(size_t) id] < 0 || (size_t) ranks[(size_t) id] >= byRank->size())
                return std::nullopt;
            const auto rank = (size_t) ranks[(size_t) id];
            rankBits[rank >> 6] |= std::uint64_t (1) << (rank & 63);
        }
    }

    // The list's conditions on the order's own column: its index reaches their rows at once,
    // where the words' rows before them would each be looked up in vain.
    BrowserFilter own;
    switch (column)
    {
        case 4: own.durationClass = filter.durationClass; break;
        case 5:
            own.key = filter.key;
            own.matchReference = filter.matchReference;
            own.referenceKey = filter.referenceKey;
            break;
        case 6:
            own.bpmMin = filter.bpmMin;
            own.bpmMax = filter.bpmMax;
            own.matchReference = filter.matchReference;
            own.referenceBpm = filter.referenceBpm;
            own.bpmTolerance = filter.bpmTolerance;
            break;
        case 7: own.favouritesOnly = filter.favouritesOnly; break;
        default: break;
    }
    const auto ownCondition = compileFilter (own);
    const bool ownColumnNarrows = ownCondition.where != " WHERE 1=1";

    // Without the order in memory its index is walked, every entry's id tested against the
    // words' set: a walk that passes few of their rows per entry is left to SQL.
    const auto walkEstimate = [&]
    {
        if (libraryRows <= 0 || set.empty())
            return indexWalkLimit + 1;
        const double lookups = values > 0 ? std::min ((double) probeRowLimit, 2.0 * wanted * libraryRows / values) : (double) probeRowLimit;
        return lookups * libraryRows / (double) set.size();
    };

    // Lookups a page is expected to take when the other condition's count is kept (a little
    // more, for chance); the first batch asks that many, so that most pages take one. (Not
    // known when the candidates pass the order's own condition already.)
    const size_t expectedLookups = values > 0 && ! ownColumnNarrows
                                       ? (size_t) std::min ((double) probeRowLimit, 1.25 * wanted * libraryRows / values)
                                       : 0;

    // The words' rows in an order held in memory: those the page is expected to take, then
    // as many more as the lookups may take.
    auto words = prepared;
    words.onlyTheWords = true;
    std::optional<std::vector<int>> inOrder;
    std::optional<ListInOrder> heldList;
    size_t askedInOrder = 0;
    if (heldInMemory (column) && ! ownColumnNarrows)
        heldList = listInOrder (words);
    if (heldList)
    {
        askedInOrder = std::max (expectedLookups, largestProbeBatch);
        inOrder = idsInOrder (*heldList, words.filter, 0, askedInOrder);
    }

    size_t nextById = 0, nextWord = 0, nextInOrder = 0;
    std::uint64_t word = 0;
    bool wordLoaded = false;
    // The words' rows in the order's index: one statement per part of the order (the shuffle
    // has two, the rows at or above its pivot first), stepped as candidates are wanted.
    std::vector<juce::String> walkParts;
    size_t walkPart = 0;
    std::unique_ptr<SqliteStatement> walk;
    bool walkFailed = false;
    sqlite3* walkHandle = nullptr;

    const auto nextCandidates = [&] (size_t count)
    {
        std::vector<int> out;
        out.reserve (count);
        if (byId)
        {
            const auto& ids = set.ids();
            for (; out.size() < count && nextById < ids.size(); ++nextById)
                out.push_back (ascending ? ids[nextById] : ids[ids.size() - 1 - nextById]);
            return out;
        }
        if (inOrder)
        {
            if (nextInOrder + count > inOrder->size() && inOrder->size() == askedInOrder && askedInOrder < probeRowLimit)
            {
                const auto more = idsInOrder (*heldList, words.filter, askedInOrder, probeRowLimit - askedInOrder);
                inOrder->insert (inOrder->end(), more.begin(), more.end());
                askedInOrder = probeRowLimit;
            }
            for (; out.size() < count && nextInOrder < inOrder->size(); ++nextInOrder)
                out.push_back ((*inOrder)[nextInOrder]);
            return out;
        }
        if (! walkParts.empty())
        {
            while (out.size() < count && ! walkFailed)
            {
                if (walk == nullptr)
                {
                    if (walkPart >= walkParts.size())
                        break;
                    walk = std::make_unique<SqliteStatement> (walkHandle, walkParts[walkPart]);
                    int next = walk->bindTexts (ownCondition.params);
                    if (walk->isValid())
                        set.bindTo (walk->get(), next++);
                    if (column == 1)
                        walk->bindInt (next, shufflePivot (filter.shuffleSeed));
                }
                if (walk->next())
                {
                    out.push_back (walk->columnInt (0));
                    continue;
                }
                walkFailed = walk->failed() || ! walk->isValid();
                walk.reset();
                ++walkPart;
            }
            return out;
        }
        while (out.size() < count)
        {
            if (! wordLoaded)
            {
                if (nextWord >= rankBits.size())
                    break;
                word = rankBits[ascending ? nextWord : rankBits.size() - 1 - nextWord];
                wordLoaded = true;
            }
            if (word == 0)
            {
                ++nextWord;
                wordLoaded = false;
                continue;
            }
            const int bit = ascending ? __builtin_ctzll (word) : 63 - __builtin_clzll (word);
            word &= ~(std::uint64_t (1) << bit);
            const size_t w = ascending ? nextWord : rankBits.size() - 1 - nextWord;
            out.push_back ((*byRank)[w * 64 + (size_t) bit]);
        }
        return out;
    };

    // A candidate is tested in the index of the list's equality condition where it has one
    // (the condition's value and the id are that index's key): its entries for that value lie
    // together, where candidates in a random order (length, shuffle) are each a row elsewhere
    // in the table, read anew after any commit.
    juce::String lookupIndex = " NOT INDEXED";
    if (! filter.categories.empty())
        lookupIndex = " INDEXED BY idx_category";
    else if (filter.key != -1)
        lookupIndex = " INDEXED BY idx_sort_listed_key";
    else if (filter.favouritesOnly)
        lookupIndex = " INDEXED BY idx_sort_fav";

    std::vector<int> page;
    bool complete = false;
    connection.withReader ([&] (sqlite3* handle)
    {
        // Every batch reads the same library state.
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return 0;
        if (! byId && ! byName && ! inOrder)
        {
            if (walkEstimate() > indexWalkLimit)
            {
                SqliteConnection::exec (handle, "COMMIT;");
                return 0;
            }
            const auto indexed = juce::String ("SELECT ID FROM SAMPLES") + orderIndexing (filter) + ownCondition.where
                                 + " AND velto_in_id_set(?, ID)";
            if (column == 1)
            {
                walkParts.push_back (indexed + " AND RANDOM_KEY >= ?" + prepared.compiled.orderBy + ";");
                walkParts.push_back (indexed + " AND RANDOM_KEY < ?" + prepared.compiled.orderBy + ";");
            }
            else
            {
                walkParts.push_back (indexed + prepared.compiled.orderBy + ";");
            }
            walkHandle = handle;
        }

        size_t looked = 0, batch = std::max (firstProbeBatch, expectedLookups);
        while ((int) page.size() < wanted && looked < probeRowLimit && keepGoing (shouldContinue))
        {
            const auto candidates = nextCandidates (std::min (batch, probeRowLimit - looked));
            if (walkFailed)
            {
                complete = false;
                break;
            }
            if (candidates.empty())
            {
                complete = true; // every row of the list is on the page
                break;
            }
            looked += candidates.size();
            batch = std::min (batch * 2, largestProbeBatch);

            juce::String marks;
            for (size_t i = 0; i < candidates.size(); ++i)
                marks << (i == 0 ? "?" : ",?");
            std::vector<int> passed;
            const auto test = [&]
            {
                passed.clear();
                SqliteStatement query (handle, "SELECT ID FROM SAMPLES" + lookupIndex + prepared.compiled.where + " AND ID IN (" + marks + ");");
                const int first = prepared.bind (query);
                for (size_t i = 0; i < candidates.size(); ++i)
                    query.bindInt (first + (int) i, candidates[i]);
                while (query.next())
                    passed.push_back (query.columnInt (0));
                return ! query.failed() && query.isValid();
            };
            bool tested = test();
            if (! tested && lookupIndex != " NOT INDEXED")
            {
                // An index that cannot be used (an older library without it): the rows themselves.
                lookupIndex = " NOT INDEXED";
                tested = test();
            }
            if (! tested)
            {
                complete = false;
                break;
            }
            std::sort (passed.begin(), passed.end());
            for (const int id : candidates)
                if ((int) page.size() < wanted && std::binary_search (passed.begin(), passed.end(), id))
                    page.push_back (id);
            complete = (int) page.size() == wanted;
        }
        walk.reset();
        SqliteConnection::exec (handle, "COMMIT;");
        return 0;
    }, 0);
    if (! complete || ! keepGoing (shouldContinue))
        return std::nullopt;
    return page;
}
