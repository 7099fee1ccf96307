/*
 * Settles a record's tempo and key in two passes, and words the tags for tempo conflicts.
 * applyDetections goes first: applyCategoryRules reads the key and confidence it stored, and may
 * withdraw the tempo it chose. The record itself carries all state between the passes.
 */
#include "AnalysisRecordRules.h"

#include <cmath>

namespace
{
bool isToneless (int category)
{
    return (category >= 1 && category <= 6) || category == 10;
}

// Effects and sustained melodic sounds keep a tempo only as loops of three seconds or more.
bool keepsTempoOnlyAsLongLoop (int category)
{
    return category == 10 || (category >= 14 && category <= 18) || category == 12;
}
} // namespace

void AnalysisRecordRules::applyDetections (ProcessedAudio& record, const BpmDetector::Result& tempo,
                                           const KeyDetector::Result& key, int nameBpm, int nameKey)
{
    record.bpmDetected = (float) tempo.bpm;
    record.bpmConfidence = tempo.confidence;
    record.keyDetected = key.pitchClass;
    // A NaN or infinite confidence becomes 0, which later fails keyAcceptance.
    record.keyConfidence = std::isfinite (key.confidence) ? key.confidence : 0.0f;

    if (record.bpmConfidence >= tempoAcceptance && tempo.bpm > 0)
        record.bpmInt = tempo.bpm;
    if (nameBpm > 0)
        record.bpmInt = nameBpm;
    if (nameKey != -1)
        record.keyInt = nameKey;
}

void AnalysisRecordRules::applyCategoryRules (ProcessedAudio& record, int nameBpm, int nameKey)
{
    const int d = record.durMs;
    // A duration of 0 counts as not short, so a loop with that value keeps its tempo.
    const bool isShort = d >= 1 && d <= 2999;
    const bool isLoop = record.isLoop != 0;
    // A drum loop of one or two bars lasts under three seconds at most tempi; only short
    // one-shots lose their tempo.
    const bool clearTempo = keepsTempoOnlyAsLongLoop (record.category) ? ! (isLoop && ! isShort) : isShort && ! isLoop;
    if (clearTempo)
    {
        record.bpmDetected = 0.0f;
        record.bpmConfidence = 0.0f;
        // A tempo from the name outlives the clearing of the detected one.
        if (nameBpm <= 0)
            record.bpmInt = 0;
    }

    // Unlike the tempo, a key from the name is dropped here too.
    if (isToneless (record.category))
        record.keyInt = -1;
    else if (record.keyConfidence >= keyAcceptance && nameKey == -1 && record.keyDetected >= 0)
        record.keyInt = record.keyDetected;
}

juce::String AnalysisRecordRules::tempoDisagreementTag (int detectedBpm, float detectedConfidence, int nameBpm)
{
    // Written as a negated comparison so that a NaN confidence also gives no tag.
    if (detectedBpm <= 0 || ! (detectedConfidence >= 0.4f) || nameBpm <= 0)
        return {};
    const double r = (double) detectedBpm / (double) nameBpm;
    if (! (r > 0.0) || std::abs (r - 1.0) <= 0.01)
        return {};
    // 70 detected against 140 named gives 0.5, an octave mismatch; 130 against 120 gives about
    // 1.083, a hard one; 123 against 120 gives 1.025 and no tag.
    if (std::abs (r - 0.5) <= 0.01 || std::abs (r - 2.0) <= 0.01)
        return "bpm-octave-mismatch";
    if (std::abs (r - 1.0) > 0.05)
        return "bpm-mismatch-hard";
    return {};
}

void AnalysisRecordRules::appendTag (juce::String& tags, const juce::String& tag)
{
    if (tag.isEmpty())
        return;
    tags = tags.isEmpty() ? tag : tags + "|" + tag;
}
