// The playback settings strip on its own: start state, each control's range, step and
// reset, the value boxes' parsing, the callbacks each control fires, the three row
// layouts at narrow and wide widths, and the gear glyph.
#include "UI/SettingsPanel.h"
#include "UI/UiSymbols.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Makes a single press without a drag at (3, 3) inside the target. The target is both the event
// component and the originator, so a handler shared by several controls can tell which one was
// pressed.
juce::MouseEvent pressOn (juce::Component& target, juce::ModifierKeys mods)
{
    const auto now = juce::Time::getCurrentTime();
    const juce::Point<float> p (3.0f, 3.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now, p,
                             now, 1, false);
}

// Writes every callback into one list as text, so a test can check what fired, with which value
// and in what order. Values are rounded to the decimals given here. The callbacks are attached
// after the strip is constructed, so nothing from its constructor is recorded.
struct Strip
{
    Strip()
    {
        strip.setSize (1200, 900);
        strip.onPitchChanged = [this] (double st) { events.add ("pitch " + juce::String (st, 1)); };
        strip.onPlaybackModeChanged = [this] (int mode) { events.add ("mode " + juce::String (mode)); };
        strip.onOutputGainChanged = [this] (float g) { events.add ("out " + juce::String (g, 3)); };
        strip.onDspGainChanged = [this] (float g) { events.add ("dsp " + juce::String (g, 2)); };
        strip.onTransportBpmChanged = [this] (double bpm) { events.add ("bpm " + juce::String (bpm, 1)); };
        strip.onBpmSyncChanged = [this] (bool sync) { events.add (sync ? "sync" : "free"); };
        strip.onTransientThresholdChanged = [this] (float t) { events.add ("threshold " + juce::String (t, 2)); };
        strip.onGridMenuRequested = [this] { events.add ("grid menu"); };
        strip.onReverseMenuRequested = [this] (const juce::MouseEvent&) { events.add ("reverse menu"); };
        strip.onTransientsMenuRequested = [this] (const juce::MouseEvent&) { events.add ("transients menu"); };
    }

    SettingsPanel strip;
    juce::StringArray events;
};
} // namespace

TEST (UISettingsPanel, StartsAsTheWindowFirstShowsIt)
{
    Strip s;
    auto& p = s.strip;
    EXPECT_EQ (p.modeButton.getButtonText(), "Tape");
    EXPECT_EQ (p.pitchLabel.getText(), "0.0 st");
    EXPECT_EQ (p.bpmLabel.getText(), "120.0");
    EXPECT_FALSE (p.bpmLabel.getFont().isItalic());
    // The tempo is drawn faded while the sample has no tempo of its own.
    // DspGainThresholdAndSyncStates covers the switch to full opacity.
    EXPECT_NEAR (p.bpmLabel.getAlpha(), 0.7f, 0.01f);
    EXPECT_EQ (p.outputGainLabel.getText(), "Out 0.0 dB");
    EXPECT_EQ (p.gridButton.getButtonText(), "Grid");
    EXPECT_TRUE (p.transientsButton.getToggleState());
    EXPECT_EQ (p.thresholdLabel.getText(), "Auto");
    EXPECT_TRUE (p.fxAdvanced);
    EXPECT_EQ (p.fxButton.getButtonText(), UiSymbols::utf8 ("\xe2\x96\xb4"));
    ASSERT_NE (p.levelMeter, nullptr);
    EXPECT_TRUE (p.levelMeter->isTimerRunning());
    // 33 ms is about 30 meter updates a second.
    EXPECT_EQ (p.levelMeter->getTimerInterval(), 33);
    // Both start as the opposite of what is expected, so the checks pass only if the call has
    // written them.
    bool self = true, children = false;
    p.getInterceptsMouseClicks (self, children);
    EXPECT_FALSE (self) << "clicks reach what lies below";
    EXPECT_TRUE (children);
    EXPECT_TRUE (s.events.isEmpty());
}

