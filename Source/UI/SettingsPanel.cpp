/*
 * Wires the playback strip's controls to the window's callbacks and lays them out in the rows the
 * window hands over. A slider holds the real value; its change handler rewrites the matching label
 * and then calls the callback. Typed text takes the same path: the value box hands its text to a
 * commit method, which parses and limits it, then moves the slider with a synchronous
 * notification. The tempo has no slider, so its commit stores the number itself one message turn
 * later. Code that changes the public state fields directly must call the matching update method,
 * because the labels do not watch them.
 */
#include "SettingsPanel.h"

#include "UiSymbols.h"
#include "Platform/PlatformFonts.h"

#include <cmath>

namespace
{
// Indexed by playbackMode, as is modeTips, so both tables keep the order 0, 1, 2. pitchLabelText
// also relies on Stretch being 1.
const char* const modeNames[] = { "Tape", "Stretch", "Pitch" };
const char* const modeTips[] = {
    "Tape \xe2\x80\x94 pitch follows speed, like tape/vinyl varispeed. Click to change mode.",
    "Stretch \xe2\x80\x94 change tempo, keep pitch (time-stretch). Click to change mode.",
    "Pitch \xe2\x80\x94 change pitch, keep tempo. Click to change mode.",
};

// The start value is set without notification, so building a slider reports nothing. A step of 0
// leaves the slider continuous; any other step snaps what is set later.
void makeSlider (juce::Slider& slider, double low, double high, double step, double value, bool resetOnDoubleClick)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    slider.setRange (low, high, step);
    slider.setValue (value, juce::dontSendNotification);
    // The start value doubles as the double-click reset: pitch goes back to 0 semitones, output
    // gain to 1.0 and the threshold to 0.
    if (resetOnDoubleClick)
        slider.setDoubleClickReturnValue (true, value);
    slider.setWantsKeyboardFocus (false);
}

// One click opens the editor. The last argument makes losing focus commit the typed text; only
// Escape drops it.
void makeValueBox (juce::Label& label)
{
    label.setJustificationType (juce::Justification::centred);
    label.setEditable (true, true, false);
}

// Clicking the button leaves the keyboard focus where it was, so key presses keep going to the
// component that had them.
void noFocus (juce::Button& button)
{
    button.setWantsKeyboardFocus (false);
    button.setMouseClickGrabsKeyboardFocus (false);
}

juce::Font bold (const juce::Font& font)
{
    auto f = font;
    f.setBold (true);
    return f;
}

// A value box the user types in keeps its editor and the typing: setText would close the
// editor and drop them. The newest value it was given meanwhile shows once the editor goes.
const juce::Identifier shownAfterEdit ("shownAfterEdit");

// Shared by the pitch, tempo and output gain boxes. While the user types, a new text is only
// parked in the box's properties, and a later one replaces it; EditorClosing shows what is left
// there.
void showValue (juce::Label& box, const juce::String& text)
{
    if (box.isBeingEdited())
    {
        box.getProperties().set (shownAfterEdit, text);
        return;
    }
    // Showing a text directly makes a parked one out of date. Left in place, it would overwrite
    // this newer text when the editor's closing message arrives.
    box.getProperties().remove (shownAfterEdit);
    if (box.getText() != text)
        box.setText (text, juce::dontSendNotification);
}

// Watches a value box's editor go. Not at once: a committed edit is read from the box's text
// after its editor goes, and the commit shows its own value, which drops the one kept.
struct EditorClosing : juce::ComponentListener
{
    // Runs while the editor is still a child of its label, which is the last chance to find the
    // box. The label may itself be gone by the time the message runs, hence the safe pointer.
    void componentBeingDeleted (juce::Component& editor) override
    {
        editor.removeComponentListener (this);
        juce::Component::SafePointer<juce::Label> box (dynamic_cast<juce::Label*> (editor.getParentComponent()));
        juce::MessageManager::callAsync ([box]
        {
            auto* label = box.getComponent();
            // The parked text is used only if the editor has not been opened again and no commit
            // has shown its own value since. After Escape nothing is committed, so the parked text
            // appears here.
            if (label != nullptr && ! label->isBeingEdited() && label->getProperties().contains (shownAfterEdit))
                showValue (*label, label->getProperties()[shownAfterEdit].toString());
        });
    }
};

// The watcher has no state of its own and finds the box through the editor's parent, so one
// instance serves all value boxes.
EditorClosing& editorClosing()
{
    static EditorClosing watcher;
    return watcher;
}

