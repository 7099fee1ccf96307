/*
 * Stores and reads the lineage rows of generated variations through the connection it was given.
 * The two inserts and the delete take the writer lock before they touch the writer handle, and
 * hold it until their result is known; getSet goes through a reader handle instead. A set has to
 * be created first, because its returned id is what attachMember and removeEmptySet work with.
 * Statements are local to each call, so no prepared state is shared between calls.
 */
#include "VariationRepository.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

namespace
{
// Gives an empty string for a NULL column, so text that is NULL and text that is empty look the
// same to the caller.
juce::String textColumn (const SqliteStatement& st, int column)
{
    return st.isNull (column) ? juce::String() : st.columnText (column);
}
} // namespace

int VariationRepository::createSet (const VariationSetRecord& record)
{
    // Held until the row id is read at the end. SQLite keeps the last insert id per connection, so
    // an insert by another thread in between would make this return the wrong set.
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    SqliteStatement insert (db, "INSERT INTO VARIATION_SETS (SOURCE_SAMPLE_ID, SOURCE_NAME, SOURCE_PATH, AMOUNT, COUNT, PROMPT, "
                                "PROMPT_IS_AUTO, SEED, MODEL_PRESET, HELPER_VERSION, SOURCE_REGION_START, SOURCE_REGION_END, "
                                "RENDERED_HASH, RESOLVED_PARAMS_JSON, OUTPUT_FORMAT, NORMALIZATION_STATE, CREATED_AT) "
                                "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);");
    // Parameters count from 1, while result columns in getSet count from 0. A negative id means no
    // source sample and goes in as NULL.
    if (record.sourceSampleId < 0)
        insert.bindNull (1);
    else
        insert.bindInt (1, record.sourceSampleId);
    insert.bindText (2, record.sourceName);
    insert.bindText (3, record.sourcePath);
    insert.bindInt (4, record.amount);
    insert.bindInt (5, record.count);
    insert.bindText (6, record.prompt);
    insert.bindInt (7, record.promptIsAuto ? 1 : 0);
    insert.bindInt (8, record.seed);
    insert.bindText (9, record.modelPreset);
    insert.bindText (10, record.helperVersion);
    insert.bindDouble (11, record.sourceRegionStart);
    insert.bindDouble (12, record.sourceRegionEnd);
    insert.bindText (13, record.renderedHash);
    insert.bindText (14, record.resolvedParamsJson);
    insert.bindText (15, record.outputFormat);
    insert.bindText (16, record.normalizationState);
    insert.bindInt (17, record.createdAt);
    if (! insert.execute())
        return -1;
    return (int) sqlite3_last_insert_rowid (db);
}

bool VariationRepository::attachMember (int setId, int sampleId, int generationIndex, const juce::String& letter)
{
    const juce::ScopedLock sl (connection.writerLock);
    SqliteStatement insert (connection.writer.load(),
                            "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX, LETTER) VALUES (?,?,?,?);");
    insert.bindInt (1, setId);
    insert.bindInt (2, sampleId);
    insert.bindInt (3, generationIndex);
    insert.bindText (4, letter);
    return insert.execute();
}

// The emptiness test and the delete are one statement, so no member can be attached between them.
// The id is bound twice because each question mark is its own parameter.
bool VariationRepository::removeEmptySet (int setId)
{
    const juce::ScopedLock sl (connection.writerLock);
    auto* db = connection.writer.load();
    SqliteStatement remove (db, "DELETE FROM VARIATION_SETS WHERE ID=? "
                                "AND NOT EXISTS (SELECT 1 FROM VARIATION_MEMBERS WHERE SET_ID=?);");
    remove.bindInt (1, setId);
    remove.bindInt (2, setId);
    // A delete that matches nothing still succeeds, so the change count tells whether a row went.
    // It is read only after execute succeeded, as after a failure it could still hold the count of
    // an earlier statement.
    return remove.execute() && db != nullptr && sqlite3_changes (db) > 0;
}

std::optional<VariationRepository::VariationSetRecord> VariationRepository::getSet (int setId) const
{
    return connection.withReader ([setId] (sqlite3* handle) -> std::optional<VariationSetRecord>
    {
        // The order of this list is the contract for the column numbers below. With ID at 0, each
        // other column has the same number as its parameter in createSet, for example SEED is 8 in
        // both; a new column must be added to both places.
        SqliteStatement select (handle, juce::String ("SELECT ")
                                            + "ID, SOURCE_SAMPLE_ID, SOURCE_NAME, SOURCE_PATH, AMOUNT, COUNT, PROMPT, PROMPT_IS_AUTO, "
                                              "SEED, MODEL_PRESET, HELPER_VERSION, SOURCE_REGION_START, SOURCE_REGION_END, "
                                              "RENDERED_HASH, RESOLVED_PARAMS_JSON, OUTPUT_FORMAT, NORMALIZATION_STATE, CREATED_AT"
                                            + " FROM VARIATION_SETS WHERE ID=?;");
        select.bindInt (1, setId);
        if (! select.next())
            return std::nullopt;

        VariationSetRecord record;
        record.id = select.columnInt (0);
        record.sourceSampleId = select.isNull (1) ? -1 : select.columnInt (1);
        record.sourceName = textColumn (select, 2);
        record.sourcePath = textColumn (select, 3);
        record.amount = select.columnInt (4);
        record.count = select.columnInt (5);
        record.prompt = textColumn (select, 6);
        record.promptIsAuto = select.columnInt64 (7) != 0;
        record.seed = select.columnInt64 (8);
        record.modelPreset = textColumn (select, 9);
        record.helperVersion = textColumn (select, 10);
        record.sourceRegionStart = select.columnDouble (11);
        record.sourceRegionEnd = select.columnDouble (12);
        record.renderedHash = textColumn (select, 13);
        record.resolvedParamsJson = textColumn (select, 14);
        record.outputFormat = textColumn (select, 15);
        record.normalizationState = textColumn (select, 16);
        record.createdAt = select.columnInt64 (17);
        return record;
    }, std::optional<VariationSetRecord> {});
}
