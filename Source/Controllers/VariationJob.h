#pragma once

#include "Audio/AudioRenderer.h"

#include <juce_core/juce_core.h>

#include <optional>

// The options of one variation request.
struct VariationParams
{
    int amount = 5;                      // 1..10 after clamping
    int count = 4;                       // 1..8 after clamping
    juce::String prompt;                 // empty or blank: an automatic prompt
    bool promptIsAuto = true;
    juce::String modelPreset { "vampnet" };
    juce::String device { "auto" };
    bool isLoop = false;                 // sent as "sound_type"
    int bpm = 0;                         // whole beats per minute, 0 for none
    int targetKey = -1;                  // key code 0..11 to transpose to, -1 for none
    // The routing class chosen in the dialog; without one the sample's stored one goes.
    std::optional<juce::String> routingCategory;
};

// One variation job: everything the render, the helper, the importer and the window need,
// copied in when the request is accepted, so that none of them reads the library row or
// the editor again. A value type; copied (never shared) across threads.
struct VariationJob
{
    int sampleId = -1;
    juce::String sourceName;
    juce::String sourcePath;
    juce::String categoryName;           // lower case, empty for none
    juce::String musicalKey;             // "C".."B", empty for none
    int sourceKeyInt = -1;
    juce::File sourceFile;
    VariationParams params;
    RenderSnapshot render;               // the edit state of sampleId / sourcePath
    juce::File stagingDir;               // where the helper writes
    juce::File renderedFile;             // what the helper is given: a render or the source
    juce::String renderedHash;
    juce::int64 seed = 0;
    juce::int64 createdAt = 0;           // whole seconds since the Unix epoch
    juce::StringArray outputFiles;
    int setId = -1;
    juce::StringArray tags;
    int sourceDurationMs = 0;
    float pitchConfidence = 0.0f;
    float onsetCountPerBar = 0.0f;
    juce::String routingCategory;
    // Identifies the job to the window (its pending tab); unique within the run, even for
    // two requests in the same second, unlike createdAt.
    juce::int64 jobKey = 0;
    // The library the request was made in (DatabaseManager::getLibraryGeneration): its
    // sample and set ids mean nothing in a library made since.
    int libraryGeneration = 0;
};
