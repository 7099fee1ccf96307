/*
 * Turns the current row of a SAMPLES query into a SampleRecord, reading columns by their position
 * in kFullSampleColumns, so that list and the indexes here must change together. The loop verdict
 * works from fields already decoded into the record, so the names, tempo, features and peaks have
 * to be read before it.
 */
#include "SampleRowCodec.h"

#include "Analysis/SoundClassifier.h"

#include <cstring>
#include <vector>

namespace
{
juce::String textColumn (sqlite3_stmt* st, int column)
{
    // The text is asked for before its byte count: fetching it may convert the value to UTF-8, and
    // the count must be that of the converted text.
    const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (st, column));
    return text != nullptr ? juce::String::fromUTF8 (text, sqlite3_column_bytes (st, column)) : juce::String();
}

// SQLite reads a NULL integer as 0, which can be a real value, so the caller says what NULL stands
// for.
int intOr (sqlite3_stmt* st, int column, int whenNull)
{
    return sqlite3_column_type (st, column) == SQLITE_NULL ? whenNull : sqlite3_column_int (st, column);
}

bool classifyStoredLoop (const SampleRecord& record)
{
    SpectralFeatures features;
    features.centroid = record.features[0];
    features.noisiness = record.features[1];
    features.pitchConfidence = 0.0f;

    std::vector<float> envelope (record.peaks.size());
    // Levels 0..15 are scaled by about 1/15 into 0..1: 15 gives 1.0, 6 gives 0.4.
    for (size_t i = 0; i < envelope.size(); ++i)
        envelope[i] = (float) record.peaks[i] * 0.06666667f;

    return SoundClassifier::classifyIsLoop (features, record.durationMs, record.bpm, record.fileName,
                                            record.filePath, envelope);
}
} // namespace

SampleRecord SampleRowCodec::unpackFullSampleRow (sqlite3_stmt* st)
{
    SampleRecord record;
    record.id = sqlite3_column_int (st, 0);
    record.fileName = textColumn (st, 1);
    record.filePath = textColumn (st, 2);
    record.durationMs = sqlite3_column_int (st, 3);
    record.bpm = sqlite3_column_int (st, 4);
    record.key = intOr (st, 5, -1); // unanalysed rows and older libraries hold NULL: no key, not C
    record.isFav = sqlite3_column_int64 (st, 7) != 0;
    record.parentDir = textColumn (st, 9);
    // Keeps the low byte and reads it as signed: a stored -1 is masked to 255 and comes back as
    // -1.
    record.category = (int8_t) (uint8_t) (sqlite3_column_int (st, 10) & 0xff);
    record.tags = textColumn (st, 12);
    record.isMissing = sqlite3_column_int64 (st, 13) != 0;
    record.autoTags = textColumn (st, 14);
    record.rating = sqlite3_column_int (st, 15);
    record.note = textColumn (st, 16);

    // Only a 12-byte blob is taken, and its first 8 bytes fill the two floats; NULL or another
    // size leaves both at 0.
    if (sqlite3_column_type (st, 11) != SQLITE_NULL && sqlite3_column_bytes (st, 11) == 12)
        std::memcpy (record.features.data(), sqlite3_column_blob (st, 11), sizeof (float) * 2);

    // Each of the 50 bytes packs two levels, the earlier in the high half: a first byte of 0xA3
    // gives peaks[0] = 10 and peaks[1] = 3. NULL or another size leaves all levels at 0 and
    // hasPeaks false.
    if (sqlite3_column_type (st, 6) != SQLITE_NULL && sqlite3_column_bytes (st, 6) == 50)
    {
        const auto* bytes = static_cast<const uint8_t*> (sqlite3_column_blob (st, 6));
        for (int k = 0; k < 50; ++k)
        {
            record.peaks[(size_t) (2 * k)] = (uint8_t) (bytes[k] >> 4);
            record.peaks[(size_t) (2 * k + 1)] = (uint8_t) (bytes[k] & 0x0f);
        }
        record.hasPeaks = true;
    }

    // A stored 0 may mean "never decided": the rules give their verdict without storing it.
    record.isLoop = sqlite3_column_int64 (st, 8) != 0 || classifyStoredLoop (record);

    record.rmsPeak = (float) sqlite3_column_double (st, 17);
    record.variationRoutingCategory = textColumn (st, 18);
    record.pitchConfidence = (float) sqlite3_column_double (st, 19);
    record.onsetCountPerBar = (float) sqlite3_column_double (st, 20);
    record.clipGainJson = textColumn (st, 21);
    record.markersJson = textColumn (st, 22);
    record.keyDetected = intOr (st, 23, -1);
    record.keyConfidence = (float) sqlite3_column_double (st, 24);
    record.manualBpm = intOr (st, 25, 0);
    record.manualKey = intOr (st, 26, -1);

    record.refreshDisplayStrings();
    return record;
}
