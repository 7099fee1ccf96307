// The main window's side of folder enrolment: the folder controller's hooks and the
// reset after "Remove ALL Folders & Data...". Steps whose neighbour is not built (the
// waveform panel) are left out until it is.
#include "MainComponent.h"

#include "AlertBox.h"
#include "Controllers/CoverArtCache.h"
#include "LibraryDoctorPanel.h"
#include "TabManagerPanel.h"

#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"
#include "UiSymbols.h"
#include "Controllers/AuditionCoordinator.h"
#include "Analysis/FingerprintBackfillJob.h"
#include "Audio/RmsBackfillJob.h"
#include "Platform/DetachedThread.h"
#include "Platform/ThreadStopping.h"

#include <chrono>
#include <thread>

namespace
{
constexpr int historyDrainLimitMs = 2000;
}

void MainComponent::createFolderController()
{
    JUCE_ASSERT_MESSAGE_THREAD

    folderController = std::make_unique<LibraryFolderController> (database);
    auto& folders = *folderController;
    folders.keptFolders = keptFolders;
    folders.workGuard = backgroundGuard;
    juce::Component::SafePointer<MainComponent> safe (this);

    folders.onFoldersChanged = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->refreshSidebarFolders();
        // A folder removed took its samples out of the basket's list.
        self->countBasketInBackground();
        if (self->browserController == nullptr)
            return;

        auto& browser = *self->browserController;
        // The list read recounts the library on the browser's pool, not here.
        browser.totalCountDirty = true;
        // The search text comes from the browser panel; without one there is no list to refresh.
        if (browser.getSearchText)
            browser.applyFilter (browser.getSearchText());
        else
            browser.refreshTotalCount();
    };

    folders.onTriggerAnalysis = [safe] (bool all)
    {
        if (auto* self = safe.getComponent())
            if (self->analysisManager != nullptr)
                self->analysisManager->trigger (all);
    };

    // The manager is replaced only inside the remove-all reset, after the controller has
    // joined its enrolment thread, so the flags handed out stay valid while they are used.
    folders.getAnalysisCoordinator = [safe]
    {
        LibraryFolderController::AnalysisCoordinatorLink link;
        auto* self = safe.getComponent();
        if (self == nullptr || self->analysisManager == nullptr)
            return link;

        auto& coordinator = self->analysisManager->getCoordinator();
        link.running = &coordinator.running;
        link.checking = &coordinator.checking;
        link.cancel = &coordinator.cancelRequested;
        link.pause = &coordinator.paused;
        // The removal goes on without waiting for it: the reset ends it on a thread of its own.
        link.shutdown = [&coordinator] { coordinator.beginShutdown(); };
        return link;
    };

    folders.onStopAudio = [safe]
    {
        if (auto* self = safe.getComponent())
            self->audioEngine.stop();
    };

    folders.getMenuLookAndFeel = [this]() -> juce::LookAndFeel* { return &popupMenuLookAndFeel; };

    folders.onRemoveAllFolders = [safe]
    {
        if (auto* self = safe.getComponent())
            self->resetAfterRemoveAll();
    };

    folders.onRemoveAllConfirmed = [safe] (std::function<void()> removeAll)
    {
        if (auto* self = safe.getComponent())
            self->windDownForRemoveAll (std::move (removeAll));
    };

    folders.onBusyChanged = [safe] (bool busy)
    {
        auto* self = safe.getComponent();
        if (self != nullptr && busy && self->fileBrowser != nullptr)
            self->fileBrowser->analyzeButton.setButtonText ("Indexing...");
    };
    folders.onEnrollmentCancelled = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->fileBrowser == nullptr)
            return;
        self->fileBrowser->analyzeButton.setButtonText ("Cancelled");
        self->fileBrowser->analyzeLabelCountdown = 60;
    };
    // On the enrolment thread; the cache outlives the walk, which stops early in the shutdown.
    if (auto* covers = coverArt.get())
        folders.onNewFolders = [covers] (const std::vector<juce::String>& newFolders) { covers->primeDirectories (newFolders); };
}

