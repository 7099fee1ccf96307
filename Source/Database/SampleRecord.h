#pragma once

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <array>
#include <cstdint>

// One library sample (one SAMPLES row) as the rest of the program sees it: the stored
// fields, a cache slot for the browser's mini waveform, and display strings derived
// from the stored fields. A plain value passed by copy; copies share strings and the
// thumbnail image (reference counted, safe to copy and destroy on any thread).
// Whoever changes a stored field calls refreshDisplayStrings afterwards.
struct SampleRecord
{
    int32_t id = -1;                 // SAMPLES.ID; -1 = no sample
    juce::String fileName;           // file name with extension, leading dots removed
    juce::String filePath;
    int32_t durationMs = 0;          // 0 = not analysed
    int32_t bpm = 0;                 // 0 = none
    int32_t key = -1;                // pitch class 0..11, -1 = none
    bool isFav = false;
    bool isLoop = false;
    juce::String parentDir;
    int8_t category = -1;            // -1 none, 1..18 category codes
    std::array<uint8_t, 100> peaks {}; // overview levels 0..15
    bool hasPeaks = false;
    float rmsPeak = 0.0f;
    juce::Image rowThumbnail;        // browser painter's cache; never stored
    int32_t rowThumbnailWidth = 0;
    int32_t rowThumbnailHeight = 0;
    // The thumbnail tinted in the colour it was last drawn in, ready to blit; dropped with
    // the thumbnail, redone when the colour changes.
    juce::Image rowThumbnailTinted;
    juce::Colour rowThumbnailTint;
    std::array<float, 2> features {}; // centroid, noisiness
    juce::String tags;
    juce::String autoTags;
    bool isMissing = false;
    int32_t rating = 0;
    juce::String note;
    juce::String variationRoutingCategory;
    float pitchConfidence = 0.0f;
    float onsetCountPerBar = 0.0f;
    int32_t keyDetected = -1;
    float keyConfidence = 0.0f;
    int32_t manualBpm = 0;           // 0 = none
    int32_t manualKey = -1;          // -1 = none
    juce::String clipGainJson;
    juce::String markersJson;

    // The tempo and key the user sees and everything goes by: a value set by hand wins
    // over the detected one. 0 and -1 for none.
    int effectiveBpm() const noexcept { return manualBpm > 0 ? manualBpm : bpm; }
    int effectiveKey() const noexcept { return manualKey >= 0 ? manualKey : key; }

    // Derived by refreshDisplayStrings.
    juce::String bpmText;
    juce::String keyText;
    juce::String durationText;
    juce::String stem;
    juce::String displayName;
    juce::String displayStem;
    juce::String descriptorLine;

    // Rebuilds the display strings from the stored fields; strips leading dots from fileName.
    void refreshDisplayStrings();
};
