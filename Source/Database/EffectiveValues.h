#pragma once

// The tempo and key a sample is listed by, in SQL: the one set by hand when there is one,
// else the detected one (SampleRecord::effectiveBpm / effectiveKey), so that lists filter,
// sort and count by what the table shows. Macros, so that the indexes serving them can spell
// the same expression (SQLite uses an index on an expression only where it reads alike).
#define VELTO_TEMPO_SQL "CASE WHEN MANUAL_BPM > 0 THEN MANUAL_BPM ELSE BPM_INT END"
#define VELTO_KEY_SQL "CASE WHEN MANUAL_KEY_INT >= 0 THEN MANUAL_KEY_INT ELSE KEY_INT END"

namespace EffectiveValues
{
constexpr const char* tempo = VELTO_TEMPO_SQL;
constexpr const char* key = VELTO_KEY_SQL;
} // namespace EffectiveValues
