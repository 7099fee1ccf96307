#pragma once

#include "GearButtonLookAndFeel.h"
#include "LevelMeterComponent.h"
#include "PrimaryClickButton.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

// The playback settings strip: the controls that shape how the selected sample plays
// (playback mode, pitch, loop, reverse, output gain), the DSP gain the window drives, the
// transport tempo with its sync flag, Grid/Slip, the transient toggle and threshold, the
// gear that opens the settings menu, and the output level meter.
// A transparent layer as large as the window: it paints nothing, lets clicks through to
// what lies below, and leaves the placing of its controls to the window's three rows
// (layoutTopControls, layoutFxRow, layoutInfoRow). It keeps each control's value and
// reports every user change through the std::function members; it never calls the
// engine or the settings file. Owned by the main window; message thread only.
class SettingsPanel : public juce::Component
{
public:
    // A value box whose editor opens with a plain number and reports committed edits;
    // Escape closes the editor and changes nothing.
    class ValueLabel : public juce::Label
    {
    public:
        std::function<juce::String()> editorText;
        std::function<void (juce::TextEditor&)> onEditorShown;
        std::function<void (const juce::String&)> onCommit;

    protected:
        void editorShown (juce::TextEditor*) override;
        void textWasEdited() override;
    };

    // The FX arrows are missing from the usual interface faces on Linux; this draws the
    // button's text in the face that has them.
    class ArrowButtonLookAndFeel : public SmallButtonLookAndFeel
    {
    public:
        juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    };

    SettingsPanel();
    ~SettingsPanel() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    void configureTopControls (const juce::Font& font, juce::LookAndFeel& buttonLookAndFeel,
                               juce::LookAndFeel& valueLookAndFeel, juce::Colour c1, juce::Colour c2, juce::Colour c3,
                               juce::Colour c4);
    void configureFxControls (const juce::Font& font, juce::LookAndFeel& buttonLookAndFeel,
                              juce::LookAndFeel& valueLookAndFeel, juce::Colour c1, juce::Colour c2, juce::Colour c3,
                              juce::Colour c4);
    // Detaches the lent look-and-feels; called before they and this strip go.
    void resetLookAndFeels();

    // The transport's buttons and time code share the top row; the return-to-start
    // button is accepted and not placed.
    void layoutTopControls (const juce::Rectangle<int>& area, juce::Component& rewind, juce::Component& play,
                            juce::Component& stop, juce::Component& returnToStart, juce::Component& timeCode);
    void layoutFxRow (const juce::Rectangle<int>& area);
    void layoutInfoRow (const juce::Rectangle<int>& area, juce::Component& left, juce::Component& right);

    void setFxAdvanced (bool shown);
    void updatePlaybackModeText();
    void refreshPitchLabel();
    void updateDspGainLabel();
    void updateBpmLabel();
    void updateSnapModeText();
    void updateOutputGainLabel();
    void setTransientThreshold (float value, juce::NotificationType notification);
    void notifyPitchChanged();
    float getDspGain() const;
    void setLoopIcon (const juce::Path& loop, const juce::Path& arrows, juce::Colour colour);
    void setReverseIcon (const juce::Path& path, juce::Colour colour);

    // The Sync/Free menu of the tempo label, and a choice from it by item id.
    void showBpmSyncContextMenu();
    void applyBpmSyncChoice (int itemId);

    // Texts of the value boxes, for their editors and labels.
    static juce::String formatDb (float gain);
    static juce::String pitchLabelText (double semitones, int playbackMode, int sampleBpm);

