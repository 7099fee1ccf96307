#include "ValueCounts.h"

#include "EffectiveValues.h"
#include "SchemaObjects.h"
#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace
{
using ValueCounts::Column;

constexpr Column columns[] = { Column::category, Column::tempo, Column::key, Column::tags };
constexpr const char* insertTrigger = "value_counts_insert";
constexpr const char* updateTrigger = "value_counts_update";
constexpr const char* stateTable = "VALUE_COUNTS_STATE";

struct ColumnSpec
{
    const char* table;
    const char* name;     // the column in its table, and the one in SAMPLES it counts
    const char* type;     // its declared type in SAMPLES, for the same comparisons
};

ColumnSpec specOf (Column column)
{
    switch (column)
    {
        case Column::category: return { "VALUE_COUNTS_CATEGORY", "CATEGORY", "INTEGER" };
        case Column::tempo: return { "VALUE_COUNTS_TEMPO", "BPM_INT", "INTEGER" };
        case Column::key: return { "VALUE_COUNTS_KEY", "KEY_INT", "INTEGER" };
        case Column::tags: break;
    }
    return { "VALUE_COUNTS_TAGS", "TAGS", "TEXT" };
}

// The value a row ("new", "old", or empty for SAMPLES' own) is counted under: a list goes
// by the tempo and key set by hand where there is one, so these are counted by that.
juce::String valueOf (Column column, const juce::String& row)
{
    const auto at = row.isEmpty() ? juce::String() : row + ".";
    switch (column)
    {
        case Column::tempo:
            return row.isEmpty() ? juce::String (EffectiveValues::tempo)
                                 : "CASE WHEN " + at + "MANUAL_BPM > 0 THEN " + at + "MANUAL_BPM ELSE " + at + "BPM_INT END";
        case Column::key:
            return row.isEmpty() ? juce::String (EffectiveValues::key)
                                 : "CASE WHEN " + at + "MANUAL_KEY_INT >= 0 THEN " + at + "MANUAL_KEY_INT ELSE " + at + "KEY_INT END";
        case Column::category:
        case Column::tags: break;
    }
    return at + specOf (column).name;
}

// The SAMPLES columns a row's counted values come from.
const char* const sourceColumns = "CATEGORY, BPM_INT, KEY_INT, TAGS, MANUAL_BPM, MANUAL_KEY_INT";

// Whether a row's value is kept: every condition a list puts on the column is false for a
// NULL, and every tag condition for an empty text.
juce::String kept (Column column, const juce::String& row)
{
    const auto value = valueOf (column, row);
    return column == Column::tags ? value + " <> ''" : value + " IS NOT NULL";
}

juce::String tableSql (Column column)
{
    const auto spec = specOf (column);
    return juce::String ("CREATE TABLE ") + spec.table + " (" + spec.name + " " + spec.type + " NOT NULL PRIMARY KEY, ROWS INTEGER NOT NULL) WITHOUT ROWID";
}

juce::String stateSql()
{
    // STAMP names one putting-in of the triggers: a count read before a later one does not
    // land in its tables.
    // WRITER_KEEPS: set only inside a transaction that keeps the counts of its updates itself
    // (ValueCounts::KeptByWriter); no other connection ever sees it set.
    return juce::String ("CREATE TABLE ") + stateTable
           + " (ONE INTEGER PRIMARY KEY CHECK (ONE = 1), COUNTED INTEGER NOT NULL, STAMP INTEGER NOT NULL, WRITER_KEEPS INTEGER NOT NULL DEFAULT 0)";
}

// Adds `delta` to the count of the value the row `row` ("new", "old") holds.
juce::String addRow (Column column, const char* row, int delta, bool updating = false)
{
    const auto spec = specOf (column);
    juce::String sql;
    // In the update trigger, only for a column whose value changed.
    const auto changed = " AND " + valueOf (column, "old") + " IS NOT " + valueOf (column, "new");
    sql << "  INSERT INTO " << spec.table << " (" << spec.name << ", ROWS) SELECT " << valueOf (column, row) << ", " << delta
        << " WHERE " << kept (column, row) << (updating ? changed : juce::String()) << " ON CONFLICT (" << spec.name << ") DO UPDATE SET ROWS = ROWS + " << delta << ";\n";
    // A value no row holds any more stays at 0 (a statement less per change): the background
    // count clears such rows.
    return sql;
}

juce::String insertTriggerSql()
{
    juce::String sql;
    sql << "CREATE TRIGGER " << insertTrigger << " AFTER INSERT ON SAMPLES BEGIN\n";
    for (const auto column : columns)
        sql << addRow (column, "new", 1);
    return sql + "END";
}

juce::String deleteTriggerSql()
{
    juce::String sql;
    sql << "CREATE TRIGGER value_counts_delete AFTER DELETE ON SAMPLES BEGIN\n";
    for (const auto column : columns)
        sql << addRow (column, "old", -1);
    return sql + "END";
}

// One trigger for the four columns: an analysis changes three of them in one UPDATE, and a
// trigger's start costs about what one of its statements does.
juce::String updateTriggerSql()
{
    juce::String sql, changed;
    for (const auto column : columns)
        changed << (changed.isEmpty() ? "" : " OR ") << valueOf (column, "old") << " IS NOT " << valueOf (column, "new");
    sql << "CREATE TRIGGER " << updateTrigger << " AFTER UPDATE OF " << sourceColumns << " ON SAMPLES WHEN (SELECT WRITER_KEEPS FROM " << stateTable
        << ") IS NOT 1 AND (" << changed << ") BEGIN\n";
    for (const auto column : columns)
        sql << addRow (column, "old", -1, true) << addRow (column, "new", 1, true);
    return sql + "END";
}

bool exec (sqlite3* handle, const juce::String& sql)
{
    return SqliteConnection::exec (handle, sql.toRawUTF8());
}

// The kept() condition on a value read from the column.
bool isKept (Column column, sqlite3_value* value)
{
    const int type = sqlite3_value_type (value);
    if (type == SQLITE_NULL)
        return false;
    return column != Column::tags || type != SQLITE_TEXT || sqlite3_value_bytes (value) > 0;
}

// Whether two values are the one value a table's key holds once (same type and content).
bool sameValue (sqlite3_value* a, sqlite3_value* b)
{
    const int type = sqlite3_value_type (a);
    if (type != sqlite3_value_type (b))
        return false;
    switch (type)
    {
        case SQLITE_NULL: return true;
        case SQLITE_INTEGER: return sqlite3_value_int64 (a) == sqlite3_value_int64 (b);
        case SQLITE_FLOAT: return sqlite3_value_double (a) == sqlite3_value_double (b);
        default: break;
    }
    const auto* bytesA = type == SQLITE_TEXT ? sqlite3_value_text (a) : static_cast<const unsigned char*> (sqlite3_value_blob (a));
    const int sizeA = sqlite3_value_bytes (a);
    const auto* bytesB = type == SQLITE_TEXT ? sqlite3_value_text (b) : static_cast<const unsigned char*> (sqlite3_value_blob (b));
    const int sizeB = sqlite3_value_bytes (b);
    return sizeA == sizeB && (sizeA == 0 || std::memcmp (bytesA, bytesB, (size_t) sizeA) == 0);
}

bool clearEmptied (sqlite3* writer)
{
    bool ok = true;
    for (const auto column : columns)
        ok = ok && exec (writer, juce::String ("DELETE FROM ") + specOf (column).table + " WHERE ROWS = 0;");
    return ok;
}

bool clearEmptied (SqliteConnection& connection)
{
    return connection.withWriterTransaction ([] (sqlite3* writer) { return clearEmptied (writer); });
}

// One value carried from a reader's snapshot to the writer, with what its count lacks.
struct Correction
{
    Column column;
    std::unique_ptr<sqlite3_value, decltype (&sqlite3_value_free)> value;
    sqlite3_int64 add;
};
} // namespace

