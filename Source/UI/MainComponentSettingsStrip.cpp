// The playback settings strip's hooks: each control reaches the engine, the active
// sample, the waveform editor, the bar grid and the settings file; the reverse-mode and
// transient-default menus, and the confirmation before re-detecting edited transients.
#include "MainComponent.h"
#include "AlertBox.h"

#include <cmath>

// Needs the strip to exist; without one nothing is connected. Running it again simply replaces the
// callbacks. They hold a safe pointer because the strip can call them later, and they test the
// panels and the sample again at each use because those may have come or gone since the wiring.
void MainComponent::wireSettingsStrip()
{
    if (settingsPanel == nullptr)
        return;
    auto& strip = *settingsPanel;
    juce::Component::SafePointer<MainComponent> safe (this);

    // A dragged slider calls this at each step, so the gain reaches the engine at once while the
    // save goes through the settled variant. The same holds for the DSP gain below.
    strip.onOutputGainChanged = [safe] (float gain)
    {
        if (auto* self = safe.getComponent())
        {
            self->audioEngine.outputGain.store (gain);
            self->refreshWaveformAfterStripChange();
            self->saveSettingsWhenSettled();
        }
    };
    strip.onLoopToggled = [safe] (bool loop)
    {
        auto* self = safe.getComponent();
        // An unchanged value stops here, so listeners are told only of real changes and setting
        // the button to match the sample cannot start a round of notifications.
        if (self == nullptr || self->activeSample == nullptr || self->activeSample->loopEnabled == loop)
            return;
        self->activeSample->loopEnabled = loop;
        if (self->activeSample->onPlaybackOptionsChanged)
            self->activeSample->onPlaybackOptionsChanged();
    };
    strip.onReverseToggled = [safe] (bool reverse)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->activeSample == nullptr)
            return;
        auto& a = *self->activeSample;
        if (a.reverse != reverse)
        {
            a.reverse = reverse;
            if (a.onPlaybackOptionsChanged)
                a.onPlaybackOptionsChanged();
        }
        // Runs even when the sample already had this value, unlike the notification above, so the
        // engine is brought in line with the sample on every call.
        self->audioEngine.setReverse (a.reverse);
        if (self->waveformPanel != nullptr)
            self->waveformPanel->repaint();
        self->repaintWaveformArea();
    };
    strip.onReverseMenuRequested = [safe] (const juce::MouseEvent&)
    {
        if (auto* self = safe.getComponent())
            self->showReverseModeMenu();
    };
    strip.onGridModeChanged = [safe] (bool)
    {
        if (auto* self = safe.getComponent())
        {
            self->refreshWaveformAfterStripChange();
            self->saveSettings();
        }
    };
    strip.onGridMenuRequested = [safe]
    {
        if (auto* self = safe.getComponent())
            if (self->barGrid != nullptr && self->settingsPanel != nullptr)
                self->barGrid->showSubdivisionMenu (&self->settingsPanel->gridButton);
    };
    strip.onTransportBpmChanged = [safe] (double bpm)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->transportBpm.store (bpm);
        // Neither this call nor the next is handed the tempo, so the store above must come first.
        self->applyTransportSyncRatio();
        self->pushBarGridState();
        self->saveSettings();
    };
    strip.onBpmSyncChanged = [safe] (bool sync)
    {
        if (auto* self = safe.getComponent())
        {
            self->bpmSyncEnabled.store (sync);
            self->applyTransportSyncRatio();
            self->saveSettings();
        }
    };
    strip.getSampleBpm = [safe]
    {
        auto* self = safe.getComponent();
        // With no active sample the strip gets 0 as the tempo.
        return self != nullptr && self->activeSample != nullptr ? self->activeSample->editorBpm() : 0;
    };
    strip.onPitchChanged = [safe] (double semitones)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->settingsPanel == nullptr)
            return;
        // Twelve semitones double the ratio: +12 gives 2.0, -12 gives 0.5, +7 about 1.498 and 0
        // leaves it at 1.0. The playback mode is read from the strip at this moment and goes to
        // the engine in the same call.
        self->audioEngine.setPitchRatio (std::pow (2.0, semitones / 12.0), (PlaybackMode) self->settingsPanel->playbackMode);
        self->refreshWaveformAfterStripChange();
    };
    strip.onPlaybackModeChanged = [safe] (int)
    {
        // The engine takes the mode with the pitch the strip reports next.
        if (auto* self = safe.getComponent())
            self->refreshWaveformAfterStripChange();
    };
    strip.onPitchLockChanged = [safe] (bool)
    {
        if (auto* self = safe.getComponent())
            self->saveSettings();
    };
    strip.onDspGainChanged = [safe] (float gain)
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        self->audioEngine.dspGain.store (gain);
        if (self->waveformPanel != nullptr)
            self->waveformPanel->recheckClip (gain);
        self->refreshWaveformAfterStripChange();
        self->saveSettingsWhenSettled();
    };
    strip.onFxAdvancedChanged = [safe] (bool)
    {
        if (auto* self = safe.getComponent())
            self->saveSettings();
    };
    strip.onTransientThresholdChanged = [safe] (float threshold)
    {
        if (auto* self = safe.getComponent())
            self->changeTransientThreshold (threshold);
    };
    strip.onTransientsToggled = [safe] (bool shown)
    {
        auto* self = safe.getComponent();
        if (self == nullptr || self->waveformPanel == nullptr || self->waveformPanel->transientsVisible == shown)
            return;
        self->waveformPanel->transientsVisible = shown;
        // Set before the repaint, so the painting that follows knows the overlay has to be
        // rebuilt.
        self->waveformPanel->transientOverlayDirty = true;
        self->waveformPanel->repaint();
    };
    strip.onTransientsMenuRequested = [safe] (const juce::MouseEvent&)
    {
        if (auto* self = safe.getComponent())
            self->showTransientDefaultMenu();
    };
}

