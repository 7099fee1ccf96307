#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

class AudioEngine;
class DatabaseManager;

// Gives the samples analysed before the analysis computed audio fingerprints theirs, so a
// library enrolled back then can be searched for similar sounds without adding its folders
// again. Works through the samples that lacked one when it started, in batches, on a
// background thread ("FingerprintBackfill") that keeps out of the way while anything
// sounds or the analysis runs. Each batch is stored in one transaction, only into rows
// that still have no fingerprint. Silent, missing and unreadable files get none and are
// passed over.
//
// Owned by the main window, which starts it with the level back-fill and destroys it
// (stopping the thread) before the database, engine and format manager. The engine and
// the analysis flag may be null; the flag must outlive the job. The hooks are set before
// the thread starts and are called on it.
class FingerprintBackfillJob : public juce::Thread
{
public:
    FingerprintBackfillJob (DatabaseManager* database, juce::AudioFormatManager* formatManager,
                            AudioEngine* engine, const std::atomic<bool>* analysisRunning);
    ~FingerprintBackfillJob() override;

    void run() override;

    // After a batch stored at least one fingerprint, with their number.
    std::function<void (int)> onStored;
    // Once every sample was visited; not when the thread was asked to stop first.
    std::function<void()> onFinished;

    static constexpr int batchSize = 50;
    static constexpr int busyWaitMs = 500;

private:
    DatabaseManager* database;
    juce::AudioFormatManager* formatManager;
    AudioEngine* engine;
    const std::atomic<bool>* analysisRunning;

    JUCE_DECLARE_NON_COPYABLE (FingerprintBackfillJob)
};
