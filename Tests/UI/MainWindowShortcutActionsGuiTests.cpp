// Every action of the keyboard, driven by real keys and mouse gestures on a 100 BPM loop,
// where a grid taken from 120 BPM would show: snap modes, selections, nudges, transients,
// loop selection, the zoom steps (from a pinched 3.0 and right after a wheel zoom), fades at
// the playhead, pitch and gain steps to their limits, loop and reverse, the browser's keys,
// stop, and Space pressed near the end of a loop.
#include "TransportWindowSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "UI/BarGridComponent.h"
#include "UI/KeyboardShortcutController.h"
#include "UI/SettingsPanel.h"
#include "UI/TransportPanel.h"
#include "UI/WaveformPanel.h"

#include <cmath>

using namespace velto::test;

namespace
{
constexpr double bpm = 100.0, lengthSec = 4.8;
// Auto division at this zoom: sixteenths (a quarter beat).
constexpr double step100 = 60.0 / bpm / 4.0, step120 = 60.0 / 120.0 / 4.0;

double onGrid (double t, double step) { return std::round (t / step) * step; }

struct Rig
{
    Rig()
        : library ({ { "loop100.wav", lengthSec, (int) bpm, 22050.0, bpm }, { "tone.wav", 2.0, 0 } })
    {
    }

    TransportLibrary library;
    WindowDriver ui;

    MainComponent& main() { return ui.main(); }
    WaveformPanel& panel() { return *main().getWaveformPanel(); }
    ActiveSampleController& active() { return *main().getActiveSample(); }
    SettingsPanel& strip() { return *main().getSettingsPanel(); }
    AudioEngine& engine() { return main().getAudioEngine(); }

    // A row in the upper half of the waveform, clear of the fade handles.
    int y() { return juce::jmax (24, panel().getWaveHeight() / 4); }
    int xAt (double t) { return juce::roundToInt (panel().xOfTime (t)); }
    double tAt (int x) { return panel().timeAtX ((double) x); }

    bool key (int code, juce::ModifierKeys mods = {})
    {
        focusTable();
        return ui.key (code, mods);
    }

    void focusTable()
    {
        auto* table = main().getSampleTableListBox();
        if (! table->hasKeyboardFocus (true))
            table->grabKeyboardFocus();
    }

    // A drag across the waveform from one time to another; returns the times under the
    // two pixels the pointer used.
    std::pair<double, double> dragSelect (double from, double to)
    {
        const int x0 = xAt (from), x1 = xAt (to);
        ui.drag (panel(), { x0, y() }, { x1, y() });
        return { tAt (x0), tAt (x1) };
    }

    // A click on the waveform, which moves the playhead there (snapped while in Grid).
    double clickAt (double t)
    {
        const int x = xAt (t);
        ui.click (panel(), juce::Point<int> (x, y()));
        return tAt (x);
    }

    double zoom() { return main().getViewZoom(); }
    double offset() { return main().getViewOffset(); }
};
} // namespace

