#pragma once

#include "ProToolsBridgeController.h"

#include <juce_core/juce_core.h>

#include <vector>

// What the main window answers when the bridge asks which files to spot and how to render
// them, as plain functions of the window's state so every case can be checked alone.
// renderSettings runs on the message thread and never looks at the disk.
struct BridgeRequests
{
    // The loaded sample and the controls a render follows.
    struct WindowState
    {
        juce::String activePath;
        double selectionStart = 0.0, selectionEnd = 0.0;
        double fadeIn = 0.0, fadeOut = 0.0;
        bool reverse = false;
        bool transientsEdited = false;
        std::vector<double> transients;
        // The playback strip's values; absent without a strip.
        bool hasStrip = false;
        double semitones = 0.0;
        float gain = 1.0f;
        int playbackMode = 0;
        int exportBitDepth = 0;
        double exportSampleRate = 0.0;
        int exportChannels = 0;
        double deviceSampleRate = 0.0;
    };

    // The selected rows' paths in row order without repeats; with none, the loaded file when
    // it exists and is not a folder. Looks at the disk for that: not on the message thread.
    static juce::StringArray selectedPaths (const juce::StringArray& rowPaths, const juce::String& activePath);

    // Whether a request names exactly the loaded file. Never looks at the disk: the spot's
    // worker finds a file gone meanwhile.
    static bool isForActiveSample (const juce::StringArray& paths, const juce::String& activePath);

    static ProToolsBridgeController::RenderSettings renderSettings (const juce::StringArray& paths, const WindowState&);
};
