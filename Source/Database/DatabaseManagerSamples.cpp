// Enrolment and analysis storage on SAMPLES (part of DatabaseManager).
#include "DatabaseManager.h"

#include "LibraryTotalFile.h"
#include "LoopListSizes.h"
#include "SamplePathIndexFile.h"
#include "SqliteStatement.h"
#include "ValueCounts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace
{
// Rows per INSERT statement. One statement keeps its table and index cursors open from row
// to row, so a row whose index key sorts last (every new row in most of SAMPLES' indexes)
// is appended without a search from the root.
constexpr size_t rowsPerInsert = 256;

// Each row takes three parameters, in the order file name, path, parent folder, so two rows make
// six. The count must be at least 1: with 0 the text would end after VALUES and not parse.
std::string insertSql (size_t rows)
{
    // FILEPATH is unique, so OR IGNORE skips a path that is already enrolled and leaves its row,
    // with its analysis, as it was. DUR_MS 0 puts a new row among those idx_unanalysed lists.
    std::string sql ("INSERT OR IGNORE INTO SAMPLES (FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PARENT_DIR,RANDOM_KEY) VALUES ");
    // The remainder is taken before abs() because SQLite's abs() fails on the smallest 64-bit
    // integer. The key lands in 0 to 2147483646 and is drawn anew for each row.
    for (size_t i = 0; i < rows; ++i)
        sql += (i == 0 ? "(?,?,0,0,-1,?,abs(random() % 2147483647))" : ",(?,?,0,0,-1,?,abs(random() % 2147483647))");
    return sql + ";";
}

// The length is passed explicitly because a view may be a slice of a longer path, with no
// terminator where it ends.
void bindView (sqlite3_stmt* statement, int index, std::string_view text)
{
    // The texts outlive the statement's run.
    sqlite3_bind_text (statement, index, text.data(), (int) text.size(), SQLITE_STATIC);
}
} // namespace

int DatabaseManager::insertSampleBatch (const std::vector<juce::String>& paths)
{
    std::vector<std::string> texts;
    texts.reserve (paths.size() * 3);
    for (const auto& path : paths)
    {
        const juce::File file (path);
        texts.push_back (path.toStdString());
        texts.push_back (file.getFileName().toStdString());
        texts.push_back (file.getParentDirectory().getFullPathName().toStdString());
    }

    // The rows only view the strings in texts, so they are built once texts has stopped growing: a
    // reallocation would move short strings, whose characters can sit inside the string object.
    // texts must also live until insertSampleRows returns.
    std::vector<NewSampleRow> rows;
    rows.reserve (paths.size());
    for (size_t i = 0; i < texts.size(); i += 3)
        rows.push_back ({ texts[i], texts[i + 1], texts[i + 2] });
    return insertSampleRows (rows);
}

// Cuts name and folder straight out of each path, so the rows view the caller's strings and
// nothing is copied. Paths need '/' as separator.
int DatabaseManager::insertWalkedPaths (const std::vector<std::string>& paths)
{
    std::vector<NewSampleRow> rows;
    rows.reserve (paths.size());
    for (const auto& path : paths)
    {
        const std::string_view text (path);
        const auto slash = text.rfind ('/');
        // A path without a slash has no folder to store, so it is left out and not counted.
        if (slash == std::string_view::npos)
            continue;
        // For "/Music/Kick.wav" the last slash is at 6: the name starts at 7 and the folder is the
        // first 6 characters, "/Music". For "/Kick.wav" the slash is at 0, and keeping one
        // character gives "/" instead of an empty folder.
        rows.push_back ({ text, text.substr (slash + 1), slash == 0 ? text.substr (0, 1) : text.substr (0, slash) });
    }
    return insertSampleRows (rows);
}

