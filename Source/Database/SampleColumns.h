#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The few SAMPLES columns that lists filter and sort on, for every row, in memory: the
// browser's counts, deep pages and row positions of a list then take a pass over these
// instead of SQL reading the filter's rows again. Beside them, every row's id in each
// order the browser offers (as ORDER BY sorts them: NULL first, text byte-wise, ties by id).
// Read in two steps, the values (loadValues) and then each order (readOrder, setOrder), so
// that counts can be served before the orders are in; then kept current row by row (patch)
// from the ids commits changed.
// A library with a value of a type these do not hold (text in a number column, ...) is
// not loaded: its lists stay in SQL. Not thread-safe: SampleQueryService guards it.
class SampleColumns
{
public:
    using ShouldContinue = std::function<bool()>;

    static constexpr std::int32_t null32 = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int64_t null64 = std::numeric_limits<std::int64_t>::min();
    static constexpr std::uint32_t nullText = std::numeric_limits<std::uint32_t>::max();

    // The integer columns, each its own array by id, so that a pass over one reads only it.
    enum Field
    {
        category,
        bpm,
        key,
        duration,
        isLoop,
        isFav,
        rating,
        tags,   // index in tagTexts; -1: NULL
        folder, // index in folderNames; -1: NULL
        fieldCount
    };

    // One row's values together (a copy; the columns hold them apart).
    struct Row
    {
        std::array<std::int32_t, fieldCount> values { null32, null32, null32, null32, null32, null32, null32, -1, -1 };
        std::uint32_t nameAt = 0, nameLength = nullText; // FILENAME in `names`
        std::int64_t randomKey = null64;
        bool present = false;

        std::int32_t operator[] (Field f) const noexcept { return values[(size_t) f]; }
        std::int32_t& operator[] (Field f) noexcept { return values[(size_t) f]; }
    };

    enum Order
    {
        byName,
        byDuration,
        byKey,
        byTempo,
        byFavourite,
        byRandomKey,
        byFolder,           // PARENT_DIR, FILENAME, ID ascending
        byFolderDescending, // PARENT_DIR descending, FILENAME and ID ascending
        orderCount
    };

    // Reads every row's values inside the caller's read transaction, no order yet; false when
    // stopped, on failure, or when a value cannot be held (the copy is then empty).
    bool loadValues (sqlite3* handle, const ShouldContinue& shouldContinue);
    // The order's ids as its index holds them, in the same read transaction as loadValues;
    // empty when no index can give them (missing, or not every row held exactly once).
    // byFolderDescending comes from byFolder (descendingFolders).
    std::optional<std::vector<int>> readOrder (sqlite3* handle, Order order, const ShouldContinue& shouldContinue) const;
    // Steps through the order's index (all but byFolderDescending), handing each row to
    // `row` (column 0 the id, with withKey column 1 the order's first key) until it returns
    // false; true when every row was handed on. False too when the index is missing.
    static bool walkIndex (sqlite3* handle, Order order, bool withKey, const ShouldContinue& shouldContinue,
                           const std::function<bool (sqlite3_stmt*)>& row);
    // The order sorted from the values held (for an order no index gives).
    std::vector<int> sortedOrder (Order order) const;
    // byFolderDescending from byFolder's ids: the folders' runs in reverse.
    std::vector<int> descendingFolders (const std::vector<int>& byFolderIds) const;
    void setOrder (Order order, std::vector<int> ids) { orders[(size_t) order] = std::move (ids); ordersIn |= 1u << order; }
    bool hasOrder (Order order) const noexcept { return (ordersIn >> order & 1u) != 0; }
    bool hasEveryOrder() const noexcept { return ordersIn == (1u << orderCount) - 1; }
    // Reads the given rows again (a row gone is removed) and puts them in their places in
    // every order; false when a value cannot be held or an order is not in (the copy must
    // then be dropped).
    bool patch (sqlite3* handle, const std::vector<std::int64_t>& ids);

    bool has (int id) const noexcept
    {
        return id >= 0 && (size_t) id < limit && (present[(size_t) id >> 6] >> ((unsigned) id & 63u) & 1u) != 0;
    }
    Row rowAt (size_t id) const noexcept;
    size_t idLimit() const noexcept { return limit; }
    int rowCount() const noexcept { return presentCount; }
    // A bit per id below idLimit(): whether the row exists.
    const std::vector<std::uint64_t>& presentBits() const noexcept { return present; }
    const std::vector<std::int32_t>& column (Field f) const noexcept { return fields[(size_t) f]; }
    const std::vector<std::int64_t>& randomKeys() const noexcept { return randomKey; }
    const std::vector<int>& idsIn (Order order) const noexcept { return orders[(size_t) order]; }
    const std::vector<std::string>& tagValues() const noexcept { return tagTexts; }
    // Puts ids of rows held in the order's ascending sequence (a list of a few rows, sorted
    // without walking the whole order).
    void sortIds (Order order, std::vector<int>& ids) const;
    // Bytes held, roughly.
    size_t memoryUsed() const noexcept;

private:
    // Reads one statement's rows into `rows`; false when a value cannot be held.
    bool readRows (sqlite3_stmt* statement, std::vector<int>* read, const ShouldContinue& shouldContinue);
    bool before (Order order, int a, int b) const noexcept { return before (order, keyOf (order, a), a, keyOf (order, b), b); }
    bool before (Order order, const Row& x, int a, const Row& y, int b) const noexcept;
    // The row's values that its place in the order follows from (the rest left unset).
    Row keyOf (Order order, int id) const noexcept;
    // Whether the row's place in the order follows from other values in `was` than in `is`.
    bool movesIn (Order order, const Row& was, const Row& is) const noexcept;
    std::string_view name (const Row& r) const noexcept { return { names.data() + r.nameAt, r.nameLength }; }
    void grow (size_t ids);
    void setRow (size_t id, const Row& r);
    int intern (std::vector<std::string>& texts, std::unordered_map<std::string, int>& index, int& last, const char* text, int bytes);

    size_t limit = 0; // ids below this have a place in every column
    int presentCount = 0;
    std::vector<std::uint64_t> present;
    std::array<std::vector<std::int32_t>, fieldCount> fields;
    std::vector<std::uint32_t> nameAt, nameLength;
    std::vector<std::int64_t> randomKey;
    std::string names;
    std::vector<std::string> folderNames, tagTexts;
    std::unordered_map<std::string, int> folderIndex, tagIndex;
    std::array<std::vector<int>, orderCount> orders;
    unsigned ordersIn = 0; // a bit per order set
    // The last text interned in each list: rows read by id mostly repeat their neighbour's.
    int lastFolder = -1, lastTags = -1;
};