std::unique_ptr<juce::Drawable> filledDrawable (const juce::Path& path, juce::Colour colour)
{
    auto drawable = std::make_unique<juce::DrawablePath>();
    drawable->setPath (path);
    drawable->setFill (colour);
    return drawable;
}
} // namespace

//==============================================================================
void SettingsPanel::ValueLabel::editorShown (juce::TextEditor* editor)
{
    if (editor == nullptr)
        return;
    editor->addComponentListener (&editorClosing());
    // The label's own text may carry words and units. With the box reading "Out -6.0 dB", the
    // editor opens with "-6.0" selected, so typing replaces it and the commit can parse a bare
    // number.
    if (editorText)
    {
        editor->setText (editorText(), false);
        editor->selectAll();
    }
    if (onEditorShown)
        onEditorShown (*editor);
}

// By now the label's text is what the user typed, so getText gives the raw input. The commit
// method has to put the formatted text back.
void SettingsPanel::ValueLabel::textWasEdited()
{
    if (onCommit)
        onCommit (getText());
}

// The size is fixed at 11 and ignores the button height, so resizing the button does not scale the
// arrow.
juce::Font SettingsPanel::ArrowButtonLookAndFeel::getTextButtonFont (juce::TextButton&, int)
{
    return PlatformFonts::makeFont (PlatformFonts::fallbackFamily(), 11.0f);
}

