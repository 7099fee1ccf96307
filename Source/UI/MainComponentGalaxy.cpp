// The main window's side of the galaxy map: the browser controller's galaxy hooks, the
// galaxy panel's callbacks (audition, quick preview, drag out, lasso, and handing the
// last previewed dot back to the table when the map is hidden) and the ring that
// follows the loaded sample. Message thread, except the hand-back lookups, which run
// on a short-lived thread under the background guard.
#include "MainComponent.h"

#include "Controllers/DragExportController.h"
#include "Controllers/SampleOperationsController.h"
#include "Platform/DetachedThread.h"
#include "SampleRowReadAside.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{
// The record's file is `file`: exact paths, as file names differ by case here.
bool isSameFile (const juce::String& path, const juce::File& file)
{
    if (! juce::File::isAbsolutePath (path))
        return path == file.getFullPathName();
    return juce::File (path) == file;
}

// The dot's row is read aside; only the newest dot asked for loads, and none once another
// sample was loaded meanwhile: dragging on through more dots, arrows replayed on a new map or
// a row clicked meanwhile drop the older reads. The map is the window's, one a process.
void readDotSample (MainComponent& window, int id, std::function<void (MainComponent&, const SampleRecord&)> use,
                    bool onlyIfFileThere = false)
{
    static const SampleRowReadAside::NewestRequest dotReads;
    auto* active = window.getActiveSample();
    const int loaded = active != nullptr ? active->getSampleGeneration() : -1;
    juce::Component::SafePointer<MainComponent> safe (&window);
    SampleRowReadAside::read (window.getDatabase(), window.getBackgroundGuard(), id,
                              [safe, isNewest = dotReads.next(), loaded]
                              {
                                  auto* self = safe.getComponent();
                                  auto* now = self != nullptr ? self->getActiveSample() : nullptr;
                                  return isNewest() && (now != nullptr ? now->getSampleGeneration() : -1) == loaded;
                              },
                              [safe, use = std::move (use)] (const SampleRecord& record)
                              {
                                  if (auto* self = safe.getComponent())
                                      use (*self, record);
                              },
                              onlyIfFileThere);
}
} // namespace

bool MainComponent::isGalaxyMode() const noexcept
{
    return fileBrowser != nullptr && fileBrowser->galaxyPanel != nullptr && fileBrowser->galaxyPanel->isGalaxyMode();
}

void MainComponent::wireGalaxy()
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Component::SafePointer<MainComponent> safe (this);

    auto& c = *browserController;
    c.isGalaxyMode = [safe] { return safe != nullptr && safe->isGalaxyMode(); };
    c.onGalaxyData = [safe] (std::vector<GalaxyDot> dots, int generation)
    {
        auto* self = safe.getComponent();
        auto* panel = self != nullptr ? self->getGalaxyPanel() : nullptr;
        if (panel == nullptr)
            return;
        panel->view.setData (dots);
        panel->shownGeneration = generation;
        self->syncGalaxyHighlight();
    };
    c.onListIndexed = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->keepHighlightOnLoadedSample();
        if (self->pendingLassoIds.empty())
            return;
        auto ids = std::exchange (self->pendingLassoIds, {});
        if (self->browserController->generation.load() == self->pendingLassoGeneration)
            self->handleLassoSelected (ids);
    };

    auto* panel = getGalaxyPanel();
    if (panel == nullptr)
        return;
    panel->onGalaxyShown = [safe]
    {
        if (auto* self = safe.getComponent())
            self->handleGalaxyShown();
    };
    panel->onGalaxyHidden = [safe]
    {
        if (auto* self = safe.getComponent())
            self->handleGalaxyHidden();
    };
    panel->onDotClicked = [safe] (int id)
    {
        if (auto* self = safe.getComponent())
            self->handleDotClicked (id);
    };
    panel->onDotPreviewed = [safe] (int id)
    {
        if (auto* self = safe.getComponent())
            self->handleDotPreviewed (id);
    };
    panel->onDotDraggedOut = [safe] (int id, const juce::MouseEvent&)
    {
        if (auto* self = safe.getComponent())
            self->handleDotDraggedOut (id);
    };
    panel->onLassoSelected = [safe] (std::vector<int> ids)
    {
        if (auto* self = safe.getComponent())
            self->handleLassoSelected (ids);
    };
    // The dots on show while a new list is read are about to go.
    panel->view.holdsStep = [safe] (int step)
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->holdMoveForNextList ({ step, {} });
    };
    panel->onDotMenuRequested = [safe] (int id, juce::Point<int>)
    {
        if (auto* self = safe.getComponent())
            self->handleDotMenuRequested (id);
    };
}

