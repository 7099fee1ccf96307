// The transport bar and the playback settings strip in the window: built with the
// start-up values, laid out in the top strip, FX row and info row, themed, fed by the
// heartbeat (play image, return-to-start, time text), saved with the settings, and the
// transport's hooks into the engine and the MIDI output.
#include "MainComponent.h"

#include "Controllers/DragExportController.h"
#include "Platform/PlatformFonts.h"

namespace
{
// The second stroke is the first turned half a circle about the origin: each point has both signs
// flipped, as (-6, -1) and (6, 1). Both stay open, and each straight run stops at x = 4 or x = -4,
// inside the matching arrowhead of loopArrowsPath. Moving one path means moving the other.
juce::Path loopPath()
{
    juce::Path p;
    p.startNewSubPath (-6.0f, -1.0f);
    p.quadraticTo (-6.0f, -5.0f, 0.0f, -5.0f);
    p.lineTo (4.0f, -5.0f);
    p.startNewSubPath (6.0f, 1.0f);
    p.quadraticTo (6.0f, 5.0f, 0.0f, 5.0f);
    p.lineTo (-4.0f, 5.0f);
    return p;
}

// Each head is centred on the height of its straight run in loopPath, y = -5 and y = 5, and spans
// x from 2 to 7 on its own side, so it covers the end of the line at 4.
juce::Path loopArrowsPath()
{
    juce::Path p;
    p.addTriangle (2.0f, -8.0f, 7.0f, -5.0f, 2.0f, -2.0f);
    p.addTriangle (-2.0f, 8.0f, -7.0f, 5.0f, -2.0f, 2.0f);
    return p;
}

// Filled, so only the triangle shows.
juce::Path reversePath()
{
    juce::Path p;
    p.addTriangle (5.0f, -6.0f, -4.0f, 0.0f, 5.0f, 6.0f);
    return p;
}
} // namespace

// The order matters: both panels exist before the theme and the hooks reach into them, and the
// sliders get their starting values last. Callbacks that may outlive the window go through the
// safe pointer and answer with a neutral value once it is gone.
void MainComponent::createTransportControls()
{
    JUCE_ASSERT_MESSAGE_THREAD

    settingsPanel = std::make_unique<SettingsPanel>();
    auto& strip = *settingsPanel;
    // Four separate loads, so the values of one reading can come from slightly different moments.
    strip.levelMeter->getLevels = [&engine = audioEngine] (float& peakLeft, float& peakRight, float& rmsLeft, float& rmsRight)
    {
        peakLeft = engine.peakLeft.load();
        peakRight = engine.peakRight.load();
        rmsLeft = engine.rmsLeft.load();
        rmsRight = engine.rmsRight.load();
    };
    // The strip lives inside this component: a plain pointer is safe for its clicks.
    strip.onSettingsClicked = [this] { showSettings(); };
    strip.setFxAdvanced (storedSettings.fxAdvanced);
    strip.targetRmsDb = storedSettings.targetRmsDb;
    strip.autoGainTargetDb = storedSettings.autoGainTargetDb;
    // Only the strip gets the clamped tempo; transportBpm itself is not written back here. A
    // difference below a millionth leaves the strip's own value alone.
    const double bpm = juce::jlimit (SettingsPanel::minBpm, SettingsPanel::maxBpm, transportBpm.load());
    if (std::abs (strip.transportBpm - bpm) >= 0.000001)
        strip.transportBpm = bpm;
    strip.bpmSyncEnabled = bpmSyncEnabled.load();
    strip.updateBpmLabel();

    transportPanel = std::make_unique<TransportPanel> (audioEngine, activeSample.get());
    auto& transport = *transportPanel;
    transport.returnToStartButton.setToggleState (audioEngine.returnToStartOnStop.load(), juce::dontSendNotification);
    // Clamped before the cast, so a stored number outside the range cannot become an undefined
    // timebase: 7 turns into 3, and -1 into 0.
    mainTimeScale = juce::jlimit (0, 3, mainTimeScale);
    transport.timeCode->setTimebase ((TimeCodeEditComponent::Timebase) mainTimeScale);

    juce::Component::SafePointer<MainComponent> safe (this);
    transport.timeCode->onTimebaseChanged = [safe] (TimeCodeEditComponent::Timebase timebase)
    {
        if (auto* self = safe.getComponent())
        {
            self->mainTimeScale = (int) timebase;
            // The waveform's grid follows the time display's unit. It is repainted only when the
            // unit differs, while the setting is saved either way.
            if (self->waveformPanel != nullptr && self->waveformPanel->gridTimebase != self->mainTimeScale)
            {
                self->waveformPanel->gridTimebase = self->mainTimeScale;
                self->waveformPanel->repaint();
            }
            self->saveSettings();
        }
    };
    transport.onRewind = [safe]
    {
        if (auto* self = safe.getComponent())
            self->rewindToSelectionStart();
    };
    transport.onPlayPause = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // While the rack is in front, play and stop are the stack's.
        if (self->isStackRackShown() && self->stackController != nullptr)
        {
            self->stackController->togglePlay();
            return;
        }
        // Called on every toggle, also one that starts playback, and before the engine changes
        // state.
        self->endTracker.noteStopRequested();
        self->audioEngine.togglePlay();
        self->handleTransportSyncTick();
    };
    transport.onStop = [safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        if (self->isStackRackShown() && self->stackController != nullptr)
        {
            self->stackController->stop();
            return;
        }
        self->endTracker.noteStopRequested();
        self->audioEngine.stop();
        self->forgetWaveformSeek();
        self->repaintWaveformArea();
        self->handleTransportSyncTick();
    };
    // The button was set from this same flag without a notification, so only a later change comes
    // through here. returnToStartAtEnd reads the button, not the flag, and the two must stay in
    // step.
    transport.onReturnToStartChanged = [safe] (bool on)
    {
        if (auto* self = safe.getComponent())
            self->audioEngine.returnToStartOnStop.store (on);
    };

    // The band is painted under the strip's top-row controls.
    addAndMakeVisible (transport);
    addAndMakeVisible (strip);

    fileNameLabel.setFont (labelFont);
    fileNameLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (fileNameLabel);

    applyTransportTheme();
    wireSettingsStrip();

    // With the hooks in place, so the engine hears the starting values.
    strip.pitchSlider.setValue (0.0, juce::sendNotificationSync);
    // A synchronous notification runs the slider's hooks before the call returns, so the next
    // lines already work with the value in effect.
    strip.outputGainSlider.setValue (1.0, juce::sendNotificationSync);
    strip.dspGainSlider.setValue (1.0, juce::sendNotificationSync);
    strip.gridMode = true;
    strip.updateSnapModeText();
    strip.transientsButton.setToggleState (transientsVisibleDefault, juce::dontSendNotification);

    if (activeSample != nullptr)
        activeSample->getPitchSemitones = [safe]
        {
            auto* self = safe.getComponent();
            return self != nullptr && self->settingsPanel != nullptr ? self->settingsPanel->pitchSlider.getValue() : 0.0;
        };
    if (dragExport != nullptr)
    {
        // These hooks ask the strip at the moment of the export instead of keeping a copy, so the
        // export uses the current settings. Without a strip they give 0 semitones, a gain of 1 and
        // mode 0, which are neutral.
        dragExport->getPitchSemitones = [safe]
        {
            auto* self = safe.getComponent();
            return self != nullptr && self->settingsPanel != nullptr ? self->settingsPanel->pitchSlider.getValue() : 0.0;
        };
        dragExport->getDspGain = [safe]
        {
            auto* self = safe.getComponent();
            return self != nullptr && self->settingsPanel != nullptr ? self->settingsPanel->getDspGain() : 1.0f;
        };
        dragExport->getPlaybackMode = [safe]
        {
            auto* self = safe.getComponent();
            return self != nullptr && self->settingsPanel != nullptr ? self->settingsPanel->playbackMode : 0;
        };
    }
}

