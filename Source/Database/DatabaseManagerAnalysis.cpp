// Storage of analysis results (part of DatabaseManager).
#include "DatabaseManager.h"

#include "Analysis/ProcessedAudio.h"
#include "LoopListSizes.h"
#include "SqliteStatement.h"
#include "ValueCounts.h"

#include <algorithm>
#include <iterator>

namespace
{
// Keeps only values above zero: 128.0f is bound as the double 128.0, while 0, a negative number
// and NaN all become NULL.
void bindPositiveOrNull (SqliteStatement& statement, int index, float value)
{
    if (value > 0.0f) // false for NaN
        statement.bindDouble (index, (double) value);
    else
        statement.bindNull (index);
}
} // namespace

// Works in two passes inside one transaction: the analysis columns of every record first, then the
// tags. A false returned from any step fails the transaction, so neither half of a batch is kept
// without the other.
bool DatabaseManager::saveAnalysisBatch (const std::vector<ProcessedAudio>& results)
{
    return connection.withWriterTransaction ([&] (sqlite3* handle)
    {
        SqliteStatement update (handle, "UPDATE SAMPLES SET DUR_MS=?, BPM_INT=?, KEY_INT=?, IS_LOOP=?, PEAKS_BLOB=?, MFCC_BLOB=?, "
                                        "FEATURES_BLOB=?, CATEGORY=?, RMS_PEAK=?, BPM_DETECTED=?, BPM_CONFIDENCE=?, PITCH_CONFIDENCE=?, "
                                        "ONSET_COUNT_PER_BAR=?, KEY_DETECTED=?, KEY_CONFIDENCE=? WHERE ID=?;");
        SqliteStatement markFailed (handle, "INSERT OR REPLACE INTO ANALYSIS_FAILURES (SAMPLE_ID, FILE_SIZE, FILE_MTIME) VALUES (?, ?, ?);");
        SqliteStatement clearFailed (handle, "DELETE FROM ANALYSIS_FAILURES WHERE SAMPLE_ID=?;");
        if (! update.isValid() || ! markFailed.isValid() || ! clearFailed.isValid())
            return false;

        // The batch keeps the values' counts and the loop lists' sizes itself: one upsert per
        // value, not per row.
        // Each row once, however often the batch names it.
        std::vector<int> changed;
        // A failed record changes no SAMPLES row, so its id stays out of the list whose counts are
        // taken off and put back.
        for (const auto& result : results)
            if (! result.failed)
                changed.push_back (result.id);
        // std::unique drops only neighbouring repeats, so the sort has to come first: 7, 3, 7
        // becomes 3, 7, 7 and then 3, 7.
        std::sort (changed.begin(), changed.end());
        changed.erase (std::unique (changed.begin(), changed.end()), changed.end());
        ValueCounts::KeptByWriter counts (handle);
        LoopListSizes::KeptByWriter loopLists (handle, changed);
        if (! counts.isHeld() || ! loopLists.isHeld())
            return false;
        // Takes each row's old values out of the counts while the row still holds them. This must
        // run before the first UPDATE; the matching +1 follows after the last write.
        for (const int id : changed)
            if (! counts.addRow (id, -1))
                return false;

        for (const auto& result : results)
        {
            // An unreadable file keeps whatever analysis its row already has; only the
            // failure is remembered, so later runs do not queue it again unchanged.
            if (result.failed)
            {
                markFailed.bindInt (1, result.id);
                markFailed.bindInt (2, result.failedFileSize);
                markFailed.bindInt (3, result.failedFileModifiedMs);
                if (! markFailed.execute())
                    return false;
                markFailed.reset();
                continue;
            }

            // A success forgets an earlier failure of the same sample. Deleting nothing is also a
            // success, so no look-up is needed first.
            clearFailed.bindInt (1, result.id);
            if (! clearFailed.execute())
                return false;
            clearFailed.reset();

            update.bindInt (1, result.durMs);
            update.bindInt (2, result.bpmInt);
            update.bindInt (3, result.keyInt);
            update.bindInt (4, result.isLoop ? 1 : 0);
            // sizeof gives the bytes of the array itself, which is right only while peaks is a
            // fixed-size array.
            update.bindBlob (5, std::data (result.peaks), (int) sizeof (result.peaks));

            // A vector of nothing but zeros is stored as NULL, so the row still counts as having
            // no fingerprint. One non-zero value is enough to store all of it.
            bool mfccIsZero = true;
            for (float v : result.mfcc)
                mfccIsZero = mfccIsZero && v == 0.0f;
            if (mfccIsZero)
                update.bindNull (6);
            else
                update.bindBlob (6, std::data (result.mfcc), (int) sizeof (result.mfcc));

            // Three floats make the 12 bytes that getAutoTagTasksAfter asks for, and it reads them
            // back in this order.
            const float features[3] = { result.features.centroid, result.features.noisiness, result.features.pitchConfidence };
            update.bindBlob (7, features, (int) sizeof (features));
            update.bindInt (8, (int) result.category);
            update.bindDouble (9, (double) result.rmsPeak);
            bindPositiveOrNull (update, 10, result.bpmDetected);
            bindPositiveOrNull (update, 11, result.bpmConfidence);
            bindPositiveOrNull (update, 12, result.pitchConfidence);
            bindPositiveOrNull (update, 13, result.onsetCountPerBar);
            // Key 0 is a real value here, so the test is for zero or more instead of
            // bindPositiveOrNull.
            if (result.keyDetected >= 0)
                update.bindInt (14, result.keyDetected);
            else
                update.bindNull (14);
            bindPositiveOrNull (update, 15, result.keyConfidence);
            update.bindInt (16, result.id);

            if (! update.execute())
                return false;
            update.reset();
        }

        SqliteStatement readTags (handle, "SELECT TAGS FROM SAMPLES WHERE ID=?;");
        SqliteStatement writeTags (handle, "UPDATE SAMPLES SET TAGS=? WHERE ID=?;");
        if (! readTags.isValid() || ! writeTags.isValid())
            return false;

        // The tags are read from the row now, inside the transaction, so an edit made while the
        // analysis was running is merged with, not overwritten.
        for (const auto& result : results)
        {
            if (result.failed || result.autoTags.isEmpty())
                continue;

            readTags.bindInt (1, result.id);
            juce::String existing;
            if (readTags.next())
                existing = readTags.columnText (0);
            // next() gives false both for an absent row and for an error. Without this check an
            // error would pass for empty tags, and the write below would replace the real ones.
            const bool readFailed = readTags.failed();
            readTags.reset();
            if (readFailed)
                return false;

            const auto merged = appendMergeTags (existing, result.autoTags);
            // With "kick dark" stored, a proposal of "Kick|dark" adds nothing, and the write is
            // skipped.
            if (merged == existing)
                continue;

            writeTags.bindText (1, merged);
            writeTags.bindInt (2, result.id);
            if (! writeTags.execute())
                return false;
            writeTags.reset();
        }

        // Puts the rows' new values into the counts, once all writes to them are done.
        for (const int id : changed)
            if (! counts.addRow (id, 1))
                return false;
        return counts.finish() && loopLists.finish();
    });
}