void MainComponent::syncGalaxyHighlight()
{
    auto* panel = getGalaxyPanel();
    if (panel == nullptr)
        return;
    const int id = activeSample != nullptr ? activeSample->currentSampleId : -1;
    if (panel->view.activeDotId == id)
        return;
    panel->view.activeDotId = id;
    panel->view.repaint();
}

void MainComponent::handleGalaxyShown()
{
    auto* panel = getGalaxyPanel();
    if (panel == nullptr || browserController == nullptr)
        return;
    // Dots of an older list are stale: query again, this time with the snapshot.
    if (panel->shownGeneration != browserController->generation.load())
        browserController->applyFilter (getSearchText());
}

void MainComponent::handleGalaxyHidden()
{
    auto* panel = getGalaxyPanel();
    if (panel == nullptr || browserController == nullptr)
        return;

    const int activeId = activeSample != nullptr ? activeSample->currentSampleId : -1;
    const auto activeFile = activeSample != nullptr ? activeSample->currentFile : juce::File();
    const int id = panel->view.lastPreviewedDotId >= 0 ? panel->view.lastPreviewedDotId : activeId;

    auto token = BackgroundWorkGuard::tryEnter (backgroundGuard);
    if (! token)
        return;

    // The worker reads the filter as it is now; the page is applied on the way back. The
    // row cache is the browser's and is read here; the worker borrows only the database,
    // under the token it holds to its end.
    const int cachedRow = id >= 0 ? browserController->cache.getRowForId (id) : -1;
    // Once "Remove ALL" has wiped this library, the row and the record name other samples.
    const int library = database.getLibraryGeneration();
    // The row is one of the list shown now (the cached row) or of the filter's (the result
    // index); a list replaced meanwhile shows the sample at another row, or not at all.
    const int shownList = browserController->resultGeneration, filterList = browserController->generation.load();
    auto heldToken = std::make_shared<BackgroundWorkGuard::Token> (std::move (token));
    juce::Component::SafePointer<MainComponent> safe (this);
    launchDetachedThread ([heldToken, guard = backgroundGuard, safe, id, activeId, activeFile, cachedRow, library, shownList, filterList,
                           filter = browserController->currentFilter, explicitIds = browserController->explicitIdMode,
                           db = &database, hook = sampleLookupTestHook]
    {
        int resultIndex = -1;
        if (cachedRow < 0)
        {
            if (id < 0)
            {
                heldToken->release();
                return;
            }
            if (! explicitIds)
                resultIndex = db->queries.findRowIndex (filter, id, {});
        }
        std::optional<SampleRecord> record;
        if (id >= 0 && id != activeId && ! guard->isShuttingDown())
            record = db->getSampleFullRecord (id);
        if (hook)
            hook();

        // Posted before the token goes (the shutdown wait covers it), never once shutting down.
        if ((cachedRow >= 0 || resultIndex >= 0 || record.has_value()) && ! guard->isShuttingDown())
            juce::MessageManager::callAsync ([guard, safe, id, cachedRow, resultIndex, record, activeFile, library, shownList, filterList]
            {
                auto* self = safe.getComponent();
                if (self == nullptr || guard->isShuttingDown() || self->browserController == nullptr
                    || self->database.getLibraryGeneration() != library)
                    return;
                const auto& browser = *self->browserController;
                const int row = cachedRow >= 0 && browser.resultGeneration == shownList ? cachedRow
                                : cachedRow < 0 && browser.resultGeneration == filterList && browser.generation.load() == filterList
                                    ? browser.tableRowForResultIndex (resultIndex)
                                    : browser.findShownRowForSample (id);

                // The window makes this selection itself: the table only repaints.
                if (self->tableModel != nullptr)
                    self->tableModel->selectionLoad.suppressSelection = true;
                if (row >= 0 && self->sampleTable != nullptr)
                {
                    if (! self->sampleTable->isRowSelected (row))
                        self->sampleTable->selectRow (row, false, true);
                    self->sampleTable->scrollToEnsureRowIsOnscreen (row);
                    self->keepKeysOnTable();
                }
                if (record.has_value() && self->activeSample != nullptr && self->auditionCoordinator != nullptr
                    && record->id != self->activeSample->currentSampleId && ! isSameFile (record->filePath, activeFile)
                    && ! isSameFile (record->filePath, self->activeSample->currentFile))
                    self->auditionCoordinator->audition (*record, false);
                if (self->tableModel != nullptr)
                    self->tableModel->selectionLoad.suppressSelection = false;
            });
        heldToken->release();
    });
}

