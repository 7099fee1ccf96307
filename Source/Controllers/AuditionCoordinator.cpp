/*
 * Runs each audition in a fixed order on the message thread: pitch, load, gain from the active
 * sample's levels, then a history entry. Entries wait in a HistoryState that this object and the
 * worker thread share; its mutex guards the queue, the stopping flag and the sequence counter. The
 * worker starts with the first entry and ends once stopping is set. At write time two checks
 * decide whether an entry still counts: its library generation, and its sequence number against
 * forgottenThrough.
 */
#include "AuditionCoordinator.h"

#include "ActiveSampleController.h"
#include "IBrowserFilterSource.h"
#include "Database/DatabaseManager.h"
#include "Platform/ThreadStopping.h"

#include <juce_events/juce_events.h>

AuditionCoordinator::AuditionCoordinator (DatabaseManager* databaseToUse, ActiveSampleController* activeSampleToUse,
                                          const IBrowserFilterSource* browserToUse)
    : database (databaseToUse),
      activeSample (activeSampleToUse),
      browser (browserToUse)
{
}

AuditionCoordinator::~AuditionCoordinator()
{
    stopHistoryWriter (-1);
}

bool AuditionCoordinator::stopHistoryWriter (int limitMs)
{
    {
        // Set under the mutex, so that the worker cannot miss it between testing its wait
        // condition and going to sleep. Clearing drops the entries not yet taken; one already
        // taken may still be written.
        std::lock_guard<std::mutex> lock (history->mutex);
        history->stopping = true;
        history->queue.clear();
    }
    history->condition.notify_all();
    return ThreadStopping::joinOrAbandon (historyThread, history->ended, limitMs);
}

int AuditionCoordinator::referenceTranspose (int referenceKey, int sampleKey)
{
    // Keys in 0 to 11 differ by at most 11, so a single shift by an octave is enough. Reference 11
    // with sample 0 gives 11, folded to -1; reference 0 with sample 11 gives -11, folded to 1; 6
    // and -6 stay as they are.
    int d = referenceKey - sampleKey;
    if (d >= 7)
        d -= 12;
    if (d < -6)
        d += 12;
    return d;
}

void AuditionCoordinator::audition (const SampleRecord& record, bool autoplay)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (activeSample == nullptr)
        return;

    applyPitchFor (record);
    activeSample->loadSample (record, autoplay);

    if (isAutoGainEnabled && isAutoGainEnabled() && applyAutoGain)
        applyAutoGain (activeSample->peakLevel, activeSample->rmsLevel);

    // A record with a negative id or no path leaves no history row.
    if (record.id >= 0 && record.filePath.isNotEmpty())
        enqueueHistoryWrite (record.id, record.filePath);
}

void AuditionCoordinator::soundAhead (const SampleRecord& record)
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (activeSample == nullptr)
        return;
    // The pitch decides how the sound starts, so it is set first, as for the load.
    applyPitchFor (record);
    activeSample->startSoundAhead (record);
}

void AuditionCoordinator::applyPitchFor (const SampleRecord& record)
{
    // Asked before the load, while the previous sample is still the active one. Auditioning the
    // same sample again keeps its current transpose.
    if (isPitchLocked && ! isPitchLocked() && ! activeSample->isSameSample (record) && setPitchSemitones)
        setPitchSemitones (0.0);

    if (browser != nullptr && setPitchSemitones)
    {
        const auto& filter = browser->getCurrentFilter();
        // Comes after the reset, so a reference match wins over it, whatever the pitch lock says.
        // A key outside 0 to 11 on either side leaves the pitch as the step above left it.
        if (filter.matchReference
            && filter.referenceKey >= 0 && filter.referenceKey <= 11
            && record.effectiveKey() >= 0 && record.effectiveKey() <= 11)
            setPitchSemitones ((double) referenceTranspose (filter.referenceKey, record.effectiveKey()));
    }
}

size_t AuditionCoordinator::getQueuedHistoryCount()
{
    std::lock_guard<std::mutex> lock (history->mutex);
    return history->queue.size();
}

void AuditionCoordinator::enqueueHistoryWrite (int sampleId, const juce::String& path)
{
    {
        std::lock_guard<std::mutex> lock (history->mutex);
        if (history->stopping)
            return;

        // The generation is taken when the entry is queued, so a library replaced before the write
        // can be noticed. Sequence numbers start at 1, so the initial forgottenThrough of 0
        // forgets nothing.
        history->queue.push_back ({ sampleId, path, database != nullptr ? database->getLibraryGeneration() : 0,
                                    ++history->lastQueued });
        // The thread gets its own share of the state and the bare database pointer, not this
        // object, so a writer let go at shutdown does not reach into a destroyed coordinator.
        if (! historyThread.joinable())
            historyThread = std::thread ([state = history, db = database] { runHistoryWorker (state, db); });
    }
    history->condition.notify_one();
}

void AuditionCoordinator::forgetHistoryBeforeNow()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::lock_guard<std::mutex> lock (history->mutex);
    // Clearing the queue alone would miss an entry the worker has already taken out. With
    // lastQueued at 5, an entry 5 in the worker's hands is skipped at its check and entry 6 is
    // written.
    history->forgottenThrough = history->lastQueued;
    history->queue.clear();
}

void AuditionCoordinator::runHistoryWorker (std::shared_ptr<HistoryState> state, DatabaseManager* db)
{
    juce::Thread::setCurrentThreadName ("AuditionHistory");

    for (;;)
    {
        HistoryEntry entry;
        {
            std::unique_lock<std::mutex> lock (state->mutex);
            state->condition.wait (lock, [&state] { return state->stopping || ! state->queue.empty(); });
            if (state->stopping)
                break;
            // Moved out so that the lock is free during the write, and the message thread can
            // queue without waiting for the database.
            entry = std::move (state->queue.front());
            state->queue.pop_front();
        }

        if (testHookBeforeHistoryWrite)
            testHookBeforeHistoryWrite();
        if (db != nullptr)
            db->writeIfLibrary (entry.libraryGeneration, [&]
            {
                // Asked under the writer, which the clear takes too: cleared before it or
                // written before the clear.
                if (entry.sequence > state->forgottenThrough.load())
                    db->auditionHistory.record (entry.sampleId, entry.path);
            });
    }
    state->ended.signal();
}