TEST (UISettingsPanel, EachControlsRangeStepAndReset)
{
    Strip s;
    auto& p = s.strip;
    // The value column is the starting value and, where resets is true, also the value a double
    // click restores. A step of 0 means the slider is continuous.
    const struct
    {
        juce::Slider* slider;
        double low, high, step, value;
        bool resets;
    } sliders[] = { { &p.pitchSlider, -24.0, 24.0, 0.1, 0.0, true },
                    { &p.outputGainSlider, 0.0, 1.0, 0.0, 1.0, true },
                    { &p.dspGainSlider, 0.0, 16.0, 0.01, 1.0, false },
                    { &p.thresholdSlider, 0.0, 1.0, 0.01, 0.0, true } };
    for (const auto& c : sliders)
    {
        const auto name = c.slider == &p.pitchSlider ? "pitch" : c.slider == &p.outputGainSlider ? "output" : c.slider == &p.dspGainSlider ? "dsp" : "threshold";
        EXPECT_DOUBLE_EQ (c.slider->getMinimum(), c.low) << name;
        EXPECT_DOUBLE_EQ (c.slider->getMaximum(), c.high) << name;
        EXPECT_DOUBLE_EQ (c.slider->getInterval(), c.step) << name;
        EXPECT_DOUBLE_EQ (c.slider->getValue(), c.value) << name;
        EXPECT_EQ (c.slider->isDoubleClickReturnEnabled(), c.resets) << name;
        // The DSP gain slider has no double-click return, so there is no return value to compare.
        if (c.resets)
            EXPECT_DOUBLE_EQ (c.slider->getDoubleClickReturnValue(), c.value) << name;
        EXPECT_FALSE (c.slider->getWantsKeyboardFocus()) << name;
    }
    // The DSP gain track puts unity at its middle.
    EXPECT_NEAR (p.dspGainSlider.proportionOfLengthToValue (0.5), 1.0, 1.0e-9);

    // Steps round what is set.
    p.pitchSlider.setValue (3.14, juce::sendNotificationSync);
    // With a step of 0.1, 3.14 moves to the nearest step, 3.1.
    EXPECT_DOUBLE_EQ (p.pitchSlider.getValue(), 3.1);
    // Values beyond the range stop at its end.
    p.pitchSlider.setValue (99.0, juce::sendNotificationSync);
    EXPECT_DOUBLE_EQ (p.pitchSlider.getValue(), 24.0);
}

TEST (UISettingsPanel, ModeButtonCyclesAndSendsThePitchWithTheMode)
{
    Strip s;
    auto& p = s.strip;
    // Set without notification, so the event list below holds only what the button causes.
    p.pitchSlider.setValue (3.0, juce::dontSendNotification);
    for (auto* expected : { "Stretch", "Pitch", "Tape" })
    {
        // Calling the handler directly runs it at once, so no message loop is needed.
        p.modeButton.onClick();
        EXPECT_EQ (p.modeButton.getButtonText(), expected);
    }
    // Modes run 0, 1, 2 and wrap to 0. The pitch is sent again after each mode although it has not
    // changed.
    EXPECT_EQ (s.events, juce::StringArray ({ "mode 1", "pitch 3.0", "mode 2", "pitch 3.0", "mode 0", "pitch 3.0" }));
    EXPECT_TRUE (p.modeButton.getTooltip().startsWith ("Tape"));
}

// The tempo appears only in mode 1 with a known sample tempo: 120 * 2^(12 / 12) is 240. Otherwise
// the label shows semitones, with a plus sign for values above zero and none at zero.
TEST (UISettingsPanel, PitchLabelReadsSemitonesOrTheStretchedTempo)
{
    const struct
    {
        double semitones;
        int mode, sampleBpm;
        const char* text;
    } cases[] = { { 12.0, 1, 120, "240.0 bpm" }, { 12.0, 0, 120, "+12.0 st" }, { 12.0, 2, 120, "+12.0 st" },
                  { 12.0, 1, 0, "+12.0 st" },    { -0.5, 0, 0, "-0.5 st" },     { 0.0, 1, 0, "0.0 st" },
                  { 3.5, 2, 0, "+3.5 st" } };
    for (const auto& c : cases)
        EXPECT_EQ (SettingsPanel::pitchLabelText (c.semitones, c.mode, c.sampleBpm), c.text) << c.semitones << " " << c.mode;

    Strip s;
    s.strip.getSampleBpm = [] { return 120; };
    // Set directly instead of through the mode button. The label picks it up when the slider
    // change below refreshes it.
    s.strip.playbackMode = 1;
    s.strip.pitchSlider.setValue (12.0, juce::sendNotificationSync);
    EXPECT_EQ (s.strip.pitchLabel.getText(), "240.0 bpm");
    EXPECT_EQ (s.strip.pitchLabel.editorText(), "12.0") << "the editor holds semitones in every mode";
}

