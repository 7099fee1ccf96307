// The 33 ms heartbeat: polls what other threads and components change and pushes it
// to the window. Step decisions live in HeartbeatPlanner; this file gathers inputs
// and applies the answers. Every step whose object is missing does nothing.
#include "MainComponent.h"
#include "ShownOnScreen.h"

#include "KeyboardShortcutController.h"
#include "TableRowRepaint.h"

#include "Controllers/LibraryFolderController.h"
#include "Controllers/StackController.h"
#include "Platform/PendingRepaints.h"

void MainComponent::timerCallback()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (backgroundGuard->isShuttingDown())
    {
        stopTimer();
        return;
    }

    if (shortcuts != nullptr)
        shortcuts->handleTimerTick();
    handleTransportSyncTick();
    tickPlayState();
    // Again every tick: components created since the last one get the listener too.
    if (shortcuts != nullptr)
        shortcuts->installGlobalKeyListener();
    tickForeground();
    tickBrowserScroll();
    tickDeferredWork();
    tickProgressAndStatus();
    tickPlayhead();
    startBackgroundWorkAfterFirstPage();
    if (const auto now = juce::Time::getMillisecondCounter(); now - paintBufferKeptAtMs >= paintBufferKeepMs)
        if (auto* peer = getPeer(); peer != nullptr && PendingRepaints::keepPaintBuffer (*peer))
            paintBufferKeptAtMs = now;
    ++heartbeatCount;
}

void MainComponent::tickPlayState()
{
    // Read before the state: a change between the two is seen again at the next tick.
    const auto soundChanges = audioEngine.getSoundChanges();
    const bool playing = audioEngine.isSounding();

    if (transportPanel != nullptr)
        transportPanel->setShowingPause (playing);

    // A row drawn while a short sound played keeps its mark unless drawn again after the
    // sound ended, which may start and end between two ticks.
    if (playing != lastPlayState || soundChanges != lastSoundChanges)
    {
        lastPlayState = playing;
        lastSoundChanges = soundChanges;
        // Only the loaded sample's row shows whether it plays.
        if (sampleTable != nullptr
            && (browserController == nullptr || activeSample == nullptr
                || ! TableRowRepaint::repaintRowsShowing (*sampleTable, *browserController, activeSample->currentSampleId)))
            sampleTable->repaint();
    }
}

void MainComponent::tickForeground()
{
    const bool fg = isForegroundProcess();
    if (fg && sampleTable != nullptr && juce::Component::getCurrentlyFocusedComponent() == nullptr
        && sampleTable->isShowing())
        sampleTable->grabKeyboardFocus();
    // Coming to the front is when a user may have plugged a drive back in.
    // Not before the first rows: the start-up check follows them anyway.
    if (const auto now = currentTimeMs();
        backgroundScansStarted && HeartbeatPlanner::shouldRecheckMissing (fg, wasForeground, now, lastMissingCheckMs))
    {
        lastMissingCheckMs = now;
        repairMissingFiles (false);
    }
    wasForeground = fg;
    if (HeartbeatPlanner::stepMountPoll (mountPollTicks))
        pollTrackedFolderMounts();
}

