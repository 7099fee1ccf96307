#pragma once

#include "BpmDetector.h"
#include "KeyDetector.h"
#include "ProcessedAudio.h"

// The rules that turn detector results, file-name hints and the category into the final
// tempo, key and extra tags of an analysis record. Static and pure; any thread.
// Used by AnalysisEngine after the detectors are finalised.
struct AnalysisRecordRules
{
    // Minimum detector confidence for a detected tempo to become the final tempo.
    static constexpr float tempoAcceptance = 0.7f;
    // Minimum key confidence for a detected key to become the final key.
    static constexpr float keyAcceptance = 0.6f;

    // Stores the detector results and sets bpmInt and keyInt from them and from the name:
    // a name tempo (> 0) always wins, a name key (>= 0) is taken as the key.
    static void applyDetections (ProcessedAudio& record, const BpmDetector::Result& tempo,
                                 const KeyDetector::Result& key, int nameBpm, int nameKey);

    // Clears the tempo of short one-shots (and of non-loop melodic material), drops the
    // key of drums and effects, and adopts a confident detected key when the name gave
    // none. Reads isLoop, category, durMs and the detector fields of the record.
    static void applyCategoryRules (ProcessedAudio& record, int nameBpm, int nameKey);

    // "bpm-octave-mismatch", "bpm-mismatch-hard" or empty, comparing the detector's
    // tempo (before any clearing) with the name tempo.
    static juce::String tempoDisagreementTag (int detectedBpm, float detectedConfidence, int nameBpm);

    // Appends a tag to a "|"-separated tag text.
    static void appendTag (juce::String& tags, const juce::String& tag);
};
