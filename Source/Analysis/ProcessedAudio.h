#pragma once

#include "SpectralFeatures.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

// One file's analysis result. Produced by AnalysisEngine on a worker thread, copied
// by value to the scheduler, stored by the database and applied to cached rows.
// Plain value; no thread affinity.
struct ProcessedAudio
{
    static constexpr int numPeakLevels = 100;
    static constexpr int numPeakBytes = 50;
    static constexpr int featuresBlobSize = 12;

    int32_t id = -1;                // SAMPLES.ID; -1 when the run was cancelled
    int32_t bpmInt = 0;             // final tempo, 0 = none
    int32_t keyInt = -1;            // final key, pitch class 0..11 (C = 0), -1 = none
    int32_t durMs = 0;              // duration of the whole file
    uint8_t isLoop = 0;
    int8_t category = -1;           // 1..18, -1 = none
    std::array<uint8_t, numPeakBytes> peaks {};   // 100 four-bit levels, even level in the high nibble
    std::array<float, 13> mfcc {};  // audio fingerprint (MfccFingerprint); all zero for silence
    SpectralFeatures features;
    juce::String autoTags;          // proposed tags joined with "|"
    float rmsPeak = 0.0f;           // RMS over all channels of the analysed audio, linear
    float bpmDetected = 0.0f;       // tempo detector's whole-number tempo, 0 = none
    float bpmConfidence = 0.0f;     // 0..1
    float pitchConfidence = 0.0f;   // equals features.pitchConfidence
    float onsetCountPerBar = 0.0f;
    int32_t keyDetected = -1;       // key detector's pitch class, -1 = none
    float keyConfidence = 0.0f;     // 0..1

    // Set when the file could not be opened or decoded (unreadable, truncated to
    // nothing, not audio, absurd header). Such a record must not be stored over an
    // existing analysis: storage and scheduler skip it.
    bool failed = false;
    // For a failed record: the file's size (-1 when missing) and modification time (ms)
    // when it failed, so it is tried again only once it changes.
    juce::int64 failedFileSize = -1;
    juce::int64 failedFileModifiedMs = 0;

    // Quantises 100 linear levels against their maximum (at least 0.0001) to 0..15 and
    // packs them two per byte.
    static std::array<uint8_t, numPeakBytes> packPeakLevels (const std::array<float, numPeakLevels>& levels);

    // The 100 four-bit levels (0..15) of a packed overview; missing bytes read as 0.
    static std::array<uint8_t, numPeakLevels> unpackPeakLevels (const void* data, size_t numBytes);

    // FEATURES_BLOB: centroid, noisiness, pitch confidence as little-endian floats.
    static juce::MemoryBlock encodeFeatures (const SpectralFeatures& features);
    // Reads as many of the three floats as the blob holds; the rest stay 0.
    static SpectralFeatures decodeFeatures (const void* data, size_t numBytes);
};
