// The main window's side of the sample operations: the controller behind the table's
// context menu, the repair service, and the hooks through which they reach the window.
#include "MainComponent.h"

#include "AlertBox.h"
#include "Audio/AudioRenderer.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleActionService.h"
#include "Platform/DetachedThread.h"
#include "Controllers/SampleOperationsController.h"
#include "Controllers/SimilarityEngine.h"
#include "Database/SampleBatchWrite.h"
#include "ExportDefaults.h"
#include "TabManagerPanel.h"
#include "TypingFocus.h"
#include "UiSymbols.h"
#include "Waveform/WaveformPeakManager.h"
#include "Platform/PoolJobs.h"

#include <algorithm>
#include <map>

void MainComponent::createSampleOperations()
{
    JUCE_ASSERT_MESSAGE_THREAD
    jassert (browserController != nullptr && fileBrowser != nullptr);

    sampleOps = std::make_unique<SampleOperationsController> (*this, database, audioEngine, formatManager,
                                                              *browserController, *fileBrowser, backgroundGuard);
    auto& ops = *sampleOps;
    juce::Component::SafePointer<MainComponent> safe (this);

    // The next heartbeat re-runs the current query with the search text.
    ops.onSamplesChanged = [safe]
    {
        if (auto* self = safe.getComponent())
            self->refilterRequested = true;
    };

    // Every star toggle goes into the undo history; its write queues with the undo and
    // redo writes so a quick Ctrl+Z cannot overtake it, and so do the other edits' writes.
    ops.onFavouriteToggled = [safe] (int sampleId, bool favourite)
    {
        if (auto* self = safe.getComponent())
            self->onFavouriteToggled (sampleId, favourite);
    };
    ops.queueEditWrite = [safe] (std::function<void()> write)
    {
        if (auto* self = safe.getComponent())
            PoolJobs::add (self->undoPool, std::move (write));
    };
    ops.onLongEditStarted = [safe] (const juce::String& verb, int total) -> std::shared_ptr<LongEditProgress>
    {
        if (auto* self = safe.getComponent())
            return self->beginLongEdit (verb, total);
        return {};
    };

    ops.onAddToCollection = [safe] (int sampleId)
    {
        if (auto* self = safe.getComponent())
            self->showAddToCollectionMenu (sampleId);
    };

    ops.onReleaseFile = [safe] (const juce::File& file)
    {
        if (auto* self = safe.getComponent())
            self->stopPlaybackIf (file);
    };

    ops.menuLookAndFeel = &popupMenuLookAndFeel;

    // The loaded sample's reverse and fades, for exporting that sample.
    ops.isReversed = [safe] { return safe != nullptr && safe->activeSample != nullptr && safe->activeSample->reverse; };
    ops.getFadeInSeconds = [safe]
    { return safe != nullptr && safe->activeSample != nullptr ? safe->activeSample->fadeIn : 0.0; };
    ops.getFadeOutSeconds = [safe]
    { return safe != nullptr && safe->activeSample != nullptr ? safe->activeSample->fadeOut : 0.0; };
    // A sample left just before keeps its fades while their save waits behind a busy writer.
    ops.getLeftEditState = [safe] (int sampleId)
    {
        auto* self = safe.getComponent();
        if (self != nullptr && self->activeSample != nullptr)
            return self->activeSample->leftEditStates() (sampleId);
        return self != nullptr ? self->database.editStates.getEditState (sampleId) : SampleEditStateRepository::EditState {};
    };

    // Export settings, read when an export starts.
    ops.getDefaultExportFolder = [safe]
    { return safe != nullptr ? ExportDefaults::folder (safe->defaultExportFolder) : juce::File(); };
    ops.getExportBitDepth = [safe] { return safe != nullptr ? ExportDefaults::bitDepth (safe->exportBitDepth) : 24; };
    ops.getExportSampleRate = [safe]
    {
        return safe != nullptr ? ExportDefaults::sampleRate (safe->exportSampleRate, safe->audioEngine.deviceSampleRate.load())
                               : 0.0;
    };
    ops.getExportChannels = [safe] { return safe != nullptr ? safe->exportChannels : 0; };
    // The playback settings as heard, without the strip: untransposed, unity gain, tape.
    ops.getPitchSemitones = [safe]
    { return safe != nullptr && safe->settingsPanel != nullptr ? safe->settingsPanel->pitchSlider.getValue() : 0.0; };
    ops.getDspGain = [safe]
    { return safe != nullptr && safe->settingsPanel != nullptr ? safe->settingsPanel->getDspGain() : 1.0f; };
    ops.getPlaybackMode = [safe]
    { return safe != nullptr && safe->settingsPanel != nullptr ? safe->settingsPanel->playbackMode : 0; };

    ops.onReanalyze = [safe] (int id)
    {
        if (auto* self = safe.getComponent())
            self->reanalyzeSample (id);
    };
    ops.onResetRouting = [safe] (int id)
    {
        if (auto* self = safe.getComponent())
            self->queueLibraryEdit ([id] (DatabaseManager& db)
                                    {
                                        db.setVariationRoutingCategory (id, {});
                                        return 0;
                                    },
                                    [] (MainComponent& window, int) { window.refilterRequested = true; });
    };

    // Variations: offered while the variation feature exists; the dialog checks the helper.
    ops.onCreateVariation = [safe] (int id)
    {
        if (auto* self = safe.getComponent())
            self->showCreateVariationDialog (id);
    };
    ops.isVariationBusy = [safe] { return safe != nullptr && safe->isVariationBusy(); };
    ops.hasVariationController = [safe] { return safe != nullptr && safe->variationController != nullptr; };
    ops.onShowVariations = [safe] (int id)
    {
        if (auto* self = safe.getComponent())
            self->showVariationsOf (id);
    };

    // Similar sounds. The index is swapped whole, so a search keeps the one it started with;
    // the workers that search and build it hold the slot, never the window.
    ops.getSimilarityEngine = [slot = similarity]() -> std::shared_ptr<const SimilarityEngine> { return slot->current(); };
    // A quit does not wait for a million fingerprints to be read.
    ops.onBuildSimilarityIndex = [slot = similarity, db = &database, workGuard = backgroundGuard]
    { slot->bringUpToDate (*db, [workGuard] { return workGuard->isShuttingDown(); }); };
    ops.isSimilarityIndexStale = [slot = similarity] { return slot->stale.load(); };
    // A search typed after the matches were asked for is the user's newer wish: matches that
    // land later neither replace its text nor cut it short.
    const auto searchWhenAsked = std::make_shared<juce::String>();
    ops.onSimilarSearchBusy = [safe, searchWhenAsked] (bool busy)
    {
        if (auto* self = safe.getComponent(); self != nullptr && busy)
        {
            *searchWhenAsked = self->getSearchText();
            self->countLabel.setText ("Finding similar sounds" + UiSymbols::ellipsis(), juce::dontSendNotification);
        }
    };
    // Reading a selection's ids (a list whose ids are still being read): the count line says
    // so until they are in, then shows what it showed, unless something else wrote it since.
    ops.onSelectionBusy = [safe, shownBefore = std::make_shared<juce::String>()] (bool busy)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        const auto busyText = "Reading the selection" + UiSymbols::ellipsis();
        if (busy)
        {
            *shownBefore = self->countLabel.getText();
            self->countLabel.setText (busyText, juce::dontSendNotification);
        }
        else if (self->countLabel.getText() == busyText)
        {
            self->countLabel.setText (*shownBefore, juce::dontSendNotification);
        }
    };
    ops.onSimilarResults = [safe, searchWhenAsked] (const std::vector<SampleRecord>& records, const juce::String& name)
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->getSearchText() == *searchWhenAsked)
            self->showSimilarResults (records, name);
    };

    ops.onExportSlices = [safe] (const juce::File& source, const juce::File& folder)
    {
        if (auto* self = safe.getComponent())
            self->exportSlices (source, folder);
    };

    // A relinked sample's stored peaks drew its old file; a file relinked outside every
    // folder is now a library root of its own, which the sidebar lists.
    const auto forgetPeaks = [safe] (int sampleId)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        if (self->peakManager != nullptr)
            self->peakManager->invalidate (sampleId);
        // The loaded sample relinked: its next click loads the new file.
        if (self->activeSample != nullptr && self->activeSample->currentSampleId == sampleId)
            self->stopPlaybackIf (self->activeSample->currentFile);
        self->refreshSidebarFolders();
    };
    ops.onSampleFileChanged = forgetPeaks;
    const auto reclaimPeaks = [safe] (const std::vector<int>& ids)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // The badge counts what the basket's list shows, which no longer holds these.
        self->countBasketInBackground();
        if (self->peakManager == nullptr)
            return;
        // A forget looks for the sample's peak file here: for a long list, the files of every
        // sample no longer in the library are swept on a worker instead.
        if (ids.size() >= (size_t) SampleOperationsController::longEditRows)
            return self->reclaimPeaksOfRemovedSamples();
        for (const int id : ids)
            self->peakManager->invalidate (id);
    };
    ops.onSamplesRemoved = reclaimPeaks;
    // The loaded sample renamed in a batch: the editor lets go of the old name, as a single
    // rename does, so the next click loads the file under its new one.
    ops.onSamplesRenamed = [safe] (const std::vector<int>& ids)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->activeSample == nullptr || self->activeSample->currentSampleId < 0)
            return;
        if (std::binary_search (ids.begin(), ids.end(), self->activeSample->currentSampleId))
            self->stopPlaybackIf (self->activeSample->currentFile);
    };

    // On the edits' queue, in order with them and written at a quit: behind a busy writer
    // (an import building its indexes) or for a long selection the window does not wait.
    // The ids are shared with the write, which goes a run of rows at a time, so that other
    // writes get in between.
    // The user's tempo is what they expect the grid to follow, from the moment the row shows
    // it: a short list's rows show it at once, a long one's once it is written. The sample
    // loaded then, whichever the user has moved to meanwhile, is looked for among the rows
    // written (in id order: a binary search, not a walk here). A long list's tempo taken late
    // never replaces one set after it.
    struct TempoTaken
    {
        int asked = 0;
        std::map<int, int> newest; // sample id: the newest edit whose tempo it took
    };
    ops.onSetMusicalMeta = [safe, taken = std::make_shared<TempoTaken>()] (SampleOperationsController::SharedIds ids, int bpm, int key,
                                                                          std::function<void()> written)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        const int edit = ++taken->asked;
        const auto take = [taken, edit, bpm] (MainComponent& window, int sampleId)
        {
            auto* active = window.activeSample.get();
            if (active == nullptr || active->currentSampleId != sampleId || taken->newest[sampleId] > edit)
                return;
            taken->newest[sampleId] = edit;
            if (active->takeManualTempo (sampleId, bpm))
                window.activeTempoChanged();
        };
        const int loaded = self->activeSample != nullptr ? self->activeSample->currentSampleId : -1;
        const bool shownAtOnce = ids->size() < (size_t) SampleOperationsController::longEditRows;
        if (loaded >= 0 && shownAtOnce && std::find (ids->begin(), ids->end(), loaded) != ids->end())
            take (*self, loaded);

        const int library = self->database.getLibraryGeneration();
        // A long list shows how far its write got until the job is gone, also when the queue
        // drops it unrun.
        auto progress = shownAtOnce ? std::make_shared<LongEditProgress> (juce::String(), 0)
                                    : self->beginLongEdit (bpm == 0 && key < 0 ? "Clearing BPM / Key for" : "Setting BPM / Key for",
                                                           (int) ids->size());
        PoolJobs::add (self->undoPool, [db = &self->database, workGuard = self->backgroundGuard, safe, ids, bpm, key, library,
                                        written = std::move (written), take, shownAtOnce,
                                        ends = std::make_shared<LongEditProgress::Ends> (std::move (progress))]
        {
                    if (SampleOperationsController::testHookIdsAtWork)
                        SampleOperationsController::testHookIdsAtWork (*ids);
                    // A quit lets the queue finish; only a queue told to stop ends it between runs.
                    const auto stops = []
                    {
                        auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                        return job != nullptr && job->shouldExit();
                    };
                    auto result = SampleBatchWrite::setManualBpmKey (*db, library, *ids, bpm, key, stops, &ends->progress->done);
                    if (workGuard->isShuttingDown())
                        return;
                    std::shared_ptr<const std::vector<int>> rowsWritten;
                    if (! shownAtOnce)
                        rowsWritten = std::make_shared<const std::vector<int>> (std::move (result.written));
                    juce::MessageManager::callAsync ([safe, workGuard, written, take, rowsWritten]
                    {
                        auto* window = safe.getComponent();
                        if (window == nullptr || workGuard->isShuttingDown())
                            return;
                        if (written)
                            written();
                        window->refilterRequested = true;
                        const int loadedNow = window->activeSample != nullptr ? window->activeSample->currentSampleId : -1;
                        if (rowsWritten != nullptr && loadedNow >= 0
                            && std::binary_search (rowsWritten->begin(), rowsWritten->end(), loadedNow))
                            take (*window, loadedNow);
                    });
        });
    };

    ops.onExportSelected = [safe] (std::shared_ptr<const std::vector<int>> ids)
    {
        if (auto* self = safe.getComponent())
            self->openBatchExport (std::move (ids));
    };

    sampleActions = std::make_unique<SampleActionService> (database, *browserController, *fileBrowser, backgroundGuard);
    sampleActions->onSampleFileChanged = forgetPeaks;
    sampleActions->onSamplesRemoved = reclaimPeaks;
    // The doctor's repairs queue with the other edits: a busy writer never holds the window.
    sampleActions->queueEdit = [safe] (std::function<void()> write)
    {
        if (auto* self = safe.getComponent())
            PoolJobs::add (self->undoPool, std::move (write));
    };
}