TEST (UIMainWindowShortcutActionsGui, EveryActionLandsOnTheLoopsOwnTempo)
{
    Rig r;
    auto& ui = r.ui;
    auto& main = r.main();
    ui.startFakeAudio();

    // Actions the defaults leave without a key get one, as in the shortcuts window.
    auto* shortcuts = main.getShortcuts();
    const std::pair<ShortcutCommandId, juce::KeyPress> bindings[] = {
        { ShortcutCommandId::stop, juce::KeyPress ('X') },        { ShortcutCommandId::toggleLoop, juce::KeyPress ('O') },
        { ShortcutCommandId::toggleReverse, juce::KeyPress ('V') }, { ShortcutCommandId::pitchUp, juce::KeyPress ('I') },
        { ShortcutCommandId::pitchDown, juce::KeyPress ('J') },   { ShortcutCommandId::gainUp, juce::KeyPress ('G') },
        { ShortcutCommandId::gainDown, juce::KeyPress ('H') },
    };
    for (const auto& [id, k] : bindings)
        ASSERT_TRUE (shortcuts->trySetBinding (id, k).ok) << k.getTextDescription();

    // The loop, loaded by a click on its row, analysed (its clicks are its transients) and drawn.
    const int id = r.library.ids["loop100.wav"];
    const int row = TransportLibrary::rowOf (main, id);
    ASSERT_GE (row, 0);
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    TransportLibrary::clickRow (ui, row);
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   return r.active().currentSampleId == id && r.panel().getPyramid() != nullptr
                                          && r.engine().lengthSec.load() > 4.0f && r.active().transients.size() >= 6;
                               },
                               15000));
    ASSERT_NEAR (r.panel().getDurationSeconds(), lengthSec, 0.01);
    // The strip above the waveform counts this tempo; the waveform must agree with it.
    ASSERT_EQ (main.getBarGrid()->sampleBpm, bpm);
    r.key ('X');
    ASSERT_TRUE (ui.waitUntil ([&] { return ! r.engine().playing.load() && ! r.engine().isAuditionSounding(); }));

    const double L = r.panel().getDurationSeconds();
    auto& a = r.active();
    double from = 0.0, to = 0.0, mark = 0.0;
    double selectionZoom = 0.0;
    std::vector<double> transientsSeen;

    struct Step
    {
        const char* name;
        std::function<void()> act;
        std::function<void()> check;
    };
    const Step steps[] = {
        { "F1: Slip, a drag selects exactly where the pointer went",
          [&] {
              r.key (juce::KeyPress::F1Key);
              std::tie (from, to) = r.dragSelect (3.13, 4.01);
          },
          [&] {
              EXPECT_FALSE (r.strip().gridMode);
              EXPECT_EQ (r.strip().gridButton.getButtonText(), "Slip");
              EXPECT_NEAR (a.selectionStart, from, 1e-9);
              EXPECT_NEAR (a.selectionEnd, to, 1e-9);
          } },
        { "F2: Grid, a drag lands on 100 BPM sixteenths",
          [&] {
              r.key (juce::KeyPress::F2Key);
              std::tie (from, to) = r.dragSelect (1.03, 2.08);
          },
          [&] {
              EXPECT_TRUE (r.strip().gridMode);
              EXPECT_EQ (r.strip().gridButton.getButtonText(), "Grid");
              ASSERT_NE (onGrid (from, step100), onGrid (from, step120)) << "a point where the two grids differ";
              ASSERT_NE (onGrid (to, step100), onGrid (to, step120));
              EXPECT_NEAR (a.selectionStart, onGrid (from, step100), 1e-9);
              EXPECT_NEAR (a.selectionEnd, onGrid (to, step100), 1e-9);
              mark = a.selectionStart;
          } },
        { "Ctrl+Right nudges by one 100 BPM sixteenth", [&] { r.key (juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier); },
          [&] {
              EXPECT_NEAR (a.selectionStart, mark + step100, 1e-9);
              EXPECT_NEAR (a.selectionEnd - a.selectionStart, onGrid (to, step100) - onGrid (from, step100), 1e-9);
          } },
        { "Ctrl+Left nudges back", [&] { r.key (juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier); },
          [&] { EXPECT_NEAR (a.selectionStart, mark, 1e-9); } },
        { "Shift+Ctrl+Right nudges by a millisecond",
          [&] { r.key (juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier); },
          [&] { EXPECT_NEAR (a.selectionStart, mark + 0.001, 1e-9); } },
        { "Shift+Ctrl+Left nudges back a millisecond",
          [&] { r.key (juce::KeyPress::leftKey, juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier); },
          [&] { EXPECT_NEAR (a.selectionStart, mark, 1e-9); } },
        { "Tab goes to the next transient",
          [&] {
              transientsSeen = a.transients;
              r.key (juce::KeyPress::tabKey);
          },
          [&] {
              const auto next = std::find_if (transientsSeen.begin(), transientsSeen.end(), [&] (double t) { return t > mark + 0.0001; });
              ASSERT_NE (next, transientsSeen.end());
              EXPECT_NEAR (a.selectionStart, *next, 1e-9);
              EXPECT_EQ (a.selectionStart, a.selectionEnd);
              mark = a.selectionStart;
          } },
        { "Shift+Tab goes back to the transient before",
          [&] { r.key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier); },
          [&] {
              auto before = std::find_if (transientsSeen.rbegin(), transientsSeen.rend(), [&] (double t) { return t < mark - 0.0001; });
              ASSERT_NE (before, transientsSeen.rend());
              EXPECT_NEAR (a.selectionStart, *before, 1e-9);
          } },
        { "Ctrl+L on an empty selection selects the whole file and loops",
          [&] { r.key ('L', juce::ModifierKeys::commandModifier); },
          [&] {
              EXPECT_EQ (a.selectionStart, 0.0);
              EXPECT_NEAR (a.selectionEnd, L, 1e-6);
              EXPECT_TRUE (a.loopEnabled);
              EXPECT_TRUE (r.strip().loopButton.getToggleState());
          } },
        { "O turns looping off again", [&] { r.key ('O'); },
          [&] {
              EXPECT_FALSE (a.loopEnabled);
              EXPECT_FALSE (r.strip().loopButton.getToggleState());
          } },
        { "V reverses", [&] { r.key ('V'); },
          [&] {
              EXPECT_TRUE (a.reverse);
              EXPECT_TRUE (r.strip().reverseButton.getToggleState());
          } },
        { "V plays forwards again", [&] { r.key ('V'); }, [&] { EXPECT_FALSE (a.reverse); } },
        { "E zooms to a grid selection",
          [&] {
              // Away from the last press, which a press at the same place would make a double click.
              std::tie (from, to) = r.dragSelect (2.63, 3.43);
              r.key ('E');
          },
          [&] {
              const double s = onGrid (from, step100), e = onGrid (to, step100);
              selectionZoom = L / ((e - s) * 1.1);
              // The engine keeps the length as a float.
              EXPECT_NEAR (r.zoom(), selectionZoom, 1e-5);
              EXPECT_NEAR (r.offset(), (s + e) / 2.0 / L - 0.5 / selectionZoom, 1e-6);
          } },
        { "E again goes back to the view before", [&] { r.key ('E'); },
          [&] {
              EXPECT_EQ (r.zoom(), 1.0);
              EXPECT_EQ (r.offset(), 0.0);
          } },
        { "T from 1 goes to 2", [&] { r.key ('T'); }, [&] { EXPECT_EQ (r.zoom(), 2.0); } },
        { "T goes to 4", [&] { r.key ('T'); }, [&] { EXPECT_EQ (r.zoom(), 4.0); } },
        { "R goes to 2", [&] { r.key ('R'); }, [&] { EXPECT_EQ (r.zoom(), 2.0); } },
        { "R goes to 1", [&] { r.key ('R'); }, [&] { EXPECT_EQ (r.zoom(), 1.0); } },
        { "R at 1 stays", [&] { r.key ('R'); }, [&] { EXPECT_EQ (r.zoom(), 1.0); } },
        { "a pinch to 3.0, then T lands on 4",
          [&] {
              ui.magnify (r.panel(), juce::Point<int> (r.panel().getWidth() / 2, r.y()), 3.0f);
              EXPECT_NEAR (r.zoom(), 3.0, 1e-9);
              r.key ('T');
          },
          [&] { EXPECT_EQ (r.zoom(), 4.0); } },
        { "Alt+A, a pinch to 3.0, then R lands on 2",
          [&] {
              r.key ('a', juce::ModifierKeys::altModifier);
              EXPECT_EQ (r.zoom(), 1.0);
              ui.magnify (r.panel(), juce::Point<int> (r.panel().getWidth() / 2, r.y()), 3.0f);
              EXPECT_NEAR (r.zoom(), 3.0, 1e-9);
              r.key ('R');
          },
          [&] { EXPECT_EQ (r.zoom(), 2.0); } },
        { "Alt+A shows the whole file", [&] { r.key ('a', juce::ModifierKeys::altModifier); },
          [&] {
              EXPECT_EQ (r.zoom(), 1.0);
              EXPECT_EQ (r.offset(), 0.0);
          } },
        { "E, a wheel zoom, then E zooms to the selection again",
          [&] {
              r.key ('E');
              ui.wheel (r.panel(), juce::Point<int> (r.panel().getWidth() / 4, r.y()), 0.0f, -0.5f);
              EXPECT_LT (r.zoom(), selectionZoom - 0.01) << "the wheel changed the view";
              r.key ('E');
              ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getZoomAnimator().isRunning(); }));
          },
          [&] { EXPECT_NEAR (r.zoom(), selectionZoom, 1e-5); } },
        { "a wheel zoom, then Alt+A shows the whole file and stays there",
          [&] {
              ui.wheel (r.panel(), juce::Point<int> (r.panel().getWidth() / 2, r.y()), 0.0f, 1.0f);
              r.key ('a', juce::ModifierKeys::altModifier);
              ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getZoomAnimator().isRunning(); }));
          },
          [&] {
              EXPECT_EQ (r.zoom(), 1.0);
              EXPECT_EQ (r.offset(), 0.0);
          } },
        { "A sets the fade-in at a playhead placed on the grid",
          [&] {
              mark = r.clickAt (1.63);
              r.key ('A');
          },
          [&] {
              ASSERT_NE (onGrid (mark, step100), onGrid (mark, step120));
              EXPECT_NEAR (a.fadeIn, onGrid (mark, step100), 1e-6);
              EXPECT_NEAR (r.engine().fadeInSec.load(), a.fadeIn, 1e-5);
              mark = a.fadeIn;
          } },
        { "S before the fade-in's end shortens the fade-in so both fit",
          [&] {
              from = onGrid (r.clickAt (1.03), step100);
              r.key ('S');
          },
          [&] {
              EXPECT_NEAR (a.fadeOut, L - from, 1e-6);
              EXPECT_NEAR (a.fadeIn, from, 1e-6);
              EXPECT_NEAR (a.fadeIn + a.fadeOut, L, 1e-6);
              EXPECT_NEAR (r.engine().fadeOutSec.load(), a.fadeOut, 1e-5);
          } },
        { "A beyond the fade-out's start shortens the fade-out",
          [&] {
              from = onGrid (r.clickAt (4.03), step100);
              r.key ('A');
          },
          [&] {
              EXPECT_NEAR (a.fadeIn, from, 1e-6);
              EXPECT_NEAR (a.fadeOut, L - from, 1e-6);
          } },
        { "I and J step the pitch by a semitone",
          [&] {
              r.key ('I');
              r.key ('I');
              r.key ('J');
          },
          [&] { EXPECT_EQ (r.strip().pitchSlider.getValue(), 1.0); } },
        { "I stops at +24 semitones",
          [&] {
              for (int i = 0; i < 30; ++i)
                  r.key ('I');
          },
          [&] { EXPECT_EQ (r.strip().pitchSlider.getValue(), 24.0); } },
        { "J stops at -24 semitones",
          [&] {
              for (int i = 0; i < 50; ++i)
                  r.key ('J');
          },
          [&] { EXPECT_EQ (r.strip().pitchSlider.getValue(), -24.0); } },
        { "H steps the gain down a decibel", [&] { r.strip().outputGainSlider.setValue (1.0, juce::sendNotificationSync); r.key ('H'); },
          [&] { EXPECT_NEAR (r.strip().outputGainSlider.getValue(), std::pow (10.0, -1.0 / 20.0), 1e-6); } },
        { "H down to -60 dB mutes",
          [&] {
              for (int i = 0; i < 70; ++i)
                  r.key ('H');
          },
          [&] { EXPECT_EQ (r.strip().outputGainSlider.getValue(), 0.0); } },
        { "G from silence gives -59 dB", [&] { r.key ('G'); },
          [&] { EXPECT_NEAR (r.strip().outputGainSlider.getValue(), std::pow (10.0, -59.0 / 20.0), 1e-6); } },
        // The strip's slider tops out at unity gain, below the action's own +6 dB limit.
        { "G stops at the top of the gain slider",
          [&] {
              for (int i = 0; i < 70; ++i)
                  r.key ('G');
          },
          [&] { EXPECT_EQ (r.strip().outputGainSlider.getValue(), r.strip().outputGainSlider.getMaximum()); } },
        // The browser's keys, last, since they load another row (undo and redo have their own window test).
        { "Down steps to the next row and loads it",
          [&] {
              mark = main.getSampleTableListBox()->getSelectedRow (0);
              r.key (juce::KeyPress::downKey);
          },
          [&] {
              const int next = juce::jmin ((int) mark + 1, main.getSampleTableListBox()->getNumRows() - 1);
              EXPECT_EQ (main.getSampleTableListBox()->getSelectedRow (0), next);
          } },
        { "Up steps back", [&] { r.key (juce::KeyPress::upKey); },
          [&] {
              EXPECT_EQ (main.getSampleTableListBox()->getSelectedRow (0), (int) mark);
              // Loaded again (a finished load hands the keys to the table).
              ASSERT_TRUE (ui.waitUntil ([&] { return a.currentSampleId == id && r.engine().lengthSec.load() > 4.0f; }));
              const int ticks = main.getHeartbeatCount();
              ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() > ticks + 2; }));
          } },
        { "Ctrl+F focuses the search box", [&] { r.key ('F', juce::ModifierKeys::commandModifier); },
          [&] { EXPECT_TRUE (ui.waitUntil ([&] { return main.getSearchBox().hasKeyboardFocus (true); })); } },
        { "Escape in the search box clears it and hands the keys to the table",
          [&] {
              ui.type ("x");
              ui.key (juce::KeyPress::escapeKey);
          },
          [&] {
              EXPECT_EQ (main.getSearchBox().getText(), "");
              EXPECT_TRUE (ui.waitUntil ([&] { return main.getSampleTableListBox()->hasKeyboardFocus (true); }));
          } },
    };

    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.name);
        s.act();
        s.check();
        if (::testing::Test::HasFatalFailure())
            break;
    }
    ui.snapshot ("after-actions");
}

