// The main window's history of favourite toggles, undone and redone by the shortcut
// controller's "undo" and "redo" commands (Ctrl+Z, Ctrl+Shift+Z), and the missing-file repair.
#include "MainComponent.h"
#include "Database/SetAsideFiles.h"

#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleBrowserController.h"

void MainComponent::onFavouriteToggled (int sampleId, bool isFavourite)
{
    JUCE_ASSERT_MESSAGE_THREAD
    undoHistory.recordFavourite (sampleId, isFavourite);
}

void MainComponent::undo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto action = undoHistory.takeUndo())
        launchUndoWrite (*action, true);
}

void MainComponent::redo()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto action = undoHistory.takeRedo())
        launchUndoWrite (*action, false);
}

void MainComponent::launchUndoWrite (UndoAction action, bool isUndo)
{
    const bool fav = isUndo ? action.favBefore : action.favAfter;
    const auto tags = isUndo ? action.tagsBefore : action.tagsAfter;
    const int generation = undoHistory.generation();
    // Its sample id names another sample once "Remove ALL" has wiped this library.
    const int library = database.getLibraryGeneration();

    GuardedJob::launch<MainComponent> (
        undoPool, backgroundGuard, this,
        [action, isUndo, fav, tags, generation, library, db = &database] (const BackgroundWorkGuard& guard) -> GuardedJob::HandBack<MainComponent>
        {
            if (guard.isShuttingDown())
                return {};
            const bool written = db->writeIfLibrary (library, [&]
            {
                if (action.kind == 0)
                    db->toggleFavourite (action.sampleId, fav);
                else if (action.kind == 1)
                    db->setTags (action.sampleId, tags);
            });
            if (! written)
                return {};

            return [action, isUndo, fav, tags, generation] (MainComponent& self)
            {
                if (self.undoHistory.generation() != generation)
                    return;
                int row = -1;
                if (self.browserController != nullptr)
                {
                    if (action.kind == 0)
                        row = self.browserController->cache.setFavById (action.sampleId, fav);
                    else if (action.kind == 1)
                        row = self.browserController->cache.setTagsById (action.sampleId, tags);
                }
                if (self.sampleTable != nullptr)
                {
                    if (row >= 0)
                        self.sampleTable->repaintRow (row);
                    else
                        self.sampleTable->repaint();
                }
                if (isUndo)
                    self.undoHistory.undone (action);
                else
                    self.undoHistory.redone (action);
            };
        });
}

//==============================================================================
// Missing files: drives come and go, so a sample whose volume is gone is flagged, never
// deleted, and loses the flag when the volume returns.

void MainComponent::repairMissingFiles (bool rescan)
{
    JUCE_ASSERT_MESSAGE_THREAD
    // A check of a library that is going would only hold up its wipe.
    if (backgroundGuard->isShuttingDown() || isWindingDownForRemoveAll())
        return;
    // Asked for by the user: the front-window re-check need not follow at once.
    if (rescan)
        lastMissingCheckMs = currentTimeMs();

    runInBackground (repairPool, [db = &database, rescan, hook = repairTestHook] (const BackgroundWorkGuard& guard)
                                     -> GuardedJob::HandBack<MainComponent>
    {
        const auto outcome = MissingFileRepair::run (*db, [&guard, &hook]
        {
            if (hook)
                hook (guard);
            return guard.isShuttingDown();
        });
        return [outcome, rescan] (MainComponent& self)
        {
            // The library is going: nothing may start on it again.
            if (self.isWindingDownForRemoveAll())
                return;
            auto* browser = self.browserController.get();
            if (outcome.restoredByFolder > 0 && browser != nullptr)
            {
                browser->totalCountDirty = true;
                browser->applyFilter (self.getSearchText());
                if (self.analysisManager != nullptr)
                    self.analysisManager->trigger (false);
            }
            if (outcome.changed && ! outcome.stopped)
            {
                if (browser != nullptr)
                    browser->totalCountDirty = true;
                self.scanForMissingFiles (outcome.restored);
            }
            if (rescan && self.folderController != nullptr)
                self.folderController->autoRescanFolders();
            ++self.repairsCompleted;
        };
    });
}

void MainComponent::scanForMissingFiles (bool restored)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (auto* browser = browserController.get())
    {
        // The list read recounts the library (when asked to) on the browser's pool.
        browser->applyFilter (getSearchText());
    }
    if (! restored)
        return;
    if (! keptFolders->activePaths().isEmpty())
    {
        if (folderController != nullptr)
            folderController->autoRescanFolders();
    }
    else if (analysisManager != nullptr)
    {
        analysisManager->trigger (false);
    }
}

void MainComponent::pollTrackedFolderMounts()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (mountPollInFlight.exchange (true))
        return;

    runInBackground (repairPool, [db = &database, old = folderMountStates] (const BackgroundWorkGuard& guard)
                                     -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown())
            return {};
        auto poll = MissingFileRepair::pollMounts (db->folders.list(), old);
        return [poll = std::move (poll)] (MainComponent& self)
        {
            self.folderMountStates = poll.states;
            self.mountPollInFlight = false;
            if (poll.changed)
            {
                self.lastMissingCheckMs = self.currentTimeMs();
                self.repairMissingFiles (false);
            }
        };
    });
}

void MainComponent::scheduleStartupCleanup()
{
    juce::Component::SafePointer<MainComponent> safe (this);
    // Anything a "Remove ALL" of this run sets aside or prepares is stamped later, and is
    // still that wipe's own (its empty library may be waiting to go in place).
    const auto startedMs = juce::Time::currentTimeMillis();
    juce::Timer::callAfterDelay (4000, [safe, startedMs]
    {
        auto sweep = [safe, startedMs] { runStartupCleanup (safe, startedMs); };
        if (testHookStartupCleanupDue)
            testHookStartupCleanupDue (std::move (sweep));
        else
            sweep();
    });
}

void MainComponent::runStartupCleanup (juce::Component::SafePointer<MainComponent> safe, juce::int64 startedMs)
{
    auto* self = safe.getComponent();
    if (self == nullptr || self->backgroundGuard->isShuttingDown())
        return;
    // A library being removed gets no sweep: it would only hold up the wipe.
    const int library = self->isWindingDownForRemoveAll() ? -1 : self->database.getLibraryGeneration();
    self->runInBackground (self->repairPool, [db = &self->database, startedMs, library] (const BackgroundWorkGuard& guard)
                                                 -> GuardedJob::HandBack<MainComponent>
    {
        // What a wipe set aside and a quit kept it from deleting.
        SetAsideFiles::removeLeftovers (db->getDatabaseFile(), startedMs);
        // With no folder registered (or none readable) nothing is an orphan yet: a
        // library is never emptied because its folder list came back empty.
        int removed = 0;
        if (library == db->getLibraryGeneration())
            if (const auto folders = db->folders.tryList();
                ! guard.isShuttingDown() && folders.has_value() && ! folders->empty())
                removed = db->cleanOrphanedFiles (library);
        return [removed] (MainComponent& m)
        {
            m.startupCleanupDone = true;
            if (removed > 0 && m.browserController != nullptr)
            {
                m.browserController->totalCountDirty = true;
                m.browserController->applyFilter (m.getSearchText());
            }
            m.repairMissingFiles (false);
        };
    });
}
