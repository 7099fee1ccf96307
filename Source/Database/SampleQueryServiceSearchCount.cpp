// The count of a search among another condition (a category, a tag, a tempo range, a key,
// a folder) in a process whose columns are not in yet. A statement would walk every row of
// the condition (200,000 at a million rows for a tempo range) testing each against the
// words' rows, and only once those were matched. The condition's ids alone are read from its
// index while the words are matched, and the two sets are intersected in memory.
#include "SampleQueryService.h"

#include "SqliteStatement.h"

#include <algorithm>
#include <system_error>

namespace
{
// Ids as a set; the rows of an index range come in the index's order, which a bit per id
// puts in id order for less than a sort.
std::shared_ptr<const SampleIdSet> setOf (std::vector<int> ids)
{
    if (std::is_sorted (ids.begin(), ids.end()) || ids.empty())
        return std::make_shared<const SampleIdSet> (std::move (ids));
    const int largest = *std::max_element (ids.begin(), ids.end());
    if (largest < 0)
        return std::make_shared<const SampleIdSet> (std::vector<int>());
    std::vector<std::uint64_t> bits (((size_t) largest >> 6) + 1, 0);
    for (const int id : ids)
        if (id >= 0)
            bits[(size_t) id >> 6] |= std::uint64_t (1) << ((unsigned) id & 63u);
    ids.clear();
    for (size_t w = 0; w < bits.size(); ++w)
        for (auto word = bits[w]; word != 0; word &= word - 1)
            ids.push_back ((int) (w * 64 + (size_t) __builtin_ctzll (word)));
    return std::make_shared<const SampleIdSet> (std::move (ids));
}
} // namespace

int SampleQueryService::countInBoth (const SampleIdSet& a, const SampleIdSet& b) noexcept
{
    if (a.empty() || b.empty())
        return 0;
    const size_t words = ((size_t) std::min (a.ids().back(), b.ids().back()) >> 6) + 1;
    int count = 0;
    for (size_t w = 0; w < words; ++w)
        count += __builtin_popcountll (a.word (w) & b.word (w));
    return count;
}

SampleQueryService::ConditionRead SampleQueryService::readConditionAside (const BrowserFilter& filter) const
{
    ConditionRead read;
    // Once the columns are in they count the search themselves.
    if (! filter.useFts || columnsReady.load())
        return read;
    auto alone = filter;
    alone.searchText = {};
    // The search text must add nothing but its words (no tag, no loop word, no LIKE), and
    // the rest no set of rows (the loops' rows are held in memory already).
    SetConditions sets;
    const auto searched = compile (filter, &sets);
    const auto condition = compileFilter (alone);
    if (sets.words.empty() || sets.likeWords || sets.loopParameter > 0 || condition.where == " WHERE 1=1"
        || searched.where != condition.where || searched.params != condition.params)
        return read;

    read.abandon = std::make_shared<std::atomic<bool>> (false);
    auto task = [this, prepared = Prepared { alone, condition }, abandon = read.abandon]
    {
        return conditionRows (prepared, *abandon);
    };
    try
    {
        read.result = std::async (std::launch::async, std::move (task));
    }
    catch (const std::system_error&)
    {
        read.abandon.reset(); // no thread to spare: the statement counts as before
    }
    return read;
}

const SampleQueryService::ConditionRows* SampleQueryService::ConditionRead::take (const Prepared& prepared)
{
    if (! result.valid() && ! taken)
        return nullptr;
    // A few words' rows are looked up by id for less than the condition's read.
    const bool wordsAmongCondition = prepared.matches != nullptr && ! prepared.onlyTheWords && ! prepared.rowSet
                                     && prepared.setParameter > 0 && prepared.loopParameter == 0;
    if (! taken)
    {
        if (! wordsAmongCondition)
            abandon->store (true);
        taken = result.get();
    }
    return wordsAmongCondition && taken->rows != nullptr ? &*taken : nullptr;
}

SampleQueryService::ConditionRows SampleQueryService::conditionRows (const Prepared& alone, const std::atomic<bool>& abandon) const
{
    ConditionRows found;
    // The key a page of the condition alone keeps its rows under (asRowSet): either finds
    // the other's rows.
    auto key = countKey (alone);
    key << "\x04" << juce::String::toHexString ((juce::pointer_sized_int) 0) << "," << juce::String::toHexString ((juce::pointer_sized_int) 0);
    const bool readsHistory = alone.filter.recent50 || alone.filter.recent500;
    connection.withReader ([&] (sqlite3* handle)
    {
        const ReadSnapshot snapshot (*this, handle, readsHistory);
        if (! snapshot.usable || abandon.load())
            return 0;
        std::shared_ptr<const SampleIdSet> rows;
        {
            std::lock_guard<std::mutex> guard (countLock);
            if (const auto* entry = cachedAt (rowSetCache, key, snapshot.epoch))
                rows = entry->rows;
        }
        if (rows == nullptr && (rows = carriedRowSet (alone, snapshot)) != nullptr && snapshot.keepable())
            keepRowSet (alone, key, snapshot.epoch, rows, {});
        if (rows == nullptr)
        {
            // The ids handed over inside the one step of an aggregate, read from the
            // condition's index without a table row.
            std::vector<int> ids;
            SqliteStatement query (handle, "SELECT velto_collect_ids(?, ID) FROM SAMPLES" + alone.compiled.where + ";");
            if (! query.isValid())
                return 0;
            sqlite3_bind_pointer (query.get(), 1, &ids, SampleIdSet::idVectorType, nullptr);
            for (size_t i = 0; i < alone.compiled.params.size(); ++i)
                query.bindText ((int) i + 2, alone.compiled.params[i]);
            sqlite3_progress_handler (handle, 20000, [] (void* stop) { return static_cast<const std::atomic<bool>*> (stop)->load() ? 1 : 0; },
                                      const_cast<std::atomic<bool>*> (&abandon));
            const bool complete = query.next() && ! query.failed();
            sqlite3_progress_handler (handle, 0, nullptr, nullptr);
            if (! complete || abandon.load())
                return 0;
            rows = setOf (std::move (ids));
            if (snapshot.keepable())
                keepRowSet (alone, key, snapshot.epoch, rows, {});
        }
        found.rows = std::move (rows);
        found.epoch = snapshot.epoch;
        return 0;
    }, 0);
    return found;
}