//==============================================================================
SettingsPanel::SettingsPanel()
{
    setInterceptsMouseClicks (false, true);
    setWantsKeyboardFocus (false);

    for (auto* button : { &loopButton, &reverseButton })
    {
        // The button flips its own state before onClick runs, so the handlers below read the new
        // state.
        button->setClickingTogglesState (true);
        noFocus (*button);
        addAndMakeVisible (*button);
    }
    loopButton.setTooltip ("Loop playback");
    reverseButton.setTooltip (UiSymbols::utf8 ("Reverse \xe2\x80\x94 right-click for sticky mode"));
    loopButton.onClick = [this] { if (onLoopToggled) onLoopToggled (loopButton.getToggleState()); };
    reverseButton.onClick = [this] { if (onReverseToggled) onReverseToggled (reverseButton.getToggleState()); };

    // The slider holds linear gain, not decibels; formatDb and commitOutputGain convert at the
    // text box.
    makeSlider (outputGainSlider, 0.0, 1.0, 0.0, 1.0, true);
    outputGainSlider.onValueChange = [this]
    {
        updateOutputGainLabel();
        if (onOutputGainChanged)
            onOutputGainChanged ((float) outputGainSlider.getValue());
    };
    addAndMakeVisible (outputGainSlider);

    makeValueBox (outputGainLabel);
    outputGainLabel.editorText = [this] { return formatDb ((float) outputGainSlider.getValue()); };
    outputGainLabel.onCommit = [this] (const juce::String& text) { commitOutputGain (text); };
    addAndMakeVisible (outputGainLabel);

    makeValueBox (bpmLabel);
    bpmLabel.editorText = [this] { return juce::String (transportBpm, 1); };
    bpmLabel.onCommit = [this] (const juce::String& text) { commitBpm (text); };
    addAndMakeVisible (bpmLabel);

    gearButton.setButtonText (UiSymbols::utf8 ("\xe2\x9a\x99"));
    gearButton.setTooltip ("Settings");
    noFocus (gearButton);
    gearButton.onClick = [this] { if (onSettingsClicked) onSettingsClicked(); };
    addAndMakeVisible (gearButton);

    modeButton.setButtonText ("Tape");
    noFocus (modeButton);
    modeButton.onClick = [this]
    {
        // Steps 0, 1, 2 and back to 0: from Pitch, (2 + 1) % 3 gives Tape.
        playbackMode = (playbackMode + 1) % 3;
        updatePlaybackModeText();
        if (onPlaybackModeChanged)
            onPlaybackModeChanged (playbackMode);
        // The pitch value has not moved, but its text may have to: entering or leaving Stretch can
        // switch the box between a tempo and semitones.
        refreshPitchLabel();
        // The engine takes the new mode together with the pitch.
        if (onPitchChanged)
            onPitchChanged (pitchSlider.getValue());
    };
    addAndMakeVisible (modeButton);

    makeSlider (pitchSlider, -maxPitch, maxPitch, 0.1, 0.0, true);
    pitchSlider.onValueChange = [this]
    {
        refreshPitchLabel();
        if (onPitchChanged)
            onPitchChanged (pitchSlider.getValue());
    };
    addAndMakeVisible (pitchSlider);

    makeValueBox (pitchLabel);
    // The editor takes semitones in all modes, even while the box shows a tempo in Stretch.
    pitchLabel.editorText = [this] { return juce::String (pitchSlider.getValue(), 1); };
    pitchLabel.onEditorShown = [this] (juce::TextEditor& editor) { handlePitchEditorShown (editor); };
    pitchLabel.onCommit = [this] (const juce::String& text) { commitPitch (text); };
    addAndMakeVisible (pitchLabel);

    makeSlider (dspGainSlider, 0.0, 16.0, 0.01, 1.0, false);
    // The skew gives small gains more of the travel. Halfway along, the value is 16 * 0.5^(1 /
    // 0.25) = 16 * 0.0625 = 1.0, so unity gain sits in the middle.
    dspGainSlider.setSkewFactor (0.25);
    dspGainSlider.onValueChange = [this]
    {
        // A change of gain ends auto-gain unless the flag was raised beforehand. The flag covers a
        // single change and is used up here, so code that moves the slider for auto-gain raises it
        // each time.
        if (! keepAutoGainOnChange)
            autoGainActive = false;
        keepAutoGainOnChange = false;
        // Comes after the flags are settled, because the label reads "Auto" or a number depending
        // on autoGainActive.
        updateDspGainLabel();
        if (onDspGainChanged)
            onDspGainChanged ((float) dspGainSlider.getValue());
    };
    addChildComponent (dspGainSlider);
    dspGainLabel.setJustificationType (juce::Justification::centred);
    addChildComponent (dspGainLabel);

    makeSlider (thresholdSlider, 0.0, 1.0, 0.01, 0.0, true);
    thresholdSlider.onValueChange = [this]
    {
        const auto value = (float) thresholdSlider.getValue();
        // With steps of 0.01, only the bottom position falls below 0.005, so 0 reads "Auto" and
        // the next step reads "0.01". The callback gets the number in both cases.
        thresholdLabel.setText (value < 0.005f ? juce::String ("Auto") : juce::String (value, 2), juce::dontSendNotification);
        if (onTransientThresholdChanged)
            onTransientThresholdChanged (value);
    };
    addAndMakeVisible (thresholdSlider);

    transientsButton.setClickingTogglesState (true);
    // Starts switched on without a report; the window's callback is not set yet.
    transientsButton.setToggleState (true, juce::dontSendNotification);
    noFocus (transientsButton);
    transientsButton.setTooltip (UiSymbols::utf8 ("Transients \xe2\x80\x94 right-click to set default"));
    transientsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xFFE5E5E5));
    transientsButton.setColour (juce::TextButton::buttonOnColourId, juce::Colours::black);
    transientsButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    transientsButton.setColour (juce::TextButton::textColourOnId, juce::Colours::white);
    transientsButton.onClick = [this] { if (onTransientsToggled) onTransientsToggled (transientsButton.getToggleState()); };
    addAndMakeVisible (transientsButton);

    thresholdLabel.setText ("Auto", juce::dontSendNotification);
    thresholdLabel.setJustificationType (juce::Justification::centredLeft);
    thresholdLabel.setEditable (false);
    addAndMakeVisible (thresholdLabel);

    noFocus (gridButton);
    gridButton.onClick = [this]
    {
        gridMode = ! gridMode;
        updateSnapModeText();
        if (onGridModeChanged)
            onGridModeChanged (gridMode);
    };
    addAndMakeVisible (gridButton);

    fxButton.setTooltip ("Show / hide advanced FX");
    noFocus (fxButton);
    fxButton.onClick = [this]
    {
        // The new state is applied and the rows are laid out again before the window hears of it.
        // setFxAdvanced itself does not report, so calling it from code changes the view without
        // triggering the callback.
        setFxAdvanced (! fxAdvanced);
        if (onFxAdvancedChanged)
            onFxAdvancedChanged (fxAdvanced);
    };
    addAndMakeVisible (fxButton);

    // Popup clicks on these open their menus here.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &reverseButton, &bpmLabel, &transientsButton, &gridButton })
        c->addMouseListener (this, false);

    levelMeter = std::make_unique<LevelMeterComponent>();
    levelMeter->startTimer (33);
    addAndMakeVisible (*levelMeter);

    outputGainSlider.setValue (1.0, juce::dontSendNotification);
    updatePlaybackModeText();
    refreshPitchLabel();
    updateBpmLabel();
    updateDspGainLabel();
    updateOutputGainLabel();
    updateSnapModeText();
    // There is no parent yet, so this sets the flag, the arrow and the visibility but places
    // nothing. The controls get their bounds when the window first calls the layout methods.
    setFxAdvanced (true);
}