// Adds the whole batch or nothing. The result counts rows really added, so 0 can mean an empty
// batch, only known paths, or a rollback.
int DatabaseManager::insertSampleRows (const std::vector<NewSampleRow>& rows)
{
    if (rows.empty())
        return 0;

    int inserted = 0;
    const bool committed = connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        // A large batch leaves the full-text table, the loop lists' sizes and the values'
        // counts to one pass at its end, which costs a fraction of a trigger run per row. Dropping the triggers is
        // part of this transaction: no other connection ever sees the library without them,
        // and a failure or a crash brings them back with the rollback.
        const bool bulk = rows.size() >= bulkInsertPaths;
        // ftsAvailable is read once, so dropping the trigger and the later fill follow the same
        // decision even if the flag changes in between.
        const bool bulkText = bulk && ftsAvailable.load();
        bool sizesAside = false, countsAside = false;
        sqlite3_int64 lastIdBefore = 0;
        if (bulk)
        {
            // In an empty table MAX(ID) is NULL; COALESCE makes it 0, and "ID > 0" then selects
            // every row of the batch.
            SqliteStatement last (handle, "SELECT COALESCE(MAX(ID), 0) FROM SAMPLES;");
            if (! last.next() || ! LoopListSizes::setInsertTriggerAside (handle, sizesAside)
                || ! ValueCounts::setInsertTriggerAside (handle, countsAside))
                return false;
            if (bulkText && ! SqliteConnection::exec (handle, "DROP TRIGGER IF EXISTS samples_fts_insert;"))
                return false;
            lastIdBefore = last.columnInt64 (0);
        }

        std::unique_ptr<SqliteStatement> full;
        // Full chunks share one prepared statement and only the remainder gets its own. 600 rows
        // run as 256, 256 and 88: full is prepared once and used twice, part once.
        for (size_t first = 0; first < rows.size(); first += rowsPerInsert)
        {
            const auto count = std::min (rowsPerInsert, rows.size() - first);
            std::unique_ptr<SqliteStatement> part;
            if (count == rowsPerInsert && full == nullptr)
                full = std::make_unique<SqliteStatement> (handle, insertSql (count).c_str());
            if (count < rowsPerInsert)
                part = std::make_unique<SqliteStatement> (handle, insertSql (count).c_str());
            auto& insert = count == rowsPerInsert ? *full : *part;
            if (! insert.isValid())
                return false;

            // Numbering starts at 1 and runs on across the chunk's rows, so the second row takes 4
            // to 6. The name goes before the path, as in insertSql's column list, although
            // NewSampleRow holds the path first.
            int parameter = 1;
            for (size_t i = first; i < first + count; ++i)
            {
                bindView (insert.get(), parameter++, rows[i].fileName);
                bindView (insert.get(), parameter++, rows[i].path);
                bindView (insert.get(), parameter++, rows[i].parentDir);
            }
            if (! insert.execute())
                return false;
            // Counts only the rows this statement added itself, without ignored duplicates or rows
            // written by triggers. It has to be read before another statement changes the figure.
            inserted += sqlite3_changes (handle);
            insert.reset();
        }

        // Ids only grow and the writer lock keeps every other insert out: the rows after the
        // last id are exactly the ones this batch added.
        if (bulkText)
        {
            SqliteStatement fill (handle, "INSERT INTO samples_fts(rowid, filename, parent_dir) "
                                          "SELECT ID, FILENAME, PARENT_DIR FROM SAMPLES WHERE ID > ?;");
            fill.bindInt (1, lastIdBefore);
            if (! fill.execute() || ! SqliteConnection::exec (handle, ftsInsertTriggerSql))
                return false;
        }
        // Only a trigger that was really set aside is restored; lastIdBefore tells each restore
        // where the batch's rows begin.
        return (! sizesAside || LoopListSizes::restoreInsertTrigger (handle, lastIdBefore))
               && (! countsAside || ValueCounts::restoreInsertTrigger (handle, lastIdBefore));
    });

    // After a rollback inserted still holds the rows of the chunks that had run, none of which
    // exist any more.
    return committed ? inserted : 0;
}

