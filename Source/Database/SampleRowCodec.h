#pragma once

#include <sqlite3.h>

#include "SampleRecord.h"

// The one select list of full SAMPLES rows, in the order the decoder reads it.
inline constexpr const char* kFullSampleColumns =
    "ID,FILENAME,FILEPATH,DUR_MS,BPM_INT,KEY_INT,PEAKS_BLOB,IS_FAV,IS_LOOP,PARENT_DIR,CATEGORY,FEATURES_BLOB,TAGS,"
    "IS_MISSING,AUTO_TAGS,RATING,NOTE,RMS_PEAK,VARIATION_ROUTING_CATEGORY,PITCH_CONFIDENCE,ONSET_COUNT_PER_BAR,"
    "CLIP_GAIN_JSON,MARKERS_JSON,KEY_DETECTED,KEY_CONFIDENCE,MANUAL_BPM,MANUAL_KEY_INT";

// Decodes a result row that selected kFullSampleColumns into a SampleRecord.
// Stateless; runs on whichever thread holds the statement's connection lock.
struct SampleRowCodec
{
    // Reads the statement's current row only (no step, reset or finalize).
    static SampleRecord unpackFullSampleRow (sqlite3_stmt* statement);
};
