// The main window's waveform editor: creates the panel (with its minimap) once the window
// exists, lays it out, answers its hooks with the view state it keeps (viewZoom,
// viewOffset), brings it in line with each loaded sample (its peaks, clip gain and
// markers), installs and stores clip-gain and marker edits, and moves its playhead from
// the heartbeat.
#include "MainComponent.h"

#include "Controllers/DragExportController.h"
#include "Controllers/EditStatesReadAhead.h"
#include "Controllers/SampleOperationsController.h"

#include <cmath>

namespace
{
constexpr double maxViewZoom = 1048576.0; // 2^20
constexpr double deepestPixelFrames = 0.02;

// None at all, or the one the empty text gives: the sound passes at unity. Read on the
// message thread, the only one that installs or retires an envelope.
bool leavesTheSoundAsItIs (const ClipGainEnvelope* envelope) noexcept
{
    return envelope == nullptr || (envelope->points.empty() && envelope->offsetDb == 0.0f && ! envelope->bypass);
}

// The display gain a sample's peaks give it: its loudest peak brought to 0.85; `otherwise`
// for silence or no channels.
float displayGainOf (const WaveformPeakPyramid& pyramid, float otherwise)
{
    if (pyramid.channels.empty())
        return otherwise;
    float peak = 0.0f;
    for (size_t c = 0; c < pyramid.channels.size(); ++c)
    {
        const auto p = pyramid.getPeakForSampleRange (0, pyramid.totalSamples, c);
        peak = juce::jmax (peak, juce::jmax (-p.min, p.max));
    }
    return peak > 0.0001f ? juce::jlimit (0.1f, 16.0f, 0.85f / peak) : otherwise;
}
} // namespace

void MainComponent::createWaveformEditor()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (waveformPanel != nullptr)
        return;

    // On the edits' own thread: a write waiting behind a long one (an import's indexes) would
    // hold one of the browser's two threads, and two such writes would leave no list read.
    sampleTextWrites = std::make_unique<SampleTextWriteQueue> (database, undoPool, backgroundGuard);
    editWriter = std::make_unique<SampleEditWriter> (database, undoPool, backgroundGuard);
    // A sample found again while its transient edits wait behind a busy writer gets them back.
    if (activeSample != nullptr)
        activeSample->editedTransientsWaiting = editWriter->waitingTransients();
    waveformPanel = std::make_unique<WaveformPanel> (activeSample.get(), audioEngine, database, formatManager);
    auto& panel = *waveformPanel;
    wireWaveformPanel();
    wireClipGainAndMarkers();
    wireWaveformSampleMenu();

    panel.transientsVisible = transientsVisibleDefault;
    panel.gridTimebase = juce::jlimit (0, 3, mainTimeScale);
    panel.gridSampleRate = audioEngine.fileSampleRate.load();

    addAndMakeVisible (panel);
    resized();
    applyWaveformColours();
}

void MainComponent::layoutWaveformEditor()
{
    if (waveformPanel != nullptr)
        waveformPanel->setBounds (layout.waveformArea);
}

