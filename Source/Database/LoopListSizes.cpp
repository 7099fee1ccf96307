#include "LoopListSizes.h"

#include "SchemaObjects.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace
{
constexpr const char* insertTrigger = "loop_list_sizes_insert";

// Each text as SQLite keeps it in its schema table, so that one read tells whether the
// library holds exactly these.
juce::String tableSql()
{
    // STAMP names one putting-in of the triggers: a count read before a later one does not
    // land in its rows. Row 0 is no list: its CHANGED counts the changes of any row's
    // IS_LOOP (and rows added or gone), and its STAMP names the library a kept copy of the
    // flags was made from. WRITER_KEEPS (row 0): set only inside a transaction that keeps
    // the sizes of its updates itself (KeptByWriter); no other connection ever sees it set.
    return "CREATE TABLE LOOP_LIST_SIZES (LOOP_MODE INTEGER PRIMARY KEY, COUNTED INTEGER, CHANGED INTEGER NOT NULL DEFAULT 0, "
           "STAMP INTEGER NOT NULL, WRITER_KEEPS INTEGER NOT NULL DEFAULT 0)";
}

// 1 when the row is in the list of `loopMode`, else 0 (a NULL in the condition is not in).
juce::String inList (int loopMode, const juce::String& row)
{
    return "(" + LoopListSizes::condition (loopMode, row) + " IS TRUE)";
}

juce::String insertTriggerSql()
{
    return juce::String ("CREATE TRIGGER ") + insertTrigger + " AFTER INSERT ON SAMPLES BEGIN\n"
           "  UPDATE LOOP_LIST_SIZES SET CHANGED = CHANGED + 1 WHERE LOOP_MODE = 0 OR (LOOP_MODE = 1 AND " + inList (1, "new")
           + ") OR (LOOP_MODE = 2 AND " + inList (2, "new") + ");\nEND";
}

juce::String deleteTriggerSql()
{
    return "CREATE TRIGGER loop_list_sizes_delete AFTER DELETE ON SAMPLES BEGIN\n"
           "  UPDATE LOOP_LIST_SIZES SET CHANGED = CHANGED + CASE LOOP_MODE WHEN 0 THEN 1 ELSE -1 END WHERE LOOP_MODE = 0 OR (LOOP_MODE = 1 AND "
           + inList (1, "old") + ") OR (LOOP_MODE = 2 AND " + inList (2, "old") + ");\nEND";
}

juce::String updateTriggerSql()
{
    const auto delta = [] (int mode) { return inList (mode, "new") + " - " + inList (mode, "old"); };
    const juce::String flagChanged ("old.IS_LOOP IS NOT new.IS_LOOP");
    // Most moved rows stay in their lists (a folder rename): the WHEN spares them the body's UPDATE.
    return "CREATE TRIGGER loop_list_sizes_update AFTER UPDATE OF IS_LOOP, FILENAME, FILEPATH ON SAMPLES\n"
           "WHEN (SELECT WRITER_KEEPS FROM LOOP_LIST_SIZES WHERE LOOP_MODE = 0) IS NOT 1 AND (" + flagChanged + " OR " + delta (1) + " <> 0 OR "
           + delta (2) + " <> 0) BEGIN\n"
           "  UPDATE LOOP_LIST_SIZES SET CHANGED = CHANGED + CASE LOOP_MODE WHEN 0 THEN 1 WHEN 1 THEN " + delta (1) + " ELSE " + delta (2) + " END\n"
           "  WHERE (LOOP_MODE = 0 AND " + flagChanged + ") OR (LOOP_MODE = 1 AND " + delta (1) + " <> 0) OR (LOOP_MODE = 2 AND " + delta (2)
           + " <> 0);\nEND";
}

bool exec (sqlite3* handle, const juce::String& sql)
{
    return SqliteConnection::exec (handle, sql.toRawUTF8());
}

// Rows of each list (loops, one-shots) among the SAMPLES rows `rows` (" WHERE ...") selects,
// and all of them.
std::optional<std::array<sqlite3_int64, 3>> countRows (sqlite3* handle, const juce::String& rows)
{
    SqliteStatement count (handle, "SELECT COALESCE(SUM" + inList (1, {}) + ", 0), COALESCE(SUM" + inList (2, {})
                                       + ", 0), COUNT(*) FROM SAMPLES" + rows + ";");
    if (! count.next())
        return std::nullopt;
    return std::array<sqlite3_int64, 3> { count.columnInt64 (0), count.columnInt64 (1), count.columnInt64 (2) };
}

// Adds `sign` times the rows of each list to its size, and the rows changed to row 0's count,
// as the triggers would row by row.
bool addToSizes (sqlite3* writer, const std::array<sqlite3_int64, 3>& rows, int sign)
{
    SqliteStatement change (writer, "UPDATE LOOP_LIST_SIZES SET CHANGED = CHANGED + CASE LOOP_MODE WHEN 1 THEN ? WHEN 2 THEN ? WHEN 0 THEN ? ELSE 0 END;");
    change.bindInt (1, sign * rows[0]);
    change.bindInt (2, sign * rows[1]);
    change.bindInt (3, rows[2]);
    return change.execute();
}
} // namespace