void MainComponent::windDownForRemoveAll (std::function<void()> removeAll)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (removeAllBusy != nullptr || backgroundGuard->isShuttingDown())
        return;

    // Everything that works on the old library is told to stop now; none of it is waited
    // for here. The reset itself still stops and waits for each of them, but only once they
    // have ended or the wait below has given up on them.
    database.beginLibraryReset();
    AnalysisCoordinator* coordinator = analysisManager != nullptr ? &analysisManager->getCoordinator() : nullptr;
    if (coordinator != nullptr)
    {
        coordinator->cancelRequested = true;
        coordinator->paused = false;
    }
    if (coverArt != nullptr)
        coverArt->cancelAll();
    // Its findings name the old library's ids; the window closes in the reset.
    if (libraryDoctorPanel != nullptr)
        libraryDoctorPanel->cancelScan();
    std::vector<juce::ThreadPool*> pools { &browserPool, &peakPool, &coverArtPool, &undoPool, &repairPool };
    for (auto* pool : pools)
        pool->removeAllJobs (true, 0);
    std::vector<juce::Thread*> backfills;
    for (juce::Thread* t : { (juce::Thread*) rmsBackfill.get(), (juce::Thread*) fingerprintBackfill.get() })
        if (t != nullptr)
        {
            t->signalThreadShouldExit();
            t->notify();
            backfills.push_back (t);
        }
    audioEngine.stop();

    // The user sees the library going and cannot start anything on it meanwhile.
    showRemoveAllBusy();

    // Lent to the wait below under the guard's token: the window's shutdown raises the flag
    // (which ends the wait) and waits for the token before any of them goes.
    auto* folders = folderController.get();
    auto* audition = auditionCoordinator.get();
    auto* db = &database;
    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
    juce::Component::SafePointer<MainComponent> safe (this);
    const bool launched = *token && launchDetachedThread ([token, guard = backgroundGuard, safe, coordinator, pools, backfills,
                                                           folders, audition, db, removeAll]
    {
        // The new library's schema is written (and synced) here, beside the old one, so the
        // wipe on the message thread only renames files.
        if (! guard->isShuttingDown())
            db->prepareEmptyLibrary();
        const auto quiet = [&]
        {
            if (coordinator != nullptr && (coordinator->running.load() || coordinator->getNumPoolJobs() > 0))
                return false;
            // After an import's rows are listed its thread may still build indexes; the
            // raised library generation stops that build.
            if (folders != nullptr && (folders->enrolling.load() || folders->hasBackgroundWork()))
                return false;
            for (auto* pool : pools)
                if (pool->getNumJobs() > 0)
                    return false;
            for (auto* t : backfills)
                if (t->isThreadRunning())
                    return false;
            return audition == nullptr || audition->getQueuedHistoryCount() == 0;
        };
        // As long as the reset would wait for all of it, at most. Folder jobs queued before
        // the removal run before it, however long one takes (a gone drive): the removal
        // waits for them, here and not on the message thread, with the busy window up.
        const auto folderJobsQueued = [folders] { return folders != nullptr && folders->hasDbWork(); };
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (poolDrainTimeoutMs + historyDrainLimitMs);
        while (! guard->isShuttingDown()
               && (folderJobsQueued() || (! quiet() && std::chrono::steady_clock::now() < end)))
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        // Posted before the token goes (the shutdown wait covers it), never once shutting down.
        if (! guard->isShuttingDown())
            juce::MessageManager::callAsync ([guard, safe, removeAll]
            {
                auto* self = safe.getComponent();
                if (self == nullptr || guard->isShuttingDown())
                    return;
                if (removeAll)
                    removeAll();
                // A reset that opens the new library in the background closes it once that is done.
                if (! self->removeAllOpening)
                    self->closeRemoveAllBusy();
            });
        token->release();
    });
    if (! launched)
    {
        closeRemoveAllBusy();
        if (removeAll)
            removeAll();
    }
}