void MainComponent::wireWaveformPanel()
{
    auto& panel = *waveformPanel;
    juce::Component::SafePointer<MainComponent> safe (this);

    panel.getZoom = [safe] { return safe != nullptr ? safe->viewZoom : 1.0; };
    panel.getViewOffset = [safe] { return safe != nullptr ? safe->viewOffset : 0.0; };
    // Without the settings strip the display gain is unity and edits snap to the grid.
    panel.getDisplayGain = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->settingsPanel != nullptr ? self->settingsPanel->getDspGain() : 1.0f;
    };
    panel.isGridEnabled = [safe]
    {
        auto* self = safe.getComponent();
        return self == nullptr || self->settingsPanel == nullptr || self->settingsPanel->gridMode;
    };
    panel.onClippingChanged = [safe] (bool clipping)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->settingsPanel == nullptr || self->settingsPanel->gainClipping == clipping)
            return;
        self->settingsPanel->gainClipping = clipping;
        self->settingsPanel->updateDspGainLabel();
    };

    // Transients the user moved, added or removed are kept with the sample.
    panel.onTransientsEdited = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->editWriter == nullptr || self->activeSample == nullptr || self->backgroundGuard->isShuttingDown())
            return;
        const auto& active = *self->activeSample;
        if (active.currentSampleId >= 0)
            self->editWriter->saveTransients (active.currentSampleId, active.transients, active.transientThreshold,
                                              active.transientMode);
    };

    panel.isDragOutBlocked = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return false;
        if (self->isDragAndDropActive())
            return true;
        return self->dragExport != nullptr && (self->dragExport->dragActive || self->dragExport->rendering);
    };
    panel.onDragOut = [safe] (const juce::MouseEvent& e)
    {
        if (auto* self = safe.getComponent())
            if (self->dragExport != nullptr)
                self->dragExport->exportAndDragSelection (e);
    };
    panel.onReturnFocus = [safe]
    {
        if (auto* self = safe.getComponent())
            if (self->sampleTable != nullptr && self->sampleTable->isShowing())
                self->sampleTable->grabKeyboardFocus();
    };
    panel.onSelectionCommitted = [safe] (int sampleId, double start, double end)
    {
        if (auto* self = safe.getComponent())
            self->queueLoopPointSave (sampleId, start, end);
    };
    panel.onViewOffsetRequested = [safe] (double offset)
    {
        if (auto* self = safe.getComponent())
            self->setWaveformViewOffset (offset);
    };
    panel.onScrollRequested = panel.onViewOffsetRequested;
    panel.onImageRendered = [safe] (double, double)
    {
        if (auto* self = safe.getComponent())
        {
            self->syncOverlaysToViewport();
            self->renderNextStepAhead();
        }
    };
    panel.onWheelZoom = [safe] (double anchor, double deltaY)
    {
        if (auto* self = safe.getComponent())
            self->zoomWaveformAround (anchor, deltaY);
    };
}

void MainComponent::clearWaveformPanel()
{
    if (waveformPanel == nullptr)
        return;
    auto& panel = *waveformPanel;
    panel.fileAvailable = false;
    panel.hasOverview = false;
    panel.waveformImage = {};
    panel.setPyramid (nullptr);
    panel.markWaveformDirty();
}

//==============================================================================
void MainComponent::wireClipGainAndMarkers()
{
    auto& panel = *waveformPanel;
    juce::Component::SafePointer<MainComponent> safe (this);
    using Kind = SampleTextWriteQueue::Kind;

    panel.getClipGainHandle().autoOnLoad = autoSetClipGainOnLoad;
    if (settingsPanel != nullptr)
        panel.getClipGainHandle().targetDb = settingsPanel->autoGainTargetDb;

    panel.onClipGainChanged = [safe] (const std::vector<WaveformPanel::EnvPt>& points)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->waveformPanel == nullptr)
            return;
        auto state = self->waveformPanel->getClipGainState();
        state.points = points;
        self->audioEngine.installClipGainEnvelope (WaveformPanel::makeEngineEnvelope (state));
        if (self->activeSample != nullptr && self->activeSample->currentSampleId > 0)
            self->storeSampleText (Kind::clipGain, self->activeSample->currentSampleId, WaveformPanel::clipGainToText (state));
    };
    panel.onClipGainLeftBehind = [safe] (int sampleId, const WaveformPanel::ClipGainState& state)
    {
        if (auto* self = safe.getComponent())
            self->storeSampleText (Kind::clipGain, sampleId, WaveformPanel::clipGainToText (state));
    };
    panel.onMarkersChanged = [safe] (const std::vector<WaveformPanel::Marker>& markers)
    {
        auto* self = safe.getComponent();
        if (self != nullptr && self->activeSample != nullptr && self->activeSample->currentSampleId > 0)
            self->storeSampleText (Kind::markers, self->activeSample->currentSampleId, WaveformPanel::markersToText (markers));
    };
    panel.onAutoClipGain = [safe]
    {
        if (auto* self = safe.getComponent())
            if (self->activeSample != nullptr)
                self->applyAutoClipGain (self->activeSample->peakLevel, self->activeSample->rmsLevel);
    };
    panel.onAutoClipGainTargetChanged = [safe] (float dB)
    {
        if (auto* self = safe.getComponent())
        {
            if (self->settingsPanel != nullptr)
                self->settingsPanel->autoGainTargetDb = dB;
            self->saveSettings();
        }
    };
    panel.onSetCurrentAsTarget = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->waveformPanel == nullptr || self->settingsPanel == nullptr || self->activeSample == nullptr)
            return;
        const float peak = self->activeSample->peakLevel;
        if (peak <= 0.0001f)
            return;
        // The ceiling that the current clip gain reaches on this sample's peak.
        const float target = juce::jlimit (-24.0f, 0.0f, juce::jmax (20.0f * std::log10 (peak), -96.0f) + self->waveformPanel->clipGainDb);
        self->settingsPanel->autoGainTargetDb = target;
        auto& handle = self->waveformPanel->getClipGainHandle();
        handle.autoOnLoad = self->autoSetClipGainOnLoad;
        handle.targetDb = target;
        self->saveSettings();
    };
    panel.onAutoClipGainOnLoadChanged = [safe] (bool on)
    {
        if (auto* self = safe.getComponent())
        {
            self->autoSetClipGainOnLoad = on;
            self->saveSettings();
        }
    };
}

