#pragma once

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// The few SAMPLES columns that lists filter and sort on, for every row, in memory: the
// browser's counts, deep pages and row positions of a list then take a pass over these
// instead of SQL reading the filter's rows again. Beside them, every row's id in each
// order the browser offers (as ORDER BY sorts them: NULL first, text byte-wise, ties by id).
// Read whole once (load), then kept current row by row (patch) from the ids commits changed.
// A library with a value of a type these do not hold (text in a number column, ...) is
// not loaded: its lists stay in SQL. Not thread-safe: SampleQueryService guards it.
class SampleColumns
{
public:
    using ShouldContinue = std::function<bool()>;

    static constexpr std::int32_t null32 = std::numeric_limits<std::int32_t>::min();
    static constexpr std::int64_t null64 = std::numeric_limits<std::int64_t>::min();
    static constexpr std::uint32_t nullText = std::numeric_limits<std::uint32_t>::max();

    struct Row
    {
        std::int32_t category = null32, bpm = null32, key = null32, duration = null32, isLoop = null32, isFav = null32,
                     rating = null32;
        std::int32_t tags = -1;   // index in tagTexts; -1: NULL
        std::int32_t folder = -1; // index in folderNames; -1: NULL
        std::uint32_t nameAt = 0, nameLength = nullText; // FILENAME in `names`
        std::int64_t randomKey = null64;
        bool present = false;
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

    // Reads every row inside the caller's read transaction; false when stopped, on failure,
    // or when a value cannot be held (the copy is then empty).
    bool load (sqlite3* handle, const ShouldContinue& shouldContinue);
    // Reads the given rows again (a row gone is removed) and puts them in their places in
    // every order; false when a value cannot be held (the copy must then be dropped).
    bool patch (sqlite3* handle, const std::vector<std::int64_t>& ids);

    const Row* row (int id) const noexcept
    {
        return id >= 0 && (size_t) id < rows.size() && rows[(size_t) id].present ? &rows[(size_t) id] : nullptr;
    }
    size_t idLimit() const noexcept { return rows.size(); }
    int rowCount() const noexcept { return present; }
    const std::vector<Row>& allRows() const noexcept { return rows; }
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
    bool before (Order order, int a, int b) const noexcept { return before (order, rows[(size_t) a], a, rows[(size_t) b], b); }
    bool before (Order order, const Row& x, int a, const Row& y, int b) const noexcept;
    // Whether the row's place in the order follows from other values in `was` than in `is`.
    bool movesIn (Order order, const Row& was, const Row& is) const noexcept;
    std::string_view name (const Row& r) const noexcept { return { names.data() + r.nameAt, r.nameLength }; }
    int intern (std::vector<std::string>& texts, std::unordered_map<std::string, int>& index, const char* text, int bytes);

    std::vector<Row> rows; // by id
    int present = 0;
    std::string names;
    std::vector<std::string> folderNames, tagTexts;
    std::unordered_map<std::string, int> folderIndex, tagIndex;
    std::array<std::vector<int>, orderCount> orders;
};
