/*
 * Stores stacks and their slots in the STACKS and STACK_SLOTS tables. Single-statement writes take
 * the writer lock directly, while changes that span several statements run in one writer
 * transaction, so they land whole or not at all. Reads go through the connection's reader rule and
 * build their result inside the callback, so the statement is finalized before the handle is let
 * go. Most reads answer a failed query with the same default as a missing row; highestId() keeps
 * the two apart.
 */
#include "StackRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <functional>
#include <limits>

namespace
{
// Shared path of the single-row setters. The outcome is dropped: an unknown id matches no row, and
// with no open writer the prepare fails and nothing runs. The lock is declared before the
// statement, so the statement is finalized while the lock is still held.
void runUpdate (SqliteConnection& connection, const char* sql, const std::function<void (SqliteStatement&)>& bind)
{
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement update (connection.writer.load(), sql);
    bind (update);
    update.execute();
}
} // namespace

int StackRepository::create (const juce::String& name, int tempo)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    SqliteStatement insert (db, "INSERT INTO STACKS (NAME, TEMPO, CREATED_AT) VALUES (?, ?, ?);");
    insert.bindText (1, name);
    insert.bindInt (2, tempo);
    insert.bindInt (3, juce::Time::currentTimeMillis());
    if (! insert.execute())
        return -1;
    // The last row id belongs to the handle, not to the statement, so the lock must span both the
    // insert and this call; another insert in between would hand back the wrong id.
    return (int) sqlite3_last_insert_rowid (db);
}

// The caller picks the id here instead of SQLite. False covers both a closed writer and an insert
// that SQLite refused.
bool StackRepository::createWithId (int stackId, const juce::String& name, int tempo)
{
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement insert (connection.writer.load(), "INSERT INTO STACKS (ID, NAME, TEMPO, CREATED_AT) VALUES (?, ?, ?, ?);");
    insert.bindInt (1, stackId);
    insert.bindText (2, name);
    insert.bindInt (3, tempo);
    insert.bindInt (4, juce::Time::currentTimeMillis());
    return insert.execute();
}

void StackRepository::remove (int stackId)
{
    connection.withWriterTransaction ([stackId] (sqlite3* db)
    {
        // Slots go before their stack. A failure in either delete returns false, which rolls back
        // both, so a stack never loses its slots while staying in the table. Deleting no rows
        // still counts as success.
        for (const auto* sql : { "DELETE FROM STACK_SLOTS WHERE STACK_ID = ?;", "DELETE FROM STACKS WHERE ID = ?;" })
        {
            SqliteStatement remove (db, sql);
            remove.bindInt (1, stackId);
            if (! remove.execute())
                return false;
        }
        return true;
    });
}

void StackRepository::rename (int stackId, const juce::String& name)
{
    runUpdate (connection, "UPDATE STACKS SET NAME = ? WHERE ID = ?;", [&] (SqliteStatement& st)
    {
        st.bindText (1, name);
        st.bindInt (2, stackId);
    });
}

void StackRepository::setTempo (int stackId, int tempo)
{
    runUpdate (connection, "UPDATE STACKS SET TEMPO = ? WHERE ID = ?;", [&] (SqliteStatement& st)
    {
        st.bindInt (1, tempo);
        st.bindInt (2, stackId);
    });
}

void StackRepository::setLooping (int stackId, bool looping)
{
    runUpdate (connection, "UPDATE STACKS SET LOOPING = ? WHERE ID = ?;", [&] (SqliteStatement& st)
    {
        st.bindInt (1, looping ? 1 : 0);
        st.bindInt (2, stackId);
    });
}