const char* ValueCounts::tableOf (Column column)
{
    return specOf (column).table;
}

const char* ValueCounts::valueColumnOf (Column column)
{
    return specOf (column).name;
}

bool ValueCounts::install (sqlite3* writer)
{
    SchemaObjects::Wanted wanted { { stateTable, stateSql() } };
    for (const auto column : columns)
        wanted.push_back ({ specOf (column).table, tableSql (column) });
    wanted.insert (wanted.end(), { { insertTrigger, insertTriggerSql() }, { "value_counts_delete", deleteTriggerSql() },
                                   { updateTrigger, updateTriggerSql() } });
    return SchemaObjects::putInUnlessInPlace (writer, wanted, [&]
    {
        // Counts kept under other triggers (or none) cannot be trusted: all starts again.
        bool ok = true;
        for (const auto& [name, sql] : wanted)
            ok = ok && exec (writer, (sql.startsWith ("CREATE TRIGGER") ? "DROP TRIGGER IF EXISTS " : "DROP TABLE IF EXISTS ") + name + ";");
        bool empty = false;
        if (ok)
        {
            SqliteStatement any (writer, "SELECT EXISTS (SELECT 1 FROM SAMPLES);");
            ok = any.next();
            empty = ok && any.columnInt (0) == 0;
        }
        // An empty library's counts are known at once.
        for (const auto& [name, sql] : wanted)
            ok = ok && exec (writer, sql + ";");
        return ok && exec (writer, juce::String ("INSERT INTO ") + stateTable + " (ONE, COUNTED, STAMP) VALUES (1, " + (empty ? "1" : "0") + ", abs(random()));");
    });
}