void MainComponent::storeSampleText (SampleTextWriteQueue::Kind kind, int sampleId, const juce::String& text)
{
    if (sampleTextWrites == nullptr || sampleId <= 0)
        return;
    sampleTextWrites->queue (kind, sampleId, text);

    // The row the browser keeps is what the next load of this sample reads.
    if (browserController != nullptr)
    {
        auto& cache = browserController->cache;
        cache.visitRow (cache.getRowForId (sampleId), [kind, &text] (SampleRecord& r)
                        { (kind == SampleTextWriteQueue::Kind::clipGain ? r.clipGainJson : r.markersJson) = text; });
    }
}

juce::String MainComponent::storedClipGainText (const SampleRecord& record) const
{
    // A write still on its way, or one landed after the row was read, is newer than the row.
    if (sampleTextWrites != nullptr)
        return sampleTextWrites->newestText (SampleTextWriteQueue::Kind::clipGain, record.id).value_or (record.clipGainJson);
    return record.clipGainJson;
}

void MainComponent::installStoredClipGain (const SampleRecord& record)
{
    // Most samples keep no clip gain: with a neutral one in place already, a step's sound
    // starts without an envelope built, and the old one retired under a lock, before it.
    const auto text = storedClipGainText (record);
    if (text.isEmpty() && leavesTheSoundAsItIs (audioEngine.clipGainEnvelope.load()))
        return;
    audioEngine.installClipGainEnvelope (WaveformPanel::makeEngineEnvelope (WaveformPanel::clipGainFromText (text)));
}

void MainComponent::applyStoredClipGainAndMarkers (const SampleRecord& record)
{
    using Kind = SampleTextWriteQueue::Kind;
    const auto clipText = storedClipGainText (record);
    auto markerText = record.markersJson;
    if (sampleTextWrites != nullptr)
        markerText = sampleTextWrites->newestText (Kind::markers, record.id).value_or (markerText);

    const auto state = WaveformPanel::clipGainFromText (clipText);
    if (waveformPanel != nullptr)
    {
        waveformPanel->setClipGainState (state.scalarDb, state.bypass, state.showLine, state.points);
        waveformPanel->hasStoredClipGain = clipText.isNotEmpty();
        waveformPanel->markers = WaveformPanel::markersFromText (markerText);
        waveformPanel->repaint();
    }
    if (clipText.isNotEmpty() || ! leavesTheSoundAsItIs (audioEngine.clipGainEnvelope.load()))
        audioEngine.installClipGainEnvelope (WaveformPanel::makeEngineEnvelope (state));
}

//==============================================================================
void MainComponent::setWaveformViewOffset (double offsetFraction)
{
    viewOffset = juce::jlimit (0.0, 1.0, offsetFraction);
    if (waveformPanel != nullptr)
        waveformPanel->markWaveformDirty();
    syncOverlaysToViewport();
}

