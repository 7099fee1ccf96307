#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A set of sample ids: the ascending ids and a bit per id for constant-time membership.
// Built once, then read-only, so any number of threads may read it. A statement tests a
// row against it with the SQL function "velto_in_id_set(set, id)", the set bound as a
// pointer (bindTo); every library connection has the function (registerSqlFunction).
class SampleIdSet
{
public:
    SampleIdSet() = default;
    // Ids in any order; repeats and negative ids are dropped.
    explicit SampleIdSet (std::vector<int> ids);

    bool contains (int id) const noexcept
    {
        return id >= 0 && (std::size_t) id < bitCount && (bits[(std::size_t) id >> 6] >> ((unsigned) id & 63u) & 1u) != 0;
    }

    // Ids 64w to 64w+63 as bits (0 past the last).
    std::uint64_t word (std::size_t w) const noexcept { return w < bits.size() ? bits[w] : 0; }

    const std::vector<int>& ids() const noexcept { return sorted; }
    int size() const noexcept { return (int) sorted.size(); }
    bool empty() const noexcept { return sorted.empty(); }

    // The ids in both sets, ascending.
    static std::vector<int> intersect (const std::vector<int>& a, const std::vector<int>& b);
    // The ids in either set, ascending; both inputs ascending.
    static std::vector<int> unite (const std::vector<int>& a, const std::vector<int>& b);

    // Binds the set as the pointer parameter of velto_in_id_set; it must outlive the
    // statement's use.
    void bindTo (sqlite3_stmt* statement, int index) const;

    // Also the aggregate "velto_collect_ids(vector, id)", which appends each id to a
    // std::vector<int> bound as a pointer of type idVectorType.
    static void registerSqlFunction (sqlite3* handle);
    static constexpr const char* idVectorType = "velto_id_vector";

private:
    std::vector<int> sorted;
    std::vector<std::uint64_t> bits;
    std::size_t bitCount = 0;
};