// Adds '|'-separated tags to a space-separated list, keeping the spelling already there: "kick
// Deep" with "deep|dark" gives "kick Deep dark".
juce::String DatabaseManager::appendMergeTags (const juce::String& existing, const juce::String& incoming)
{
    juce::StringArray pieces;
    pieces.addTokens (incoming, "|", "");

    auto merged = existing.trim();
    for (const auto& piece : pieces)
    {
        const auto tag = piece.trim();
        if (tag.isEmpty())
            continue;
        // The spaces around both sides make only whole tags match, so "bass" is still added next
        // to "bassline". Testing against merged rather than existing also catches repeats within
        // incoming.
        if ((" " + merged.toLowerCase() + " ").contains (" " + tag.toLowerCase() + " "))
            continue;
        if (merged.isNotEmpty())
            merged << " ";
        merged << tag;
    }
    return merged;
}

int DatabaseManager::getTotalCount()
{
    if (onTotalCounted)
        onTotalCounted();
    // A new process has the total the last one kept: a count walks an index entry of every row.
    const auto kept = LibraryTotalFile::beside (SamplePathIndexFile::forLibrary (databaseFile));
    return connection.withReader ([&kept] (sqlite3* handle)
    {
        // The state and the count read in one transaction describe the same moment.
        const bool together = SqliteConnection::exec (handle, "BEGIN;");
        // Without the transaction no kept file is handed over, as its state and the count could
        // then belong to different moments.
        const int total = LibraryTotalFile::readOrCount (handle, together ? kept : juce::File());
        if (together)
            SqliteConnection::exec (handle, "COMMIT;");
        return juce::jmax (total, 0);
    }, 0);
}

// Returns rows in ascending ID order after afterId, so the last ID can serve as the next call's
// afterId. A limit of 0 or less means no limit, and a stop returns what was found so far.
std::vector<std::pair<int, juce::String>> DatabaseManager::getFilesNeedingRmsBackfill (int limit, int afterId,
                                                                                       const std::function<bool()>& shouldStop)
{
    using Rows = std::vector<std::pair<int, juce::String>>;
    Rows rows;
    const auto maxId = connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement query (handle, "SELECT MAX(ID) FROM SAMPLES;");
        return query.next() ? query.columnInt64 (0) : (juce::int64) 0;
    }, (juce::int64) 0);

    // Each window excludes low and includes its upper end, so neighbouring windows neither overlap
    // nor leave a gap. Every window is a reader call of its own, with the stop check between them.
    for (juce::int64 low = juce::jmax (0, afterId); low < maxId && (limit <= 0 || (int) rows.size() < limit); low += scanWindowIds)
    {
        if (shouldStop && shouldStop())
            break;
        connection.withReader ([&] (sqlite3* handle)
        {
            // The RMS_PEAK condition is the one idx_rms_pending is built on, which lets SQLite use
            // that partial index.
            SqliteStatement query (handle, "SELECT ID,FILEPATH FROM SAMPLES WHERE ID > ? AND ID <= ? AND RMS_PEAK <= 0 ORDER BY ID;");
            query.bindInt (1, low);
            query.bindInt (2, low + scanWindowIds);
            while ((limit <= 0 || (int) rows.size() < limit) && query.next())
                rows.emplace_back (query.columnInt (0), query.columnText (1));
            return true;
        }, false);
    }
    return rows;
}

// A level of 0 or less leaves the row in getFilesNeedingRmsBackfill's selection.
void DatabaseManager::updateSampleRms (int id, float level)
{
    const juce::ScopedLock sl (dbMutex);
    if (db == nullptr)
        return;
    SqliteStatement update (db, "UPDATE SAMPLES SET RMS_PEAK=? WHERE ID=?;");
    update.bindDouble (1, (double) level);
    update.bindInt (2, id);
    update.execute();
}