void MainComponent::zoomWaveformAround (double anchorFraction, double wheelDeltaY)
{
    const double duration = audioEngine.lengthSec.load();
    if (duration <= 0.001)
        return;

    const double newZoom = juce::jlimit (1.0, waveformZoomLimit(),
                                         viewZoom * std::pow (2.0, juce::jlimit (-1.5, 1.5, wheelDeltaY)));
    if (std::abs (newZoom - viewZoom) < 0.0001)
        return;

    // The view is the wheel's now: a running ease would undo it, and the next Zoom Toggle
    // zooms to the selection again instead of restoring a view from before the wheel.
    zoomAnimator.stop();
    zoomToggled = false;
    const double a = juce::jlimit (0.0, 1.0, anchorFraction);
    const double newOffset = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - 1.0 / juce::jmax (newZoom, 1.0)),
                                           a / juce::jmax (viewZoom, 1.0) - a / juce::jmax (newZoom, 1.0) + viewOffset);
    viewZoom = newZoom;
    viewOffset = newOffset;
    if (waveformPanel != nullptr)
        waveformPanel->markWaveformDirty();
    syncOverlaysToViewport();
}

double MainComponent::waveformZoomLimit() const
{
    const double duration = audioEngine.lengthSec.load();
    const double rate = audioEngine.fileSampleRate.load();
    const int width = layout.waveformArea.getWidth();
    if (width < 1 || rate <= 0.0 || duration <= 0.0)
        return maxViewZoom;
    return juce::jlimit (1.0, maxViewZoom, rate * duration / (width * deepestPixelFrames));
}

void MainComponent::zoomAroundEditCursor (double zoom)
{
    zoomAnimator.stop();
    zoomToggled = false;

    // The edit cursor: the playhead while something sounds, else the selection's start
    // when there is a selection, else where the transport stands.
    const double length = audioEngine.lengthSec.load();
    double cursor = juce::jmax (0.0, audioEngine.positionSec.load());
    if (! audioEngine.playing.load())
    {
        if (audioEngine.isAuditionSounding())
            cursor = audioEngine.getAuditionElapsedSec();
        else if (activeSample != nullptr
                 && (activeSample->selectionStart > 0.0 || activeSample->selectionStart != activeSample->selectionEnd))
            cursor = juce::jmin (activeSample->selectionStart, activeSample->selectionEnd);
    }

    const double target = juce::jmax (zoom, 1.0), old = juce::jmax (viewZoom, 1.0);
    double offset;
    if (length <= 0.001)
    {
        offset = viewOffset + 0.5 / old - 0.5 / target;
    }
    else
    {
        const double f = juce::jlimit (0.0, 1.0, cursor / length);
        const double across = old * (f - viewOffset);
        offset = f - (across >= 0.0 && across <= 1.0 ? across : 0.5) / target;
    }
    viewZoom = zoom;
    viewOffset = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - 1.0 / target), offset);
    refreshWaveformView();
}

void MainComponent::refreshWaveformView()
{
    pushRulerView (audioEngine.lengthSec.load());
    pushBarGridState();
    if (waveformPanel != nullptr)
        waveformPanel->markWaveformDirty();
}

//==============================================================================
void MainComponent::queueLoopPointSave (int sampleId, double startSeconds, double endSeconds)
{
    if (backgroundGuard->isShuttingDown() || editWriter == nullptr)
        return;
    editWriter->saveLoopPoints (sampleId, startSeconds, endSeconds);
}

