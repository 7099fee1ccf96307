#pragma once

#include "ProcessedAudio.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <mutex>

// Turns one audio file into one ProcessedAudio record: duration and peak overview over
// the whole file; loudness, tempo, key, pitch confidence, hop features and onsets over
// at most its first 15 seconds (key: 5 seconds); then name hints, loop flag, category and
// proposed tags.
//
// Owned by the analysis manager, which registers the audio formats once before the first
// call (getFormatManager). After that analyzeFileAsync may run on any number of worker
// threads at once: each call keeps all its state local and only reads the format manager.
class AnalysisEngine
{
public:
    using Callback = std::function<void (const ProcessedAudio&)>;

    AnalysisEngine();
    ~AnalysisEngine();

    // Register formats here before the first analysis, never while one runs.
    juce::AudioFormatManager& getFormatManager() noexcept { return formatManager; }

    // Runs to the end on the calling thread and calls `onDone` exactly once before
    // returning. A cancelled run delivers id -1; a file that cannot be opened or decoded
    // sensibly (unreadable, truncated, not audio, no or too many channels, absurd sample
    // rate or length) delivers the start record with `failed` set. Never throws.
    void analyzeFileAsync (const juce::File& file, int sampleId, std::atomic<bool>& cancel, const Callback& onDone);

    // The library's folders, whose names and those below them are the only folder words
    // the name rules read (see wordPath). Any thread; an analysis already running keeps the
    // folders it started with. Until set, whole paths are read.
    void setLibraryFolders (const juce::StringArray& folders);

    // Channel count above which a file is refused as implausible.
    static constexpr int maxChannels = 8;

    // Loudness, tempo, features and the fingerprint come from at most this much of a file.
    static constexpr double analysedSeconds = 15.0;

    // Whether VELTO_ANALYZE_TIMING was set when the timing switch was first read; the
    // switch is read once per process.
    static bool isTimingEnabled();

private:
    ProcessedAudio run (const juce::File& file, int sampleId, std::atomic<bool>& cancel);

    juce::AudioFormatManager formatManager;
    std::mutex foldersLock;
    juce::StringArray libraryFolders;

    JUCE_DECLARE_NON_COPYABLE (AnalysisEngine)
};
