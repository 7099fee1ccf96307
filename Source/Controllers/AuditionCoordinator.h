#pragma once

#include "Database/SampleRecord.h"

#include <juce_core/juce_core.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

class ActiveSampleController;
class DatabaseManager;
class IBrowserFilterSource;

// The one way to play a chosen sample now. Around the active sample's load it resets the
// transpose for a new sample (unless the pitch is locked), transposes to the reference key
// while the browser matches a reference sample, asks for automatic gain, and records the
// audition in the library's history through a worker thread of its own, so that the
// database write never delays the sound.
//
// Owned by the main window, which fills the hooks. audition and the hooks run on the
// message thread; the history worker only calls AuditionHistoryRepository::record. The
// destructor drops queued entries and joins the worker (after at most one write), so the
// database must outlive this object.
class AuditionCoordinator
{
public:
    AuditionCoordinator (DatabaseManager* database, ActiveSampleController* activeSample,
                         const IBrowserFilterSource* browser);
    ~AuditionCoordinator();

    //==== hooks (an empty hook is not called)
    std::function<bool()> isPitchLocked;
    std::function<void (double semitones)> setPitchSemitones;
    std::function<bool()> isAutoGainEnabled;
    std::function<void (float peak, float rms)> applyAutoGain;

    void audition (const SampleRecord& record, bool autoplay);

    // The transpose that brings `sampleKey` to `referenceKey`, folded into -6..+6.
    static int referenceTranspose (int referenceKey, int sampleKey);

    // Entries waiting for the worker (not counting one being written).
    size_t getQueuedHistoryCount();

private:
    void enqueueHistoryWrite (int sampleId, const juce::String& path);
    void runHistoryWorker();

    DatabaseManager* database;
    ActiveSampleController* activeSample;
    const IBrowserFilterSource* browser;

    std::thread historyThread;
    std::mutex historyMutex;
    std::condition_variable historyCondition;
    std::deque<std::pair<int, juce::String>> historyQueue;
    bool stopping = false;

    JUCE_DECLARE_NON_COPYABLE (AuditionCoordinator)
};