juce::String LoopListSizes::condition (int loopMode, const juce::String& row)
{
    const auto column = [&row] (const char* name) { return row.isEmpty() ? juce::String (name) : row + "." + name; };
    if (loopMode == 1)
        return "(" + column ("IS_LOOP") + " = 1 OR " + column ("FILENAME") + " LIKE '%loop%' OR " + column ("FILEPATH") + " LIKE '%loop%')";
    return "(" + column ("IS_LOOP") + " = 0 AND " + column ("FILENAME") + " NOT LIKE '%loop%' AND " + column ("FILEPATH")
           + " NOT LIKE '%loop%')";
}

bool LoopListSizes::install (sqlite3* writer)
{
    const SchemaObjects::Wanted wanted {
        { "LOOP_LIST_SIZES", tableSql() },
        { insertTrigger, insertTriggerSql() },
        { "loop_list_sizes_delete", deleteTriggerSql() },
        { "loop_list_sizes_update", updateTriggerSql() },
    };
    return SchemaObjects::putInUnlessInPlace (writer, wanted, [writer]
    {
        // Sizes counted under other triggers (or none) cannot be trusted: all starts again.
        bool ok = exec (writer, "DROP TRIGGER IF EXISTS loop_list_sizes_insert;") && exec (writer, "DROP TRIGGER IF EXISTS loop_list_sizes_delete;")
                  && exec (writer, "DROP TRIGGER IF EXISTS loop_list_sizes_update;") && exec (writer, "DROP TABLE IF EXISTS LOOP_LIST_SIZES;")
                  && exec (writer, tableSql() + ";");
        bool empty = false;
        if (ok)
        {
            SqliteStatement any (writer, "SELECT EXISTS (SELECT 1 FROM SAMPLES);");
            ok = any.next();
            empty = ok && any.columnInt (0) == 0;
        }
        // An empty library's sizes are known at once.
        const juce::String counted (empty ? "0" : "NULL");
        ok = ok && exec (writer, "INSERT INTO LOOP_LIST_SIZES (LOOP_MODE, COUNTED, CHANGED, STAMP) VALUES (1, " + counted + ", 0, abs(random())), (2, "
                                     + counted + ", 0, abs(random())), (0, 0, 0, abs(random()));")
             && exec (writer, insertTriggerSql() + ";") && exec (writer, deleteTriggerSql() + ";") && exec (writer, updateTriggerSql() + ";");
        return ok;
    });
}

int LoopListSizes::size (sqlite3* handle, int loopMode)
{
    if (loopMode != 1 && loopMode != 2)
        return -1;
    SqliteStatement read (handle, "SELECT COUNTED + CHANGED FROM LOOP_LIST_SIZES WHERE LOOP_MODE = ? AND COUNTED IS NOT NULL;");
    read.bindInt (1, loopMode);
    if (! read.next())
        return -1;
    const auto rows = read.columnInt64 (0);
    return rows >= 0 && rows <= 0x7fffffff ? (int) rows : -1;
}

bool LoopListSizes::countWhereUnknown (SqliteConnection& connection, const std::function<bool()>& shouldContinue)
{
    struct Unknown
    {
        int loopMode;
        sqlite3_int64 changed, stamp;
    };
    std::vector<Unknown> unknown;
    std::optional<std::array<sqlite3_int64, 3>> counted;
    const bool read = connection.withReader ([&] (sqlite3* handle)
    {
        // The triggers' changes and the rows from one snapshot: the size when the triggers
        // were put in is the rows now less what they changed since.
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return false;
        bool ok = false;
        {
            SqliteStatement sizes (handle, "SELECT LOOP_MODE, CHANGED, STAMP FROM LOOP_LIST_SIZES WHERE COUNTED IS NULL;");
            while (sizes.next())
                unknown.push_back ({ sizes.columnInt (0), sizes.columnInt64 (1), sizes.columnInt64 (2) });
            ok = ! sizes.failed();
        }
        if (ok && ! unknown.empty() && (! shouldContinue || shouldContinue()))
        {
            const SchemaObjects::StopCheck stopCheck (handle, shouldContinue);
            counted = countRows (handle, {});
        }
        ok = ok && (unknown.empty() || counted.has_value());
        SqliteConnection::exec (handle, "COMMIT;");
        return ok;
    }, false);
    if (! read || (shouldContinue && ! shouldContinue()))
        return false;
    if (unknown.empty())
        return true;

    return connection.withWriterTransaction ([&] (sqlite3* writer)
    {
        SqliteStatement fill (writer, "UPDATE LOOP_LIST_SIZES SET COUNTED = ? WHERE LOOP_MODE = ? AND COUNTED IS NULL AND STAMP = ?;");
        for (const auto& list : unknown)
        {
            if (list.loopMode != 1 && list.loopMode != 2)
                continue;
            fill.reset();
            fill.bindInt (1, (*counted)[(size_t) list.loopMode - 1] - list.changed);
            fill.bindInt (2, list.loopMode);
            fill.bindInt (3, list.stamp);
            if (! fill.execute())
                return false;
        }
        return true;
    });
}

