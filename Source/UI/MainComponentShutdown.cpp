#include "MainComponent.h"

#include "HighlightFollow.h"
#include "KeyboardShortcutController.h"

#include "ThumbnailCacheStore.h"
#include "Controllers/AuditionCoordinator.h"
#include "Controllers/CoverArtCache.h"
#include "Controllers/DragExportController.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleActionService.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"
#include "Platform/AppPaths.h"
#include "Platform/StagingFolderCleaner.h"
#include "Platform/ThreadStopping.h"
#include "Platform/XKeyPressAhead.h"

#include <thread>

MainComponent::~MainComponent()
{
    JUCE_ASSERT_MESSAGE_THREAD
    XKeyPressAhead::clearHandler (this);

    // Dialogs, menus and call-outs go first, while everything they borrow lives: a batch
    // export window stops its job, "Audio Output..." lets go of the device manager.
    closeOpenModalsForQuit();
    // A desktop file chooser is a process of its own: it would outlive the window.
    if (sampleOps != nullptr)
        sampleOps->closeFileChoosers();

    stopTimer();
    stopStacks();
    hintTicker.stopTimer();
    removeTabWiring();
    progressBar.setLookAndFeel (nullptr);
    stopRmsBackfill();
    stopFingerprintBackfill();
    // Ones a "Remove ALL" under way left to end with the old analysis.
    for (auto& backfill : backfillsEnding)
        backfillLetGo = ! ThreadStopping::stopOrAbandon (backfill, backgroundWaitLimit) || backfillLetGo;
    backfillsEnding.clear();

    // The doctor's scanner reads the database: told to stop before anything else goes, it is
    // waited for with the rest of the background work below.
    closeLibraryDoctor();

    // Cancels a drag render and deletes this run's rendered drag copies.
    dragExport.reset();

    // From here on background work skips; work already running sees the flag and ends.
    // Work still running past the limit (stuck in a system call) is left to end on its
    // own, and what it borrows is kept alive for it (abandonLentObjects).
    backgroundGuard->beginShutdownAndWait (std::chrono::milliseconds (backgroundWaitLimit));

    // Edits already made (a star, a rating, a note, tags, a collection, the basket) may
    // still wait in their queue behind a busy writer: they are written, not dropped. The undo
    // and redo writes in the same queue see the flag and skip.
    const auto editsEnd = juce::Time::getMillisecondCounter() + (juce::uint32) backgroundWaitLimit;
    while (undoPool.getNumJobs() > 0 && juce::Time::getMillisecondCounter() < editsEnd)
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

    // Stops a running walk and runs the folder jobs already queued. A walk stuck in a read
    // (a dead drive) is let go: the controller it runs in stays, and so does the database.
    if (folderController != nullptr && ! folderController->stopForQuit (backgroundWaitLimit))
        folderController.release(); // deliberately leaked: its walk still runs in it
    folderController.reset();

    // A history write stuck in a dead drive is let go (it owns its queue; the database stays).
    if (auditionCoordinator != nullptr)
        auditionCoordinator->stopHistoryWriter (backgroundWaitLimit);

    // Results already queued are saved before the analysis threads end.
    stopAnalysis();

    // Before the staging folders go: the helper may still be writing into one.
    stopVariationFeature();

    // This run's staging folders go whatever their age; another instance's stay.
    StagingFolderCleaner::deleteFoldersOfThisRun();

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

    // A thumbnail still held in a read of a dead drive keeps the cache, and the cache's thread
    // that reads it, allocated for good.
    if (! thumbnailWarmer.letGoForQuit (backgroundWaitLimit))
        thumbnailCacheStore.release(); // deliberately leaked
    ThumbnailCacheStore::save (thumbnailCache, ThumbnailCacheStore::defaultFile());

    // Cancels its jobs and makes the ones still finishing drop their images.
    coverArt.reset();
    drainPools();
    // No callback may reach the engine between its stop and the device closing.
    audioEngine.stop();
    shutdownAudio();
    // Its own loads, builds and read-ahead readers; one stuck in a read is let go with the
    // engine, which then stays (abandonLentObjects).
    audioEngine.stopForQuit (backgroundWaitLimit);
    // A slot write behind a stuck database writer is let go; the database then stays.
    if (stackController != nullptr)
        stackController->stopSlotWritesForQuit (backgroundWaitLimit);

    if (settingsPanel != nullptr)
        settingsPanel->resetLookAndFeels();
    if (transportPanel != nullptr)
        transportPanel->resetLookAndFeels();

    if (backgroundGuard->getInFlight() > 0 || ThreadStopping::abandonedCount().load() > abandonedAtStart)
        abandonLentObjects();
}

bool MainComponent::closeOpenModalsForQuit()
{
    JUCE_ASSERT_MESSAGE_THREAD
    bool closed = juce::PopupMenu::dismissAllActiveMenus();
    auto* modal = juce::ModalComponentManager::getInstanceWithoutCreating();
    if (modal == nullptr)
        return closed;
    closed = modal->cancelAllModalComponents() || closed;
    // Their callbacks and deletions would run on a later message, which a quit may never
    // deliver (the manager then deletes them after this window): run them now. The manager
    // is its own AsyncUpdater, privately; the C-style cast reaches that base on purpose.
    ((juce::AsyncUpdater*) modal)->handleUpdateNowIfNeeded();
    return closed;
}

void MainComponent::drainPools()
{
    // All at once, then one shared wait: a slow job in one pool does not add to the next.
    for (auto* pool : { browserPoolStore.get(), coverArtPoolStore.get(), undoPoolStore.get(), repairPoolStore.get(),
                        peakPoolStore.get() })
        if (pool != nullptr)
            pool->removeAllJobs (true, 0);

    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) poolDrainTimeoutMs;
    const auto remaining = [end]
    {
        const auto now = juce::Time::getMillisecondCounter();
        return now >= end ? 1 : (int) (end - now);
    };
    for (auto* store : { &browserPoolStore, &coverArtPoolStore, &undoPoolStore, &repairPoolStore })
        ThreadStopping::drainOrAbandon (*store, remaining());

    // Peak jobs use the manager: when they cannot all stop, the manager stays with them.
    if (ThreadStopping::drainOrAbandon (peakPoolStore, remaining()))
        peakManager.reset();
    else
        peakManager.release(); // deliberately leaked: its jobs still run
}

void MainComponent::abandonLentObjects()
{
    // A worker that did not stop in time may still read the library, open a file or look
    // at the engine: the database, the formats and the engine stay alive for it, leaked,
    // and the process ends around them.
    juce::Logger::writeToLog ("Background work was still running at quit: the library stays open for it");
    databaseStore.release();
    formatManagerStore.release();
    audioEngineStore.release();
}
