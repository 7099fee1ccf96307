// User edits of single SAMPLES fields, tag review, path moves and the lookups by id,
// path and folder (part of DatabaseManager).
#include "DatabaseManager.h"

#include "SampleBulkUpdate.h"
#include "SampleRowCodec.h"
#include "SqliteStatement.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace
{
// NULL and an empty text look the same to callers: both give an empty string.
juce::String textColumn (const SqliteStatement& st, int column)
{
    return st.isNull (column) ? juce::String() : st.columnText (column);
}

// Prepares the statement on first use and keeps it; each call starts from a reset with
// cleared bindings. Returns the step's result code.
template <typename Bind>
int stepCached (sqlite3* db, sqlite3_stmt*& statement, const char* sql, Bind&& bind)
{
    // A failed prepare leaves the pointer null, so the next call tries again. A kept statement
    // belongs to the handle it was prepared on, so finalizeCachedStatements has to run before that
    // handle is closed.
    if (statement == nullptr && sqlite3_prepare_v2 (db, sql, -1, &statement, nullptr) != SQLITE_OK)
    {
        sqlite3_finalize (statement);
        statement = nullptr;
        return SQLITE_ERROR;
    }

    // A reset alone keeps the old bindings. Clearing them as well means a parameter that bind
    // leaves out is NULL, not the value of the previous call.
    sqlite3_reset (statement);
    sqlite3_clear_bindings (statement);
    bind (statement);
    const int rc = sqlite3_step (statement);
    // Reset at once so a finished statement never holds anything open inside a transaction.
    sqlite3_reset (statement);
    // The code was taken before the reset, so callers see the outcome of the step itself:
    // SQLITE_DONE for a finished UPDATE.
    return rc;
}

// One prepared statement, bound and stepped once; the caller holds the writer lock.
template <typename Bind>
bool writeOnce (sqlite3* db, const char* sql, Bind&& bind)
{
    // With this test here, the setters built on this helper need none of their own when the
    // library failed to open.
    if (db == nullptr)
        return false;
    SqliteStatement statement (db, sql);
    if (! statement.isValid())
        return false;
    bind (statement);
    return statement.execute();
}

// One sample's row: the value binds to the statement's first parameter, the id to its second.
bool writeField (sqlite3* db, const char* sql, const juce::String& value, int id)
{
    return writeOnce (db, sql, [&] (SqliteStatement& st)
    {
        st.bindText (1, value);
        st.bindInt (2, id);
    });
}

// The same for whole numbers. The type of the value picks the overload, so callers turn flags into
// 1 or 0 first.
bool writeField (sqlite3* db, const char* sql, int value, int id)
{
    return writeOnce (db, sql, [&] (SqliteStatement& st)
    {
        st.bindInt (1, value);
        st.bindInt (2, id);
    });
}

// Each of the 50 bytes holds two peaks of 0 to 15, the high half first, which gives 100 values: a
// first byte of 0xA3 sets peaks[0] to 10 and peaks[1] to 3.
void unpackPeaks (const SqliteStatement& st, int column, SampleRecord& record)
{
    // A blob of any other length is ignored as a whole, and hasPeaks is left as it was.
    if (st.isNull (column) || st.columnBytes (column) != 50)
        return;

    const auto* bytes = static_cast<const uint8_t*> (st.columnBlob (column));
    if (bytes == nullptr)
        return;
    for (size_t k = 0; k < 50; ++k)
    {
        record.peaks[2 * k] = (uint8_t) (bytes[k] >> 4);
        record.peaks[2 * k + 1] = (uint8_t) (bytes[k] & 0x0f);
    }
    record.hasPeaks = true;
}

// Goes through memcpy because a position inside a blob need not be aligned for a float. The bytes
// 00 00 80 3F give 1.0 on either byte order.
float littleEndianFloat (const uint8_t* bytes)
{
    uint32_t bits;
    std::memcpy (&bits, bytes, 4);
    bits = juce::ByteOrder::swapIfBigEndian (bits);
    float value;
    std::memcpy (&value, &bits, 4);
    return value;
}

// Tags split at blanks, commas, semicolons and "|", trimmed, empty pieces dropped.
juce::StringArray splitTags (const juce::String& text)
{
    juce::StringArray pieces;
    // Every separator character ends a piece, so "kick, dark" gives "kick", an empty piece and
    // "dark"; the loop below drops the empty one. With no quote characters set, a quoted phrase is
    // split at its blanks too.
    pieces.addTokens (text.trim(), " ,;|", "");
    juce::StringArray tags;
    for (const auto& piece : pieces)
        if (piece.trim().isNotEmpty())
            tags.add (piece.trim());
    return tags;
}
} // namespace