//==============================================================================
void MainComponent::handleSampleLoaded (const SampleRecord& record, const juce::File& file, bool sameSample)
{
    JUCE_ASSERT_MESSAGE_THREAD
    applyTransportSyncRatio();
    pushBarGridState();
    if (sameSample)
        return;

    zoomAnimator.stop();
    viewZoom = 1.0;
    viewOffset = 0.0;
    zoomToggled = false;

    const int row = sampleTable != nullptr ? sampleTable->getSelectedRow (0) : -1;
    lastLoadStep = row >= 0 && lastLoadedRow >= 0 && std::abs (row - lastLoadedRow) == 1 ? row - lastLoadedRow : 0;
    lastLoadedRow = row;

    // Shows the sample as there or not; a pyramid asked for while it was there lands only
    // while it still is.
    const auto show = [] (MainComponent& self, const SampleRecord& shown, const juce::File& shownFile, bool available)
    {
        if (self.waveformPanel != nullptr && self.activeSample != nullptr)
        {
            self.activeSample->displayGain = 1.0f;
            self.showWaveformPlaceholder (shown, available);
        }
        if (! available || shown.id <= 0 || self.peakManager == nullptr)
            return;

        juce::Component::SafePointer<MainComponent> safe (&self);
        const int requestedId = shown.id;
        self.peakManager->requestPyramid (shown.id, shownFile,
                                          [safe, requestedId] (juce::int64, std::shared_ptr<const WaveformPeakPyramid> pyramid)
                                          {
                                              auto* s = safe.getComponent();
                                              if (s == nullptr || s->waveformPanel == nullptr || s->activeSample == nullptr
                                                  || s->activeSample->currentSampleId != requestedId || ! s->waveformPanel->fileAvailable)
                                                  return;

                                              if (pyramid != nullptr)
                                                  s->activeSample->displayGain = displayGainOf (*pyramid, s->activeSample->displayGain);
                                              s->waveformPanel->setPyramid (std::move (pyramid), true);
                                          });
        self.prefetchNeighbourPeaks();
    };

    // The library's word on the file shows at once; a look on a worker, never here (a
    // stalled drive would hold the window), puts right a file gone or back since the
    // library last saw it.
    const bool named = file.getFullPathName().isNotEmpty();
    const bool listedThere = named && ! record.isMissing;
    show (*this, record, file, listedThere);
    applyStoredClipGainAndMarkers (record);

    if (named)
    {
        juce::Component::SafePointer<MainComponent> safe (this);
        loadedFileLook.look (file, backgroundGuard, [safe, show, record, file, listedThere] (bool isThere)
        {
            auto* self = safe.getComponent();
            if (self == nullptr || isThere == listedThere || self->activeSample == nullptr
                || self->activeSample->currentSampleId != record.id || self->activeSample->currentFile != file)
                return;
            show (*self, record, file, isThere);
        });
    }

    if (settingsPanel != nullptr)
    {
        audioEngine.outputGain.store ((float) settingsPanel->outputGainSlider.getValue());
        // While tempo sync sets the ratio the strip's pitch must not replace it.
        const bool synced = bpmSyncEnabled.load() && activeSample != nullptr && activeSample->editorBpm() > 0;
        if (synced)
            settingsPanel->refreshPitchLabel();
        else
            settingsPanel->notifyPitchChanged();
    }

    if (activeSample != nullptr)
        activeSample->analyzeOnceSettled (file, settingsPanel != nullptr && (settingsPanel->autoGainActive || autoGainOnLoad));

    if (waveformPanel != nullptr)
    {
        if (waveformPanel->lastSeekSeconds != 0.0)
        {
            waveformPanel->lastSeekSeconds = 0.0;
            waveformPanel->repaint();
        }
        waveformPanel->markWaveformDirty();
    }

    // Keys go on to the list the sample came from.
    keepKeysOnTable();
}

void MainComponent::renderNextStepAhead()
{
    // Only the load's own view (a load shows the whole file) and only on a step.
    if (lastLoadStep == 0 || viewZoom != 1.0 || viewOffset != 0.0 || waveformPanel == nullptr || peakManager == nullptr
        || browserController == nullptr || sampleTable == nullptr || sampleTable->getSelectedRow (0) != lastLoadedRow)
        return;
    const auto record = browserController->cache.getRow (lastLoadedRow + lastLoadStep);
    if (! record.has_value() || record->id <= 0 || record->isMissing || record->filePath.isEmpty())
        return;
    // Peaks already in memory only: a peak file is the prefetch's to read, never this thread's.
    auto pyramid = peakManager->getCache().get (record->id);
    if (pyramid == nullptr)
        return;
    const auto clip = WaveformPanel::clipGainFromText (storedClipGainText (*record));
    // The display gain a load starts from is 1 (ActiveSampleController::displayGain).
    const float gain = WaveformPanel::renderGainOf (displayGainOf (*pyramid, 1.0f), clip.scalarDb, clip.bypass);
    waveformPanel->renderAhead (std::move (pyramid), gain);
}

