// Audio fingerprints: the back-fill for samples analysed without one, and keeping the
// similarity index in step with what the analysis stores.
#include "MainComponent.h"

namespace
{
// Set once a back-fill pass has visited every sample; later starts skip it, so silent and
// missing files are not read again at every start.
const char* const fingerprintBackfillKey = "fingerprintBackfill1";
} // namespace

void MainComponent::startFingerprintBackfill()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (backgroundGuard->isShuttingDown())
        return;
    if (auto* settings = properties.getFile())
        if (settings->getBoolValue (fingerprintBackfillKey, false))
            return;

    // Reads the coordinator's running flag, so it stops before a new manager replaces it.
    const std::atomic<bool>* analysisRunning = analysisManager != nullptr ? &analysisManager->getCoordinator().running : nullptr;
    fingerprintBackfill = std::make_unique<FingerprintBackfillJob> (&database, &formatManager, &audioEngine, analysisRunning);

    juce::Component::SafePointer<MainComponent> safe (this);
    auto guard = backgroundGuard;
    // A back-fill let go at a quit (stuck in a read) posts nothing when it comes back.
    fingerprintBackfill->onStored = [safe, guard] (int)
    {
        if (! guard->isShuttingDown())
            juce::MessageManager::callAsync ([safe, guard]
                                         {
                                             if (auto* self = safe.getComponent(); self != nullptr && ! guard->isShuttingDown())
                                                 self->forgetSimilarityIndex();
                                         });
    };
    fingerprintBackfill->onFinished = [safe, guard]
    {
        if (! guard->isShuttingDown())
            juce::MessageManager::callAsync ([safe, guard]
                                         {
                                             auto* self = safe.getComponent();
                                             if (self == nullptr || guard->isShuttingDown())
                                                 return;
                                             if (auto* settings = self->properties.getFile())
                                             {
                                                 settings->setValue (fingerprintBackfillKey, true);
                                                 self->properties.saveIfNeeded();
                                             }
                                         });
    };
    fingerprintBackfill->startThread (juce::Thread::Priority::background);
}

void MainComponent::stopFingerprintBackfill()
{
    // As the level back-fill: never killed, a stopped one stays until replaced.
    if (fingerprintBackfill == nullptr)
        return;
    fingerprintBackfill->signalThreadShouldExit();
    fingerprintBackfill->notify();
    if (! fingerprintBackfill->waitForThreadToExit (backgroundWaitLimit))
    {
        ++ThreadStopping::abandonedCount();
        fingerprintBackfill.release(); // deliberately leaked: it still runs
        backfillLetGo = true;
    }
}

void MainComponent::forgetSimilarityIndex()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Kept for searches until a rebuild (after the next search) replaces it.
    similarity->stale = true;
}