TEST (UISettingsPanel, ValueBoxesParseAndClampWhatIsTyped)
{
    Strip s;
    auto& p = s.strip;

    // Text without a number counts as 0, and leading spaces are skipped.
    const std::pair<const char*, double> pitches[] = { { "30", 24.0 }, { "-30", -24.0 }, { "abc", 0.0 }, { " 2.5", 2.5 } };
    for (const auto& [text, value] : pitches)
    {
        p.pitchLabel.onCommit (text);
        EXPECT_DOUBLE_EQ (p.pitchSlider.getValue(), value) << text;
    }
    EXPECT_EQ (p.pitchLabel.getText(), "+2.5 st");

    // Typed decibels become a linear gain: 10^(-6 / 20) is 0.501187. Levels above 0 dB stop at
    // gain 1. Both -INF and -70 give gain 0, shown as -inf. Text that is no number counts as 0 dB
    // and so gives full gain.
    const struct
    {
        const char* text;
        double gain;
        const char* label;
    } outputs[] = { { "-INF", 0.0, "Out -inf dB" }, { "3", 1.0, "Out 0.0 dB" }, { "-70", 0.0, "Out -inf dB" },
                    { "-6", 0.501187, "Out -6.0 dB" }, { "abc", 1.0, "Out 0.0 dB" } };
    for (const auto& o : outputs)
    {
        p.outputGainLabel.onCommit (o.text);
        EXPECT_NEAR (p.outputGainSlider.getValue(), o.gain, 1.0e-5) << o.text;
        EXPECT_EQ (p.outputGainLabel.getText(), o.label) << o.text;
    }
    p.outputGainSlider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (p.outputGainLabel.editorText(), "-inf");

    // The tempo is taken on the next message-loop turn.
    s.events.clear();
    // Tempos are limited to 30 to 300, so 10 arrives as 30 and 500 as 300.
    p.bpmLabel.onCommit ("10");
    ASSERT_TRUE (pumpUntil ([&] { return s.events.contains ("bpm 30.0"); }));
    p.bpmLabel.onCommit ("500");
    ASSERT_TRUE (pumpUntil ([&] { return s.events.contains ("bpm 300.0"); }));
    EXPECT_EQ (p.bpmLabel.getText(), "300.0");
    // The box already shows 300, so this commit must stay silent. Silence cannot be waited for
    // directly, hence the marker message below.
    p.bpmLabel.onCommit ("300");
    // Messages run in order: once a later one has run, the commit's has too.
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (pumpUntil ([&] { return drained; }));
    EXPECT_EQ (s.events.size(), 2) << "entering the shown value fires nothing";
}

