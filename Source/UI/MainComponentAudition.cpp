#include "MainComponent.h"
#include "TableRowRepaint.h"
#include "TypingFocus.h"

#include "Bridge/ProToolsBridgeController.h"

#include "Controllers/DragExportController.h"
#include "Platform/AppPaths.h"

#include <cmath>

void MainComponent::prepareToPlay (int samplesPerBlockExpected, double sampleRate)
{
    audioEngine.prepareToPlay (samplesPerBlockExpected, sampleRate);
}

void MainComponent::getNextAudioBlock (const juce::AudioSourceChannelInfo& bufferToFill)
{
    audioEngine.getNextAudioBlock (bufferToFill);
}

void MainComponent::releaseResources()
{
    audioEngine.releaseResources();
}

void MainComponent::createAuditionControllers()
{
    JUCE_ASSERT_MESSAGE_THREAD

    activeSample = std::make_unique<ActiveSampleController> (&audioEngine, &database, &formatManager,
                                                             &browserPool, backgroundGuard);
    activeSample->reverseSticky = storedSettings.reverseSticky;
    activeSample->verticalCalibration = (float) storedSettings.verticalCalibrationOffset;

    juce::Component::SafePointer<MainComponent> safe (this);

    // The one road from a table row to the audition.
    activeSample->onAuditionRow = [safe] (int row, bool autoplay)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->browserController == nullptr || self->auditionCoordinator == nullptr)
            return;
        if (const auto record = self->browserController->cache.getRow (row); record.has_value())
            self->auditionCoordinator->audition (*record, autoplay);
    };

    activeSample->onSampleLoaded = [safe] (const SampleRecord& record, const juce::File& file, bool, bool sameSample)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->fileNameLabel.setText (record.fileName, juce::dontSendNotification);
        self->handleSampleLoaded (record, file, sameSample);
        self->syncGalaxyHighlight();
        // After a load the keys go on stepping where the user browses.
        if (self->isGalaxyMode())
        {
            if (auto* panel = self->getGalaxyPanel();
                panel != nullptr && ! self->anotherWindowHasTheKeys() && ! TypingFocus::isTyping() && panel->view.isShowing())
                panel->view.grabKeyboardFocus();
        }
        else
        {
            self->keepKeysOnTable();
        }
    };

    // Its own clip gain is in place for the new sample's first block.
    activeSample->onSoundStarting = [safe] (const SampleRecord& record)
    {
        if (auto* self = safe.getComponent())
            self->installStoredClipGain (record);
    };

    // The selection and fades it was left with show as they land.
    activeSample->onStoredEditsApplied = [safe]
    {
        if (auto* self = safe.getComponent(); self != nullptr && self->waveformPanel != nullptr)
            self->waveformPanel->markWaveformDirty();
    };

    // The rows marking the sample left and those of the new one are drawn again in this turn,
    // with the step's own rows: a key stepping through short samples starts each new voice
    // before the last one ends, so the play state never changes to draw them later. They are
    // drawn with the play state of now, which the heartbeat compares against from here on: a
    // sound whose head was not at hand starts a moment after its row was drawn unmarked.
    activeSample->onActiveSampleChanged = [safe, marks = std::make_shared<TableRowRepaint::MarkedSampleRows>()]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->syncGalaxyHighlight();
        const auto soundChanges = self->audioEngine.getSoundChanges();
        if (self->sampleTable != nullptr && self->browserController != nullptr && self->activeSample != nullptr
            && marks->moveTo (*self->sampleTable, *self->browserController, self->activeSample->currentSampleId))
        {
            self->lastPlayState = self->audioEngine.isSounding();
            self->lastSoundChanges = soundChanges;
        }
    };

    // An analysis drops the markers at once (and any hover on one of them), so none is
    // shown or highlighted from the old list while the new one is being found.
    activeSample->onAnalysisStarted = [safe]
    {
        if (auto* self = safe.getComponent())
        {
            self->refreshTransientOverlay();
            if (self->waveformPanel != nullptr)
                self->waveformPanel->markWaveformDirty();
        }
    };
    activeSample->onTransientsChanged = [safe]
    {
        if (auto* self = safe.getComponent())
            self->refreshTransientOverlay();
    };
    activeSample->onAnalysisFinished = [safe] (bool levelsFound)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->refreshTransientOverlay();
        if (levelsFound)
            self->applyLevelDrivenGains();
    };
    // The measured peak set a new display gain: draw the waveform again with it.
    activeSample->onLevelsApplied = [safe]
    {
        if (auto* self = safe.getComponent())
            self->showAnalysedWaveform();
    };

    activeSample->onPlaybackOptionsChanged = [safe]
    {
        if (auto* self = safe.getComponent())
        {
            self->audioEngine.setReverse (self->activeSample->reverse);
            if (self->settingsPanel != nullptr)
                self->settingsPanel->reverseButton.setToggleState (self->activeSample->reverse, juce::dontSendNotification);
            self->saveSettings();
        }
    };

    activeSample->getAnalysisPool = [safe]() -> juce::ThreadPool*
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->analysisManager == nullptr)
            return nullptr;
        return &self->analysisManager->getCoordinator().getPool();
    };

    // The coordinator reads the reference-sample match of the list the browser shows.
    auditionCoordinator = std::make_unique<AuditionCoordinator> (&database, activeSample.get(), browserController.get());

    auditionCoordinator->isAutoGainEnabled = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->settingsPanel != nullptr && (self->settingsPanel->autoGainActive || self->autoGainOnLoad);
    };
    auditionCoordinator->applyAutoGain = [safe] (float peak, float rms)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->waveformPanel == nullptr || ! self->autoSetClipGainOnLoad)
            return;
        // A sample's own clip gain is never replaced on load.
        const auto& panel = *self->waveformPanel;
        if (panel.hasStoredClipGain || std::abs (panel.clipGainDb) > 0.0001f || ! panel.clipGainPoints.empty())
            return;
        self->applyAutoClipGain (peak, rms);
    };
    auditionCoordinator->isPitchLocked = [safe]
    {
        auto* self = safe.getComponent();
        return self != nullptr && self->settingsPanel != nullptr && self->settingsPanel->pitchLocked;
    };
    auditionCoordinator->setPitchSemitones = [safe] (double semitones)
    {
        if (auto* self = safe.getComponent())
            if (self->settingsPanel != nullptr)
                self->settingsPanel->pitchSlider.setValue (semitones, juce::sendNotificationSync);
    };
}