void MainComponent::prefetchNeighbourPeaks()
{
    // While a key steps through the list the rows next to this one are asked for next:
    // those with a peak file then answer before the request returns.
    if (peakManager == nullptr || sampleTable == nullptr || browserController == nullptr)
        return;
    const int row = sampleTable->getSelectedRow (0);
    if (row < 0)
        return;
    std::vector<juce::int64> ids;
    for (const int next : { row + 1, row - 1, row + 2 })
        if (const auto record = browserController->cache.getRow (next); record.has_value() && record->id > 0)
            ids.push_back (record->id);
    // A step to one of them then finds its stored edits read as well.
    EditStatesReadAhead::read (browserPool, backgroundGuard, database, std::vector<int> (ids.begin(), ids.end()));
    peakManager->prefetchPeakFiles (std::move (ids));
}

void MainComponent::refreshTransientOverlay()
{
    if (waveformPanel == nullptr || activeSample == nullptr)
        return;
    waveformPanel->transientOverlayDirty = true;
    if (waveformPanel->hoveredTransient >= (int) activeSample->transients.size())
        waveformPanel->hoveredTransient = -1;
    waveformPanel->repaint();
}

void MainComponent::showAnalysedWaveform()
{
    // The display gain follows the measured peak; the markers have their own refresh.
    if (waveformPanel != nullptr)
        waveformPanel->markWaveformDirty();
    repaintWaveformArea();
}

//==============================================================================
void MainComponent::showWaveformPlaceholder (const SampleRecord& record, bool available)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (waveformPanel == nullptr)
        return;
    auto& panel = *waveformPanel;
    if (available != panel.fileAvailable)
    {
        panel.fileAvailable = available;
        panel.previewImage = {};
        panel.waveformImage = {};
        panel.waveformDirty = true;
        panel.transientOverlayDirty = true;
        panel.kickAsyncRender();
    }

    panel.hasOverview = record.hasPeaks;
    if (record.durationMs * 0.001 > 0.001)
        panel.fallbackDurationSeconds = record.durationMs * 0.001;
    else if (panel.fallbackDurationSeconds <= 0.001)
        panel.fallbackDurationSeconds = 60.0;

    panel.overviewPeaks.fill (0);
    if (record.hasPeaks)
        std::copy (record.peaks.begin(), record.peaks.end(), panel.overviewPeaks.begin());

    panel.previewImage = {};
    panel.waveformDirty = true;
    panel.transientOverlayDirty = true;
    // The old pyramid goes first, so no render of the previous sample starts here.
    panel.setPyramid (nullptr);
}

void MainComponent::tickWaveform (double position, bool playing, bool hidePlayhead)
{
    if (waveformPanel == nullptr)
        return;
    auto& panel = *waveformPanel;

    panel.gridSampleRate = audioEngine.fileSampleRate.load();

    // The view turns a page when the playhead passes its right edge.
    const double len = juce::jmax ((double) audioEngine.lengthSec.load(), 0.001);
    if (playing && viewZoom > 1.001 && ! zoomAnimator.isRunning())
    {
        const double w = 1.0 / viewZoom, f = position / len;
        if (f > viewOffset + w)
        {
            viewOffset = juce::jlimit (0.0, juce::jmax (0.0, 1.0 - w), f);
            panel.markWaveformDirty();
        }
    }

    // While a stack plays, its focused slot moves the playhead instead.
    const bool stackDrives = stackController != nullptr && stackController->isPlaying();
    const double shown = hidePlayhead ? -1.0 : position;
    if (! stackDrives && (hidePlayhead ? panel.playheadSeconds >= 0.0 : panel.playheadSeconds != shown))
        panel.setPlayhead (shown);

    // While an edit drag runs, the window's own overlays over the waveform follow it.
    if (activeSample != nullptr && activeSample->dragMode != 0)
    {
        const auto area = layout.waveformArea.getIntersection (getLocalBounds());
        if (! area.isEmpty())
            repaint (area);
    }
}
