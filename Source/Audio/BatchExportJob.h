#pragma once

#include "Database/SampleEditStateRepository.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class DatabaseManager;

// Output choices of a batch export.
struct BatchExportSettings
{
    int format = 0;           // 0 same as the source, 1 WAV, 2 AIFF, 3 FLAC, 4 Ogg Vorbis
    int bitDepth = 0;         // 0 same as the source, 16, 24, 32, or 33 (32-bit float, treated as 32)
    double sampleRate = 0.0;  // 0 same as the source, else Hz
    int numChannels = 0;      // 0 same as the source, else the channel count
};

// Exports library samples, with their stored edits applied, into one folder on its own
// thread ("BatchExportJob"). Each sample is rendered, encoded to the chosen format under a
// free name (existing files are never replaced: output goes to a hidden staging file that is
// moved into place), and recorded as one ItemResult.
// Owned by the export dialog, which sets the callbacks before startThread(); the callbacks
// are posted to the message thread with copies of their data, and are dropped when no
// message manager runs. cancelRequested may be set from any thread. The destructor cancels
// and waits for the thread (never killing it; the owner stops it first, see ThreadStopping).
class BatchExportJob : public juce::Thread
{
public:
    struct ItemResult
    {
        enum Status
        {
            Exported = 0,
            Missing = 1,
            Failed = 2,
            Cancelled = 3
        };

        int sampleId = 0;
        juce::String fileName;   // source's file name; empty without a path or when cancelled before start
        int status = Exported;
        juce::String message;    // empty when exported, else the reason
        juce::String outputPath; // the written file when exported
    };

    struct Summary
    {
        std::vector<ItemResult> items; // in the order of the ids
        int exported = 0;
        int failed = 0;
        int missing = 0;
        int cancelled = 0;
    };

    std::function<void (int done, int total, const ItemResult& item)> onProgress;
    std::function<void (const Summary& summary)> onFinished;

    using SharedIds = std::shared_ptr<const std::vector<int>>;

    BatchExportJob (DatabaseManager& database, juce::AudioFormatManager& formats, std::vector<int> sampleIds,
                    const juce::File& destination, const BatchExportSettings& settings);
    // The ids shared with whoever else holds them (a whole list's selection is a million).
    BatchExportJob (DatabaseManager& database, juce::AudioFormatManager& formats, SharedIds sampleIds,
                    const juce::File& destination, const BatchExportSettings& settings);
    ~BatchExportJob() override;

    void run() override;

    std::atomic<bool> cancelRequested { false };

    // The window's background guard, when the database and formats are lent by it: the job
    // holds a token for its whole run (so a quit waits for it, or keeps what it lends alive
    // while the job is stuck) and stops once the guard is shutting down. Set before start.
    std::shared_ptr<BackgroundWorkGuard> workGuard;

    // The edits each sample is exported with, called on the job's thread; empty: the ones
    // stored in the library. Set before start.
    std::function<SampleEditStateRepository::EditState (int sampleId)> editStateFor;

    // Tests: called on the job's thread between an item's reads of the library, with the
    // cancel flag, so a test can hold the job inside its work.
    static std::function<void (const std::atomic<bool>& cancel)> testHookBetweenReads;
    // Tests: called on the job's thread once an item has passed its last cancel check before
    // rendering, so a cancel from here lands inside the render.
    static std::function<void (int sampleId)> testHookRenderStarting;

    const SharedIds& getSampleIds() const noexcept { return sampleIds; }

    // The output extension for a format choice and source; mapOtherToWav gives ".wav" to a
    // source whose own extension names no writable format (its data will be WAV).
    static juce::String outputExtension (int format, const juce::File& source, bool mapOtherToWav);
    // The bits the codec will write for these choices (inputBits: the decoded input's depth).
    static int encodedBitDepth (int format, const juce::File& source, int requestedBits, int inputBits);

private:
    ItemResult exportOne (int sampleId);
    bool encode (const juce::File& input, const juce::File& source, const juce::String& stem,
                 const juce::String& extension, juce::File& written);

    DatabaseManager& database;
    juce::AudioFormatManager& formats;
    SharedIds sampleIds;
    juce::File destination;
    BatchExportSettings settings;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BatchExportJob)
};