// A value box being typed in while its value changes underneath (a new sample's pitch, the
// loaded loop's tempo): the editor and the typing stay; once it closes the box shows the
// newest value, or the committed one.
TEST (UISettingsPanel, AValueBoxKeepsItsEditorWhileItsValueChangesAndShowsTheNewestAfter)
{
    Strip s;
    auto& p = s.strip;
    auto& box = p.pitchLabel;
    // Posts a message and pumps until it has run, by which time messages posted earlier have run
    // as well.
    const auto drain = []
    {
        bool drained = false;
        juce::MessageManager::callAsync ([&drained] { drained = true; });
        return pumpUntil ([&] { return drained; });
    };

    // Escape: the value set meanwhile shows.
    box.showEditor();
    auto* editor = box.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // Typed without a change message, as text still being edited. Nothing has been committed yet.
    editor->setText ("-7", false);
    p.pitchSlider.setValue (3.0, juce::sendNotificationSync);
    // It must be the same editor object: a replacement would lose the typed text and the caret.
    ASSERT_EQ (box.getCurrentTextEditor(), editor);
    EXPECT_EQ (editor->getText(), "-7");
    // True discards the typed -7, which leaves the 3.0 set in the meantime.
    box.hideEditor (true);
    ASSERT_TRUE (drain());
    EXPECT_EQ (box.getText(), "+3.0 st");

    // Return: the typed value wins over the one set meanwhile.
    box.showEditor();
    editor = box.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    editor->setText ("5", false);
    p.pitchSlider.setValue (-1.0, juce::sendNotificationSync);
    // False commits the typed 5, which replaces the -1.0 set while the editor was open.
    box.hideEditor (false);
    ASSERT_TRUE (drain());
    EXPECT_DOUBLE_EQ (p.pitchSlider.getValue(), 5.0);
    EXPECT_EQ (box.getText(), "+5.0 st");

    // The tempo box commits on a later turn; the value kept must not outlast it.
    p.bpmLabel.showEditor();
    ASSERT_NE (p.bpmLabel.getCurrentTextEditor(), nullptr);
    p.bpmLabel.getCurrentTextEditor()->setText ("96", false);
    p.sampleHasTempo = true;
    // Refreshes the label while its editor is open, so a value is held back that the later commit
    // has to replace.
    p.updateBpmLabel();
    p.bpmLabel.hideEditor (false);
    ASSERT_TRUE (drain());
    // The first drain covers what was queued by then; the second covers messages posted while the
    // first was running.
    ASSERT_TRUE (drain());
    EXPECT_EQ (p.transportBpm, 96.0);
    EXPECT_EQ (p.bpmLabel.getText(), "96.0");
}

TEST (UISettingsPanel, DspGainThresholdAndSyncStates)
{
    Strip s;
    auto& p = s.strip;

    // Auto gain keeps its mark only through the change it makes itself.
    p.autoGainActive = true;
    // This flag lasts for one change. The move to 2.0 uses it up and keeps the Auto mark; the move
    // to 0.5 finds it cleared and drops the mark.
    p.keepAutoGainOnChange = true;
    p.dspGainSlider.setValue (2.0, juce::sendNotificationSync);
    EXPECT_TRUE (p.autoGainActive);
    EXPECT_FALSE (p.keepAutoGainOnChange);
    EXPECT_EQ (p.dspGainLabel.getText(), "Auto");
    p.dspGainSlider.setValue (0.5, juce::sendNotificationSync);
    EXPECT_FALSE (p.autoGainActive);
    // 20 * log10 (0.5) is -6.02, shown with one decimal.
    EXPECT_EQ (p.dspGainLabel.getText(), "-6.0 dB");
    p.gainClipping = true;
    // Setting the clipping flag alone does not recolour the label, so it is refreshed by hand.
    p.updateDspGainLabel();
    EXPECT_EQ (p.dspGainLabel.findColour (juce::Label::backgroundColourId), juce::Colour (0xFFFF3B30));
    EXPECT_FLOAT_EQ (p.getDspGain(), 0.5f);

    // 0.01 is the smallest step above zero and shows as a number. Exactly zero reads as Auto.
    p.thresholdSlider.setValue (0.01, juce::sendNotificationSync);
    EXPECT_EQ (p.thresholdLabel.getText(), "0.01");
    // Updates the label without calling back, which is why 0.25 is missing from the events below.
    p.setTransientThreshold (0.25f, juce::dontSendNotification);
    EXPECT_EQ (p.thresholdLabel.getText(), "0.25");
    p.thresholdSlider.setValue (0.0, juce::sendNotificationSync);
    EXPECT_EQ (p.thresholdLabel.getText(), "Auto");
    EXPECT_EQ (s.events, juce::StringArray ({ "dsp 2.00", "dsp 0.50", "threshold 0.01", "threshold 0.00" }));

    s.events.clear();
    p.applyBpmSyncChoice (1);
    EXPECT_TRUE (p.bpmLabel.getFont().isItalic());
    p.applyBpmSyncChoice (1);
    p.applyBpmSyncChoice (0);
    p.applyBpmSyncChoice (2);
    // Four calls give two events: a choice that leaves the sync state as it was fires nothing.
    EXPECT_EQ (s.events, juce::StringArray ({ "sync", "free" }));
    p.sampleHasTempo = true;
    p.updateBpmLabel();
    EXPECT_FLOAT_EQ (p.bpmLabel.getAlpha(), 1.0f);
}