void MainComponent::showRemoveAllBusy()
{
    if (removeAllBusy != nullptr)
        return;
    removeAllBusy = std::make_unique<juce::AlertWindow> ("Remove All Folders", "Clearing the library" + UiSymbols::ellipsis(),
                                                         juce::MessageBoxIconType::NoIcon, this);
    removeAllBusy->addProgressBarComponent (removeAllProgress);
    removeAllBusy->setEscapeKeyCancels (false);
    AlertBox::show (*removeAllBusy, nullptr, false);
}

void MainComponent::closeRemoveAllBusy()
{
    if (removeAllBusy == nullptr)
        return;
    removeAllBusy->exitModalState (0);
    // Hidden first: each part taken out of a showing window asks the X server whether it
    // is minimised.
    removeAllBusy->setVisible (false);
    removeAllBusy.reset();
}

bool MainComponent::wipeLibraryInTheBackground()
{
    auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
    if (! *token)
        return false;

    // Nothing on this thread reads the library until the reset's second half: the work on
    // it has stopped, and the busy window keeps the user out.
    showRemoveAllBusy();
    removeAllOpening = true;
    auto* db = &database;
    auto* audition = auditionCoordinator.get();
    // The jobs on the old library still running (the reset took the queued ones off): the
    // wipe waits for them, for a limited time, here and not on the message thread, so one
    // stuck in a read of a gone drive never holds the window. One stuck past the limit finds
    // the raised generation and drops its writes. Their pools are lent under the token, as
    // in the wind-down; only these jobs are waited for, not ones queued since.
    std::vector<std::pair<juce::ThreadPool*, const juce::ThreadPoolJob*>> running;
    for (auto* pool : { &browserPool, &peakPool, &coverArtPool, &undoPool, &repairPool })
        for (int i = 0; i < pool->getNumJobs(); ++i)
            if (auto* job = pool->getJob (i))
                running.emplace_back (pool, job);
    juce::Component::SafePointer<MainComponent> safe (this);
    const bool launched = launchDetachedThread ([token, guard = backgroundGuard, safe, db, audition, running]
    {
        const auto start = juce::Time::getMillisecondCounter();
        const auto remaining = [start] (int limitMs)
        {
            const auto spent = (int) (juce::Time::getMillisecondCounter() - start);
            return juce::jmax (0, limitMs - spent);
        };
        // The job is only compared, never touched: it may have ended and gone by now.
        // In short steps, so a quit meanwhile ends the wait.
        for (const auto& [pool, job] : running)
            while (! guard->isShuttingDown() && remaining (poolDrainTimeoutMs) > 0
                   && ! pool->waitForJobToFinish (job, juce::jmin (20, remaining (poolDrainTimeoutMs))))
            {
            }
        // The old library's listening history is written before it goes. Asked only while the
        // quit is not under way: past the quit's limit the coordinator may be gone.
        while (audition != nullptr && ! guard->isShuttingDown() && audition->getQueuedHistoryCount() > 0
               && remaining (poolDrainTimeoutMs + historyDrainLimitMs) > 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));

        db->wipeAllData();
        if (! guard->isShuttingDown())
            juce::MessageManager::callAsync ([guard, safe]
            {
                auto* self = safe.getComponent();
                if (self == nullptr || guard->isShuttingDown())
                    return;
                if (self->removeAllSecondHalfTestHook)
                    self->removeAllSecondHalfTestHook ([safe] { if (auto* s = safe.getComponent()) s->finishResetAfterRemoveAll(); });
                else
                    self->finishResetAfterRemoveAll();
            });
        token->release();
    });
    if (! launched)
        removeAllOpening = false;
    return launched;
}