// The looks come off while the panels still exist, and the export hooks go before the strip they
// read. With both pointers null, layoutTransportRows returns at once.
void MainComponent::removeTransportControls()
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (settingsPanel != nullptr)
        settingsPanel->resetLookAndFeels();
    if (transportPanel != nullptr)
        transportPanel->resetLookAndFeels();
    if (dragExport != nullptr)
    {
        // The pitch hook on activeSample stays in place; it finds no strip from here on and
        // answers 0.0.
        dragExport->getPitchSemitones = nullptr;
        dragExport->getDspGain = nullptr;
        dragExport->getPlaybackMode = nullptr;
    }
    settingsPanel.reset();
    transportPanel.reset();
    resized();
}

// Runs at creation and again at each theme change, with or without the panels. It reads the theme
// manager directly, so it does not depend on applyTheme having filled the palette first.
void MainComponent::applyTransportTheme()
{
    const auto& p = ThemeManager::current();
    fileNameLabel.setColour (juce::Label::textColourId, p.text);

    if (transportPanel != nullptr)
    {
        transportPanel->configureControls (smallFont, smallButtonLookAndFeel, p.pureBlack, p.nearBlack, p.lightGray);
        transportPanel->setBandColour (p.snow);
    }
    if (settingsPanel != nullptr)
    {
        const auto font = PlatformFonts::makeFont ("Arial", 12.5f);
        settingsPanel->configureTopControls (font, smallButtonLookAndFeel, valueBoxLookAndFeel, p.nearBlack, p.lightGray,
                                             p.stone, p.iconGrey);
        settingsPanel->configureFxControls (font, smallButtonLookAndFeel, valueBoxLookAndFeel, p.nearBlack, p.lightGray,
                                            p.stone, p.iconGrey);
        settingsPanel->setLoopIcon (loopPath(), loopArrowsPath(), juce::Colours::black);
        settingsPanel->setReverseIcon (reversePath(), juce::Colours::black);
    }
}