void DatabaseManager::updateSampleRmsBatch (const std::vector<std::pair<int, float>>& levels)
{
    if (levels.empty())
        return;

    // One transaction for all levels costs one commit instead of one per row.
    connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        SqliteStatement update (handle, "UPDATE SAMPLES SET RMS_PEAK=? WHERE ID=?;");
        if (! update.isValid())
            return false;
        for (const auto& [id, level] : levels)
        {
            update.bindDouble (1, (double) level);
            update.bindInt (2, id);
            update.execute(); // a failed row leaves only itself unchanged
            update.reset();
        }
        return true;
    });
}

std::vector<DatabaseManager::ReclassifyTask> DatabaseManager::getSamplesForReclassify()
{
    return connection.withReader ([] (sqlite3* handle)
    {
        std::vector<ReclassifyTask> tasks;
        // -1 is the column's default, so rows that were never given a category are included.
        SqliteStatement query (handle, "SELECT ID, FILENAME, FILEPATH, DUR_MS, IS_LOOP, BPM_INT FROM SAMPLES WHERE CATEGORY = 8 OR CATEGORY = -1;");
        while (query.next())
        {
            ReclassifyTask task;
            task.id = query.columnInt (0);
            task.fileName = query.columnText (1);
            task.filePath = query.columnText (2);
            task.durMs = query.columnInt (3);
            task.isLoop = query.columnInt64 (4) != 0;
            task.bpm = query.columnInt (5);
            tasks.push_back (task);
        }
        return tasks;
    }, std::vector<ReclassifyTask> {});
}

// Unlike updateSampleRmsBatch, one failed row undoes the whole batch. An ID that no longer exists
// is no failure: its update just matches nothing.
void DatabaseManager::batchSetCategories (const std::vector<std::pair<int, int>>& idAndCategory)
{
    if (idAndCategory.empty())
        return;

    connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        SqliteStatement update (handle, "UPDATE SAMPLES SET CATEGORY=? WHERE ID=?;");
        if (! update.isValid())
            return false;

        for (const auto& [id, category] : idAndCategory)
        {
            update.bindInt (1, category);
            update.bindInt (2, id);
            if (! update.execute())
                return false;
            update.reset();
        }
        return true;
    });
}

namespace
{
// True when any of the 13 values is not equal to 0 (NaN counts as not equal).
bool anyNonZero (const float* values)
{
    for (int i = 0; i < 13; ++i)
        if (! (values[i] == 0.0f))
            return true;
    return false;
}
} // namespace

// The name is filled in even when there is no usable fingerprint, so callers must check valid
// before reading mfcc.
DatabaseManager::SampleMfccInfo DatabaseManager::getSampleMfcc (int id)
{
    return connection.withReader ([id] (sqlite3* handle)
    {
        SampleMfccInfo info;
        SqliteStatement query (handle, "SELECT FILENAME, MFCC_BLOB FROM SAMPLES WHERE ID=?;");
        query.bindInt (1, id);
        if (query.next())
        {
            info.fileName = query.columnText (0);
            const auto* blob = query.columnBlob (1);
            // 13 floats are 52 bytes; a shorter blob would make the copy read past its end.
            if (blob != nullptr && query.columnBytes (1) >= (int) sizeof (float) * 13)
            {
                std::memcpy (info.mfcc.data(), blob, sizeof (float) * 13);
                info.valid = anyNonZero (info.mfcc.data());
            }
        }
        return info;
    }, SampleMfccInfo {});
}

