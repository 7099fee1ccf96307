/*
 * Checks how a record's tempo and key are settled from detector results, tempo or key read from
 * the file name, category, loop flag and duration. Each table row goes through applyAll, which
 * runs the detection step and then the category step on one ProcessedAudio, and the final fields
 * are compared with the row. Separate tests cover a key confidence that is not a number and the
 * tags for a detected tempo that disagrees with the name.
 */
#include "Analysis/AnalysisRecordRules.h"

#include <gtest/gtest.h>

namespace
{
// Rows fill this struct by position, so the field order must match the table's columns. A tempo of
// 0 means none, but a missing key is -1, because 0 is a real key (see the pad rows).
struct RuleCase
{
    const char* what;
    // detector and name inputs
    int detectedBpm;
    float bpmConfidence;
    int detectedKey;
    float keyConfidence;
    int nameBpm;
    int nameKey;
    // classifier outputs
    int category;
    bool isLoop;
    int durMs;
    // expected record
    int bpmInt;
    // The detector's own tempo, kept apart from bpmInt: with 125 detected and 128 in the name,
    // bpmInt is 128 and this stays 125.
    float bpmDetected;
    int keyInt;
};

// Duration, loop flag and category must be in the record before applyCategoryRules, which is
// handed only the record and the name values. It runs last because it clears what applyDetections
// stored: the 400 ms kick goes from 120 to 0.
ProcessedAudio applyAll (const RuleCase& c)
{
    ProcessedAudio p;
    p.durMs = c.durMs;
    AnalysisRecordRules::applyDetections (p, { c.detectedBpm, c.bpmConfidence }, { c.detectedKey, c.keyConfidence },
                                          c.nameBpm, c.nameKey);
    p.isLoop = c.isLoop ? 1 : 0;
    p.category = (int8_t) c.category;
    AnalysisRecordRules::applyCategoryRules (p, c.nameBpm, c.nameKey);
    return p;
}
} // namespace

TEST (AnalysisRecordRules, TempoAndKeyFollowDetectorsNamesAndCategories)
{
    const RuleCase cases[] = {
        // what                                        bpm  conf  key kconf name nkey cat loop  dur    bpmInt det  keyInt
        { "confident tempo and key are taken",          120, 0.8f,  9, 0.7f,   0, -1,  8, true, 4000,   120, 120,  9 },
        { "tempo below 0.7 is kept only as detected",   120, 0.6f,  9, 0.5f,   0, -1,  8, true, 4000,     0, 120, -1 },
        { "name tempo wins over detector",              125, 0.8f, -1, 0.0f, 128, -1,  7, true, 8000,   128, 125, -1 },
        { "name key wins over detected key",            0,   0.0f,  9, 0.9f,   0,  2,  8, false, 4000,    0,   0,  2 },
        { "kick of 400 ms: tempo and key cleared",      120, 0.9f,  4, 0.9f,   0,  4,  1, false, 400,     0,   0, -1 },
        { "short sample keeps its name tempo",          120, 0.9f, -1, 0.0f, 140, -1,  6, false, 1500,  140,   0, -1 },
        { "drum loop of one bar keeps its tempo",       131, 0.9f, -1, 0.0f,   0, -1,  6, true, 1832,   131, 131, -1 },
        { "loop without category, short: tempo kept",   131, 0.9f, -1, 0.0f,   0, -1, -1, true, 1832,   131, 131, -1 },
        { "pad loop of 8 s keeps its tempo",            100, 0.9f,  0, 0.7f,   0, -1, 12, true, 8000,   100, 100,  0 },
        { "pad one-shot of 8 s loses its tempo",        100, 0.9f,  0, 0.7f,   0, -1, 12, false, 8000,    0,   0,  0 },
        { "pad loop shorter than 3 s loses its tempo",  100, 0.9f,  0, 0.7f,   0, -1, 12, true, 2400,     0,   0,  0 },
        { "bass loop of 8 s keeps its tempo",           100, 0.9f,  7, 0.7f,   0, -1,  7, true, 8000,   100, 100,  7 },
        { "FX never keeps a key",                       100, 0.9f,  7, 0.9f,   0,  7, 10, true, 8000,   100, 100, -1 },
        { "no category, short: tempo cleared",          120, 0.9f,  3, 0.9f,   0, -1, -1, false, 2999,    0,   0,  3 },
        { "no category, 3 s: tempo kept",               120, 0.9f,  3, 0.59f,  0, -1, -1, false, 3000,  120, 120, -1 },
        { "zero duration is not short",                 120, 0.9f, -1, 0.0f,   0, -1, -1, false, 0,     120, 120, -1 },
    };

    for (const auto& c : cases)
    {
        const auto p = applyAll (c);
        SCOPED_TRACE (c.what);
        EXPECT_EQ (p.bpmInt, c.bpmInt);
        EXPECT_EQ (p.bpmDetected, c.bpmDetected);
        EXPECT_EQ (p.keyInt, c.keyInt);
        // Clearing a tempo must clear its confidence too: the 8 s pad one-shot goes in with 0.9
        // and must end at 0.
        if (c.bpmDetected == 0.0f)
            EXPECT_EQ (p.bpmConfidence, 0.0f);
        // Compared with the detector's input, not the expected keyInt: the FX row ends with keyInt
        // -1 but still holds 7 here.
        EXPECT_EQ (p.keyDetected, c.detectedKey);
    }
}

TEST (AnalysisRecordRules, NonFiniteKeyConfidenceBecomesZero)
{
    ProcessedAudio p;
    AnalysisRecordRules::applyDetections (p, {}, { 3, std::numeric_limits<float>::quiet_NaN() }, 0, -1);
    // NaN equals nothing, itself included, so this fails if the value is passed through.
    EXPECT_EQ (p.keyConfidence, 0.0f);
}

TEST (AnalysisRecordRules, TempoDisagreementTags)
{
    struct Case
    {
        int detected;
        float confidence;
        int name;
        const char* tag;
    };
    const Case cases[] = {
        { 125, 0.8f, 128, "" },                      // 2.3 % off: between the two limits
        { 127, 0.8f, 128, "" },                      // within 1 %
        { 64, 0.8f, 128, "bpm-octave-mismatch" },
        { 256, 0.8f, 128, "bpm-octave-mismatch" },
        { 100, 0.8f, 128, "bpm-mismatch-hard" },
        { 100, 0.39f, 128, "" },                     // detector not sure enough
        { 100, 0.8f, 0, "" },                        // no name tempo
        { 0, 0.0f, 128, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AnalysisRecordRules::tempoDisagreementTag (c.detected, c.confidence, c.name), juce::String (c.tag))
            << c.detected << " vs " << c.name;

    juce::String tags;
    AnalysisRecordRules::appendTag (tags, "bpm-mismatch-hard");
    EXPECT_EQ (tags, "bpm-mismatch-hard");
    tags = "dark|clean";
    AnalysisRecordRules::appendTag (tags, "bpm-octave-mismatch");
    // An empty tag must add neither text nor a trailing separator.
    AnalysisRecordRules::appendTag (tags, {});
    EXPECT_EQ (tags, "dark|clean|bpm-octave-mismatch");
}
