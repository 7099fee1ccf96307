#pragma once

#include "SampleColumns.h"
#include "SampleIdSet.h"

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// One integer order of the whole library (shuffle key, length, key, tempo or favourite) as
// its index holds it, read once and then carried across commits by the rows they changed, so
// that a page at any depth of a list in that order, or a row's position in it, is found from
// the list's own rows in memory instead of SQL stepping over every row before it.
// The rows as read are cut into runs of `runLength` consecutive rows; a row changed since
// goes into the run its new key falls in (runs are bounded by their first rows' keys), so a
// list's rows are counted per run in one pass and only one or two runs are put in order.
// Ascending (key, ID), NULL first, as ORDER BY <key>, ID gives it. Immutable: any thread
// may read one.
class SampleOrderKeys
{
public:
    using ShouldContinue = std::function<bool()>;
    static constexpr std::int64_t nullKey = std::numeric_limits<std::int64_t>::min();
    static constexpr int runLength = 1024;
    // Rows changed since the read that one carries at most (each is a lookup and a place).
    static constexpr size_t maxChanges = 8192;

    // Reads the order from its index inside the caller's read transaction; `firstRow` is
    // asked once the first row is read (false gives up: the snapshot is not one to keep).
    // Null when stopped, failed, or a key is not an integer.
    static std::shared_ptr<const SampleOrderKeys> read (sqlite3* handle, SampleColumns::Order order, const ShouldContinue& shouldContinue,
                                                         const std::function<bool()>& firstRow = {});
    // This order with the given rows (ascending ids) read again inside the caller's read
    // transaction; null when a lookup failed, a key is not an integer, or too many rows
    // have changed since the read.
    std::shared_ptr<const SampleOrderKeys> with (sqlite3* handle, const std::vector<std::int64_t>& changed) const;

    // A list's rows per run: `members` (null: every row) as this order holds them.
    struct Tally
    {
        std::vector<int> perRun;
        int total = 0;
    };
    Tally tally (const SampleIdSet* members) const;
    // Up to `count` ids of the list from position `start`.
    std::vector<int> idsAt (const SampleIdSet* members, const Tally& tally, size_t start, size_t count) const;
    // The id's position in the list, or -1 when it is no row of it.
    int positionOf (const SampleIdSet* members, const Tally& tally, int id) const;
    // How many of the list's rows come before (key, id).
    int countBefore (const SampleIdSet* members, const Tally& tally, std::int64_t key, int id) const;
    // The row's key now (nullKey: NULL); empty when there is no such row.
    std::optional<std::int64_t> keyOf (int id) const;

    size_t memoryUsed() const noexcept;

private:
    struct Read
    {
        SampleColumns::Order order = SampleColumns::byDuration;
        std::vector<int> ids;            // in order
        std::vector<std::int64_t> keys;  // of ids, in order
        std::vector<int> rankOf;         // by id: place in `ids`, -1 none
        int runs = 1;
    };
    struct Change
    {
        int id = 0;
        bool present = false;
        std::int64_t key = nullKey;
        int run = 0;
    };

    // The run (key, id) falls in.
    int runFor (std::int64_t key, int id) const noexcept;
    // The change record of the id, or null.
    const Change* changeOf (int id) const noexcept;
    // The run the row is in now; -1 when no row.
    int runNow (int id) const noexcept;
    // The list's rows of one run, in order.
    std::vector<int> rowsOfRun (const SampleIdSet* members, int run) const;

    std::shared_ptr<const Read> base;
    std::vector<Change> changes; // by id
};
