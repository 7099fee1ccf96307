// The first page of a search narrowed by other conditions, in id or name order: the words'
// rows are held in memory in that order, so the page is their first rows that pass the
// rest of the list's condition, each looked up by id. SQLite alone would find the rows of
// the other condition by its index (a tempo range, the one-shots: a good part of the
// library) and sort them all before the first row comes out.
#include "SampleQueryService.h"

#include "SqliteStatement.h"

#include <algorithm>

namespace
{
// Rows looked up before the page is left to SQL: a few milliseconds of lookups, more than
// a page needs unless the other condition holds under about one row in 80.
constexpr size_t probeRowLimit = 8192;
constexpr size_t firstProbeBatch = 128, largestProbeBatch = 1024;

bool keepGoing (const SampleQueryService::ShouldContinue& shouldContinue)
{
    return ! shouldContinue || shouldContinue();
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
    const bool byId = filter.sortColumn == 0;
    if (! byId && filter.sortColumn != 3)
        return std::nullopt;
    const auto& set = *prepared.matches;
    const bool ascending = filter.sortAscending;

    // A condition the library keeps a count of tells how many rows a page would look up.
    if (prepared.paths != nullptr && ! prepared.paths->allIds.empty())
    {
        auto withoutWords = filter;
        withoutWords.searchText = {};
        const int values = keptValueCount (withoutWords);
        if (values == 0 || (values > 0 && (double) wanted * (double) prepared.paths->allIds.size() / values > (double) probeRowLimit))
            return std::nullopt;
    }

    // The words' rows in the list's order: by id, or by name rank as bits (distinct ranks,
    // so ties are already broken as the order breaks them).
    std::vector<std::uint64_t> rankBits;
    const SamplePathIndex::View<int>* byRank = nullptr;
    if (! byId)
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

    size_t nextById = 0, nextWord = 0;
    std::uint64_t word = 0;
    bool wordLoaded = false;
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

    std::vector<int> page;
    bool complete = false;
    connection.withReader ([&] (sqlite3* handle)
    {
        // Every batch reads the same library state.
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return 0;
        size_t looked = 0, batch = firstProbeBatch;
        while ((int) page.size() < wanted && looked < probeRowLimit && keepGoing (shouldContinue))
        {
            const auto candidates = nextCandidates (std::min (batch, probeRowLimit - looked));
            if (candidates.empty())
            {
                complete = true; // every row of the list is on the page
                break;
            }
            looked += candidates.size();
            batch = std::min (batch * 2, largestProbeBatch);

            juce::String sql ("SELECT ID FROM SAMPLES NOT INDEXED");
            sql << prepared.compiled.where << " AND ID IN (";
            for (size_t i = 0; i < candidates.size(); ++i)
                sql << (i == 0 ? "?" : ",?");
            sql << ");";
            SqliteStatement query (handle, sql);
            const int first = prepared.bind (query);
            for (size_t i = 0; i < candidates.size(); ++i)
                query.bindInt (first + (int) i, candidates[i]);
            std::vector<int> passed;
            while (query.next())
                passed.push_back (query.columnInt (0));
            if (query.failed() || ! query.isValid())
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
        SqliteConnection::exec (handle, "COMMIT;");
        return 0;
    }, 0);
    if (! complete || ! keepGoing (shouldContinue))
        return std::nullopt;
    return page;
}