//==============================================================================
bool DatabaseManager::toggleFavourite (int id, bool favourite)
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return false;

    // An UPDATE that matches no row also ends in SQLITE_DONE, so true does not prove that the id
    // exists.
    return stepCached (db, favouriteStatement, "UPDATE SAMPLES SET IS_FAV=? WHERE ID=?;", [&] (sqlite3_stmt* st)
    {
        sqlite3_bind_int64 (st, 1, favourite ? 1 : 0);
        sqlite3_bind_int64 (st, 2, id);
    }) == SQLITE_DONE;
}

// Replaces the whole text as given, without merging or removing duplicates; mergeTags is the way
// to add to what is there. The result code is dropped, so a failure goes unreported.
void DatabaseManager::setTags (int id, const juce::String& tags)
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return;

    stepCached (db, tagsStatement, "UPDATE SAMPLES SET TAGS=? WHERE ID=?;", [&] (sqlite3_stmt* st)
    {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the bound text does not depend on
        // how long the string's buffer lives.
        sqlite3_bind_text (st, 1, tags.toRawUTF8(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64 (st, 2, id);
    });
}

// The number is stored unchecked, but getSamplesByIds and getPendingAutoTagSamples keep only its
// low byte as a signed value. Only -128 to 127 come back unchanged from them; 255 would be read as
// -1.
void DatabaseManager::setCategory (int id, int category)
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return;

    stepCached (db, categoryStatement, "UPDATE SAMPLES SET CATEGORY=? WHERE ID=?;", [&] (sqlite3_stmt* st)
    {
        sqlite3_bind_int64 (st, 1, category);
        sqlite3_bind_int64 (st, 2, id);
    });
}

// The text is stored as handed in; nothing here checks that it is JSON. Like the setters below,
// this prepares its statement anew on each call, unlike the three cached ones above.
void DatabaseManager::setMarkersJson (int id, const juce::String& text)
{
    const juce::ScopedLock sl (dbMutex);
    writeField (db, "UPDATE SAMPLES SET MARKERS_JSON=? WHERE ID=?;", text, id);
}

void DatabaseManager::setClipGainJson (int id, const juce::String& text)
{
    const juce::ScopedLock sl (dbMutex);
    writeField (db, "UPDATE SAMPLES SET CLIP_GAIN_JSON=? WHERE ID=?;", text, id);
}

void DatabaseManager::setIsLoop (int id, bool loop)
{
    const juce::ScopedLock sl (dbMutex);
    writeField (db, "UPDATE SAMPLES SET IS_LOOP=? WHERE ID=?;", loop ? 1 : 0, id);
}

void DatabaseManager::setMissing (int id, bool missing)
{
    const juce::ScopedLock sl (dbMutex);
    writeField (db, "UPDATE SAMPLES SET IS_MISSING=? WHERE ID=?;", missing ? 1 : 0, id);
}

void DatabaseManager::setSampleRating (int id, int rating)
{
    const juce::ScopedLock sl (dbMutex);
    // A rating of 7 is stored as 5, and -1 as 0.
    writeField (db, "UPDATE SAMPLES SET RATING=? WHERE ID=?;", juce::jlimit (0, 5, rating), id);
}

void DatabaseManager::setSampleNote (int id, const juce::String& note)
{
    const juce::ScopedLock sl (dbMutex);
    writeField (db, "UPDATE SAMPLES SET NOTE=? WHERE ID=?;", note, id);
}

void DatabaseManager::setVariationRoutingCategory (int id, const juce::String& category)
{
    const juce::ScopedLock sl (dbMutex);
    // NULLIF does the test for empty inside the statement, so one SQL text serves both setting and
    // clearing.
    writeField (db, "UPDATE SAMPLES SET VARIATION_ROUTING_CATEGORY=NULLIF(?, '') WHERE ID=?;", category, id);
}