void MainComponent::handleDotClicked (int id)
{
    if (activeSample != nullptr && id == activeSample->currentSampleId)
    {
        // The loaded sample plays again from its start, unless it is playing.
        if (audioEngine.playing.load())
            return;
        audioEngine.seekTransport (0.0);
        audioEngine.play();
        return;
    }

    readDotSample (*this, id, [] (MainComponent& window, const SampleRecord& record)
    {
        if (window.auditionCoordinator != nullptr)
            window.auditionCoordinator->audition (record, true);
    });
}

void MainComponent::handleDotPreviewed (int id)
{
    // A quick load for dragging through dots: it sounds at once on a voice and the
    // transport loads behind it, without the edit states and the post-load steps.
    readDotSample (*this, id, [] (MainComponent& window, const SampleRecord& record)
    {
        // The read's worker found the file there: a drag through dots on a stalled drive
        // holds that worker, never the window.
        const int previewed = record.id;
        const juce::File file (record.filePath);

        auto& engine = window.audioEngine;
        engine.playAudition (previewed, file);
        if (window.activeSample == nullptr || previewed == window.activeSample->currentSampleId)
            return;

        auto& a = *window.activeSample;
        a.beginQuickPreview (record);
        window.fileNameLabel.setText (record.fileName, juce::dontSendNotification);
        // The library's overview stands in for the waveform; no peaks are asked for.
        window.showWaveformPlaceholder (record, true);
        // The editor now shows and edits this sample: its own clip gain and markers replace the
        // last sample's (a change of those still waiting is stored for that one), and the last
        // sample's transients go, so no edit made during the preview writes them to this one.
        window.applyStoredClipGainAndMarkers (record);
        a.transients.clear();
        a.transientsEdited = false;
        window.refreshTransientOverlay();
        window.syncGalaxyHighlight();

        a.peakLevel = 1.0f;
        if (record.hasPeaks)
        {
            const float m = (float) *std::max_element (record.peaks.begin(), record.peaks.end()) / 15.0f;
            if (m > 0.0001f)
                a.peakLevel = m;
        }
        auto* settings = window.settingsPanel.get();
        engine.outputGain.store (settings != nullptr ? (float) settings->outputGainSlider.getValue() : 1.0f);
        if (a.peakLevel > 0.0001f)
            a.displayGain = juce::jlimit (0.1f, 4.0f, 0.95f / a.peakLevel);

        engine.requestLoadFile (file, false);
        engine.fadeInSec.store (0.0f);
        engine.fadeOutSec.store (0.0f);

        if (auto* waveform = window.waveformPanel.get())
        {
            waveform->lastSeekSeconds = 0.0;
            waveform->kickAsyncRender();
            waveform->repaint();
        }
    },
                   true);
}