void MainComponent::resetAfterRemoveAll()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // Everything that holds or writes sample ids finishes before the wipe: a late write
    // would land in the new library, where the same ids name other samples. The raised
    // generation ends the loops at their next check (so the waits below are short) and
    // drops the writes of any job that outlives them.
    database.beginLibraryReset();
    endVariationJobsForRemoveAll();
    if (coverArt != nullptr)
        coverArt->cancelAll();
    // Queued jobs go now; running ones are waited for before the wipe, off this thread.
    for (auto* pool : { &browserPool, &peakPool, &coverArtPool, &undoPool, &repairPool })
        pool->removeAllJobs (true, 0);
    // A drag cover search taken off its queue never hands back; the next drag asks again.
    dragCoversInFlight.clear();
    // A mount poll taken off its queue never reports back, and would keep every later one
    // from starting; the old folders' states go with their library.
    mountPollInFlight = false;
    folderMountStates.clear();
    // The old library's ids mean other samples in the new one.
    undoHistory.clear();
    // Deletes still queued went with the pools; the new library gives their ids again.
    collectionsBeingDeleted.clear();
    if (tableModel != nullptr)
        tableModel->selectionLoad.cancel();
    if (sampleMenu != nullptr)
        sampleMenu->forgetStripSilenceUndo();
    if (sampleOps != nullptr)
        sampleOps->forgetQueuedEdits();
    if (browserController != nullptr)
        browserController->cache.forgetEdits();

    // A playing stack stops and the rack goes: its stack is about to be wiped.
    leaveStackAndClearScopes();
    if (stackController != nullptr)
        stackController->forgetStack();

    audioEngine.stop();
    // The transport lets go of the old file, so its length and time scale go with it, and
    // no audition head cached under an old id answers for the new sample with that id.
    audioEngine.requestLoadFile (juce::File(), false);
    audioEngine.getAuditionPool().forgetCachedHeads();
    zoomAnimator.stop();
    thumbnail.clear();
    thumbnailWarmer.clear();
    thumbnailCache.clear();

    if (activeSample != nullptr)
    {
        fileNameLabel.setText ("No File Loaded", juce::dontSendNotification);
        activeSample->forgetSample();
        activeSample->transients.clear();
        activeSample->transientsEdited = false;
        activeSample->selectionStart = 0.0;
        activeSample->selectionEnd = 0.0;
        // The old sample's fades and levels, as a window that never loaded one has them.
        activeSample->fadeIn = activeSample->fadeOut = 0.0;
        activeSample->peakLevel = 1.0f;
        activeSample->rmsLevel = 0.0f;
        activeSample->displayGain = 1.0f;
    }
    audioEngine.fadeInSec = 0.0f;
    audioEngine.fadeOutSec = 0.0f;

    viewZoom = 1.0;
    viewOffset = 0.0;
    clearWaveformPanel();
    // Clip gain and markers of the old library are neither shown nor written any more.
    if (sampleTextWrites != nullptr)
        sampleTextWrites->discardAll();
    if (waveformPanel != nullptr)
    {
        waveformPanel->setClipGainState (0.0f, false, false, {});
        waveformPanel->markers.clear();
    }
    audioEngine.installClipGainEnvelope (nullptr);

    // The back-fill writes levels by id: it stops before the wipe and starts again on
    // the new library once its manager exists. One still in a read is not waited for here
    // (its writes are library-checked); it ends with the old analysis.
    leaveBackfillsToEnd();
    // Opening the new library reads its schema on every handle: tens of ms on a busy
    // machine, so a thread of its own does the wipe, and the reset goes on once it is done.
    if (wipeLibraryInTheBackground())
        return;
    const auto drainEnd = juce::Time::getMillisecondCounter() + (juce::uint32) poolDrainTimeoutMs;
    for (auto* pool : { &browserPool, &peakPool, &coverArtPool, &undoPool, &repairPool })
    {
        const auto now = juce::Time::getMillisecondCounter();
        pool->removeAllJobs (true, now >= drainEnd ? 1 : (int) (drainEnd - now));
    }
    if (auditionCoordinator != nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (historyDrainLimitMs);
        while (auditionCoordinator->getQueuedHistoryCount() > 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    database.wipeAllData();
    finishResetAfterRemoveAll();
}

void MainComponent::finishResetAfterRemoveAll()
{
    JUCE_ASSERT_MESSAGE_THREAD
    removeAllOpening = false;
    closeRemoveAllBusy();

    // The new library reuses ids: no peak of the old one may answer for them.
    if (peakManager != nullptr)
        peakManager->clearAll();
    // Nor may the old library's similarity index.
    similarity->clear();
    // The removal has told the old analysis to stop and post nothing more. Joining its
    // threads waits for any stuck in a file (seconds, on a slow drive), so a thread of its
    // own does that, owning the old manager, after the back-fills still reading (they read
    // its running flag); the guard keeps the database they name until then. Whatever they
    // write late is dropped by the library check.
    if (analysisManager != nullptr || ! backfillsEnding.empty())
    {
        struct OldAnalysis
        {
            std::vector<std::unique_ptr<juce::Thread>> backfills;
            std::unique_ptr<AnalysisManager> manager;
        };
        // Handed over only once the thread runs: a failed start leaves them here.
        auto slot = std::make_shared<OldAnalysis>();
        auto handedOver = std::make_shared<juce::WaitableEvent>();
        auto token = std::make_shared<BackgroundWorkGuard::Token> (BackgroundWorkGuard::tryEnter (backgroundGuard));
        const bool launched = *token && launchDetachedThread ([slot, handedOver, token]
        {
            handedOver->wait();
            for (auto& backfill : slot->backfills)
                backfill->waitForThreadToExit (-1);
            slot->backfills.clear();
            if (slot->manager != nullptr)
                slot->manager->getCoordinator().shutdown();
            slot->manager.reset();
            token->release();
        });
        if (launched)
        {
            slot->backfills = std::move (backfillsEnding);
            slot->manager = std::move (analysisManager);
            handedOver->signal();
        }
        else
        {
            // No thread took them: waited for here, for a limited time, as at a quit.
            for (auto& backfill : backfillsEnding)
                backfillLetGo = ! ThreadStopping::stopOrAbandon (backfill, backgroundWaitLimit) || backfillLetGo;
        }
        backfillsEnding.clear();
    }
    createAnalysisManager();
    rmsBackfillStarted = true;
    startRmsBackfill();
    startFingerprintBackfill();

    // Tabs of sets, collections, matches and the history name the old library's ids, and
    // the doctor's findings too.
    if (auto* tabs = getTabManager())
        tabs->closeAllTabs();
    closeLibraryDoctor();

    if (browserController != nullptr)
    {
        auto& browser = *browserController;
        ++browser.generation;
        // The search box empties below: no search of the old library's waits or comes back
        // with the BPM range.
        browser.pendingSearchText = {};
        browser.searchDebounceTicks = -1;
        browser.totalCount = 0;
        browser.totalCountDirty = false;
        browser.rowCount = 0;
        browser.totalMatches = 0;
        browser.selectedIds.clear();
        browser.leavingList.reset();
        // Freed on a thread of its own: thousands of old records take a while.
        launchDetachedThread ([old = browser.cache.takeAll()]() mutable { old.reset(); });
    }

    if (browserScroll != nullptr)
        browserScroll->reset();

    if (auto* galaxy = getGalaxyPanel())
    {
        galaxy->view.setData ({});
        galaxy->shownGeneration = -1;
    }

    if (auto* table = getSampleTableListBox())
    {
        {
            const SampleTableListBox::RowsHidden hidden (*table, true, true);
            table->deselectAllRows();
            table->updateContent();
            // The columns fit the width the old rows' scroll bar left them otherwise.
            table->resized();
        }
        table->repaint();
    }

    // The ticks and the basket went with the library.
    handleSelectionCountChanged (0);
    setBasketBadge (0);
    countLabel.setText (formatCountLabel (0, 0), juce::dontSendNotification);
    if (fileBrowser != nullptr)
        fileBrowser->searchBox.setText ({}, juce::dontSendNotification);

    refilterRequested = false;
    // The new library's folders are read on a worker.
    keptFolders->forget();
    refreshSidebarFolders();
    // Stacks and collections went with the library, and so did the sidebar's choice. The new
    // library has no collections: none is listed while its list is read behind other edits.
    refreshSidebarStacks();
    if (sidebar != nullptr)
        sidebar->setCollections ({});
    refreshSidebarCrates (-1, {});
    if (sidebar != nullptr)
        sidebar->setSelection (SidebarPanel::State());
    repaint();
}
