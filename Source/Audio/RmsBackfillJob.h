#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <optional>

class AudioEngine;
class DatabaseManager;

// Fills in the stored RMS level of library samples that have none, in batches of 100, on
// a background thread ("RmsBackfill") that pauses while anything sounds or the analysis
// scheduler runs, and ends for good once no sample lacks a level. Files that cannot be
// read, are empty or are silent get the marker level 0.00001, so they are not picked again.
// The levels measured are written together, in one transaction, whenever the job stops
// reading (end of a batch, a pause, its exit): a commit per file would fill the write-ahead
// log with one frame set per sample and slow every reader of a freshly enrolled library.
//
// Owned by the main window, which starts it once after the analysis manager exists and
// destroys it (stopping the thread) before the database, engine and format manager. The
// engine and the analysis flag may be null. The analysis flag must outlive this job: stop
// the job before the flag's owner is replaced.
class RmsBackfillJob : public juce::Thread
{
public:
    RmsBackfillJob (DatabaseManager* database, juce::AudioFormatManager* formatManager,
                    AudioEngine* engine, const std::atomic<bool>* analysisRunning);
    ~RmsBackfillJob() override;

    void run() override;

    // Whether the job should stay out of the way now.
    bool isBusy() const;
    // The rule behind it, for other background readers of the library: something sounds
    // (engine may be null) or the analysis runs (flag may be null).
    static bool isBusy (AudioEngine* audio, const std::atomic<bool>* analysisFlag);

    // Sum of squares over the first maxFrames frames of at most 8 channels, read in blocks
    // of `blockFrames` from the start; level = sqrt(sum / (channels x frames)), 0 without
    // channels or frames. Non-finite samples count as silence. `completed` is false when
    // shouldStop cut the reading short.
    struct LevelMeasure
    {
        float level = 0.0f;
        bool completed = true;
    };
    static LevelMeasure measureLevel (juce::AudioFormatReader& reader, juce::int64 maxFrames,
                                      const std::function<bool()>& shouldStop);

    // Tests: called on the job's thread before each file's samples are read, so a test can
    // hold it as a read of a slow drive would.
    static inline std::function<void()> testHookBeforeRead;

    static constexpr int batchSize = 100;
    static constexpr int blockFrames = 4096;
    static constexpr int maxChannels = 8;
    static constexpr double maxSeconds = 15.0;
    static constexpr int busyWaitMs = 500;
    static constexpr int filesBetweenBusyTests = 10;
    static constexpr float markerLevel = 0.00001f;
    static constexpr float levelFloor = 0.0001f;

private:
    // The level to store for one file (the marker when it gives none); nothing when the
    // job was asked to exit while reading it.
    std::optional<float> measureFile (const juce::String& path);

    DatabaseManager* database;
    juce::AudioFormatManager* formatManager;
    AudioEngine* engine;
    const std::atomic<bool>* analysisRunning;

    JUCE_DECLARE_NON_COPYABLE (RmsBackfillJob)
};
