#include "SampleRemoval.h"

#include "DatabaseManager.h"
#include "LoopListSizes.h"
#include "SchemaObjects.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"
#include "ValueCounts.h"

#include <functional>
#include <optional>

namespace
{
bool exec (sqlite3* handle, const juce::String& sql)
{
    return SqliteConnection::exec (handle, sql.toRawUTF8());
}

const juce::String listedRows = juce::String (" WHERE ID IN (SELECT ID FROM ") + SampleRemoval::listTable + ")";

// Each delete trigger with the same work done for all the listed rows, before they go.
struct Replacement
{
    SchemaObjects::Trigger trigger;
    std::function<bool (sqlite3*)> forget;
};

std::vector<Replacement> replacements()
{
    return {
        { SchemaObjects::triggerOf ("samples_fts_delete", DatabaseManager::ftsDeleteTriggerSql), [] (sqlite3* writer)
          {
              return exec (writer, "INSERT INTO samples_fts(samples_fts, rowid, filename, parent_dir) SELECT 'delete', ID, FILENAME, PARENT_DIR "
                                   "FROM SAMPLES" + listedRows + ";");
          } },
        { SchemaObjects::triggerOf ("samples_peaks_delete", DatabaseManager::peaksDeleteTriggerSql), [] (sqlite3* writer)
          { return exec (writer, juce::String ("DELETE FROM PEAK_PYRAMIDS WHERE SAMPLE_ID IN (SELECT ID FROM ") + SampleRemoval::listTable + ");"); } },
        { LoopListSizes::deleteTrigger(), [] (sqlite3* writer) { return LoopListSizes::forgetRows (writer, listedRows); } },
        { ValueCounts::deleteTrigger(), [] (sqlite3* writer) { return ValueCounts::forgetRows (writer, listedRows); } },
    };
}
sqlite3_int64 pragmaValue (sqlite3* handle, const char* pragma)
{
    SqliteStatement read (handle, juce::String ("PRAGMA ") + pragma + ";");
    return read.next() ? read.columnInt64 (0) : 0;
}

// Rows spread over the library change pages all over every index: a page cache smaller than
// the pages one removal changes writes them out and reads them back again within it (a
// tenth of a million rows took half as long again). While this lives, the writer's cache
// can hold the whole library, up to an eighth of the memory; the pages go when it ends.
class RoomForEveryPage
{
public:
    explicit RoomForEveryPage (sqlite3* handle) : writer (handle), before (pragmaValue (handle, "cache_size"))
    {
        const auto libraryKiB = pragmaValue (handle, "page_count") * pragmaValue (handle, "page_size") / 1024;
        const auto allowedKiB = (sqlite3_int64) juce::SystemStats::getMemorySizeInMegabytes() * 1024 / 8;
        const auto kib = juce::jmin (libraryKiB, allowedKiB);
        if (before < 0 && kib > -before)
            exec (writer, "PRAGMA cache_size=" + juce::String (-kib) + ";");
    }
    ~RoomForEveryPage() { exec (writer, "PRAGMA cache_size=" + juce::String (before) + ";"); }

private:
    sqlite3* writer;
    sqlite3_int64 before;
};
} // namespace

bool SampleRemoval::clearList (sqlite3* writer)
{
    return exec (writer, juce::String ("CREATE TABLE IF NOT EXISTS ") + listTable + " (ID INTEGER PRIMARY KEY);")
           && exec (writer, juce::String ("DELETE FROM ") + listTable + ";");
}

bool SampleRemoval::list (sqlite3* writer, const std::vector<int>& ids, size_t from, size_t to)
{
    SqliteStatement add (writer, juce::String ("INSERT OR IGNORE INTO ") + listTable + " (ID) VALUES (?);");
    for (size_t i = from; i < to && i < ids.size(); ++i)
    {
        add.reset();
        add.bindInt (1, ids[i]);
        if (! add.execute())
            return false;
    }
    return add.isValid();
}

bool SampleRemoval::listWhereStillAt (sqlite3* writer, const std::vector<std::pair<int, juce::String>>& rows)
{
    SqliteStatement add (writer, juce::String ("INSERT OR IGNORE INTO ") + listTable
                                     + " (ID) SELECT ID FROM SAMPLES WHERE ID=? AND IFNULL(FILEPATH, '')=?;");
    for (const auto& [id, path] : rows)
    {
        add.reset();
        add.bindInt (1, id);
        add.bindText (2, path);
        if (! add.execute())
            return false;
    }
    return add.isValid();
}

sqlite3_int64 SampleRemoval::removeListed (sqlite3* writer)
{
    // Only rows SAMPLES holds: the peaks of a listed id with no row are not the removal's.
    if (! exec (writer, juce::String ("DELETE FROM ") + listTable + " WHERE NOT EXISTS (SELECT 1 FROM SAMPLES WHERE SAMPLES.ID = "
                            + listTable + ".ID);"))
        return -1;
    sqlite3_int64 listed = 0;
    {
        SqliteStatement count (writer, juce::String ("SELECT COUNT(*) FROM ") + listTable + ";");
        if (! count.next())
            return -1;
        listed = count.columnInt64 (0);
    }

    std::vector<SchemaObjects::Trigger> setAside;
    std::optional<RoomForEveryPage> room;
    if (listed >= setAsideFrom)
    {
        room.emplace (writer);
        for (const auto& replacement : replacements())
        {
            bool aside = false;
            if (! SchemaObjects::setTriggerAsideIfExactly (writer, replacement.trigger, aside))
                return -1;
            if (! aside)
                continue;
            setAside.push_back (replacement.trigger);
            if (! replacement.forget (writer))
                return -1;
        }
    }

    if (! exec (writer, "DELETE FROM SAMPLES" + listedRows + ";"))
        return -1;
    const auto removed = (sqlite3_int64) sqlite3_changes (writer);
    // Another program's trigger that kept a row back: the work done for it was not its own.
    if (! setAside.empty() && removed != listed)
        return -1;
    for (const auto& trigger : setAside)
        if (! exec (writer, trigger.sql + ";"))
            return -1;
    return exec (writer, juce::String ("DELETE FROM ") + listTable + ";") ? removed : -1;
}

bool SampleRemoval::quickerWithoutIndexes (sqlite3_int64 rows, sqlite3_int64 total)
{
    // Measured at a million rows: taking a row out of the indexes costs about what putting
    // one or two rows in a fresh build does.
    return rows >= setAsideFrom && rows >= total - rows;
}