// Names only SAMPLES. Delete triggers look after the full-text table and the stored peaks, while
// collection member rows stay behind and are left out by CrateRepository::memberCount.
void DatabaseManager::removeSample (int id)
{
    const juce::ScopedLock sl (dbMutex);
    writeOnce (db, "DELETE FROM SAMPLES WHERE ID=?;", [&] (SqliteStatement& st) { st.bindInt (1, id); });
}

void DatabaseManager::removeSampleAt (int id, const juce::String& filePath)
{
    const juce::ScopedLock sl (dbMutex);
    // The path test and the delete are one statement, so no rename can fall between them. IFNULL
    // is needed because NULL equals nothing in SQL: a row without a path is read as an empty
    // string by the path lookups, and an empty filePath matches it here.
    writeOnce (db, "DELETE FROM SAMPLES WHERE ID=? AND IFNULL(FILEPATH, '')=?;", [&] (SqliteStatement& st)
    {
        st.bindInt (1, id);
        st.bindText (2, filePath);
    });
}

void DatabaseManager::setMissingAt (int id, const juce::String& filePath, bool missing)
{
    const juce::ScopedLock sl (dbMutex);
    // Same path test as in removeSampleAt. The flag is the first parameter here, so the id and the
    // path move to second and third.
    writeOnce (db, "UPDATE SAMPLES SET IS_MISSING=? WHERE ID=? AND IFNULL(FILEPATH, '')=?;", [&] (SqliteStatement& st)
    {
        st.bindInt (1, missing ? 1 : 0);
        st.bindInt (2, id);
        st.bindText (3, filePath);
    });
}

void DatabaseManager::rejectAutoTags (int id)
{
    const juce::ScopedLock sl (dbMutex);
    // Leaves TAGS alone. Setting the reviewed flag keeps the row out of getPendingAutoTagSamples.
    writeOnce (db, "UPDATE SAMPLES SET AUTO_TAGS='', AUTO_TAGS_REVIEWED=1 WHERE ID=?;", [&] (SqliteStatement& st) { st.bindInt (1, id); });
}

//==============================================================================
void DatabaseManager::mergeTags (int id, const juce::String& newTags)
{
    if (newTags.isEmpty())
        return;

    // Read and write under one hold of the lock, so no other write comes between them.
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return;

    juce::String existing;
    {
        // The inner scope ends the SELECT before the UPDATE below runs on the same handle.
        SqliteStatement select (db, "SELECT TAGS FROM SAMPLES WHERE ID=?;");
        select.bindInt (1, id);
        if (select.next())
            existing = textColumn (select, 0);
    }

    const auto merged = appendMergeTags (existing, newTags);
    // Tags that are all there already cause no write.
    if (merged == existing)
        return;

    writeField (db, "UPDATE SAMPLES SET TAGS=? WHERE ID=?;", merged, id);
}

// AUTO_TAGS keeps its text here, unlike in rejectAutoTags; the reviewed flag alone takes the row
// off the pending list.
void DatabaseManager::approveAutoTags (int id)
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return;

    auto readText = [this, id] (const char* sql)
    {
        SqliteStatement select (db, sql);
        select.bindInt (1, id);
        return select.next() ? textColumn (select, 0) : juce::String();
    };

    const auto proposed = readText ("SELECT AUTO_TAGS FROM SAMPLES WHERE ID=?;");
    // With nothing proposed, only the flag is set, so TAGS keeps its exact spelling and
    // separators.
    if (proposed.isEmpty())
    {
        writeOnce (db, "UPDATE SAMPLES SET AUTO_TAGS_REVIEWED=1 WHERE ID=?;", [&] (SqliteStatement& st) { st.bindInt (1, id); });
        return;
    }

    // Existing tags go in first, which decides whose spelling survives: TAGS "Kick dark" with the
    // proposal "kick|deep" ends as "Kick dark deep". The text is rebuilt with single blanks, so
    // commas in the old TAGS disappear as well.
    auto all = splitTags (readText ("SELECT TAGS FROM SAMPLES WHERE ID=?;"));
    all.addArray (splitTags (proposed));

    // Case-insensitive duplicates go; the first spelling (an existing tag) wins.
    std::set<juce::String> seen;
    juce::StringArray kept;
    for (const auto& tag : all)
        if (seen.insert (tag.toLowerCase()).second)
            kept.add (tag);

    writeField (db, "UPDATE SAMPLES SET TAGS=?, AUTO_TAGS_REVIEWED=1 WHERE ID=?;", kept.joinIntoString (" "), id);
}