SettingsPanel::~SettingsPanel()
{
    // These two look-and-feels are members declared after the buttons, so they are destroyed
    // first. The buttons must let go of them here, while both still exist.
    gearButton.setLookAndFeel (nullptr);
    fxButton.setLookAndFeel (nullptr);
    for (juce::Component* c : std::initializer_list<juce::Component*> { &reverseButton, &bpmLabel, &transientsButton, &gridButton })
        c->removeMouseListener (this);
}

void SettingsPanel::paint (juce::Graphics&) {}

void SettingsPanel::resized() {}

//==============================================================================
juce::String SettingsPanel::formatDb (float gain)
{
    // Zero and negative gains never reach the logarithm. A gain of 0.5 gives 20 * log10(0.5) =
    // -6.02 and reads "-6.0"; 0.0005 gives about -66 dB, under the -60 floor, and reads "-inf".
    const float db = gain > 0.0f ? 20.0f * std::log10 (gain) : -1000.0f;
    return gain > 0.0f && db > -60.0f ? juce::String (db, 1) : juce::String ("-inf");
}

juce::String SettingsPanel::pitchLabelText (double semitones, int mode, int sampleBpm)
{
    // In Stretch the pitch value acts as a speed factor on the sample's tempo: +12 semitones on a
    // 120 BPM sample gives 2^(12 / 12) * 120, shown as "240.0 bpm". Without a known tempo it falls
    // through to semitones.
    if (mode == 1 && sampleBpm > 0)
        return juce::String (std::pow (2.0, semitones / 12.0) * sampleBpm, 1) + " bpm";
    // Only positive values need a sign added: 3 reads "+3.0 st", -3 reads "-3.0 st" and 0 reads
    // "0.0 st".
    return (semitones > 0.0 ? "+" : "") + juce::String (semitones, 1) + " st";
}

void SettingsPanel::updatePlaybackModeText()
{
    // playbackMode is a public field, so it is limited before it indexes the tables. The field
    // itself is left as it was.
    const int mode = juce::jlimit (0, 2, playbackMode);
    modeButton.setButtonText (modeNames[mode]);
    modeButton.setTooltip (UiSymbols::utf8 (modeTips[mode]));
}

void SettingsPanel::refreshPitchLabel()
{
    // With no callback set, the tempo counts as 0, which makes the label show semitones in Stretch
    // too.
    const int sampleBpm = getSampleBpm ? getSampleBpm() : 0;
    showValue (pitchLabel, pitchLabelText (pitchSlider.getValue(), playbackMode, sampleBpm));
}

void SettingsPanel::updateDspGainLabel()
{
    // Clipping paints the label white on red. Afterwards the background override is removed, which
    // brings back the inherited colour, and the text returns to the colour kept by
    // configureFxControls.
    if (gainClipping)
    {
        dspGainLabel.setColour (juce::Label::backgroundColourId, juce::Colour (0xFFFF3B30));
        dspGainLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    }
    else
    {
        dspGainLabel.removeColour (juce::Label::backgroundColourId);
        dspGainLabel.setColour (juce::Label::textColourId, gainTextColour);
    }
    // "Auto" replaces only the text; the slider still holds the gain in use, and getDspGain
    // returns it.
    dspGainLabel.setText (autoGainActive ? juce::String ("Auto") : formatDb ((float) dspGainSlider.getValue()) + " dB",
                          juce::dontSendNotification);
}

// The box shows two flags besides the tempo: italics mean the tempo is synced, and a fainter text
// means the sample has no tempo. Call this after changing transportBpm, bpmSyncEnabled or
// sampleHasTempo.
void SettingsPanel::updateBpmLabel()
{
    showValue (bpmLabel, juce::String (transportBpm, 1));
    auto font = bpmLabel.getFont();
    font.setItalic (bpmSyncEnabled);
    bpmLabel.setFont (font);
    bpmLabel.setAlpha (sampleHasTempo ? 1.0f : 0.7f);
}

void SettingsPanel::updateSnapModeText()
{
    // The button names the mode in force, not the one a click would switch to.
    gridButton.setButtonText (gridMode ? "Grid" : "Slip");
    gridButton.setTooltip (UiSymbols::utf8 (gridMode ? "Grid \xe2\x80\x94 edits snap to the bar/beat grid. Click to switch to Slip."
                                                     : "Slip \xe2\x80\x94 edits move freely, no snapping. Click to switch to Grid."));
}

