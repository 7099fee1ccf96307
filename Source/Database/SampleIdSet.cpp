/*
 * Keeps ids both as a sorted vector and as a bitmap, and connects them to SQL through two
 * functions. The constructor normalises its input once, after which membership is a single bit
 * test. bindTo and inIdSet have to use the same pointerType, because SQLite returns a bound
 * pointer only to a caller naming its type. velto_in_id_set reads a bound set row by row, while
 * velto_collect_ids goes the other way and fills a bound vector from the rows.
 */
#include "SampleIdSet.h"

#include <algorithm>
#include <iterator>

namespace
{
const char* const pointerType = "velto_id_set";

void inIdSet (sqlite3_context* context, int, sqlite3_value** args)
{
    const auto* set = static_cast<const SampleIdSet*> (sqlite3_value_pointer (args[0], pointerType));
    if (set == nullptr || sqlite3_value_type (args[1]) != SQLITE_INTEGER)
    {
        sqlite3_result_int (context, 0);
        return;
    }
    const auto id = sqlite3_value_int64 (args[1]);
    // The range is checked before the cast: 4294967301 would otherwise typically wrap to 5 and
    // match the wrong sample.
    sqlite3_result_int (context, id >= 0 && id <= 0x7fffffff && set->contains ((int) id) ? 1 : 0);
}

// Appends each id to the vector bound as the first argument: a statement that lists many ids
// hands them over in one step instead of one step a row.
void collectId (sqlite3_context*, int, sqlite3_value** args)
{
    if (auto* ids = static_cast<std::vector<int>*> (sqlite3_value_pointer (args[0], SampleIdSet::idVectorType));
        ids != nullptr && sqlite3_value_type (args[1]) == SQLITE_INTEGER)
    {
        const auto id = sqlite3_value_int64 (args[1]);
        if (id >= 0 && id <= 0x7fffffff)
            ids->push_back ((int) id);
    }
}

// The ids are already in the caller's vector by the time the group ends, so the aggregate itself
// yields NULL.
void collectedIds (sqlite3_context* context)
{
    sqlite3_result_null (context);
}
} // namespace

SampleIdSet::SampleIdSet (std::vector<int> ids) : sorted (std::move (ids))
{
    sorted.erase (std::remove_if (sorted.begin(), sorted.end(), [] (int id) { return id < 0; }), sorted.end());
    if (! std::is_sorted (sorted.begin(), sorted.end()))
        std::sort (sorted.begin(), sorted.end());
    // unique removes only neighbouring repeats, hence the sort before it.
    sorted.erase (std::unique (sorted.begin(), sorted.end()), sorted.end());

    if (sorted.empty())
        return;
    // With 130 as the largest id there are 131 bits in 3 words, and id 130 is bit 2 of word 2.
    bitCount = (size_t) sorted.back() + 1;
    bits.assign ((bitCount + 63) / 64, 0);
    for (const int id : sorted)
        bits[(size_t) id >> 6] |= std::uint64_t { 1 } << ((unsigned) id & 63u);
}

std::vector<int> SampleIdSet::intersect (const std::vector<int>& a, const std::vector<int>& b)
{
    std::vector<int> out;
    out.reserve (std::min (a.size(), b.size()));
    // Both inputs must be ascending, or matches are missed.
    std::set_intersection (a.begin(), a.end(), b.begin(), b.end(), std::back_inserter (out));
    return out;
}

std::vector<int> SampleIdSet::unite (const std::vector<int>& a, const std::vector<int>& b)
{
    std::vector<int> out;
    out.reserve (a.size() + b.size());
    std::set_union (a.begin(), a.end(), b.begin(), b.end(), std::back_inserter (out));
    // set_union keeps repeats found within one input: {3,3} with {3} gives 3,3 until this line.
    out.erase (std::unique (out.begin(), out.end()), out.end());
    return out;
}

void SampleIdSet::bindTo (sqlite3_stmt* statement, int index) const
{
    // The null destructor leaves ownership with the caller; the const_cast only satisfies the C
    // signature, as inIdSet reads the set as const.
    sqlite3_bind_pointer (statement, index, const_cast<SampleIdSet*> (this), pointerType, nullptr);
}

void SampleIdSet::registerSqlFunction (sqlite3* handle)
{
    // Direct-only: a stored trigger or view can never reach a pointer the caller bound.
    sqlite3_create_function_v2 (handle, "velto_in_id_set", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, inIdSet, nullptr,
                                nullptr, nullptr);
    sqlite3_create_function_v2 (handle, "velto_collect_ids", 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, nullptr, nullptr, collectId,
                                collectedIds, nullptr);
}