// Returns true only after a full pass, so after false the callback may have seen just some of the
// rows. The pointer it gets is to a local array and holds only during the call.
bool DatabaseManager::loadAllMfcc (const std::function<void (int, const float*)>& callback, const std::function<bool()>& shouldStop)
{
    return connection.withReader ([&] (sqlite3* handle)
    {
        SqliteStatement query (handle, "SELECT ID, MFCC_BLOB FROM SAMPLES WHERE MFCC_BLOB IS NOT NULL;");
        // A million rows take seconds: a quit or a wipe must not wait for all of them.
        constexpr unsigned stopCheckRows = 4096;
        for (unsigned row = 0;; ++row)
        {
            // Row 0 is checked too, so a stop already requested ends the pass before any callback.
            // Skipped rows count towards the interval as well.
            if (row % stopCheckRows == 0 && shouldStop && shouldStop())
                return false;
            if (! query.next())
                break;
            const auto* blob = query.columnBlob (1);
            if (blob == nullptr || query.columnBytes (1) < (int) sizeof (float) * 13)
                continue;
            // The blob may not be aligned for floats: hand out an aligned copy.
            float values[13];
            std::memcpy (values, blob, sizeof (values));
            if (anyNonZero (values))
                callback (query.columnInt (0), values);
        }
        return true;
    }, false);
}

// A stop ends the scan with a partial list, which the caller can't tell from a complete one by the
// result alone.
std::vector<int> DatabaseManager::getSamplesNeedingFingerprint (const std::function<bool()>& shouldStop)
{
    std::vector<int> ids;
    const auto maxId = connection.withReader ([] (sqlite3* handle)
    {
        SqliteStatement query (handle, "SELECT MAX(ID) FROM SAMPLES;");
        return query.next() ? query.columnInt64 (0) : (juce::int64) 0;
    }, (juce::int64) 0);

    for (juce::int64 low = 0; low < maxId; low += scanWindowIds)
    {
        if (shouldStop && shouldStop())
            break;
        connection.withReader ([&] (sqlite3* handle)
        {
            // DUR_MS > 0 leaves out newly enrolled rows, which insertSql stores with 0.
            SqliteStatement query (handle, "SELECT ID FROM SAMPLES WHERE ID > ? AND ID <= ? AND DUR_MS > 0 AND MFCC_BLOB IS NULL ORDER BY ID;");
            query.bindInt (1, low);
            query.bindInt (2, low + scanWindowIds);
            while (query.next())
                ids.push_back (query.columnInt (0));
            return true;
        }, false);
    }
    return ids;
}

std::vector<std::pair<int, juce::String>> DatabaseManager::getFingerprintPaths (const std::vector<int>& ids)
{
    using Rows = std::vector<std::pair<int, juce::String>>;
    return connection.withReader ([&] (sqlite3* handle)
    {
        Rows rows;
        // The NULL test is repeated here because a row may have been removed or fingerprinted
        // since its ID was collected. The result can be shorter than ids, hence the ID beside each
        // path.
        SqliteStatement query (handle, "SELECT FILEPATH FROM SAMPLES WHERE ID=? AND MFCC_BLOB IS NULL;");
        for (const int id : ids)
        {
            query.bindInt (1, id);
            if (query.next() && ! query.isNull (0))
                rows.emplace_back (id, query.columnText (0));
            query.reset();
        }
        return rows;
    }, Rows {});
}

int DatabaseManager::storeMissingFingerprints (const std::vector<std::pair<int, std::array<float, 13>>>& fingerprints)
{
    int stored = 0;
    if (fingerprints.empty())
        return stored;

    const bool committed = connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        // The NULL condition keeps a fingerprint that is already stored from being overwritten.
        SqliteStatement update (handle, "UPDATE SAMPLES SET MFCC_BLOB=? WHERE ID=? AND MFCC_BLOB IS NULL;");
        if (! update.isValid())
            return false;
        for (const auto& [id, values] : fingerprints)
        {
            // The readers treat 13 zeros as no fingerprint, so none is stored; the row stays NULL
            // and getSamplesNeedingFingerprint lists it again.
            if (! anyNonZero (values.data()))
                continue;
            update.bindBlob (1, values.data(), (int) sizeof (values));
            update.bindInt (2, id);
            // An update that matches no row also succeeds, so the change count decides whether
            // this fingerprint was stored. A failed row is passed over and the rest go on.
            if (update.execute() && sqlite3_changes (handle) > 0)
                ++stored;
            update.reset();
        }
        return true;
    });
    return committed ? stored : 0;
}
