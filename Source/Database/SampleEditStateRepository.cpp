/*
 * Moves per-sample editing data between memory and SQLite: edit values and loop points go into
 * columns of an existing SAMPLES row, transient lists into a TRANSIENTS row as a blob of raw
 * doubles. Each save takes the writer lock before it loads the writer handle, returns quietly when
 * that is null, then binds and runs one statement. Each read passes a lambda to withReader
 * together with a default result. encodePositions and decodePositions mirror each other, so a
 * change of the byte layout has to be made in both.
 */
#include "SampleEditStateRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

#include <cstring>

namespace
{
// Transient lists are stored as consecutive little-endian doubles without a header.
juce::MemoryBlock encodePositions (const std::vector<double>& positions)
{
    // Eight bytes per value, so three positions make a 24-byte block and value i starts at byte i
    // * 8.
    juce::MemoryBlock block (positions.size() * 8);
    auto* out = static_cast<char*> (block.getData());
    for (size_t i = 0; i < positions.size(); ++i)
    {
        // The bytes are swapped as an integer, never held swapped in a double, and memcpy avoids
        // the aliasing and alignment trouble of casting the char pointer.
        uint64_t bits;
        std::memcpy (&bits, &positions[i], 8);
        const auto le = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (out + i * 8, &le, 8);
    }
    return block;
}

std::vector<double> decodePositions (const void* data, int numBytes)
{
    std::vector<double> positions;
    if (data == nullptr || numBytes <= 0)
        return positions;

    // A trailing partial value is ignored.
    const auto count = (size_t) numBytes / 8;
    // For 20 bytes the count is 2, and the last 4 bytes are never read.
    positions.resize (count);
    const auto* in = static_cast<const char*> (data);
    for (size_t i = 0; i < count; ++i)
    {
        uint64_t bits;
        std::memcpy (&bits, in + i * 8, 8);
        bits = juce::ByteOrder::swapIfBigEndian (bits);
        std::memcpy (&positions[i], &bits, 8);
    }
    return positions;
}
} // namespace

void SampleEditStateRepository::saveEditState (int sampleId, const EditState& state)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    if (db == nullptr)
        return;

    SqliteStatement update (db, "UPDATE SAMPLES SET   EDIT_HAS_EDITS=?,   EDIT_SELECTION_START=?,   EDIT_SELECTION_END=?,   "
                                "EDIT_FADE_IN=?,   EDIT_FADE_OUT=?,   EDIT_GAIN_DB=?,   EDIT_PITCH_SEMI=? WHERE ID=?;");
    // Parameters count from 1 in the order of the question marks, so the id of the WHERE clause
    // comes last; moving a column in the SQL means renumbering these calls.
    update.bindInt (1, state.hasEdits ? 1 : 0);
    update.bindDouble (2, state.selectionStart);
    update.bindDouble (3, state.selectionEnd);
    update.bindDouble (4, state.fadeIn);
    update.bindDouble (5, state.fadeOut);
    update.bindDouble (6, state.gainDb);
    update.bindDouble (7, state.pitchSemitones);
    update.bindInt (8, sampleId);
    update.execute();
}

SampleEditStateRepository::EditState SampleEditStateRepository::getEditState (int sampleId) const
{
    return connection.withReader ([sampleId] (sqlite3* db)
    {
        EditState state;
        SqliteStatement select (db, "SELECT EDIT_HAS_EDITS, EDIT_SELECTION_START, EDIT_SELECTION_END,        "
                                    "EDIT_FADE_IN, EDIT_FADE_OUT, EDIT_GAIN_DB, EDIT_PITCH_SEMI FROM SAMPLES WHERE ID=?;");
        select.bindInt (1, sampleId);
        // Without a row the struct keeps its initial values. Result columns count from 0, unlike
        // the parameters.
        if (select.next())
        {
            state.hasEdits = select.columnInt (0) != 0;
            state.selectionStart = select.columnDouble (1);
            state.selectionEnd = select.columnDouble (2);
            state.fadeIn = select.columnDouble (3);
            state.fadeOut = select.columnDouble (4);
            state.gainDb = select.columnDouble (5);
            state.pitchSemitones = select.columnDouble (6);
        }
        return state;
    }, EditState {});
}

void SampleEditStateRepository::saveLoopPoints (int sampleId, double loopStart, double loopEnd)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    if (db == nullptr)
        return;

    SqliteStatement update (db, "UPDATE SAMPLES SET LOOP_START=?, LOOP_END=? WHERE ID=?;");
    update.bindDouble (1, loopStart);
    update.bindDouble (2, loopEnd);
    update.bindInt (3, sampleId);
    update.execute();
}

void SampleEditStateRepository::saveTransients (int sampleId, const std::vector<double>& positions, float threshold,
                                                int mode, bool edited)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    if (db == nullptr)
        return;

    SqliteStatement insert (db, "INSERT OR REPLACE INTO TRANSIENTS (SAMPLE_ID, THRESHOLD, MODE, DATA, EDITED) VALUES (?,?,?,?,?);");
    insert.bindInt (1, sampleId);
    insert.bindDouble (2, (double) threshold);
    insert.bindInt (3, mode);
    // A NULL has zero bytes, so getTransients answers for an empty list as it does for no row:
    // nothing, with the flag false.
    if (positions.empty())
        insert.bindNull (4);
    else
    {
        const auto data = encodePositions (positions);
        insert.bindBlob (4, data.getData(), (int) data.getSize());
    }
    insert.bindInt (5, edited ? 1 : 0);
    insert.execute();
}

std::pair<std::vector<double>, bool> SampleEditStateRepository::getTransients (int sampleId, float threshold, int mode) const
{
    using Result = std::pair<std::vector<double>, bool>;
    return connection.withReader ([=] (sqlite3* db)
    {
        SqliteStatement select (db, "SELECT DATA, EDITED FROM TRANSIENTS WHERE SAMPLE_ID=? AND THRESHOLD=? AND MODE=?;");
        select.bindInt (1, sampleId);
        // The equality test works because the save widened the float in the same way: 0.1f becomes
        // the same double, slightly above 0.1, on both sides. Binding a double 0.1 here would find
        // nothing.
        select.bindDouble (2, (double) threshold);
        select.bindInt (3, mode);
        if (! select.next() || select.columnBytes (0) <= 0)
            return Result {};
        return Result { decodePositions (select.columnBlob (0), select.columnBytes (0)), select.columnInt (1) != 0 };
    }, Result {});
}