void MainComponent::tickBrowserScroll()
{
    if (browserScroll == nullptr || browserController == nullptr || sampleTable == nullptr)
        return;

    auto& c = *browserController;
    auto& viewport = *sampleTable->getViewport();
    const int rowHeight = sampleTable->getRowHeight();

    BrowserScrollCoordinator::View view;
    view.hasTable = isShownInWindow (*sampleTable);
    view.totalRows = c.rowCount.load();
    view.rowHeight = rowHeight;
    view.scrollY = viewport.getViewPositionY();
    view.visibleRows = rowHeight > 0 ? viewport.getViewHeight() / rowHeight : 0;
    view.loadedFirstBlock = c.visibleFirstBlock;
    view.loadedLastBlock = c.visibleLastBlock;
    view.blockSize = SampleBrowserController::blockSize;

    const auto r = browserScroll->tick (view);

    if (r.rangeChanged)
    {
        browserScroll->shownFirstRow = r.firstRow;
        browserScroll->shownEndRow = r.endRow;
        browserScroll->shownTotalRows = r.totalRows;
        browserScroll->shownValid = r.rangeValid;
        browserScroll->forceRefresh = false;
        pushVisibleCoverFolders();
    }

    auto& scrollBar = viewport.getVerticalScrollBar();
    const auto setThumb = [&scrollBar] (juce::Colour colour)
    {
        if (scrollBar.findColour (juce::ScrollBar::thumbColourId) == colour)
            return;
        scrollBar.setColour (juce::ScrollBar::thumbColourId, colour);
        scrollBar.repaint();
    };
    if (r.rangeValid)
    {
        // The thumb shows while the pointer is over the table or it moves, and fades
        // once scrolling has gone idle. Where the pointer is comes from the component
        // under it, as the mouse events left it: asking the X server would wait for it
        // on every tick, behind the window's own paints.
        const auto* under = juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        if ((under != nullptr && (under == sampleTable || sampleTable->isParentOf (under))) || r.scrolled)
            setThumb (palette.silver);
    }
    if (r.scrollbarFade)
        setThumb (juce::Colours::transparentBlack);

    if (r.rangeValid && r.scrolled)
    {
        c.deferredBlock = r.deferredLoadBlock;
        if (r.blockRangeChanged)
        {
            c.visibleFirstBlock = r.firstBlock;
            c.visibleLastBlock = r.lastBlock;
            ++c.epoch;
            c.cache.clearPendingBlocks();
        }
    }

    const BrowserWarmCoordinator::View warmView { view.totalRows, rowHeight, juce::jmax (view.scrollY, 0),
                                                  view.visibleRows, 32 };
    if (r.settled && browserWarm != nullptr)
    {
        auto plan = browserWarm->buildPlan (warmView, c.cache);
        if (plan.nearChanged)
            audioEngine.getAuditionPool().prewarmHeads (plan.nearRows, audioEngine.getFormatManager());
        if (plan.pathsChanged)
            thumbnailWarmer.warm (std::move (plan.blockPaths));
    }

    // Two ticks after the last movement the first block in view is loaded.
    if (r.idleElapsed && c.deferredBlock >= 0)
    {
        c.loadBlockAsync (c.deferredBlock, SampleBrowserController::blockSize);
        c.deferredBlock = -1;
    }

    if (r.ensureVisible)
        c.ensureVisibleBlocksLoaded();
}

bool MainComponent::serveDeferredSelectionLoad()
{
    if (tableModel == nullptr)
        return false;
    auto& sel = tableModel->selectionLoad;
    const auto load = HeartbeatPlanner::stepDeferredLoad (sel.loadCountdown, sel.pending);
    // No row loads while a drag started here is under way.
    if (load.row < 0 || sel.selectionLoadSuppressCountdown > 0 || isDragAndDropActive() || browserController == nullptr)
        return false;
    // A list replaced while the load waited (a search, a sort, a rescan) may show another
    // sample at that row by now: the sample selected loads, wherever it went, or nothing.
    auto& c = *browserController;
    const int row = c.rowNowShowing (load.row, load.sampleId, load.listGeneration);
    if (row < 0)
        return false;
    if (! c.cache.hasRow (row))
    {
        // Its block is still being read: the load waits for it. Only the rows on screen are
        // asked for (a far block would push them out of the cache); with the map in the
        // table's place none is, and the row's own block is read, or nobody would read it.
        auto waiting = load;
        waiting.row = row;
        waiting.listGeneration = c.resultGeneration;
        sel.pending = waiting;
        sel.loadCountdown = 0;
        if (sampleTable != nullptr && ! isShownInWindow (*sampleTable))
            c.loadBlockAsync (row / SampleBrowserController::blockSize, SampleBrowserController::blockSize);
        else
            c.ensureVisibleBlocksLoaded();
        return false;
    }
    loadSelectedFile (row, load.play);
    return true;
}

void MainComponent::tickDeferredWork()
{
    if (tableModel != nullptr)
    {
        serveDeferredSelectionLoad();
        keepHighlightOnLoadedSample();
        auto& sel = tableModel->selectionLoad;
        if (sel.selectionLoadSuppressCountdown > 0)
            --sel.selectionLoadSuppressCountdown;
    }

    if (browserController != nullptr)
    {
        if (HeartbeatPlanner::stepCountdown (browserController->searchDebounceTicks))
            browserController->applyFilter (browserController->pendingSearchText);
    }
    applyRequestedRefilter();
    // An edit of a sample a slot plays reaches the slot once it is stored, however it was
    // made, not when the rack next changes.
    if (stackController != nullptr && isStackRackShown())
        stackController->samplesChanged();
}