void MainComponent::handleDotDraggedOut (int id)
{
    if (dragExport == nullptr)
        return;
    // The dot dragged is the active one, normally the sample loaded: its file is known, and
    // the drag starts without reading the library on the message thread. Only a dot whose
    // load has not landed yet is read here (a drag cannot wait for a worker).
    juce::String filePath;
    if (activeSample != nullptr && activeSample->currentSampleId == id && activeSample->currentFile != juce::File())
        filePath = activeSample->currentFile.getFullPathName();
    else
        filePath = database.getSampleBasicInfo (id).filePath;
    if (filePath.isEmpty() || ! juce::File::isAbsolutePath (filePath))
        return;
    const juce::File file (filePath);
    auto image = makeDragCoverImage (file.getParentDirectory().getFullPathName(), 48, file.getFileNameWithoutExtension());

    DragExportController::DragRenderSettings s;
    if (settingsPanel != nullptr)
    {
        s.semitones = settingsPanel->pitchSlider.getValue();
        s.gain = settingsPanel->getDspGain();
        s.mode = settingsPanel->playbackMode;
    }
    s.bitDepth = exportBitDepth < 0 ? 24 : exportBitDepth;
    s.sampleRate = exportSampleRate < 0.0 ? audioEngine.deviceSampleRate.load() : exportSampleRate;
    s.numChannels = exportChannels;
    if (activeSample != nullptr)
    {
        s.reverse = activeSample->reverse;
        s.fadeInSec = activeSample->fadeIn;
        s.fadeOutSec = activeSample->fadeOut;
    }

    if (DragExportController::needsRender (s))
        dragExport->renderFilesForDragAsync ({ file }, s, DragExportController::Galaxy, image);
    else
        dragExport->startDraggingFiles ({ file.getFullPathName() }, DragExportController::Galaxy, image);
}

void MainComponent::handleLassoSelected (const std::vector<int>& ids)
{
    if (sampleTable == nullptr || browserController == nullptr)
        return;
    sampleTable->deselectAllRows();
    pendingLassoIds.clear();
    if (browserController->currentList == nullptr && ! browserController->explicitIdMode)
    {
        // Until the list's ids are read, each dot's row would be a read of the list of its
        // own (minutes for a large library's map): the rows are selected once they are in.
        pendingLassoIds = ids;
        pendingLassoGeneration = browserController->generation.load();
        return;
    }
    int firstRow = -1;
    std::vector<int> rows;
    rows.reserve (ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
    {
        // Positions in the whole list, converted to the page shown; others select nothing.
        const int row = browserController->findTableRowForSample (ids[i]);
        if (i == 0)
            firstRow = row;
        if (row >= 0)
            rows.push_back (row);
    }
    if (! rows.empty())
    {
        // The last dot's row goes in last, alone, as each row went before: it is the row the
        // table's selection answers to (the anchor of a Shift-click, the sample to load).
        const int last = rows.back();
        rows.pop_back();
        std::sort (rows.begin(), rows.end());
        sampleTable->setSelectedRows (selectionOf (rows), juce::dontSendNotification);
        sampleTable->selectRow (last, true, false);
    }
    if (firstRow >= 0)
        sampleTable->scrollToEnsureRowIsOnscreen (firstRow);
}

void MainComponent::handleDotMenuRequested (int id)
{
    if (browserController == nullptr || sampleOps == nullptr)
        return;
    // The dot's record is read on a thread of its own (the readers may all be busy with a
    // large list), and its row is found without reading the library: the menu comes at once.
    juce::Component::SafePointer<MainComponent> safe (this);
    auto* db = &database;
    const int library = database.getLibraryGeneration();
    // The menu's star and dialogs show the edits made meanwhile, and those still waiting.
    sampleOps->runInBackground ([safe, db, id, library, read = browserController->cache.beginRead()] (const BackgroundWorkGuard& guard)
                                    -> std::function<void()>
    {
        if (guard.isShuttingDown())
            return {};
        auto record = db->getSampleFullRecord (id);
        if (! record.has_value())
            return {};
        return [safe, record = std::move (*record), library, read]() mutable
        {
            auto* self = safe.getComponent();
            if (self == nullptr || self->browserController == nullptr || self->database.getLibraryGeneration() != library)
                return;
            self->browserController->cache.catchUp (read, record);
            // The waveform's sample menu, for the dot's sample; a dot outside the page shown
            // has no row, nor has one whose row is not cached before the list's ids are read:
            // the menu then acts on that sample alone.
            // The menu selects the dot's row after the right button is up: the window makes
            // that selection itself, so the table only repaints and loads nothing.
            if (self->tableModel != nullptr)
                self->tableModel->selectionLoad.suppressSelection = true;
            self->showContextMenu (self->browserController->findShownRowForSample (record.id), &record, false);
            if (self->tableModel != nullptr)
                self->tableModel->selectionLoad.suppressSelection = false;
        };
    });
}
