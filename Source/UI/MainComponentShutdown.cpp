#include "MainComponent.h"

#include "KeyboardShortcutController.h"

#include "ThumbnailCacheStore.h"
#include "Controllers/CoverArtCache.h"
#include "Controllers/DragExportController.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleActionService.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"
#include "Platform/AppPaths.h"
#include "Platform/StagingFolderCleaner.h"

MainComponent::~MainComponent()
{
    JUCE_ASSERT_MESSAGE_THREAD

    stopTimer();
    stopStacks();
    hintTicker.stopTimer();
    removeTabWiring();
    progressBar.setLookAndFeel (nullptr);
    stopRmsBackfill();
    stopFingerprintBackfill();

    // The doctor's scanner reads the database: it stops before anything else goes.
    closeLibraryDoctor();

    // Cancels a drag render and deletes this run's rendered drag copies.
    dragExport.reset();

    // From here on background work skips; work already running gets up to 3 s.
    // Past that, shutdown goes on and relies on the work re-checking the flag and
    // on the pools' interrupting drain below.
    backgroundGuard->beginShutdownAndWait (std::chrono::milliseconds (backgroundWaitLimit));

    // Stops a running walk and runs the folder jobs already queued.
    folderController.reset();

    // Results already queued are saved before the analysis threads end.
    stopAnalysis();

    // Before the staging folders go: the helper may still be writing into one.
    stopVariationFeature();

    // Staging folders of this run go whatever their age.
    StagingFolderCleaner::deleteStagingFolders (AppPaths::stagingFolder(), juce::RelativeTime());

    saveSettings();
    // Detaches itself from every component of the window.
    shortcuts.reset();

    // Texts no job got to, then the panel (its renderers stop their workers and a clip-gain
    // change still pending is written), both while the database lives.
    if (sampleTextWrites != nullptr)
        sampleTextWrites->flush();
    if (editWriter != nullptr)
        editWriter->flush();
    if (activeSample != nullptr)
        activeSample->flushEdits();
    waveformPanel.reset();

    // Closes the virtual MIDI output.
    midiSync.reset();

    releaseBridge();

    // The theme editor and every control let go of the shared looks before they go.
    detachSharedLooks();

    ThumbnailCacheStore::save (thumbnailCache, ThumbnailCacheStore::defaultFile());

    // Cancels its jobs and makes the ones still finishing drop their images.
    coverArt.reset();
    drainPools();
    // No callback may reach the engine between its stop and the device closing.
    audioEngine.stop();
    shutdownAudio();

    if (settingsPanel != nullptr)
        settingsPanel->resetLookAndFeels();
    if (transportPanel != nullptr)
        transportPanel->resetLookAndFeels();
}

void MainComponent::drainPools()
{
    browserPool.removeAllJobs (true, poolDrainTimeoutMs);
    coverArtPool.removeAllJobs (true, poolDrainTimeoutMs);
    undoPool.removeAllJobs (true, poolDrainTimeoutMs);
    repairPool.removeAllJobs (true, poolDrainTimeoutMs);

    // Peak jobs use the manager: none may be left when it goes. An interrupted decode
    // stops within a few blocks, so the second wait ends.
    if (! peakPool.removeAllJobs (true, poolDrainTimeoutMs))
        peakPool.removeAllJobs (true, -1);
    peakManager.reset();
}