void SettingsPanel::updateOutputGainLabel()
{
    showValue (outputGainLabel, "Out " + formatDb ((float) outputGainSlider.getValue()) + " dB");
}

void SettingsPanel::setTransientThreshold (float value, juce::NotificationType notification)
{
    thresholdSlider.setValue (value, notification);
    // Without a notification the slider's handler does not run, so the label is written here.
    // Otherwise the handler updates both the label and the callback.
    if (notification == juce::dontSendNotification)
    {
        // Read back from the slider, which limits and snaps the value: 0.333 is kept and shown as
        // 0.33.
        const auto shown = (float) thresholdSlider.getValue();
        thresholdLabel.setText (shown < 0.005f ? juce::String ("Auto") : juce::String (shown, 2), juce::dontSendNotification);
    }
}

// Reports the current pitch even though the slider has not moved, which a synchronous setValue
// with the same value would not do.
void SettingsPanel::notifyPitchChanged()
{
    refreshPitchLabel();
    if (onPitchChanged)
        onPitchChanged (pitchSlider.getValue());
}

float SettingsPanel::getDspGain() const
{
    return (float) dspGainSlider.getValue();
}

//==============================================================================
void SettingsPanel::handlePitchEditorShown (juce::TextEditor&)
{
    // Cmd+click (Ctrl here) toggles the pitch lock instead of editing.
    if (! juce::ModifierKeys::currentModifiers.isCommandDown())
        return;
    // The label is still in the middle of opening its editor, so closing it has to wait for a
    // later message. The strip may be gone by then.
    juce::Component::SafePointer<SettingsPanel> safe (this);
    juce::MessageManager::callAsync ([safe]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // Discards the editor's text, so the click that toggles the lock does not also commit a
        // pitch.
        self->pitchLabel.hideEditor (true);
        self->pitchLocked = ! self->pitchLocked;
        self->pitchLabel.setColour (juce::Label::outlineColourId, juce::Colour (self->pitchLocked ? 0xFF1A1A1A : 0xFFE5E5E5));
        self->pitchLabel.setTooltip (self->pitchLocked ? "Pitch locked  (Cmd+click to unlock)" : "Cmd+click to lock pitch");
        if (self->onPitchLockChanged)
            self->onPitchLockChanged (self->pitchLocked);
    });
}

void SettingsPanel::commitPitch (const juce::String& text)
{
    // Text that does not start with a number parses as 0. Typing "30" gives 24, and "3.27" lands
    // on 3.3 through the slider's 0.1 step.
    const double value = juce::jlimit (-maxPitch, maxPitch, text.trim().getDoubleValue());
    pitchSlider.setValue (value, juce::sendNotificationSync);
    // If the value did not change, the slider sends nothing and the box would keep the bare number
    // the user typed. This restores the sign and the unit.
    refreshPitchLabel();
}

// Turns typed decibels into the slider's linear gain. "-inf" and anything down to or below -60
// mean silence, -6 gives 10^(-6 / 20) = 0.501, and empty text parses as 0 dB, a gain of 1.0.
void SettingsPanel::commitOutputGain (const juce::String& raw)
{
    const auto text = raw.trim();
    double gain = 0.0;
    if (! text.equalsIgnoreCase ("-inf"))
    {
        const double db = juce::jlimit (-60.0, 6.0, text.getDoubleValue());
        gain = db > -60.0 ? std::pow (10.0, db / 20.0) : 0.0;
    }
    outputGainSlider.setValue (gain, juce::sendNotificationSync);
    // Puts back the "Out ... dB" form when the typed gain equals the current one and the slider
    // stays silent.
    updateOutputGainLabel();
}

void SettingsPanel::commitBpm (const juce::String& text)
{
    // Limited to 30 .. 300, so "500" becomes 300 and text without a number becomes 30.
    const double value = juce::jlimit (minBpm, maxBpm, text.trim().getDoubleValue());
    // Taken at the moment of the commit, so the comparison below is with the tempo the user was
    // editing, even if transportBpm changes before the message runs.
    const double before = transportBpm;
    juce::Component::SafePointer<SettingsPanel> safe (this);
    juce::MessageManager::callAsync ([safe, value, before]
    {
        auto* self = safe.getComponent();
        if (self == nullptr)
            return;
        // An unchanged tempo is not reported, but the box is rewritten: "120" typed over 120 goes
        // back to "120.0".
        if (std::abs (value - before) < 0.000001)
        {
            self->updateBpmLabel();
            return;
        }
        self->transportBpm = value;
        self->updateBpmLabel();
        if (self->onTransportBpmChanged)
            self->onTransportBpmChanged (value);
    });
}

