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
    folders.onFoldersChanged = [] {};

    // Enrolment passes false: only the new, not yet analysed samples.
    folders.onTriggerAnalysis = [] (bool) {};

    folders.getAnalysisCoordinator = [] { return LibraryFolderController::AnalysisCoordinatorLink {}; };

    folders.onStopAudio = [] {};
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