// Replaces the stack's whole slot set: the old rows are deleted and the given ones inserted in one
// transaction. An empty vector therefore clears the stack, and a failed insert brings the old
// slots back.
void StackRepository::saveSlots (int stackId, const std::vector<StackSlotRecord>& slotRecords)
{
    connection.withWriterTransaction ([&] (sqlite3* db)
    {
        {
            // A write that reaches a deleted stack would leave rows no stack owns.
            SqliteStatement stack (db, "SELECT 1 FROM STACKS WHERE ID = ?;");
            stack.bindInt (1, stackId);
            // The check shares the transaction with the writes, so the stack cannot vanish between
            // them. False here also covers a failed query, and nothing is written.
            if (! stack.next())
                return false;
        }
        {
            SqliteStatement clear (db, "DELETE FROM STACK_SLOTS WHERE STACK_ID = ?;");
            clear.bindInt (1, stackId);
            if (! clear.execute())
                return false;
        }

        SqliteStatement insert (db, "INSERT INTO STACK_SLOTS (STACK_ID, SLOT_INDEX, FILTER_JSON, LOCKED, LOCKED_SAMPLE_ID, "
                                    "VOLUME, MUTED, PLAY_MODE, CURRENT_SAMPLE_ID, SEQ_PATTERN, SEQ_STEP_COUNT) "
                                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
        for (const auto& slot : slotRecords)
        {
            // SQLite refuses binds on a statement that has been stepped, so the reset comes before
            // them; on the first pass it changes nothing. Bindings survive a reset, which is why
            // all eleven are set again for each slot.
            insert.reset();
            insert.bindInt (1, stackId);
            insert.bindInt (2, slot.slotIndex);
            insert.bindText (3, slot.filterJson);
            insert.bindInt (4, slot.locked ? 1 : 0);
            insert.bindInt (5, slot.lockedSampleId);
            insert.bindDouble (6, (double) slot.volume);
            insert.bindInt (7, slot.muted ? 1 : 0);
            insert.bindInt (8, slot.playMode);
            insert.bindInt (9, slot.currentSampleId);
            insert.bindInt (10, (juce::int64) slot.seqPattern);
            insert.bindInt (11, slot.seqStepCount);
            if (! insert.execute())
                return false;
        }
        return true;
    });
}

// Each stack's position in the vector becomes its SORT_ORDER: ids 7, 3, 5 get 0, 1, 2. Stacks left
// out keep their old value, and an id given twice ends with its later position.
void StackRepository::reorder (const std::vector<int>& stackIds)
{
    if (stackIds.empty())
        return;

    connection.withWriterTransaction ([&stackIds] (sqlite3* db)
    {
        SqliteStatement update (db, "UPDATE STACKS SET SORT_ORDER=? WHERE ID=?;");
        for (size_t i = 0; i < stackIds.size(); ++i)
        {
            update.bindInt (1, (juce::int64) i);
            update.bindInt (2, stackIds[i]);
            if (! update.execute())
                return false;
            update.reset();
        }
        return true;
    });
}

std::vector<std::pair<int, juce::String>> StackRepository::list() const
{
    using Rows = std::vector<std::pair<int, juce::String>>;
    return connection.withReader ([] (sqlite3* handle)
    {
        Rows rows;
        // The ID breaks ties between equal SORT_ORDER values, so the order stays the same from
        // call to call.
        SqliteStatement select (handle, "SELECT ID, NAME FROM STACKS ORDER BY SORT_ORDER ASC, ID ASC;");
        while (select.next())
            rows.emplace_back (select.columnInt (0), select.isNull (1) ? juce::String() : select.columnText (1));
        return rows;
    }, Rows {});
}

std::vector<StackRepository::Placed> StackRepository::listPlaced() const
{
    using Rows = std::vector<Placed>;
    return connection.withReader ([] (sqlite3* handle)
    {
        Rows rows;
        SqliteStatement select (handle, "SELECT ID, NAME, SORT_ORDER FROM STACKS ORDER BY SORT_ORDER ASC, ID ASC;");
        // SQLite sorts NULL before every number in ascending order. Mapping it to the smallest
        // 64-bit value lets a caller compare positions as numbers and get the same order as the
        // query.
        while (select.next())
            rows.push_back ({ select.columnInt (0), select.isNull (1) ? juce::String() : select.columnText (1),
                              select.isNull (2) ? std::numeric_limits<juce::int64>::min() : select.columnInt64 (2) });
        return rows;
    }, Rows {});
}

// Takes the larger of SQLite's stored sequence and the highest ID present, so ids of deleted
// stacks still count: a sequence of 9 with 6 as the highest remaining row gives 9. With neither,
// the result is 0; -1 means the query failed or no handle was open.
int StackRepository::highestId() const
{
    return connection.tryRead<int> ([] (sqlite3* handle) -> std::optional<int>
    {
        SqliteStatement select (handle, "SELECT MAX(IFNULL((SELECT SEQ FROM sqlite_sequence WHERE NAME = 'STACKS'), 0), "
                                        "IFNULL((SELECT MAX(ID) FROM STACKS), 0));");
        if (! select.next())
            return std::nullopt;
        return select.columnInt (0);
    }).value_or (-1);
}

int StackRepository::getTempo (int stackId) const
{
    return connection.withReader ([stackId] (sqlite3* handle)
    {
        SqliteStatement select (handle, "SELECT TEMPO FROM STACKS WHERE ID = ?;");
        select.bindInt (1, stackId);
        // 120 stands in for a missing stack, a failed query or a closed connection. A NULL tempo
        // in an existing row reads as 0 instead.
        return select.next() ? select.columnInt (0) : 120;
    }, 120);
}

bool StackRepository::getLooping (int stackId) const
{
    return connection.withReader ([stackId] (sqlite3* handle)
    {
        SqliteStatement select (handle, "SELECT LOOPING FROM STACKS WHERE ID = ?;");
        select.bindInt (1, stackId);
        // Looping counts as on unless a stored value says otherwise: a missing row, a NULL and a
        // failed query all give true. Only a stored 0 turns it off.
        if (! select.next() || select.isNull (0))
            return true;
        return select.columnInt64 (0) != 0;
    }, true);
}

std::vector<StackSlotRecord> StackRepository::slots (int stackId) const
{
    return connection.withReader ([stackId] (sqlite3* handle)
    {
        std::vector<StackSlotRecord> records;
        SqliteStatement select (handle, "SELECT SLOT_INDEX, FILTER_JSON, LOCKED, LOCKED_SAMPLE_ID, VOLUME, MUTED, PLAY_MODE, "
                                        "CURRENT_SAMPLE_ID, SEQ_PATTERN, SEQ_STEP_COUNT FROM STACK_SLOTS WHERE STACK_ID = ? "
                                        "ORDER BY SLOT_INDEX ASC;");
        select.bindInt (1, stackId);
        while (select.next())
        {
            StackSlotRecord slot;
            slot.slotIndex = select.columnInt (0);
            slot.filterJson = select.isNull (1) ? juce::String() : select.columnText (1);
            slot.locked = select.columnInt64 (2) != 0;
            slot.lockedSampleId = select.columnInt (3);
            slot.volume = (float) select.columnDouble (4);
            slot.muted = select.columnInt64 (5) != 0;
            slot.playMode = select.columnInt (6);
            slot.currentSampleId = select.columnInt (7);
            // Keeps the low 16 bits, the width of the field: a stored 65535 comes back unchanged,
            // while 65537 would become 1.
            slot.seqPattern = (std::uint16_t) (select.columnInt64 (8) & 0xffff);
            // A NULL step count leaves the record's own default in place; read as an integer it
            // would become 0. The other numeric columns have no such check, so NULL there reads as
            // 0 or false.
            if (! select.isNull (9))
                slot.seqStepCount = select.columnInt (9);
            records.push_back (slot);
        }
        return records;
    }, std::vector<StackSlotRecord> {});
}