int ValueCounts::count (sqlite3* handle, Column column, const juce::String& where, const std::vector<juce::String>& params)
{
    // One statement, one snapshot: the state and the counts it vouches for.
    SqliteStatement read (handle, juce::String ("SELECT (SELECT COUNTED FROM ") + stateTable + "), (SELECT COALESCE(SUM(ROWS), 0) FROM "
                                      + specOf (column).table + where + ");");
    read.bindTexts (params);
    if (! read.next() || read.isNull (0) || read.columnInt (0) != 1)
        return -1;
    const auto rows = read.columnInt64 (1);
    return rows >= 0 && rows <= 0x7fffffff ? (int) rows : -1;
}

bool ValueCounts::countWhereUnknown (SqliteConnection& connection, const std::function<bool()>& shouldContinue)
{
    std::vector<Correction> corrections;
    std::optional<sqlite3_int64> unknownStamp;
    bool emptied = false; // values no row holds any more
    const bool read = connection.withReader ([&] (sqlite3* handle)
    {
        // The triggers' changes and the rows from one snapshot: what a value's count lacks
        // is its rows now less what the triggers counted since they were put in.
        if (! SqliteConnection::exec (handle, "BEGIN;"))
            return false;
        bool ok = false;
        {
            SqliteStatement state (handle, juce::String ("SELECT STAMP FROM ") + stateTable + " WHERE COUNTED = 0;");
            if (state.next())
                unknownStamp = state.columnInt64 (0);
            ok = ! state.failed();
        }
        for (const auto column : columns)
        {
            SqliteStatement any (handle, juce::String ("SELECT EXISTS (SELECT 1 FROM ") + specOf (column).table + " WHERE ROWS = 0);");
            emptied = emptied || (any.next() && any.columnInt (0) == 1);
        }
        const SchemaObjects::StopCheck stopCheck (handle, shouldContinue);
        for (const auto column : columns)
        {
            if (! ok || ! unknownStamp || (shouldContinue && ! shouldContinue()))
                break;
            const auto spec = specOf (column);
            const juce::String name (spec.name);
            const auto value = valueOf (column, {});
            SqliteStatement values (handle, "SELECT VALUE, SUM(N) FROM (SELECT " + value + " AS VALUE, COUNT(*) AS N FROM SAMPLES WHERE " + kept (column, {}) + " GROUP BY " + value + " UNION ALL SELECT " + name
                                                + ", -ROWS FROM " + spec.table + ") GROUP BY VALUE HAVING SUM(N) <> 0;");
            while (values.next())
                corrections.push_back ({ column, { sqlite3_value_dup (sqlite3_column_value (values.get(), 0)), &sqlite3_value_free },
                                         values.columnInt64 (1) });
            ok = ! values.failed();
        }
        SqliteConnection::exec (handle, "COMMIT;");
        return ok;
    }, false);
    if (! read || (shouldContinue && ! shouldContinue()))
        return false;
    if (! unknownStamp)
        return ! emptied || clearEmptied (connection);

    bool known = false;
    const bool written = connection.withWriterTransaction ([&] (sqlite3* writer)
    {
        // A putting-in since the read started the counts again (that read is not theirs),
        // or another process counted them meanwhile.
        SqliteStatement state (writer, juce::String ("SELECT COUNTED, STAMP FROM ") + stateTable + ";");
        const bool found = state.next();
        if (! found || state.columnInt (0) != 0 || state.columnInt64 (1) != *unknownStamp)
        {
            known = found && state.columnInt (0) == 1;
            return false;
        }
        for (const auto& correction : corrections)
        {
            const auto spec = specOf (correction.column);
            SqliteStatement add (writer, juce::String ("INSERT INTO ") + spec.table + " (" + spec.name + ", ROWS) VALUES (?, ?) ON CONFLICT ("
                                             + spec.name + ") DO UPDATE SET ROWS = ROWS + excluded.ROWS;");
            if (correction.value == nullptr || sqlite3_bind_value (add.get(), 1, correction.value.get()) != SQLITE_OK)
                return false;
            add.bindInt (2, correction.add);
            if (! add.execute())
                return false;
        }
        return clearEmptied (writer) && exec (writer, juce::String ("UPDATE ") + stateTable + " SET COUNTED = 1;");
    });
    return written || known;
}

