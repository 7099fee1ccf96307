#pragma once

#include "Database/SampleRecord.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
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

    // Stops the history writer, waiting up to limitMs (-1: no limit). False when it did not
    // end: it was let go, and the database must then stay alive for it.
    bool stopHistoryWriter (int limitMs);
    // Tests: called by the writer before each write, to hold it there.
    static inline std::function<void()> testHookBeforeHistoryWrite;

    //==== hooks (an empty hook is not called)
    std::function<bool()> isPitchLocked;
    std::function<void (double semitones)> setPitchSemitones;
    std::function<bool()> isAutoGainEnabled;
    std::function<void (float peak, float rms)> applyAutoGain;

    void audition (const SampleRecord& record, bool autoplay);
    // The sound of audition (record, true), started ahead of it (see
    // ActiveSampleController::startSoundAhead).
    void soundAhead (const SampleRecord& record);

    // The transpose that brings `sampleKey` to `referenceKey`, folded into -6..+6.
    static int referenceTranspose (int referenceKey, int sampleKey);

    // Entries waiting for the worker (not counting one being written).
    size_t getQueuedHistoryCount();

    // Queues one history row for the writer thread.
    void enqueueHistoryWrite (int sampleId, const juce::String& path);
    // For a clear of the history asked for now: no row queued so far is written any more,
    // so none lands after the clear. One being written now lands before it (both hold the
    // library's writer).
    void forgetHistoryBeforeNow();

private:
    void applyPitchFor (const SampleRecord& record);

    struct HistoryState;
    static void runHistoryWorker (std::shared_ptr<HistoryState> state, DatabaseManager* db);

    DatabaseManager* database;
    ActiveSampleController* activeSample;
    const IBrowserFilterSource* browser;

    // Owned by the writer too: one stuck in a write (a dead drive) is let go at quit and
    // still finds its queue.
    struct HistoryEntry
    {
        int sampleId = -1;
        juce::String path;
        // Written only while this library is still the open one: after "Remove ALL" the
        // id names another sample.
        int libraryGeneration = 0;
        juce::uint64 sequence = 0;
    };

    struct HistoryState
    {
        std::mutex mutex;
        std::condition_variable condition;
        std::deque<HistoryEntry> queue;
        bool stopping = false;
        juce::uint64 lastQueued = 0;
        // Rows queued up to this one were cleared before they were written.
        std::atomic<juce::uint64> forgottenThrough { 0 };
        juce::WaitableEvent ended { true };
    };
    std::shared_ptr<HistoryState> history = std::make_shared<HistoryState>();
    std::thread historyThread;

    JUCE_DECLARE_NON_COPYABLE (AuditionCoordinator)
};