bool DatabaseManager::updateSamplePath (int id, const juce::String& fileName, const juce::String& filePath)
{
    // Every stored path is absolute; a relative one would give a made-up parent folder.
    if (! juce::File::isAbsolutePath (filePath))
        return false;

    return connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        SqliteStatement update (handle, "UPDATE SAMPLES SET FILENAME=?, FILEPATH=?, PARENT_DIR=? WHERE ID=?;");
        update.bindText (1, fileName);
        update.bindText (2, filePath);
        // The folder is worked out from the path, so PARENT_DIR and FILEPATH agree:
        // "/a/b/kick.wav" gives "/a/b". The file name is stored as the caller gave it and is not
        // compared with the path.
        update.bindText (3, juce::File (filePath).getParentDirectory().getFullPathName());
        update.bindInt (4, id);
        // A path taken by another row fails on the unique FILEPATH; an unknown id changes
        // nothing. Either way the transaction rolls back.
        return update.execute() && sqlite3_changes (handle) > 0;
    });
}

void DatabaseManager::setManualBpmKey (const juce::Array<int>& ids, int manualBpm, int manualKey)
{
    if (ids.isEmpty())
        return;

    // One statement for all of them, in one transaction; a long selection's goes a run of
    // rows at a time instead (SampleBatchWrite::setManualBpmKey).
    const std::vector<int> rows (ids.begin(), ids.end());
    connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        // Both columns are written on every call: tempo 0 with key 5 clears the tempo and sets the
        // key. A caller that wants to change one of them must pass the present value of the other.
        // Key 0 is stored as a key, since only -1 clears.
        return SampleBulkUpdate::apply (handle, rows, 0, rows.size(), "MANUAL_BPM=NULLIF(?1, 0), MANUAL_KEY_INT=NULLIF(?2, -1)",
                                        [&] (SqliteStatement& update)
                                        {
                                            update.bindInt (1, manualBpm);
                                            update.bindInt (2, manualKey);
                                        });
    });
}

//==============================================================================
DatabaseManager::SampleBasicInfo DatabaseManager::getSampleBasicInfo (int id)
{
    return connection.withReader ([id] (sqlite3* handle)
    {
        SampleBasicInfo info;
        SqliteStatement select (handle, "SELECT FILEPATH, FILENAME, PARENT_DIR, BPM_INT FROM SAMPLES WHERE ID=?;");
        select.bindInt (1, id);
        // The found flag separates an unknown id from a row whose fields are empty; without a row
        // the other fields stay at their defaults.
        if (select.next())
        {
            info.filePath = textColumn (select, 0);
            info.fileName = textColumn (select, 1);
            info.parentDir = textColumn (select, 2);
            info.bpm = select.columnInt (3);
            info.found = true;
        }
        return info;
    }, SampleBasicInfo {});
}

// An empty result can mean an unknown id, a row without a path or a read that failed; callers
// cannot tell which.
juce::String DatabaseManager::getFilePath (int id)
{
    return connection.withReader ([id] (sqlite3* handle)
    {
        SqliteStatement select (handle, "SELECT FILEPATH FROM SAMPLES WHERE ID=?;");
        select.bindInt (1, id);
        return select.next() ? textColumn (select, 0) : juce::String();
    }, juce::String());
}

std::optional<int> DatabaseManager::getSampleIdByFilepath (const juce::String& path)
{
    // The return type is spelled out because the two returns have different types, int and
    // nullopt, from which none can be deduced.
    return connection.withReader ([&path] (sqlite3* handle) -> std::optional<int>
    {
        SqliteStatement select (handle, "SELECT ID FROM SAMPLES WHERE FILEPATH=? LIMIT 1;");
        select.bindText (1, path);
        if (select.next())
            return select.columnInt (0);
        return std::nullopt;
    }, std::optional<int> {});
}