void MainComponent::layoutTransportRows()
{
    if (settingsPanel == nullptr || transportPanel == nullptr)
        return;

    const int W = getWidth();
    // Both panels cover the whole window and so share one coordinate system. That lets the strip
    // position the transport's buttons, which belong to the other panel, with the same numbers.
    settingsPanel->setBounds (getLocalBounds());
    transportPanel->setBounds (getLocalBounds());
    transportPanel->setBandRect (layout.topStrip);

    auto& t = *transportPanel;
    // A margin of 12 on each side: a width of 1000 leaves 976. A window narrower than 24 gives a
    // width of 0 rather than a negative one.
    settingsPanel->layoutTopControls ({ 12, 0, juce::jmax (0, W - 24), layout.topStrip.getHeight() }, t.rewindButton,
                                      t.playButton, t.stopButton, t.returnToStartButton, *t.timeCode);
    settingsPanel->layoutFxRow ({ 12, layout.fxRowArea.getY(), juce::jmax (0, W - 24), layout.fxRowArea.getHeight() });
    settingsPanel->layoutInfoRow (layout.infoRowArea, fileNameLabel, countLabel);
}

void MainComponent::rewindToSelectionStart()
{
    JUCE_ASSERT_MESSAGE_THREAD
    // Moves the transport only: playback, auditions and the return point stay as they are.
    const double t = activeSample != nullptr ? juce::jmin (activeSample->selectionStart, activeSample->selectionEnd) : 0.0;
    audioEngine.jumpTransport (t);
    forgetWaveformSeek();
    repaintWaveformArea();
}

// A negative value means no seek is marked. Repeated calls cost nothing, as only a mark that was
// there leads to a repaint.
void MainComponent::forgetWaveformSeek()
{
    if (waveformPanel != nullptr && waveformPanel->lastSeekSeconds >= 0.0)
    {
        waveformPanel->lastSeekSeconds = -1.0;
        waveformPanel->repaint();
    }
}

void MainComponent::repaintWaveformArea()
{
    const auto area = layout.waveformArea.getIntersection (getLocalBounds());
    if (! area.isEmpty())
        repaint (area);
}

// While playing, the text changes at most once per tenth of a second: 1.23 and 1.29 both give 12,
// so the second is skipped, and 1.31 gives 13. When stopped, each call goes through, so a
// selection changed at a standstill still shows.
void MainComponent::pushTransportTime (double position, double length, bool playing)
{
    const int tenths = (int) (position * 10.0);
    if (tenths == lastTimeTenths && playing)
        return;
    lastTimeTenths = tenths;
    if (transportPanel == nullptr)
        return;

    // Ends no more than 0.01 s apart count as no selection, in whichever order they lie: 2.000 to
    // 2.005 is treated as a mere position.
    const bool hasSelection = activeSample != nullptr
                              && std::abs (activeSample->selectionEnd - activeSample->selectionStart) > 0.01;
    const double selectionStart = activeSample != nullptr ? activeSample->selectionStart : 0.0;
    const double selectionEnd = activeSample != nullptr ? activeSample->selectionEnd : 0.0;
    auto& timeCode = *transportPanel->timeCode;
    timeCode.setTimeText (HeartbeatPlanner::timeDisplayText (position, length, hasSelection, selectionStart, selectionEnd));
    // Nothing loaded shows a zero length, not the rulers' least one.
    timeCode.setExactTimes (position, juce::jmax (0.0, (double) audioEngine.lengthSec.load()));
}

// Returns the position to show, which is the given one unless the button is on. The caller decides
// that the end was reached; nothing here checks it.
double MainComponent::returnToStartAtEnd (double position, double length)
{
    if (transportPanel == nullptr || ! transportPanel->returnToStartButton.getToggleState())
        return position;
    // A start beyond the end is pulled back to it: 5.0 in a length of 3.0 gives 3.0. The length
    // must not be negative, or the limits would be reversed.
    const double q = juce::jlimit (0.0, length, audioEngine.playStartSec.load());
    // Only a transport away from its start goes back. An audition's clock stays past the end
    // while no device plays its voices out; going back again on every heartbeat re-rendered
    // the whole waveform 30 times a second.
    if (std::abs (position - q) > 0.01 && std::abs (audioEngine.positionSec.load() - q) > 0.01)
    {
        // Where a stop returns to stays where it was.
        audioEngine.jumpTransport (q);
        if (waveformPanel != nullptr)
            waveformPanel->markWaveformDirty();
    }
    // Returned even when no jump was made: with an audition clock at 4.0, a start of 1.0 and the
    // transport already at 1.0, the display still shows 1.0.
    return q;
}

// Without a strip the values passed in stay untouched, so a save made after
// removeTransportControls does not replace them with defaults.
void MainComponent::saveTransportSettings (AppSettings::Values& v) const
{
    if (settingsPanel == nullptr)
        return;
    v.fxAdvanced = settingsPanel->fxAdvanced;
    v.dspGain = settingsPanel->getDspGain();
    v.targetRmsDb = settingsPanel->targetRmsDb;
    v.autoGainTargetDb = settingsPanel->autoGainTargetDb;
    v.slipGridMode = settingsPanel->gridMode;
}