// A tempo-less sample nudges on the transport tempo typed in the strip. Space pauses a loop
// a moment before its end (return to start off): the pause holds, the
// loop does not restart. Playback runs at a twentieth of real time, so the last 30 ms of
// the file last more than half a second.
TEST (UIMainWindowShortcutActionsGui, SpaceNearALoopsEndPausesAndStopStops)
{
    Rig r;
    auto& ui = r.ui;
    auto& main = r.main();
    ui.startFakeAudio (0.05);
    ASSERT_TRUE (main.getShortcuts()->trySetBinding (ShortcutCommandId::stop, juce::KeyPress ('X')).ok);

    // The tone without a tempo: played as it is, so the transport's place is the file's.
    const int id = r.library.ids["tone.wav"];
    const int row = TransportLibrary::rowOf (main, id);
    ASSERT_GE (row, 0);
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    TransportLibrary::clickRow (ui, row);
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   return r.active().currentSampleId == id && r.panel().getPyramid() != nullptr
                                          && r.engine().lengthSec.load() > 1.9f;
                               },
                               15000));
    r.key ('X');
    ASSERT_TRUE (ui.waitUntil ([&] { return ! r.engine().playing.load() && ! r.engine().isAuditionSounding(); }));

    // A sample without a tempo follows the transport's: typed as 90, a grid nudge at once
    // moves by a 90 BPM sixteenth.
    auto& strip = r.strip();
    ui.click (strip.bpmLabel);
    auto* editor = strip.bpmLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ui.typeInto (*editor, "90");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (main.getBarGrid()->transportBpm - 90.0) < 1e-9; }));
    const double start = r.active().selectionStart;
    r.key (juce::KeyPress::rightKey, juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (r.active().selectionStart, start + 60.0 / 90.0 / 4.0, 1e-9);

    // A pause stays where it is (return to start off, in the play button's menu); the whole
    // file loops; the playhead is placed 30 ms before its end (Slip: no snapping).
    auto& playButton = main.getTransportPanel()->playButton;
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (playButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Return to start on stop"));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! r.engine().returnToStartOnStop.load(); }));
    const double L = r.engine().lengthSec.load();
    r.key (juce::KeyPress::F1Key);
    r.key ('L', juce::ModifierKeys::commandModifier);
    ASSERT_TRUE (r.active().loopEnabled);
    const double placed = r.clickAt (L - 0.03);
    ASSERT_GT (placed, L - 0.045);
    ASSERT_TRUE (ui.waitUntil ([&] { return std::abs (r.engine().positionSec.load() - placed) < 0.001; }));

    // Space plays; once the heartbeat has seen it playing, Space pauses, inside the last 50 ms.
    auto latched = [&] { return main.getShortcuts()->isHoldLatched (ShortcutCommandId::playPause); };
    r.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (r.engine().playing.load());
    int ticks = main.getHeartbeatCount();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() >= ticks + 2 && ! latched(); }));
    ASSERT_TRUE (r.engine().playing.load()) << "played to the end before the pause";
    r.key (juce::KeyPress::spaceKey);
    ASSERT_FALSE (r.engine().playing.load());
    const double pausedAt = r.engine().positionSec.load();
    ASSERT_GE (pausedAt, L - 0.05);

    // The pause holds over the next heartbeats.
    ticks = main.getHeartbeatCount();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() >= ticks + 5 && ! latched(); }));
    EXPECT_FALSE (r.engine().playing.load()) << "a pause near the end is not the loop's end";
    // Still at the end, not back at the loop's start (a block already under way when the
    // pause came may still add its few milliseconds).
    EXPECT_NEAR (r.engine().positionSec.load(), pausedAt, 0.03);

    // Stop (X) stops, and stays stopped.
    r.clickAt (L / 2.0);
    r.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return r.engine().playing.load(); }));
    r.key ('X');
    EXPECT_FALSE (r.engine().playing.load());
    ticks = main.getHeartbeatCount();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() >= ticks + 3; }));
    EXPECT_FALSE (r.engine().playing.load());
}