void SettingsPanel::showBpmSyncContextMenu()
{
    // Without a tempo in the sample there is nothing to choose, so the menu does not open.
    if (! sampleHasTempo)
        return;
    juce::PopupMenu menu;
    // The ids 1 and 2 are what applyBpmSyncChoice tests. The tick marks the setting in force.
    menu.addItem (1, "Sync", true, bpmSyncEnabled);
    menu.addItem (2, "Free", true, ! bpmSyncEnabled);
    juce::Component::SafePointer<SettingsPanel> safe (this);
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&bpmLabel),
                        [safe] (int result)
                        {
                            if (auto* self = safe.getComponent())
                                self->applyBpmSyncChoice (result);
                        });
}

void SettingsPanel::applyBpmSyncChoice (int itemId)
{
    // A dismissed menu returns 0 and ends here. Picking the ticked item again also changes and
    // reports nothing.
    if (itemId != 1 && itemId != 2)
        return;
    const bool sync = itemId == 1;
    if (sync == bpmSyncEnabled)
        return;
    bpmSyncEnabled = sync;
    updateBpmLabel();
    if (onBpmSyncChanged)
        onBpmSyncChanged (sync);
}

// The strip is a mouse listener on four of its controls, so their clicks arrive here and
// eventComponent tells which one was hit. The tempo menu opens in the strip itself; the other
// three are passed to the window. Ordinary clicks are left to the controls.
void SettingsPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isPopupMenu())
        return;
    if (e.eventComponent == &reverseButton)
    {
        if (onReverseMenuRequested)
            onReverseMenuRequested (e);
    }
    else if (e.eventComponent == &transientsButton)
    {
        if (onTransientsMenuRequested)
            onTransientsMenuRequested (e);
    }
    else if (e.eventComponent == &bpmLabel)
        showBpmSyncContextMenu();
    else if (e.eventComponent == &gridButton)
    {
        if (onGridMenuRequested)
            onGridMenuRequested();
    }
}

//==============================================================================
void SettingsPanel::setFxAdvanced (bool shown)
{
    // The flag has to be set before the parent lays out again, because layoutFxRow reads it to
    // decide which controls get a place.
    fxAdvanced = shown;
    fxButton.setButtonText (UiSymbols::utf8 (shown ? "\xe2\x96\xb4" : "\xe2\x96\xbe"));
    for (juce::Component* c : std::initializer_list<juce::Component*> { &modeButton, &pitchSlider, &pitchLabel, &dspGainSlider, &dspGainLabel })
        c->setVisible (shown);
    // The strip does not place its own controls, so the parent's resized has to run the row
    // layouts again.
    if (auto* parent = getParentComponent())
        parent->resized();
}

void SettingsPanel::setLoopIcon (const juce::Path& loop, const juce::Path& arrows, juce::Colour colour)
{
    juce::Path shape;
    // The loop line is turned into a 2.5 wide outline that can be filled, then joined with the
    // arrows, so one fill colours the whole icon.
    juce::PathStrokeType (2.5f, juce::PathStrokeType::mitered, juce::PathStrokeType::rounded).createStrokedPath (shape, loop);
    shape.addPath (arrows);
    const auto normal = filledDrawable (shape, colour);
    const auto on = filledDrawable (shape, juce::Colours::white);
    // The button keeps its own copies, so the local drawables may go at the end of this method.
    // The last image is for the toggled-on state; hover, pressed and disabled have none of their
    // own.
    loopButton.setImages (normal.get(), nullptr, nullptr, nullptr, on.get());
}

void SettingsPanel::setReverseIcon (const juce::Path& path, juce::Colour colour)
{
    const auto normal = filledDrawable (path, colour);
    const auto on = filledDrawable (path, juce::Colours::white);
    reverseButton.setImages (normal.get(), nullptr, nullptr, nullptr, on.get());
}