TEST (UISettingsPanel, PopupPressesAskForTheirMenus)
{
    Strip s;
    auto& p = s.strip;
    const auto popup = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
    p.mouseDown (pressOn (p.gridButton, popup));
    p.mouseDown (pressOn (p.reverseButton, popup));
    p.mouseDown (pressOn (p.transientsButton, popup));
    // Neither a left press on the grid button nor a popup press on the loop button, which has no
    // such menu, adds an event.
    p.mouseDown (pressOn (p.gridButton, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier)));
    p.mouseDown (pressOn (p.loopButton, popup));
    EXPECT_EQ (s.events, juce::StringArray ({ "grid menu", "reverse menu", "transients menu" }));
}

// Each layout method takes its row's area and places the strip's own controls along with
// components passed in by the caller.
TEST (UISettingsPanel, RowLayoutsAtNarrowAndWideWidths)
{
    SettingsPanel p;
    juce::Component rewind, play, stop, rts, timeCode, left, right;

    // Wide: the time code sits centred between the left and the right group.
    p.layoutTopControls ({ 12, 0, 1376, 48 }, rewind, play, stop, rts, timeCode);
    // Transport cells are 34 px wide, a 28 px button with a margin of 3 on each side. The first
    // button therefore starts at 12 + 3, and the 48 px row centres it at y 10.
    EXPECT_EQ (rewind.getBounds(), juce::Rectangle<int> (15, 10, 28, 28));
    EXPECT_EQ (play.getX(), 15 + 34);
    // Loop takes the fourth cell, and its 26 px height centres it at y 11.
    EXPECT_EQ (p.loopButton.getBounds(), juce::Rectangle<int> (15 + 3 * 34, 11, 26, 26));
    // The area ends at 12 + 1376 = 1388. The last 36 px belong to the gear, whose 26 px button is
    // centred there with 5 px on each side.
    EXPECT_EQ (p.gearButton.getBounds(), juce::Rectangle<int> (1388 - 36 + 5, 13, 26, 22));
    EXPECT_EQ (timeCode.getWidth(), 260);
    EXPECT_EQ (timeCode.getHeight(), 44);
    // The 3 px margins are added back to get the outer edges of the two groups. Integer division
    // explains the tolerance of one pixel below.
    const int leftEnd = p.gridButton.getRight() + 3;
    const int rightStart = p.outputGainSlider.getX() - 3;
    EXPECT_NEAR (timeCode.getBounds().getCentreX(), (leftEnd + rightStart) / 2, 1);
    EXPECT_EQ (p.levelMeter->getRight() + 3, 1388 - 36);
    EXPECT_TRUE (rts.getBounds().isEmpty()) << "accepted, not placed";

    // Narrow: everything still in one row inside the area, the gear at its right end.
    p.layoutTopControls ({ 12, 0, 476, 48 }, rewind, play, stop, rts, timeCode);
    EXPECT_LE (p.levelMeter->getRight(), 488 - 36);
    EXPECT_EQ (p.gearButton.getX(), 488 - 36 + 5);
    // In a narrow row the time code gives up width from its full 260.
    EXPECT_LT (timeCode.getWidth(), 260);
    EXPECT_EQ (timeCode.getY(), play.getBounds().getCentreY() - timeCode.getHeight() / 2);
    // A row of 30 px cannot hold the gear's 36 px cell, so the button is centred in what there is,
    // at x 14.
    p.layoutTopControls ({ 12, 0, 30, 48 }, rewind, play, stop, rts, timeCode);
    EXPECT_EQ (p.gearButton.getX(), 12 + (30 - 26) / 2) << "a row narrower than 36 px is the gear's";

    // FX row: the arrow, mode, pitch and its label, then the transient controls; without
    // the advanced controls the transient ones follow the arrow.
    p.layoutFxRow ({ 12, 48, 1376, 32 });
    // A 22 px control in the 32 px row that starts at 48 sits at 48 + 5 = 53.
    EXPECT_EQ (p.fxButton.getBounds(), juce::Rectangle<int> (12, 53, 22, 22));
    // The arrow ends at 34 and a gap of 6 puts the mode button at 40.
    EXPECT_EQ (p.modeButton.getBounds(), juce::Rectangle<int> (40, 53, 64, 22));
    EXPECT_EQ (p.pitchSlider.getX(), 40 + 64 + 8 + 3);
    EXPECT_EQ (p.transientsButton.getX(), p.pitchLabel.getRight() + 3 + 3);
    // The DSP gain controls have no place in this row: the label is hidden and the slider gets an
    // empty area.
    EXPECT_FALSE (p.dspGainLabel.isVisible());
    EXPECT_TRUE (p.dspGainSlider.getBounds().isEmpty());
    p.setFxAdvanced (false);
    EXPECT_FALSE (p.modeButton.isVisible());
    EXPECT_FALSE (p.pitchLabel.isVisible());
    p.layoutFxRow ({ 12, 48, 240, 32 });
    // With mode and pitch hidden, the transient button moves up to the position after the arrow:
    // 40 plus its margin of 3.
    EXPECT_EQ (p.transientsButton.getBounds(), juce::Rectangle<int> (43, 53, 44, 22));
    EXPECT_EQ (p.thresholdSlider.getWidth(), 80) << "kept at its minimum when narrow";
    p.setFxAdvanced (true);
    EXPECT_TRUE (p.modeButton.isVisible());

    // Info row: the left label takes what the right one leaves.
    p.layoutInfoRow ({ 12, 82, 1376, 20 }, left, right);
    // The right label is 22 px high in a 20 px row, so centring starts it one pixel above the row,
    // at 81.
    EXPECT_EQ (right.getBounds(), juce::Rectangle<int> (1388 - 160, 81, 160, 22));
    EXPECT_EQ (left.getBounds(), juce::Rectangle<int> (12, 82, 1376 - 160, 20));
    p.layoutInfoRow ({ 12, 82, 300, 20 }, left, right);
    // The two widths always add up to the row, so the labels neither overlap nor leave a gap.
    EXPECT_EQ (left.getWidth() + right.getWidth(), 300);
}