// The query names no order, so the order of the rows is up to SQLite; getFilePathsAfter is the one
// that pages by ID. Without a limit the offset is ignored.
std::vector<DatabaseManager::FilePathInfo> DatabaseManager::getAllFilePaths (int limit, int offset)
{
    // Limit and offset are bound, never spliced into the text.
    const char* sql = limit > 0 ? "SELECT ID, FILEPATH, IS_MISSING FROM SAMPLES LIMIT ? OFFSET ?;"
                                : "SELECT ID, FILEPATH, IS_MISSING FROM SAMPLES;";
    return connection.withReader ([=] (sqlite3* handle)
    {
        std::vector<FilePathInfo> rows;
        SqliteStatement select (handle, sql);
        // The text without a limit has no parameters, so binding is done only for the other one.
        if (limit > 0)
        {
            select.bindInt (1, limit);
            select.bindInt (2, offset);
        }
        while (select.next())
            rows.push_back ({ select.columnInt (0), textColumn (select, 1), select.columnInt64 (2) != 0 });
        return rows;
    }, std::vector<FilePathInfo> {});
}

std::vector<juce::String> DatabaseManager::getDistinctParentDirs (int limit, int offset)
{
    // Limit and offset count distinct folders, not samples. The test against '' drops NULL folders
    // too, since comparing NULL gives no match.
    const char* sql = limit > 0
                          ? "SELECT DISTINCT PARENT_DIR FROM SAMPLES WHERE IS_MISSING=0 AND PARENT_DIR<>'' ORDER BY PARENT_DIR LIMIT ? OFFSET ?;"
                          : "SELECT DISTINCT PARENT_DIR FROM SAMPLES WHERE IS_MISSING=0 AND PARENT_DIR<>'' ORDER BY PARENT_DIR;";
    return connection.withReader ([=] (sqlite3* handle)
    {
        std::vector<juce::String> dirs;
        SqliteStatement select (handle, sql);
        if (limit > 0)
        {
            select.bindInt (1, limit);
            select.bindInt (2, offset);
        }
        while (select.next())
            dirs.push_back (textColumn (select, 0));
        return dirs;
    }, std::vector<juce::String> {});
}

std::vector<DatabaseManager::FilePathInfo> DatabaseManager::getFilePathsAfter (int afterId, int limit)
{
    return connection.withReader ([=] (sqlite3* handle)
    {
        std::vector<FilePathInfo> rows;
        // The caller passes the last ID it received to get the next page. With IDs 1, 2, 5 and 9
        // and a limit of 2, afterId 0 gives 1 and 2, then 2 gives 5 and 9, then 9 gives an empty
        // page. Missing samples are included, with their flag set.
        SqliteStatement select (handle, "SELECT ID, FILEPATH, IS_MISSING FROM SAMPLES WHERE ID > ? ORDER BY ID LIMIT ?;");
        select.bindInt (1, afterId);
        // A limit of 0 would give an empty page, which looks like the end of the library, and a
        // negative one would mean no limit to SQLite. Both read one row instead.
        select.bindInt (2, juce::jmax (limit, 1));
        while (select.next())
            rows.push_back ({ select.columnInt (0), textColumn (select, 1), select.columnInt64 (2) != 0 });
        return rows;
    }, std::vector<FilePathInfo> {});
}

std::vector<juce::String> DatabaseManager::getParentDirsAfter (const juce::String& after, int limit)
{
    return connection.withReader ([&after, limit] (sqlite3* handle)
    {
        // One seek of the folder index per folder: DISTINCT over the table would read every
        // row of the library for each page. The '+' keeps the missing flag's index out of
        // the plan; a folder whose rows are all missing is stepped over row by row.
        std::vector<juce::String> dirs;
        SqliteStatement next (handle, "SELECT PARENT_DIR FROM SAMPLES WHERE PARENT_DIR > ? AND +IS_MISSING = 0 "
                                      "ORDER BY PARENT_DIR LIMIT 1;");
        // Each folder found becomes the next lower bound, and the strict comparison jumps over its
        // other rows. With rows in /a, /a, /b and /c, a first page of two gives /a and /b, and the
        // next call starts from /b. An empty start also skips rows with no folder.
        auto from = after;
        while ((int) dirs.size() < juce::jmax (limit, 1))
        {
            // The statement is reused for every folder, and SQLite refuses new bindings on one
            // that has been stepped until it is reset.
            next.reset();
            next.bindText (1, from);
            if (! next.next())
                break;
            from = textColumn (next, 0);
            dirs.push_back (from);
        }
        return dirs;
    }, std::vector<juce::String> {});
}