//==============================================================================
void SettingsPanel::configureTopControls (const juce::Font& font, juce::LookAndFeel& buttonLookAndFeel,
                                          juce::LookAndFeel& valueLookAndFeel, juce::Colour c1, juce::Colour c2,
                                          juce::Colour c3, juce::Colour c4)
{
    // c1 colours the thumbs and active buttons, c2 the gear's background, c3 the value texts and
    // c4 the slider tracks. The two look-and-feels passed in are only borrowed: a control given
    // one here must also be listed in resetLookAndFeels.
    gearButton.setColour (juce::TextButton::buttonColourId, c2);
    gearButton.setColour (juce::TextButton::textColourOffId, c1);
    gearButton.setLookAndFeel (&gearLookAndFeel);

    outputGainLabel.setFont (font);
    outputGainLabel.setColour (juce::Label::textColourId, c3);
    outputGainLabel.setLookAndFeel (&valueLookAndFeel);
    outputGainSlider.setColour (juce::Slider::thumbColourId, c1);
    outputGainSlider.setColour (juce::Slider::trackColourId, c4);

    for (auto* button : { &loopButton, &reverseButton })
    {
        // Buttons that draw their image on a button background take the text-button
        // colours, so both pairs are set.
        button->setColour (juce::DrawableButton::backgroundColourId, juce::Colours::white);
        button->setColour (juce::DrawableButton::backgroundOnColourId, c1);
        button->setColour (juce::TextButton::buttonColourId, juce::Colours::white);
        button->setColour (juce::TextButton::buttonOnColourId, c1);
        button->setLookAndFeel (&buttonLookAndFeel);
    }

    // This button does not toggle, so it keeps one pair of colours in both modes and only its text
    // tells Grid from Slip.
    gridButton.setColour (juce::TextButton::buttonColourId, c1);
    gridButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    gridButton.setLookAndFeel (&buttonLookAndFeel);

    bpmLabel.setFont (font);
    bpmLabel.setColour (juce::Label::textColourId, c3);
    bpmLabel.setLookAndFeel (&valueLookAndFeel);
    // A new font would drop the sync italics.
    updateBpmLabel();
}

void SettingsPanel::configureFxControls (const juce::Font& font, juce::LookAndFeel& buttonLookAndFeel,
                                         juce::LookAndFeel& valueLookAndFeel, juce::Colour c1, juce::Colour c2,
                                         juce::Colour c3, juce::Colour c4)
{
    modeButton.setColour (juce::TextButton::buttonColourId, c2);
    modeButton.setColour (juce::TextButton::textColourOffId, c1);
    modeButton.setLookAndFeel (&buttonLookAndFeel);

    pitchLabel.setFont (bold (font));
    pitchLabel.setColour (juce::Label::textColourId, c3);
    pitchLabel.setLookAndFeel (&valueLookAndFeel);

    for (auto* slider : { &pitchSlider, &dspGainSlider, &thresholdSlider })
    {
        slider->setColour (juce::Slider::thumbColourId, c1);
        slider->setColour (juce::Slider::trackColourId, c4);
    }

    dspGainLabel.setFont (bold (font));
    dspGainLabel.setColour (juce::Label::textColourId, c3);
    // Kept so that updateDspGainLabel can restore the text colour after clipping. The update below
    // must follow, as it also puts the clipping colours back if the flag is set.
    gainTextColour = c3;
    dspGainLabel.setLookAndFeel (&valueLookAndFeel);
    updateDspGainLabel();

    // Only the look-and-feel is set; the on and off colours stay as the constructor chose them.
    transientsButton.setLookAndFeel (&buttonLookAndFeel);

    thresholdLabel.setFont (bold (font));
    thresholdLabel.setColour (juce::Label::textColourId, c3);

    fxButton.setColour (juce::TextButton::buttonColourId, c2);
    fxButton.setColour (juce::TextButton::textColourOffId, c3);
    fxButton.setLookAndFeel (&arrowLookAndFeel);
}

void SettingsPanel::resetLookAndFeels()
{
    // Lists the controls that were given a borrowed look-and-feel by the two configure methods.
    // The gear and the FX arrow use the strip's own, which the destructor detaches.
    for (juce::Component* c : std::initializer_list<juce::Component*> { &outputGainLabel, &loopButton, &reverseButton, &gridButton,
                                                                        &bpmLabel, &modeButton, &pitchLabel, &dspGainLabel,
                                                                        &transientsButton })
        c->setLookAndFeel (nullptr);
}