void MainComponent::openAudioDevice()
{
    // Without a sound card this leaves the device closed and the engine silent.
    deviceManager.initialise (0, 2, nullptr, true);
    deviceManager.addAudioCallback (&audioOutput);
    audioOutput.setSource (this);
}

void MainComponent::shutdownAudio()
{
    audioOutput.setSource (nullptr);
    deviceManager.removeAudioCallback (&audioOutput);
    deviceManager.closeAudioDevice();
}

void MainComponent::startRmsBackfill()
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The job reads the coordinator's running flag, so createAnalysisManager stops it
    // before a new manager replaces that coordinator.
    const std::atomic<bool>* analysisRunning = analysisManager != nullptr ? &analysisManager->getCoordinator().running : nullptr;
    rmsBackfill = std::make_unique<RmsBackfillJob> (&database, &formatManager, &audioEngine, analysisRunning);
    rmsBackfill->startThread (juce::Thread::Priority::background);
}

void MainComponent::stopRmsBackfill()
{
    // Never killed: a back-fill stuck in a read is let go (ThreadStopping). A stopped one
    // stays until the next start replaces it.
    if (rmsBackfill == nullptr)
        return;
    rmsBackfill->signalThreadShouldExit();
    rmsBackfill->notify();
    if (! rmsBackfill->waitForThreadToExit (backgroundWaitLimit))
    {
        ++ThreadStopping::abandonedCount();
        rmsBackfill.release(); // deliberately leaked: it still runs
        backfillLetGo = true;
    }
}

void MainComponent::leaveBackfillsToEnd()
{
    JUCE_ASSERT_MESSAGE_THREAD
    std::unique_ptr<juce::Thread> backfills[] = { std::move (rmsBackfill), std::move (fingerprintBackfill) };
    for (auto& backfill : backfills)
    {
        if (backfill == nullptr)
            continue;
        backfill->signalThreadShouldExit();
        backfill->notify();
        if (backfill->isThreadRunning())
            backfillsEnding.push_back (std::move (backfill));
    }
}

void MainComponent::handleTransportSyncTick()
{
    JUCE_ASSERT_MESSAGE_THREAD

    if (transportSyncMode == 1 && bridge != nullptr)
        bridge->syncDawTransportToPlayState (true);

    if (midiSync == nullptr)
        return;

    const bool playing = audioEngine.playing.load();
    const double length = audioEngine.lengthSec.load();
    const double position = audioEngine.positionSec.load();

    if (midiSync->reachedNaturalEnd (playing, length, position, audioEngine.endsReached.load()))
        midiSync->suppressNextStop = true;

    midiSync->handleTransportState (transportSyncMode == 2, playing, position);
}

void MainComponent::createPeakManager()
{
    JUCE_ASSERT_MESSAGE_THREAD

    peakManager = std::make_unique<WaveformPeakManager> (database, formatManager, peakPool, backgroundGuard,
                                                         AppPaths::cacheFolder().getChildFile ("peaks"),
                                                         peakCacheEntries, peakCacheBytes);
    peakManager->removeLeftoversOfEarlierRuns();
}

void MainComponent::stopPlaybackIf (const juce::File& file)
{
    JUCE_ASSERT_MESSAGE_THREAD

    // The same sample is the same exact path here: Linux file names differ by case.
    if (activeSample == nullptr || activeSample->currentFile == juce::File()
        || file.getFullPathName() != activeSample->currentFile.getFullPathName())
        return;

    audioEngine.stop();
    zoomAnimator.stop();
    // An empty file publishes no context: the engine lets go of the file.
    audioEngine.requestLoadFile (juce::File(), false);
    thumbnail.clear();

    if (peakManager != nullptr && activeSample->currentSampleId >= 0)
        peakManager->invalidate (activeSample->currentSampleId);
    clearWaveformPanel();
    // Its id would make the next click on the sample a restart of a file that is gone.
    activeSample->releaseSample();
    fileNameLabel.setText ("No File Loaded", juce::dontSendNotification);
}