bool ValueCounts::setInsertTriggerAside (sqlite3* writer, bool& setAside)
{
    return SchemaObjects::setTriggerAside (writer, insertTrigger, setAside);
}

namespace
{
// The one key a value has among equal values of its type (what sameValue tells).
std::string keyOf (sqlite3_value* value)
{
    const int type = sqlite3_value_type (value);
    std::string key (1, (char) type);
    if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
    {
        char bytes[8];
        if (type == SQLITE_INTEGER)
        {
            const auto v = sqlite3_value_int64 (value);
            std::memcpy (bytes, &v, sizeof (bytes));
        }
        else
        {
            const auto v = sqlite3_value_double (value);
            std::memcpy (bytes, &v, sizeof (bytes));
        }
        key.append (bytes, sizeof (bytes));
    }
    else if (type != SQLITE_NULL)
    {
        const auto* bytes = type == SQLITE_TEXT ? sqlite3_value_text (value) : static_cast<const unsigned char*> (sqlite3_value_blob (value));
        key.append (reinterpret_cast<const char*> (bytes), (size_t) sqlite3_value_bytes (value));
    }
    return key;
}

// Net changes of the counts, per column and value, written as one upsert per value: a
// trigger makes one per row and column. A run of equal values (a new row holds the
// columns' defaults) skips the lookup.
class Tally
{
public:
    bool add (size_t column, sqlite3_value* value, int sign)
    {
        if (last[column] != nullptr && sameValue (last[column]->value.get(), value))
        {
            last[column]->rows += sign;
            return true;
        }
        auto& entry = entries[column][keyOf (value)];
        if (entry.value == nullptr)
            entry.value.reset (sqlite3_value_dup (value));
        entry.rows += sign;
        last[column] = &entry;
        return entry.value != nullptr;
    }

    // The values of the first four columns of `row` (countedValues()'s).
    bool addRow (sqlite3_stmt* row, int sign)
    {
        for (size_t i = 0; i < std::size (columns); ++i)
            if (! add (i, sqlite3_column_value (row, (int) i), sign))
                return false;
        return true;
    }