//==============================================================================
void SettingsPanel::layoutTopControls (const juce::Rectangle<int>& area, juce::Component& rewind, juce::Component& play,
                                       juce::Component& stop, juce::Component&, juce::Component& timeCode)
{
    // Keeps up to 36 pixels at the right for the gear and centres its 26 x 22 button in them. In
    // an area 800 wide and 44 high starting at 0, the button lands at x = 800 - 36 + 5 = 769 and y
    // = 11.
    const int gearStrip = juce::jmin (36, area.getWidth());
    gearButton.setBounds (area.getRight() - gearStrip + (gearStrip - 26) / 2, area.getY() + (area.getHeight() - 22) / 2, 26, 22);

    using Item = juce::FlexItem;
    // The margin takes top, right, bottom, left, so the right value goes in before the left one.
    const auto item = [] (juce::Component& c, float w, float h, float left, float right)
    { return Item (c).withWidth (w).withHeight (h).withMargin (Item::Margin (0.0f, right, 0.0f, left)); };

    // With margins, the left group takes 266, the time code 276 and the right group 244, together
    // 786. In a row 1000 wide the spacers share the other 214, 107 each.
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.flexWrap = juce::FlexBox::Wrap::noWrap;
    row.alignItems = juce::FlexBox::AlignItems::center;
    row.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    row.items.add (item (rewind, 28, 28, 3, 3));
    row.items.add (item (play, 28, 28, 3, 3));
    row.items.add (item (stop, 28, 28, 3, 3));
    row.items.add (item (loopButton, 26, 26, 3, 3));
    row.items.add (item (reverseButton, 26, 26, 3, 3));
    row.items.add (item (bpmLabel, 48, 22, 3, 3));
    row.items.add (item (gridButton, 40, 22, 3, 3));
    // The two spacers centre the time code between the left and the right group.
    row.items.add (Item().withFlex (1.0f));
    row.items.add (item (timeCode, 260, 44, 8, 8));
    row.items.add (Item().withFlex (1.0f));
    row.items.add (item (outputGainSlider, 80, 22, 3, 3));
    row.items.add (item (outputGainLabel, 66, 22, 3, 3));
    if (levelMeter != nullptr)
        row.items.add (item (*levelMeter, 80, 22, 3, 3));
    row.performLayout (area.withTrimmedRight (gearStrip));
}

void SettingsPanel::layoutFxRow (const juce::Rectangle<int>& area)
{
    using Item = juce::FlexItem;
    const auto item = [] (juce::Component& c, float w, float left, float right)
    { return Item (c).withWidth (w).withHeight (22.0f).withMargin (Item::Margin (0.0f, right, 0.0f, left)); };

    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.flexWrap = juce::FlexBox::Wrap::noWrap;
    row.alignItems = juce::FlexBox::AlignItems::center;
    row.justifyContent = juce::FlexBox::JustifyContent::flexStart;
    // The arrow that shows and hides the advanced controls starts the row; without a
    // place of its own they could never be brought back.
    row.items.add (item (fxButton, 22, 0, 6).withMinWidth (22.0f));
    // Hidden controls are left out of the row altogether, so the transient controls move up to the
    // arrow: their button starts at x = 298 with the advanced set and at 31 without it.
    if (fxAdvanced)
    {
        row.items.add (item (modeButton, 64, 0, 8));
        row.items.add (item (pitchSlider, 120, 3, 3));
        row.items.add (item (pitchLabel, 66, 0, 3));
    }
    // Items shrink when the row is too narrow. The minimum widths keep the arrow and the transient
    // controls at full size, so the mode button, pitch slider and pitch box give way first.
    row.items.add (item (transientsButton, 44, 3, 3).withMinWidth (44.0f));
    row.items.add (item (thresholdLabel, 52, 3, 3).withMinWidth (52.0f));
    row.items.add (item (thresholdSlider, 80, 3, 3).withMinWidth (80.0f));
    row.performLayout (area);

    // The DSP gain is the window's to drive; it is never shown.
    dspGainLabel.setVisible (false);
}

void SettingsPanel::layoutInfoRow (const juce::Rectangle<int>& area, juce::Component& left, juce::Component& right)
{
    juce::FlexBox row;
    row.flexDirection = juce::FlexBox::Direction::row;
    row.flexWrap = juce::FlexBox::Wrap::noWrap;
    row.alignItems = juce::FlexBox::AlignItems::center;
    // The left component takes the width that remains and, through stretch, the full row height;
    // the right one stays 160 x 22 and is centred vertically. A row 1000 wide gives the left one
    // 840.
    row.items.add (juce::FlexItem (left).withFlex (1.0f).withAlignSelf (juce::FlexItem::AlignSelf::stretch));
    row.items.add (juce::FlexItem (right).withWidth (160.0f).withHeight (22.0f));
    row.performLayout (area);
}