std::vector<DatabaseManager::AutoTagTask> DatabaseManager::getAutoTagTasksAfter (int afterId, int limit)
{
    return connection.withReader ([afterId, limit] (sqlite3* handle)
    {
        std::vector<AutoTagTask> tasks;
        // The length test in the query keeps a page full unless it is the last.
        SqliteStatement select (handle, "SELECT ID, FEATURES_BLOB, CATEGORY, IS_LOOP, BPM_INT, DUR_MS, FILENAME, FILEPATH "
                                        "FROM SAMPLES WHERE ID > ? AND length(FEATURES_BLOB) = 12 ORDER BY ID LIMIT ?;");
        select.bindInt (1, afterId);
        // Bound as given, unlike in getFilePathsAfter: 0 gives no tasks, and a negative limit
        // gives every matching row.
        select.bindInt (2, limit);
        while (select.next())
        {
            const auto* blob = static_cast<const uint8_t*> (select.columnBlob (1));
            // The loop below reads 12 bytes straight from the blob, so the pointer and the size in
            // bytes are checked here before it runs.
            if (blob == nullptr || select.columnBytes (1) != 12)
                continue;

            AutoTagTask task;
            task.id = select.columnInt (0);
            // Reads at offsets 0, 4 and 8: centroid, noisiness and pitch confidence, as
            // saveAnalysisBatch stores them.
            for (int i = 0; i < 3; ++i)
                task.features[(size_t) i] = littleEndianFloat (blob + 4 * i);
            task.category = select.columnInt (2);
            task.isLoop = select.columnInt64 (3) != 0;
            task.bpm = select.columnInt (4);
            task.durMs = select.columnInt (5);
            task.fileName = textColumn (select, 6);
            task.filePath = textColumn (select, 7);
            tasks.push_back (std::move (task));
        }
        return tasks;
    }, std::vector<AutoTagTask> {});
}

std::vector<SampleRecord> DatabaseManager::getPendingAutoTagSamples()
{
    return connection.withReader ([] (sqlite3* handle)
    {
        std::vector<SampleRecord> records;
        // Gives at most 500 rows, lowest IDs first; later ones show up once earlier ones are
        // approved or rejected. A row whose reviewed flag is NULL counts as not reviewed.
        SqliteStatement select (handle, "SELECT ID,FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PEAKS_BLOB,IS_FAV,IS_LOOP,PARENT_DIR,"
                                        "CATEGORY,FEATURES_BLOB,TAGS,IS_MISSING,AUTO_TAGS,RATING,NOTE FROM SAMPLES "
                                        "WHERE AUTO_TAGS != '' AND AUTO_TAGS IS NOT NULL AND (AUTO_TAGS_REVIEWED IS NULL OR "
                                        "AUTO_TAGS_REVIEWED = 0) ORDER BY ID ASC LIMIT 500;");
        while (select.next())
        {
            // Peaks and features are selected but left at their defaults.
            SampleRecord r;
            r.id = select.columnInt (0);
            r.fileName = textColumn (select, 1);
            r.filePath = textColumn (select, 2);
            r.durationMs = select.columnInt (3);
            r.bpm = select.columnInt (4);
            // An absent key becomes -1, because 0 is a key of its own.
            r.key = select.isNull (5) ? -1 : select.columnInt (5);
            r.isFav = select.columnInt64 (7) != 0;
            r.isLoop = select.columnInt64 (8) != 0;
            r.parentDir = textColumn (select, 9);
            // Keeps the low byte and reads it as signed, so a stored -1 stays -1 and 255 becomes
            // -1 too.
            r.category = (int8_t) (uint8_t) (select.columnInt (10) & 0xff);
            r.tags = textColumn (select, 12);
            r.isMissing = select.columnInt64 (13) != 0;
            r.autoTags = textColumn (select, 14);
            r.rating = select.columnInt (15);
            r.note = textColumn (select, 16);
            r.refreshDisplayStrings();
            records.push_back (std::move (r));
        }
        return records;
    }, std::vector<SampleRecord> {});
}