TEST (UISettingsPanel, GearIsEightTeethAroundAHole)
{
    // A 26 x 22 button: the glyph's box is 18 x 14, so s = 14.
    const auto path = GearButtonLookAndFeel::gearPath ({ 4.0f, 4.0f, 18.0f, 14.0f });
    // The centre of the box: 4 + 18 / 2 is 13 and 4 + 14 / 2 is 11. With s at 14 the teeth reach 7
    // from here.
    const juce::Point<float> c (13.0f, 11.0f);
    EXPECT_FALSE (path.contains (c)) << "the hole stays open";
    // Halfway out lies the solid ring between the hole and the teeth.
    EXPECT_TRUE (path.contains (c.translated (0.0f, -3.5f)));
    EXPECT_TRUE (path.contains (c.translated (0.0f, -6.5f))) << "the first tooth points up";
    // Eight teeth stand 45 degrees apart, so pi / 8, or 22.5 degrees, points midway between two of
    // them. At the same distance of 6.5 that was inside a tooth, this point is in the gap.
    EXPECT_FALSE (path.contains (c.translated (6.5f * std::sin (juce::MathConstants<float>::pi / 8), -6.5f * std::cos (juce::MathConstants<float>::pi / 8))));
    // The upper and lower teeth span the full 14; the tolerance allows for the shape of their
    // tips.
    EXPECT_NEAR (path.getBounds().getHeight(), 14.0f, 0.2f);
    // 7.2 is just past the outer radius of 7.
    EXPECT_FALSE (path.contains (c.translated (0.0f, -7.2f)));
}
