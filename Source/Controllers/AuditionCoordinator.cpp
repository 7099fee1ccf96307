#include "AuditionCoordinator.h"

#include "ActiveSampleController.h"
#include "IBrowserFilterSource.h"
#include "Database/DatabaseManager.h"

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
    {
        std::lock_guard<std::mutex> lock (historyMutex);
        stopping = true;
        historyQueue.clear();
    }
    historyCondition.notify_all();

    if (historyThread.joinable())
        historyThread.join();
}

int AuditionCoordinator::referenceTranspose (int referenceKey, int sampleKey)
{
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

    if (isPitchLocked && ! isPitchLocked() && ! activeSample->isSameSample (record) && setPitchSemitones)
        setPitchSemitones (0.0);

    if (browser != nullptr && setPitchSemitones)
    {
        const auto& filter = browser->getCurrentFilter();
        if (filter.matchReference
            && filter.referenceKey >= 0 && filter.referenceKey <= 11
            && record.key >= 0 && record.key <= 11)
            setPitchSemitones ((double) referenceTranspose (filter.referenceKey, record.key));
    }

    activeSample->loadSample (record, autoplay);

    if (isAutoGainEnabled && isAutoGainEnabled() && applyAutoGain)
        applyAutoGain (activeSample->peakLevel, activeSample->rmsLevel);

    if (record.id >= 0 && record.filePath.isNotEmpty())
        enqueueHistoryWrite (record.id, record.filePath);
}

size_t AuditionCoordinator::getQueuedHistoryCount()
{
    std::lock_guard<std::mutex> lock (historyMutex);
    return historyQueue.size();
}

void AuditionCoordinator::enqueueHistoryWrite (int sampleId, const juce::String& path)
{
    {
        std::lock_guard<std::mutex> lock (historyMutex);
        if (stopping)
            return;

        historyQueue.emplace_back (sampleId, path);
        if (! historyThread.joinable())
            historyThread = std::thread ([this] { runHistoryWorker(); });
    }
    historyCondition.notify_one();
}

void AuditionCoordinator::runHistoryWorker()
{
    juce::Thread::setCurrentThreadName ("AuditionHistory");

    for (;;)
    {
        std::pair<int, juce::String> entry;
        {
            std::unique_lock<std::mutex> lock (historyMutex);
            historyCondition.wait (lock, [this] { return stopping || ! historyQueue.empty(); });
            if (stopping)
                return;
            entry = std::move (historyQueue.front());
            historyQueue.pop_front();
        }

        if (database != nullptr)
            database->auditionHistory.record (entry.first, entry.second);
    }
}
