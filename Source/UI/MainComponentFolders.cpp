// The main window's side of folder enrolment: the folder controller's hooks and the
// reset after "Remove ALL Folders & Data...". Hooks whose neighbour is not built do
// nothing.
#include "MainComponent.h"

#include "Controllers/LibraryFolderController.h"

void MainComponent::createFolderController()
{
    JUCE_ASSERT_MESSAGE_THREAD

    folderController = std::make_unique<LibraryFolderController> (database);
    auto& folders = *folderController;
    juce::Component::SafePointer<MainComponent> safe (this);

    // The sidebar's folder list and the browser's count and query refresh here once
    // they exist.
    folders.onFoldersChanged = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->browserController == nullptr)
            return;
        self->browserController->totalCountDirty = true;
        self->browserController->refreshTotalCount();
        self->browserController->applyFilter (self->getSearchText());
    };

    // Enrolment passes false: only the new, not yet analysed samples.
    folders.onTriggerAnalysis = [safe] (bool all)
    {
        if (auto* self = safe.getComponent())
            if (self->analysisManager != nullptr)
                self->analysisManager->trigger (all);
    };

    folders.getAnalysisCoordinator = [safe]
    {
        LibraryFolderController::AnalysisCoordinatorLink link;
        auto* self = safe.getComponent();
        if (self == nullptr || self->analysisManager == nullptr)
            return link;
        auto& coordinator = self->analysisManager->getCoordinator();
        link.running = &coordinator.running;
        link.cancel = &coordinator.cancelRequested;
        link.pause = &coordinator.paused;
        link.shutdown = [&coordinator] { coordinator.shutdown(); };
        return link;
    };

    folders.onStopAudio = [safe]
    {
        if (auto* self = safe.getComponent())
            self->audioEngine.stop();
    };
    folders.getMenuLookAndFeel = []() -> juce::LookAndFeel* { return nullptr; };

    folders.onRemoveAllFolders = [safe]
    {
        if (auto* self = safe.getComponent())
            self->resetAfterRemoveAll();
    };

    folders.onBusyChanged = [] (bool) {};
    folders.onEnrollmentCancelled = [] {};
    // Cover-art priming joins here with the cover-art cache; left empty so the walk
    // does not call it.
}

void MainComponent::resetAfterRemoveAll()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Jobs keyed by sample id must finish before the wipe: a late one would write
    // against a new library that reuses the ids.
    browserPool.removeAllJobs (true, poolDrainTimeoutMs);
    peakPool.removeAllJobs (true, poolDrainTimeoutMs);
    coverArtPool.removeAllJobs (true, poolDrainTimeoutMs);

    thumbnail.clear();
    thumbnailCache.clear();

    database.wipeAllData();

    if (browserScroll != nullptr)
        browserScroll->reset();

    refilterRequested = false;
    repaint();
}