void MainComponent::exportSlices (const juce::File& source, const juce::File& folder)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The editor's transients cut the sample it shows; another sample is cut at the
    // transients stored for it at the same detection settings, never at the loaded one's:
    // those are read with the export, off this thread (a reader may be long in coming).
    std::optional<std::vector<double>> shownCuts;
    float threshold = 0.0f;
    int mode = 0;
    ActiveSampleController::WaitingTransients editedWaiting;
    if (activeSample != nullptr)
    {
        if (activeSample->currentFile == source)
            shownCuts = activeSample->transients;
        threshold = activeSample->transientThreshold;
        mode = activeSample->transientMode;
        editedWaiting = activeSample->editedTransientsWaiting;
    }

    // A thread of its own: the browser's pool stays free for pages.
    auto* formats = &formatManager;
    auto* db = &database;
    const int bitDepth = ExportDefaults::bitDepth (exportBitDepth);
    const double sampleRate = ExportDefaults::sampleRate (exportSampleRate, audioEngine.deviceSampleRate.load());
    // It holds a token for its whole run and stops at the quit's flag between and inside
    // slices; the formats and library it borrows outlive it (the quit waits, or keeps them for it).
    launchDetachedThread ([workGuard = backgroundGuard, formats, db, source, folder, shownCuts, threshold, mode, editedWaiting,
                           bitDepth, sampleRate, hook = sliceExportTestHook]
    {
        auto token = BackgroundWorkGuard::tryEnter (workGuard);
        if (! token)
            return;
        auto cuts = shownCuts.value_or (std::vector<double> {});
        if (! shownCuts.has_value())
            if (const auto id = db->getSampleIdByFilepath (source.getFullPathName()); id.has_value())
            {
                // Markers the user placed and whose write still waits are newer than the stored ones.
                const auto waiting = editedWaiting ? editedWaiting (*id, threshold, mode) : std::nullopt;
                cuts = waiting.has_value() ? *waiting : db->editStates.getTransients (*id, threshold, mode).first;
            }
        if (workGuard->isShuttingDown())
            return;
        if (cuts.empty())
        {
            // The message needs nothing of the window.
            juce::MessageManager::callAsync ([name = source.getFileName()]
            {
                AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::InfoIcon, "Export Slices",
                                               "\"" + name + "\" has no transient markers yet. "
                                               "Load it in the editor to find them.");
            });
            return;
        }
        if (hook)
            hook (*workGuard);
        if (AudioRenderer::exportSlicesToDirectory (*formats, source, folder, cuts, bitDepth, sampleRate,
                                                    &workGuard->shuttingDown)
            || workGuard->isShuttingDown())
            return;
        juce::MessageManager::callAsync ([name = source.getFileName()]
        {
            AlertBox::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Export Slices",
                                           "The slices of \"" + name + "\" could not all be written.");
        });
    });
}