    //==== callbacks, each called only when set
    // The window fills these once, right after creating the strip; each runs on the
    // message thread. The strip changes its own state first, then reports.
    // Committed tempo edit that changed the tempo (30 .. 300), on a later message turn.
    std::function<void (double bpm)> onTransportBpmChanged;
    // The tempo label's Sync/Free menu changed the sync flag.
    std::function<void (bool sync)> onBpmSyncChanged;
    // Asked by refreshPitchLabel: the loaded sample's tempo in whole BPM, 0 for none.
    std::function<int()> getSampleBpm;
    // The gear button: the window's settings menu.
    std::function<void()> onSettingsClicked;
    // Pitch in semitones (-24 .. +24): slider, committed pitch box, mode change and
    // notifyPitchChanged. The engine takes 2^(semitones / 12) in `playbackMode`.
    std::function<void (double semitones)> onPitchChanged;
    // Ctrl-click on the pitch box flipped `pitchLocked`, on a later message turn.
    std::function<void (bool locked)> onPitchLockChanged;
    // Output gain, linear 0 .. 1.
    std::function<void (float gain)> onOutputGainChanged;
    // DSP gain, linear 0 .. 16, from any change of `dspGainSlider`.
    std::function<void (float gain)> onDspGainChanged;
    // Transient detection threshold 0 .. 1 (below 0.005 reads "Auto").
    std::function<void (float threshold)> onTransientThresholdChanged;
    // The transient toggle's new state.
    std::function<void (bool shown)> onTransientsToggled;
    // Grid/Slip clicked; the new `gridMode` (true = Grid).
    std::function<void (bool grid)> onGridModeChanged;
    // Right-click (or Ctrl-click) on Grid/Slip: the bar grid's division menu on `gridButton`.
    std::function<void()> onGridMenuRequested;
    // The mode button's new `playbackMode`; onPitchChanged follows with the same pitch.
    std::function<void (int mode)> onPlaybackModeChanged;
    // Loop and reverse buttons, with their new toggle state.
    std::function<void (bool loop)> onLoopToggled;
    std::function<void (bool reverse)> onReverseToggled;
    // Right-click on reverse or on the transient toggle: the window's menus for them.
    std::function<void (const juce::MouseEvent&)> onReverseMenuRequested;
    std::function<void (const juce::MouseEvent&)> onTransientsMenuRequested;
    // The FX arrow changed `fxAdvanced` (saved as "fxAdvanced").
    std::function<void (bool shown)> onFxAdvancedChanged;

    //==== controls and state
    PrimaryClickButton<juce::DrawableButton> loopButton { "loop", juce::DrawableButton::ImageOnButtonBackground };
    PrimaryClickButton<juce::DrawableButton> reverseButton { "rev", juce::DrawableButton::ImageOnButtonBackground };
    juce::Slider outputGainSlider;
    ValueLabel outputGainLabel;
    ValueLabel bpmLabel;
    double transportBpm = 120.0;
    bool bpmSyncEnabled = false;
    bool sampleHasTempo = false;
    juce::TextButton gearButton;
    juce::TextButton modeButton;
    juce::Slider pitchSlider;
    ValueLabel pitchLabel;
    bool pitchLocked = false;
    juce::Slider dspGainSlider;
    juce::Label dspGainLabel;
    bool autoGainActive = false;
    bool keepAutoGainOnChange = false;
    float targetRmsDb = -18.0f;
    float autoGainTargetDb = -1.0f;
    bool gainClipping = false;
    juce::Colour gainTextColour { 0xFF737373 };
    juce::Slider thresholdSlider;
    PrimaryClickButton<juce::TextButton> transientsButton { "Trns" };
    juce::Label thresholdLabel;
    int playbackMode = 0;
    bool gridMode = true;
    PrimaryClickButton<juce::TextButton> gridButton;
    bool fxAdvanced = false;
    juce::TextButton fxButton;
    GearButtonLookAndFeel gearLookAndFeel;
    ArrowButtonLookAndFeel arrowLookAndFeel;
    std::unique_ptr<LevelMeterComponent> levelMeter;

    static constexpr double minBpm = 30.0, maxBpm = 300.0;
    static constexpr double maxPitch = 24.0;

private:
    void handlePitchEditorShown (juce::TextEditor&);
    void commitPitch (const juce::String&);
    void commitOutputGain (const juce::String&);
    void commitBpm (const juce::String&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsPanel)
};