void MainComponent::tickProgressAndStatus()
{
    pollAnalysisStatus();

    const bool enrolling = folderController != nullptr && folderController->enrolling.load();
    const int found = enrolling ? folderController->filesFound.load() : 0;
    const int total = enrolling ? folderController->filesTotal.load() : 0;
    const int done = enrolling ? folderController->filesInserted.load() : 0;

    progressValue = HeartbeatPlanner::progressValue (enrolling, total, done, analysisStatus.running,
                                                     analysisStatus.progress, variationProgress);
    tickLongEdits();
    // A long edit counts on the bar when nothing above it does.
    if (progressValue < 0.0 && ! longEdits.empty())
        progressValue = longEdits.front()->fraction();
    const bool shown = HeartbeatPlanner::progressShown (progressShown, progressValue);
    if (shown != progressShown)
    {
        progressShown = shown;
        progressBar.setVisible (shown);
        resized();
    }

    const auto text = HeartbeatPlanner::analyzeButtonText (analysisStatus.running, analysisStatus.text, enrolling,
                                                           found, total, done);
    analyzeText = text;
    if (fileBrowser != nullptr)
    {
        if (analysisStatus.running && analysisStatus.stalled)
            fileBrowser->analyzeLabelCountdown = 30;
        // A held caption ("Cancelled") stays for its count while nothing else has news.
        const bool held = fileBrowser->analyzeLabelCountdown > 0 && ! analysisStatus.running && ! enrolling;
        if (! held && fileBrowser->analyzeButton.getButtonText() != text)
            fileBrowser->analyzeButton.setButtonText (text);
    }
}

std::shared_ptr<LongEditProgress> MainComponent::beginLongEdit (const juce::String& verb, int total)
{
    JUCE_ASSERT_MESSAGE_THREAD
    auto progress = std::make_shared<LongEditProgress> (verb, total);
    longEdits.push_back (progress);
    tickLongEdits();
    return progress;
}

void MainComponent::tickLongEdits()
{
    // Whatever else wrote the line since it showed an edit is what it shows afterwards.
    const auto shown = countLabel.getText();
    if (shown != longEditShown)
        countTextBeneath = shown;

    longEdits.erase (std::remove_if (longEdits.begin(), longEdits.end(), [] (const auto& p) { return p->finished.load(); }),
                     longEdits.end());
    if (longEdits.empty())
    {
        if (longEditShown.isNotEmpty())
        {
            if (shown == longEditShown)
                countLabel.setText (countTextBeneath, juce::dontSendNotification);
            longEditShown = {};
        }
        return;
    }
    longEditShown = longEdits.front()->text();
    if (shown != longEditShown)
        countLabel.setText (longEditShown, juce::dontSendNotification);
}

void MainComponent::tickPlayhead()
{
    const double len = juce::jmax ((double) audioEngine.lengthSec.load(), 0.001);
    pushRulerView (len);

    const bool voicesActive = audioEngine.isAuditionSounding();
    const bool playing = audioEngine.playing.load();

    double p = voicesActive && ! playing
                   ? juce::jmax (0.0, (double) (juce::Time::currentTimeMillis() - audioEngine.auditionStartMs.load()) * 0.001)
                   : audioEngine.positionSec.load();
    p = juce::jlimit (0.0, len, p);

    const bool loop = activeSample != nullptr && activeSample->loopEnabled;
    const bool hasSelection = activeSample != nullptr
                              && std::abs (activeSample->selectionEnd - activeSample->selectionStart) > 0.01;
    const double selectionFrom = hasSelection ? juce::jmin (activeSample->selectionStart, activeSample->selectionEnd) : 0.0;
    const double selectionTo = hasSelection ? juce::jmax (activeSample->selectionStart, activeSample->selectionEnd) : 0.0;

    // A playing loop over a selection jumps back just before the selection ends.
    if (playing && loop && hasSelection && p >= selectionTo - 0.015)
    {
        p = selectionFrom;
        audioEngine.jumpTransport (p, true);
    }

    const bool endedByItself = endTracker.tick (playing, p, len, audioEngine.endsReached.load());
    if (! playing && HeartbeatPlanner::shouldRestartLoop (loop, endedByItself))
    {
        p = selectionFrom;
        audioEngine.seekTransport (p);
        audioEngine.play();
        if (waveformPanel != nullptr)
        {
            waveformPanel->waveformDirty = true;
            waveformPanel->kickAsyncRender();
            waveformPanel->repaint();
            waveformPanel->getMinimap().repaint();
        }
    }
    else if (! playing && p > 0.0 && p >= len - HeartbeatPlanner::endMarginSec)
        p = returnToStartAtEnd (p, len);

    // Playback ended at the end of the sample: the playhead goes, unless it went back to
    // where playback started.
    const bool returnsToStart = transportPanel != nullptr && transportPanel->returnToStartButton.getToggleState();
    const bool atEnd = ! playing && p > 0.0 && p >= len - HeartbeatPlanner::endMarginSec;
    const bool hide = ! voicesActive && atEnd && ! loop && ! returnsToStart;
    // While a stack plays, its focused slot moves the playheads instead.
    if (stackController == nullptr || ! stackController->isPlaying())
        pushPlayheads (hide ? -1.0 : p);
    tickWaveform (p, audioEngine.playing.load(), hide);

    pushTransportTime (p, len, playing);
}
