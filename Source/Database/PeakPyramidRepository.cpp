/*
 * Stores, reads and evicts the blobs of PEAK_PYRAMIDS. getBlob copies the bytes out on a reader,
 * then stamps the row under the writer's lock as a second step; saving, deleting and evicting hold
 * that lock throughout and do nothing without a writer handle. The ACCESSED_AT that getBlob and
 * saveBlob set gives the order in which evictOldest deletes.
 */
#include "PeakPyramidRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <algorithm>

namespace
{
// Deletes enough for the database to come back below 80 % of the budget, in steps of
// 400 KiB per pyramid on top of a floor of ten.
constexpr juce::int64 bytesPerEvictedPyramid = 409600;
constexpr juce::int64 minimumEviction = 10;

juce::int64 pragmaValue (sqlite3* db, const char* sql, juce::int64 fallback)
{
    SqliteStatement statement (db, sql);
    return statement.next() ? statement.columnInt64 (0) : fallback;
}
} // namespace

std::vector<uint8_t> PeakPyramidRepository::getBlob (int sampleId)
{
    auto bytes = connection.withReader ([sampleId] (sqlite3* db)
    {
        std::vector<uint8_t> result;
        SqliteStatement select (db, "SELECT BLOB FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=?;");
        select.bindInt (1, sampleId);
        if (select.next())
        {
            // The column's memory belongs to the statement, so the bytes are copied before it
            // goes. A blob of no length leaves the result empty, like a missing row.
            const auto* data = static_cast<const uint8_t*> (select.columnBlob (0));
            const int size = select.columnBytes (0);
            if (data != nullptr && size > 0)
                result.assign (data, data + size);
        }
        return result;
    }, std::vector<uint8_t> {});

    if (bytes.empty())
        return bytes;

    // Taken after the reader's lock was released: never both at once. A pyramid deleted
    // in between is simply not touched.
    const juce::ScopedLock sl (connection.writerLock);
    if (auto* db = connection.writer.load())
    {
        // The stamp counts whole seconds, so pyramids used in the same second tie in the
        // eviction's order.
        SqliteStatement touch (db, "UPDATE PEAK_PYRAMIDS SET ACCESSED_AT=strftime('%s','now') WHERE SAMPLE_ID=?;");
        touch.bindInt (1, sampleId);
        touch.execute();
    }
    return bytes;
}

void PeakPyramidRepository::saveBlob (int sampleId, const void* data, juce::int64 numBytes)
{
    if (data == nullptr || ! acceptsBlobSize (numBytes))
        return;

    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    if (db == nullptr)
        return;

    SqliteStatement insert (db, "INSERT OR REPLACE INTO PEAK_PYRAMIDS(SAMPLE_ID, BLOB, ACCESSED_AT) VALUES(?, ?, strftime('%s','now'));");
    insert.bindInt (1, sampleId);
    // The cast loses nothing: acceptsBlobSize has already refused sizes above 2147483647.
    insert.bindBlob (2, data, (int) numBytes);
    insert.execute();
}

void PeakPyramidRepository::deleteBlob (int sampleId)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    if (db == nullptr)
        return;

    SqliteStatement remove (db, "DELETE FROM PEAK_PYRAMIDS WHERE SAMPLE_ID=?;");
    remove.bindInt (1, sampleId);
    remove.execute();
}

juce::int64 PeakPyramidRepository::evictionCount (juce::int64 usedBytes, juce::int64 budgetBytes, juce::int64 pyramidCount)
{
    if (usedBytes <= budgetBytes || pyramidCount <= 0)
        return 0;

    // With 1,000,000,000 bytes used and a budget of 900,000,000, the target is 720,000,000 and the
    // excess 280,000,000, which gives 683 + 10 = 693 pyramids.
    const auto target = (juce::int64) ((double) budgetBytes * 0.8);
    const auto excess = usedBytes - target;
    const auto n = excess / bytesPerEvictedPyramid + minimumEviction;
    if (n < minimumEviction)
        return minimumEviction;
    // The cap wins over the floor of ten: of 1000 pyramids at most 201 go in one step, of three
    // only one.
    return std::min (n, pyramidCount / 5 + 1);
}

void PeakPyramidRepository::evictOldest (juce::int64 budgetBytes)
{
    // Held from the measurement to the vacuum, so no other write changes the size between.
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    if (db == nullptr)
        return;

    const auto pageCount = pragmaValue (db, "PRAGMA page_count;", 0);
    const auto pageSize = pragmaValue (db, "PRAGMA page_size;", 4096);
    const auto freePages = pragmaValue (db, "PRAGMA freelist_count;", 0);
    // Deleted rows leave their pages on the freelist, so these are taken off; otherwise a step's
    // own deletions would not lower the next measurement.
    const auto used = pageSize * (pageCount - freePages);
    if (used <= budgetBytes)
        return;

    const auto count = pragmaValue (db, "SELECT COUNT(*) FROM PEAK_PYRAMIDS;", 0);
    const auto n = evictionCount (used, budgetBytes, count);
    if (n <= 0)
        return;

    SqliteStatement remove (db, "DELETE FROM PEAK_PYRAMIDS WHERE SAMPLE_ID IN (  SELECT SAMPLE_ID FROM PEAK_PYRAMIDS   ORDER BY ACCESSED_AT ASC LIMIT ?);");
    if (! remove.isValid())
        return;
    remove.bindInt (1, n);
    remove.execute();

    // Gives pages back only in a database with incremental auto-vacuum. Free pages beyond the 200
    // stay on the freelist, which the measurement above leaves out.
    SqliteConnection::exec (db, "PRAGMA incremental_vacuum(200);");
}