    bool write (sqlite3* writer) const
    {
        for (size_t i = 0; i < std::size (columns); ++i)
        {
            const auto spec = specOf (columns[i]);
            SqliteStatement upsert (writer, juce::String ("INSERT INTO ") + spec.table + " (" + spec.name + ", ROWS) VALUES (?, ?) ON CONFLICT ("
                                                + spec.name + ") DO UPDATE SET ROWS = ROWS + excluded.ROWS;");
            for (const auto& [key, entry] : entries[i])
            {
                if (entry.rows == 0 || ! isKept (columns[i], entry.value.get()))
                    continue;
                upsert.reset();
                if (sqlite3_bind_value (upsert.get(), 1, entry.value.get()) != SQLITE_OK)
                    return false;
                upsert.bindInt (2, entry.rows);
                if (! upsert.execute())
                    return false;
            }
        }
        return true;
    }

private:
    struct Entry
    {
        std::unique_ptr<sqlite3_value, decltype (&sqlite3_value_free)> value { nullptr, &sqlite3_value_free };
        sqlite3_int64 rows = 0;
    };
    std::unordered_map<std::string, Entry> entries[std::size (columns)];
    Entry* last[std::size (columns)] = {};
};

// The counted values of a SAMPLES row, in the order of `columns`.
juce::String countedValues()
{
    juce::StringArray values;
    for (const auto column : columns)
        values.add (valueOf (column, {}));
    return values.joinIntoString (", ");
}

// Adds `sign` per row to `tally` for the values the SAMPLES rows `rows` (" WHERE ...")
// hold, in one walk of the rows.
bool tallyRows (sqlite3* writer, Tally& tally, const juce::String& rows, int sign)
{
    SqliteStatement walk (writer, "SELECT " + countedValues() + " FROM SAMPLES" + rows + ";");
    while (walk.next())
        if (! tally.addRow (walk.get(), sign))
            return false;
    return ! walk.failed();
}

bool addRows (sqlite3* writer, const juce::String& rows, int sign)
{
    Tally tally;
    return tallyRows (writer, tally, rows, sign) && tally.write (writer);
}
} // namespace

bool ValueCounts::restoreInsertTrigger (sqlite3* writer, sqlite3_int64 lastIdBefore)
{
    // One walk of the batch's rows by id: grouping them by SQL sorts every row, per column.
    return addRows (writer, " WHERE ID > " + juce::String (lastIdBefore), 1) && exec (writer, insertTriggerSql() + ";");
}

SchemaObjects::Trigger ValueCounts::deleteTrigger()
{
    return { "value_counts_delete", deleteTriggerSql() };
}

bool ValueCounts::forgetRows (sqlite3* writer, const juce::String& rows)
{
    return addRows (writer, rows, -1);
}

struct ValueCounts::KeptByWriter::Changes
{
    Tally tally;
    std::unique_ptr<SqliteStatement> read;
};

ValueCounts::KeptByWriter::KeptByWriter (sqlite3* w) : writer (w), changes (std::make_unique<Changes>())
{
    changes->read = std::make_unique<SqliteStatement> (writer, "SELECT " + countedValues() + " FROM SAMPLES WHERE ID = ?;");
    held = changes->read->isValid() && exec (writer, juce::String ("UPDATE ") + stateTable + " SET WRITER_KEEPS = 1;") && sqlite3_changes (writer) == 1;
}

ValueCounts::KeptByWriter::~KeptByWriter()
{
    // Never left set past this writer, whatever its caller does next.
    if (held)
        exec (writer, juce::String ("UPDATE ") + stateTable + " SET WRITER_KEEPS = 0;");
}

bool ValueCounts::KeptByWriter::addRow (sqlite3_int64 id, int sign)
{
    auto& read = *changes->read;
    read.reset();
    read.bindInt (1, id);
    if (read.next())
        return changes->tally.addRow (read.get(), sign);
    return ! read.failed();
}

bool ValueCounts::KeptByWriter::addRows (const juce::String& rows, int sign)
{
    return tallyRows (writer, changes->tally, rows, sign);
}

bool ValueCounts::KeptByWriter::finish()
{
    if (! held || ! changes->tally.write (writer) || ! exec (writer, juce::String ("UPDATE ") + stateTable + " SET WRITER_KEEPS = 0;"))
        return false;
    held = false;
    return true;
}