// The answer follows ascending ids, not the caller's order: asking for 9, 3, 9 gives 3 and then 9.
// Callers that need their own order must match the records by id.
std::vector<SampleRecord> DatabaseManager::getSamplesByIds (const std::vector<int>& ids)
{
    if (ids.empty())
        return {};

    // Each id once, ascending: the order an IN list over the key is read in anyway, and
    // chunks of that order concatenate into the same answer.
    std::vector<int> unique (ids);
    std::sort (unique.begin(), unique.end());
    unique.erase (std::unique (unique.begin(), unique.end()), unique.end());

    return connection.withReader ([&unique] (sqlite3* handle)
    {
        std::vector<SampleRecord> records;
        // Long lists go in several statements instead of failing on the parameter limit.
        const auto chunkSize = (size_t) juce::jlimit (1, 32766, sqlite3_limit (handle, SQLITE_LIMIT_VARIABLE_NUMBER, -1));

        // At a chunk size of 32766, a list of 70000 ids takes three statements, of 32766, 32766
        // and 4468 ids.
        for (size_t start = 0; start < unique.size(); start += chunkSize)
        {
            const auto count = std::min (chunkSize, unique.size() - start);
            // The values set by hand come along: these records are shown, auditioned and
            // played at their tempo as the table's are.
            juce::String sql ("SELECT ID,FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PEAKS_BLOB,IS_FAV,IS_LOOP,PARENT_DIR,CATEGORY,"
                              "MANUAL_BPM,MANUAL_KEY_INT FROM SAMPLES WHERE ID IN (?");
            // Each further id adds the two bytes ",?", so the space is set aside once instead of
            // growing with the text. The loop starts at 1 because the first "?" is already in the
            // text.
            sql.preallocateBytes (sql.getNumBytesAsUTF8() + count * 2 + 4);
            for (size_t i = 1; i < count; ++i)
                sql << ",?";
            sql << ");";

            SqliteStatement select (handle, sql);
            // Gives up the chunks already read as well, so a failed prepare yields an empty list
            // and not part of one.
            if (! select.isValid())
                return std::vector<SampleRecord> {};
            // SQLite numbers parameters from 1 in each statement, while start moves through the
            // whole list: parameter 1 of a second chunk gets unique[chunkSize].
            for (size_t i = 0; i < count; ++i)
                select.bindInt ((int) i + 1, unique[start + i]);

            while (select.next())
            {
                SampleRecord r;
                r.id = select.columnInt (0);
                r.fileName = textColumn (select, 1);
                r.filePath = textColumn (select, 2);
                r.durationMs = select.columnInt (3);
                r.bpm = select.columnInt (4);
                r.key = select.isNull (5) ? -1 : select.columnInt (5);
                unpackPeaks (select, 6, r);
                r.isFav = select.columnInt64 (7) != 0;
                r.isLoop = select.columnInt64 (8) != 0;
                r.parentDir = textColumn (select, 9);
                r.category = (int8_t) (uint8_t) (select.columnInt (10) & 0xff);
                // NULL turns back into 0 and -1, the same values that setManualBpmKey takes as
                // cleared.
                r.manualBpm = select.isNull (11) ? 0 : select.columnInt (11);
                r.manualKey = select.isNull (12) ? -1 : select.columnInt (12);
                r.refreshDisplayStrings();
                records.push_back (std::move (r));
            }
        }
        return records;
    }, std::vector<SampleRecord> {});
}

std::optional<SampleRecord> DatabaseManager::getSampleFullRecord (int id)
{
    return connection.withReader ([id] (sqlite3* handle) -> std::optional<SampleRecord>
    {
        // The column list and unpackFullSampleRow depend on each other's order, so a column added
        // or moved in one has to change in the other.
        SqliteStatement select (handle, juce::String ("SELECT ") + kFullSampleColumns + " FROM SAMPLES WHERE ID=?;");
        select.bindInt (1, id);
        if (select.next())
            return SampleRowCodec::unpackFullSampleRow (select.get());
        return std::nullopt;
    }, std::optional<SampleRecord> {});
}