//==============================================================================
std::shared_ptr<const SimilarityEngine> MainComponent::getSimilarityEngine() const
{
    return similarity->current();
}

void MainComponent::rebuildSimilarityIndex()
{
    // Reads every fingerprint of the library: workers only.
    jassert (! juce::MessageManager::getInstance()->isThisTheMessageThread());
    similarity->bringUpToDate (database, [workGuard = backgroundGuard] { return workGuard->isShuttingDown(); });
}

juce::String MainComponent::formatSimilarCountLabel (int shown, int libraryTotal)
{
    // "(1,234)" from the library count's own format.
    return juce::String (shown) + " / " + formatCountLabel (0, libraryTotal);
}

void MainComponent::showSimilarResults (const std::vector<SampleRecord>& records, const juce::String& name)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr || fileBrowser == nullptr)
        return;

    auto& browser = *browserController;
    // Rows still loading for the list this replaces are dropped from here on.
    ++browser.generation;
    ++browser.epoch;
    // A search typed just before would replace these matches once its wait is over.
    browser.searchDebounceTicks = -1;
    fileBrowser->searchBox.setText ("Similar to: " + name, false);
    browser.leavingList.reset();
    keyForNextList.reset();
    movesForNextList.clear();
    browser.cache.reset (records);
    if (browserScroll != nullptr)
        browserScroll->forceRefresh = true;
    browser.rowCount = (int) records.size();

    auto* table = fileBrowser->sampleTable.get();
    std::optional<SampleTableListBox::RowsHidden> hidden;
    if (table != nullptr)
    {
        hidden.emplace (*table);
        table->deselectAllRows();
    }
    countLabel.setText (formatSimilarCountLabel ((int) records.size(), browser.totalCount.load()), juce::dontSendNotification);
    if (table != nullptr)
    {
        table->updateContent();
        hidden.reset();
        table->repaint();
        // The keys go to the matches, though not from a value box the user types in meanwhile.
        const bool typingElsewhere = TypingFocus::isTyping() && ! fileBrowser->searchBox.hasKeyboardFocus (true);
        if (table->isShowing() && ! typingElsewhere && ! anotherWindowHasTheKeys())
            table->grabKeyboardFocus();
    }
}

void MainComponent::showVariationsOf (int sampleId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (browserController == nullptr || getTabManager() == nullptr)
        return;
    // The title's name is read off the message thread: with every reader taken the read
    // waits for the writer. The tab opens once it lands, for a sample of this library only.
    const int library = database.getLibraryGeneration();
    runInBackground (browserPool, [db = &database, sampleId, library] (const BackgroundWorkGuard& guard)
                                      -> GuardedJob::HandBack<MainComponent>
    {
        if (guard.isShuttingDown() || db->getLibraryGeneration() != library)
            return {};
        return [path = db->getFilePath (sampleId), sampleId, library] (MainComponent& self)
        {
            auto* tabs = self.getTabManager();
            if (self.browserController == nullptr || tabs == nullptr || self.database.getLibraryGeneration() != library)
                return;
            tabs->appendVariationSourceTab (sampleId, variationsTabTitle (juce::File (path).getFileNameWithoutExtension()));
            self.refilterRequested = true;
        };
    });
}

juce::String MainComponent::variationsTabTitle (const juce::String& stem)
{
    return stem + " " + UiSymbols::middleDot() + " variations";
}