// The waveform is marked dirty before the repaint is requested, so that it is not drawn from what
// was prepared under the old settings.
void MainComponent::refreshWaveformAfterStripChange()
{
    if (waveformPanel != nullptr)
        waveformPanel->markWaveformDirty();
    repaintWaveformArea();
}

void MainComponent::changeTransientThreshold (float threshold)
{
    if (activeSample == nullptr || settingsPanel == nullptr)
        return;

    // One question per gesture: a slider still moving under an open question only
    // updates what the answer will apply.
    if (thresholdQuestionOpen)
    {
        requestedThreshold = threshold;
        // Until the answer comes, the slider shows the value in force. It is set without a
        // notification, because one would lead straight back into this method.
        settingsPanel->setTransientThreshold (activeSample->transientThreshold, juce::dontSendNotification);
        return;
    }

    if (! activeSample->transientsEdited)
    {
        applyTransientThreshold (threshold);
        return;
    }

    // Set before the dialog is shown and cleared first thing in its callback, whatever the answer.
    // If it stayed set, later slider moves would only be remembered and never applied.
    thresholdQuestionOpen = true;
    requestedThreshold = threshold;
    settingsPanel->setTransientThreshold (activeSample->transientThreshold, juce::dontSendNotification);

    juce::Component::SafePointer<MainComponent> safe (this);
    auto* alert = new juce::AlertWindow ("Discard Manual Edits?",
                                         "Changing detection settings will overwrite your manual transient edits. Continue?",
                                         juce::MessageBoxIconType::WarningIcon);
    alert->addButton ("Overwrite", 1, juce::KeyPress (juce::KeyPress::returnKey));
    alert->addButton ("Cancel", 0, juce::KeyPress (juce::KeyPress::escapeKey));
    AlertBox::show (*alert, juce::ModalCallbackFunction::create ([safe] (int result)
                                                                  {
                                                                      auto* self = safe.getComponent();
                                                                      if (self == nullptr)
                                                                          return;
                                                                      self->thresholdQuestionOpen = false;
                                                                      if (result == 1)
                                                                          self->applyTransientThreshold (self->requestedThreshold);
                                                                      else if (self->settingsPanel != nullptr && self->activeSample != nullptr)
                                                                          self->settingsPanel->setTransientThreshold (self->activeSample->transientThreshold,
                                                                                                                      juce::dontSendNotification);
                                                                  }));
}

// Stores the threshold in the sample, matches the slider silently and analyzes the file again.
// Both the direct path and the confirmed one end here. If the file is not available, the analysis
// is left out but the sample keeps the new threshold.
void MainComponent::applyTransientThreshold (float threshold)
{
    if (activeSample == nullptr)
        return;
    activeSample->transientThreshold = threshold;
    if (settingsPanel != nullptr)
        settingsPanel->setTransientThreshold (threshold, juce::dontSendNotification);
    refreshWaveformAfterStripChange();
    // The panel keeps the last word on whether the file is there (the library's, then a
    // worker's look): a stat here, at each step of the slider, would wait on a stalled drive.
    const auto file = activeSample->currentFile;
    if (file.getFullPathName().isNotEmpty() && waveformPanel != nullptr && waveformPanel->fileAvailable)
        activeSample->analyze (file);
}

void MainComponent::showReverseModeMenu()
{
    if (activeSample == nullptr || settingsPanel == nullptr)
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    // The two items are opposites, so exactly one carries the tick.
    menu.addItem (1, "Sticky Mode (Keep on next sample)", true, activeSample->reverseSticky);
    menu.addItem (2, "Auto-Reset Mode (Off on next sample)", true, ! activeSample->reverseSticky);
    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsPanel->reverseButton), [safe] (int item)
                        {
                            auto* self = safe.getComponent();
                            // The sample is tested again because it may have been unloaded while
                            // the menu was open.
                            if (self == nullptr || item == 0 || self->activeSample == nullptr)
                                return;
                            self->activeSample->reverseSticky = item == 1;
                            // The mode lives in the sample; collectSettings picks it up from
                            // there, so it must be set before this call.
                            self->saveSettings();
                        });
}