bool LoopListSizes::setInsertTriggerAside (sqlite3* writer, bool& setAside)
{
    return SchemaObjects::setTriggerAside (writer, insertTrigger, setAside);
}

bool LoopListSizes::restoreInsertTrigger (sqlite3* writer, sqlite3_int64 lastIdBefore)
{
    const auto added = countRows (writer, " WHERE ID > " + juce::String (lastIdBefore));
    return added && addToSizes (writer, *added, 1) && exec (writer, insertTriggerSql() + ";");
}

SchemaObjects::Trigger LoopListSizes::deleteTrigger()
{
    return { "loop_list_sizes_delete", deleteTriggerSql() };
}

bool LoopListSizes::forgetRows (sqlite3* writer, const juce::String& rows)
{
    const auto going = countRows (writer, rows);
    return going && addToSizes (writer, *going, -1);
}

std::optional<LoopListSizes::FlagState> LoopListSizes::flagState (sqlite3* handle)
{
    SqliteStatement read (handle, "SELECT CHANGED, STAMP FROM LOOP_LIST_SIZES WHERE LOOP_MODE = 0;");
    if (! read.next())
        return std::nullopt;
    return FlagState { read.columnInt64 (0), read.columnInt64 (1) };
}

std::optional<LoopListSizes::FlagState> LoopListSizes::restamp (sqlite3* writer, sqlite3_int64 changes)
{
    SqliteStatement stamp (writer, "UPDATE LOOP_LIST_SIZES SET STAMP = abs(random()) WHERE LOOP_MODE = 0 AND CHANGED = ?;");
    stamp.bindInt (1, changes);
    if (! stamp.execute() || sqlite3_changes (writer) != 1)
        return std::nullopt;
    return flagState (writer);
}

struct LoopListSizes::KeptByWriter::Row
{
    int id;
    bool lists[2];
    std::string flag; // as quote() spells it: another type is another flag
};

LoopListSizes::KeptByWriter::KeptByWriter (sqlite3* w, std::vector<int> rows) : writer (w), ids (std::move (rows))
{
    std::sort (ids.begin(), ids.end());
    ids.erase (std::unique (ids.begin(), ids.end()), ids.end());
    if (! exec (writer, "UPDATE LOOP_LIST_SIZES SET WRITER_KEEPS = 1 WHERE LOOP_MODE = 0;") || sqlite3_changes (writer) != 1)
        return;
    held = true;
    if (auto rowsBefore = readRows())
        before = std::move (*rowsBefore);
    else
        held = false;
}

LoopListSizes::KeptByWriter::~KeptByWriter()
{
    // Never left set past this writer, whatever its caller does next.
    exec (writer, "UPDATE LOOP_LIST_SIZES SET WRITER_KEEPS = 0 WHERE LOOP_MODE = 0;");
}

std::optional<std::vector<LoopListSizes::KeptByWriter::Row>> LoopListSizes::KeptByWriter::readRows() const
{
    std::vector<Row> rows;
    if (ids.empty())
        return rows;
    // One statement for the batch: its ids as a JSON array, each row found by its key.
    juce::String list ("[");
    for (size_t i = 0; i < ids.size(); ++i)
        list << (i == 0 ? "" : ",") << ids[i];
    list << "]";
    SqliteStatement read (writer, "SELECT ID, " + inList (1, {}) + ", " + inList (2, {})
                                      + ", quote(IS_LOOP) FROM SAMPLES WHERE ID IN (SELECT value FROM json_each(?)) ORDER BY ID;");
    read.bindText (1, list);
    rows.reserve (ids.size());
    while (read.next())
        rows.push_back ({ read.columnInt (0), { read.columnInt (1) != 0, read.columnInt (2) != 0 }, read.columnText (3).toStdString() });
    if (read.failed() || ! read.isValid())
        return std::nullopt;
    return rows;
}

bool LoopListSizes::KeptByWriter::finish()
{
    if (! held)
        return false;
    const auto after = readRows();
    if (! after)
        return false;
    // Moves into the loops, into the one-shots, and flags changed.
    std::array<sqlite3_int64, 3> moved {};
    // Both ascending by id. A row added or gone meanwhile was counted by its own trigger.
    auto was = before.begin();
    for (const auto& row : *after)
    {
        while (was != before.end() && was->id < row.id)
            ++was;
        if (was == before.end() || was->id != row.id)
            continue;
        for (size_t mode = 0; mode < 2; ++mode)
            moved[mode] += (row.lists[mode] ? 1 : 0) - (was->lists[mode] ? 1 : 0);
        moved[2] += was->flag != row.flag ? 1 : 0;
    }
    if (! addToSizes (writer, moved, 1) || ! exec (writer, "UPDATE LOOP_LIST_SIZES SET WRITER_KEEPS = 0 WHERE LOOP_MODE = 0;"))
        return false;
    held = false;
    return true;
}
