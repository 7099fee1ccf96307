#include "RetiredIndexes.h"

#include "SqliteConnection.h"
#include "SqliteStatement.h"

namespace
{
const char* const retired[] = {
    // idx_filepath repeats the index SQLite keeps for FILEPATH's UNIQUE constraint, and every
    // search idx_parentdir served is served by idx_pack_sort, whose first column is PARENT_DIR.
    "idx_filepath",
    "idx_parentdir",
    // The detected tempo's and key's: lists go by the tempo and key set by hand where there
    // is one, which the indexes on those expressions serve.
    "idx_bpm_key",
    "idx_sort_key",
    "idx_sort_bpm",
    // No list, count or order reads the detected tempo or key (or the scale) alone either,
    // so no query plan took these two: an import only paid for building them.
    "idx_key_scale",
    "IDX_SAMPLES_FILTER_ORDER",
};

bool holds (sqlite3* handle, const char* name)
{
    SqliteStatement find (handle, "SELECT 1 FROM sqlite_master WHERE type='index' AND name=?;");
    find.bindText (1, name);
    return find.next();
}
} // namespace

bool RetiredIndexes::drop (SqliteConnection& connection, const std::function<bool()>& shouldContinue)
{
    bool noneLeft = true;
    for (const auto* name : retired)
    {
        if (shouldContinue && ! shouldContinue())
            return false;
        noneLeft = connection.withWriterTransaction ([name] (sqlite3* handle)
        {
            return ! holds (handle, name) || SqliteConnection::exec (handle, (juce::String ("DROP INDEX IF EXISTS \"") + name + "\";").toRawUTF8());
        }) && noneLeft;
    }
    return noneLeft;
}