void MainComponent::showTransientDefaultMenu()
{
    if (settingsPanel == nullptr)
        return;
    juce::PopupMenu menu;
    menu.setLookAndFeel (&popupMenuLookAndFeel);
    menu.addItem (1, "Show transients by default", true, transientsVisibleDefault);
    menu.addItem (2, "Hide transients by default", true, ! transientsVisibleDefault);
    juce::Component::SafePointer<MainComponent> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsPanel->transientsButton), [safe] (int item)
                        {
                            auto* self = safe.getComponent();
                            if (self == nullptr || item == 0)
                                return;
                            // Only the default changes here; the waveform on screen keeps its
                            // present setting.
                            self->transientsVisibleDefault = item == 1;
                            self->saveSettings();
                        });
}

// Computes a clip gain that respects both a peak and an RMS limit, the smaller factor winning.
// With a target of 0 dB and a peak of 0.5, the peak allows a factor of 2. An RMS of 0.25 allows
// 0.1259 / 0.25, about 0.504, so the result is about -6 dB. An RMS of 0.05 would allow 2.5, so the
// peak decides and the result is about +6 dB.
void MainComponent::applyAutoClipGain (float peak, float rms)
{
    // A peak up to 0.0001, about -80 dB, counts as silence: the clip gain stays as it is, and the
    // divisions below never meet a zero peak.
    if (waveformPanel == nullptr || settingsPanel == nullptr || peak <= 0.0001f)
        return;

    const float ceilingDb = settingsPanel->autoGainTargetDb;
    // A target of -60 dB or lower is taken as complete silence, a factor of 0, which ends at -96
    // dB below.
    double g = ceilingDb > -60.0f ? std::pow (10.0, ceilingDb / 20.0) : 0.0;
    // The second limit is a fixed RMS target of -18 dB.
    g = rms > 0.0001f ? juce::jmin (g / peak, 0.1258925 / rms) : g / peak;
    // The logarithm of 0 is minus infinity, so a zero factor is given the floor directly.
    const double dB = g > 0.0 ? juce::jmax (20.0 * std::log10 (g), -96.0) : -96.0;
    // Boost is held at 12 dB: a factor of 100 would be 40 dB and is cut back to 12.
    waveformPanel->setClipGainScalarDb ((float) juce::jlimit (-96.0, 12.0, dB), true);
    waveformPanel->markClipGainAppliedByAuto (true);
}

// Sets the engine's two gains from the strip and the levels of the active sample. There are three
// ways through: without a strip both gains are 1, with auto gain off the DSP gain is the strip's
// own, and with it on the gain is computed from peak and RMS.
void MainComponent::applyLevelDrivenGains()
{
    if (settingsPanel == nullptr)
    {
        audioEngine.outputGain.store (1.0f);
        audioEngine.dspGain.store (1.0f);
        return;
    }

    auto& strip = *settingsPanel;
    audioEngine.outputGain.store ((float) strip.outputGainSlider.getValue());
    // Either switch is enough: auto gain already active in the strip, or the preference to use it
    // on load.
    if (! (strip.autoGainActive || autoGainOnLoad))
    {
        audioEngine.dspGain.store (strip.getDspGain());
        return;
    }

    const float peak = activeSample != nullptr ? activeSample->peakLevel : 0.0f;
    const float rms = activeSample != nullptr ? activeSample->rmsLevel : 0.0f;
    // With no sample or a silent one there is no level to work from. The DSP gain in the engine
    // and the strip's auto-gain flags stay as they were.
    if (peak <= 0.0001f)
        return;
    // Both flags must be set before the slider, because its notification is synchronous and the
    // strip handles the change inside the setValue call.
    strip.autoGainActive = true;
    strip.keepAutoGainOnChange = true;
    const double pt = strip.autoGainTargetDb > -60.0f ? std::pow (10.0, strip.autoGainTargetDb / 20.0) : 0.0;
    const double rt = strip.targetRmsDb > -60.0f ? std::pow (10.0, strip.targetRmsDb / 20.0) : 0.0;
    // Here the RMS target comes from the strip, unlike the fixed one in applyAutoClipGain. With
    // targets of 0 dB and -20 dB, a peak of 0.5 and an RMS of 0.2, the limits are 2 and 0.5, so
    // the gain is 0.5. A peak of 0.05 with an RMS of 0.01 gives 20 and 10; the 10 is then capped
    // at 8, about 18 dB. An RMS of 0.0001 or less is ignored, which also avoids dividing by zero.
    const double g = rms > 0.0001f ? juce::jmin (pt / peak, rt / rms) : pt / peak;
    // The strip reports the value through onDspGainChanged, which reaches the engine.
    strip.dspGainSlider.setValue (juce::jmin (8.0, g), juce::sendNotificationSync);
    strip.updateDspGainLabel();
}
