#include "MainComponent.h"
#include "Platform/DetachedThread.h"

#include "Analysis/CategoryMigration.h"

#include <algorithm>
#include <cstdlib>

namespace
{
const char* const categoryMigrationKey = "categoryMigration1";
constexpr int categoryMigrationDelayMs = 5000;
} // namespace

void MainComponent::createAnalysisManager()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The back-fills read the old coordinator's running flag. They are not restarted: the
    // analysis stores the levels and fingerprints of whatever is enrolled from now on.
    stopRmsBackfill();
    stopFingerprintBackfill();

    // The old coordinator joins its threads (saving what it queued) before the new one
    // starts writing to the same database.
    stopAnalysis();

    analysisManager = std::make_unique<AnalysisManager> (database, formatManager);

    juce::Component::SafePointer<MainComponent> safe (this);
    analysisManager->getCoordinator().onBatch = [safe] (std::vector<ProcessedAudio> batch)
    {
        if (auto* self = safe.getComponent())
            self->handleAnalysisBatch (std::move (batch));
    };
}

void MainComponent::stopAnalysis()
{
    if (analysisManager == nullptr)
        return;
    auto& coordinator = analysisManager->getCoordinator();
    coordinator.cancelRequested = true;
    coordinator.paused = false;
    if (backfillLetGo)
    {
        // A back-fill let go still reads the running flag: the analysis saves what it queued
        // and ends its threads, and its memory stays.
        coordinator.shutdown();
        (void) analysisManager.release(); // deliberately leaked
        return;
    }
    analysisManager.reset();
}

void MainComponent::handleAnalysisBatch (std::vector<ProcessedAudio> batch)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (backgroundGuard->isShuttingDown())
        return;

    // A sample loaded before its analysis ended goes by the tempo found from now on. A batch
    // only comes from the library it was read from, so the id names the same sample.
    if (activeSample != nullptr && activeSample->currentSampleId >= 0)
        for (const auto& result : batch)
            if (result.id == activeSample->currentSampleId && ! result.failed
                && activeSample->takeAnalysedTempo (result.id, result.bpmInt))
                activeTempoChanged();

    // The helper gets the fresh samples ready for a later variation.
    prepareGeneratorSources (batch);

    // New fingerprints: the next search builds an index that has them.
    if (std::any_of (batch.begin(), batch.end(), [] (const ProcessedAudio& r)
                     { return ! r.failed && r.id >= 0 && std::any_of (r.mfcc.begin(), r.mfcc.end(), [] (float v) { return v != 0.0f; }); }))
        forgetSimilarityIndex();

    if (browserController == nullptr || sampleTable == nullptr)
        return;

    const auto rows = browserController->cache.applyAnalysisBatch (batch);
    // Small batches repaint their rows; large ones, or rows not cached, the whole table.
    if (batch.size() > 5)
    {
        sampleTable->repaint();
        return;
    }
    for (int row : rows)
        sampleTable->repaintRow (row);
    if (rows.size() < batch.size())
        sampleTable->repaint();
}

juce::String MainComponent::currentSearchText() const
{
    if (browserController != nullptr && browserController->getSearchText)
        return browserController->getSearchText();
    return {};
}

void MainComponent::applyRequestedRefilter()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (HeartbeatPlanner::consumeFlag (refilterRequested) && browserController != nullptr)
        browserController->applyFilter (currentSearchText());
}

void MainComponent::pollAnalysisStatus()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (analysisManager != nullptr)
        analysisStatus = analysisManager->getStatus();
}

void MainComponent::reanalyzeSample (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (analysisManager == nullptr)
        return;

    // Read off the message thread: with every reader taken the read waits for the writer.
    // Once "Remove ALL" has wiped this library, sampleId names another sample (or none).
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, sampleId, library] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        const auto record = db->getSampleFullRecord (sampleId);
        if (! record.has_value() || record->filePath.isEmpty())
            return {};
        return [sampleId, library, path = record->filePath, folders = db->folders.allPaths()] (MainComponent& self)
        {
            if (self.analysisManager == nullptr || self.database.getLibraryGeneration() != library)
                return;
            self.analysisManager->getEngine().setLibraryFolders (folders);
            self.analysisManager->getCoordinator().reanalyzeSingle (sampleId, path);
        };
    });
}

void MainComponent::queueAnalysisJobs()
{
    juce::Component::SafePointer<MainComponent> safe (this);

    juce::Timer::callAfterDelay (categoryMigrationDelayMs, [safe]
                                 {
                                     if (auto* self = safe.getComponent())
                                         self->startCategoryMigration();
                                 });

    // Present with any value, an empty one included. Without it, rows an interrupted run
    // left unanalysed (a crash, a kill) are taken up again by a normal run; rows whose file
    // failed before are not among them.
    const bool full = std::getenv ("VELTO_FORCE_ANALYZE") != nullptr;
    juce::MessageManager::callAsync ([safe, full]
                                     {
                                         if (auto* self = safe.getComponent())
                                             if (self->analysisManager != nullptr && ! self->backgroundGuard->isShuttingDown())
                                                 self->analysisManager->trigger (full);
                                     });
}

bool MainComponent::startCategoryMigration()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (backgroundGuard->isShuttingDown())
        return false;

    if (auto* settings = properties.getFile())
        if (settings->getBoolValue (categoryMigrationKey, false))
            return false;

    // Raised before the thread exists, so the destructor waits for it.
    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
    if (! *token)
        return false;

    juce::Component::SafePointer<MainComponent> safe (this);
    auto guard = backgroundGuard;
    auto& db = database;
    const bool launched = launchDetachedThread ([token, guard, safe, &db]
    {
        if (guard->isShuttingDown())
            return;

        int changed = 0;
        try
        {
            changed = CategoryMigration::run (db, &guard->shuttingDown);
        }
        catch (...)
        {
            return;
        }

        if (guard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([guard, safe, changed]
                                         {
                                             if (guard->isShuttingDown())
                                                 return;
                                             if (auto* self = safe.getComponent())
                                                 self->finishCategoryMigration (changed);
                                         });
    });
    return launched;
}

void MainComponent::finishCategoryMigration (int changed)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* settings = properties.getFile())
    {
        settings->setValue (categoryMigrationKey, true);
        properties.saveIfNeeded();
    }

    // One re-query; the heartbeat's refilter flag on top of it would read the list twice.
    if (changed > 0 && browserController != nullptr)
        browserController->applyFilter (currentSearchText());
}
