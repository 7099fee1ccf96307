// The waveform view in the composed window, driven as a user would: Ctrl+wheel zooms about
// the pointer down to the deepest zoom and the rulers follow at once, a pinch zooms back,
// the bar grid's division reaches the editor's snapping, and a sample's fades, edited
// transients and selection come back after visiting another sample.
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "Platform/AppPaths.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velto::test;

namespace
{
// A one-second chord at 48 kHz and a two-second square at 44.1 kHz.
juce::File writeSamples()
{
    const auto folder = makeTempFolder ("waveform-view-window").getChildFile ("Kit");
    folder.createDirectory();
    FixtureSpec at48k;
    at48k.sampleRate = 48000.0;
    writeMono (folder.getChildFile ("a_chord.wav"), chord ({ 220.0, 277.0, 330.0 }, 1.0, 48000.0, 0.6f), at48k);
    writeMono (folder.getChildFile ("b_square.wav"), square (110.0, 2.0, 44100.0, 0.4f));
    return folder;
}

int rowOf (MainComponent& main, const juce::String& prefix)
{
    for (int row = 0; row < 2; ++row)
        if (auto r = main.getBrowserController()->cache.getRow (row); r && r->fileName.startsWith (prefix))
            return row;
    return -1;
}

// Counts the active sample's finished analyses and knows whether the newest one started
// is still running. A result dropped because a newer load began never reports; the newer
// load's own analysis does.
struct AnalysisWatch
{
    explicit AnalysisWatch (ActiveSampleController& active)
    {
        auto started = active.onAnalysisStarted;
        active.onAnalysisStarted = [this, started]
        {
            running = true;
            if (started)
                started();
        };
        auto finishedHook = active.onAnalysisFinished;
        active.onAnalysisFinished = [this, finishedHook] (bool levels)
        {
            running = false;
            ++finished;
            if (finishedHook)
                finishedHook (levels);
        };
    }

    int finished = 0;
    bool running = false;
};

// Clicks the row, waits for its waveform, its engine load and its analysis (transients):
// an analysis landing later would replace the transients the test edits.
void selectRow (WindowDriver& ui, const juce::String& prefix, AnalysisWatch& analyses)
{
    auto& main = ui.main();
    const int row = rowOf (main, prefix);
    ASSERT_GE (row, 0) << prefix;
    const int id = main.getBrowserController()->cache.getRow (row)->id;
    const int before = analyses.finished;
    // The start-up browse may have loaded it already: then there may be no new analysis.
    const bool loadsAgain = main.getActiveSample()->currentSampleId != id;
    auto& table = *main.getSampleTableListBox();
    ui.click (table, table.getRowPosition (row, true).getCentre());
    auto* panel = main.getWaveformPanel();
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return main.getActiveSample()->currentSampleId == id && panel->getPyramid() != nullptr
                                       && panel->waveformImage.isValid() && ! panel->isRenderInFlight()
                                       && main.getAudioEngine().lengthSec.load() > 0.0f && ! analyses.running
                                       && (analyses.finished > before || ! loadsAgain);
                            }))
        << prefix;
}
} // namespace

TEST (UIMainWindowWaveformViewGui, WheelAndPinchZoomAboutThePointerAndEditsComeBack)
{
    const auto folder = writeSamples();
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_NE (main.getActiveSample(), nullptr);
    AnalysisWatch analyses (*main.getActiveSample());
    main.getFolderController()->enrolChosenFolders ({ folder });
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == 2 && ! main.getAnalysisStatus().running; }, 30000));
    main.getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->cache.hasRow (1) && browser->cache.getRow (0).value_or (SampleRecord()).durationMs > 0; }));

    auto& active = *main.getActiveSample();

    selectRow (ui, "a_chord", analyses);
    auto* panel = main.getWaveformPanel();
    auto& ruler = *main.getTimeRuler();
    auto& grid = *main.getBarGrid();
    const int W = panel->getWidth();
    const int y = 40;

    // Ctrl+wheel a quarter of the way in: twice the zoom, the point under the pointer kept,
    // and the rulers follow before the next heartbeat.
    ui.wheel (*panel, juce::Point<int> (W / 4, y), 0.0f, 1.0f, juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (main.getViewZoom(), 2.0, 1e-9);
    EXPECT_NEAR (main.getViewOffset(), 0.25 - 0.25 / 2.0, 1e-9);
    EXPECT_NEAR (ruler.zoom, 2.0, 1e-9);
    EXPECT_NEAR (ruler.offset, main.getViewOffset(), 1e-9);
    EXPECT_NEAR (grid.zoom, 2.0, 1e-6);
    EXPECT_NEAR (grid.offset, main.getViewOffset(), 1e-6);
    ui.snapshot ("1-zoomed");

    // Deeper and deeper: the zoom stops where one sample frame spans 50 pixels.
    const double deepest = 48000.0 * 1.0 / (main.getLayout().waveformArea.getWidth() * 0.02);
    for (int i = 0; i < 20 && main.getViewZoom() < deepest; ++i)
        ui.wheel (*panel, juce::Point<int> (W / 4, y), 0.0f, 1.5f, juce::ModifierKeys::ctrlModifier);
    EXPECT_NEAR (main.getViewZoom(), deepest, 1e-6);
    EXPECT_NEAR (ruler.zoom, deepest, 1e-6);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isRenderInFlight() && panel->lastRenderWasRaw(); }));
    ui.snapshot ("2-deepest");

    // A pinch in the middle halves the zoom about the middle; a wide pinch out shows it all.
    const double z = main.getViewZoom(), o = main.getViewOffset();
    ui.magnify (*panel, juce::Point<int> (W / 2, y), 0.5f);
    const double u = (double) (W / 2) / W;
    EXPECT_NEAR (main.getViewZoom(), z * 0.5, 1e-6);
    EXPECT_NEAR (main.getViewOffset(), juce::jlimit (0.0, 1.0 - 2.0 / z, u / z + o - u / (z * 0.5)), 1e-9);
    EXPECT_NEAR (ruler.zoom, main.getViewZoom(), 1e-6);
    ui.magnify (*panel, juce::Point<int> (W / 2, y), 1.0e-6f);
    EXPECT_EQ (main.getViewZoom(), 1.0);
    EXPECT_EQ (main.getViewOffset(), 0.0);

    // The grid's division and feel, picked on the bar grid, are what edits snap to.
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (grid); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("1/8"));
    ASSERT_TRUE (pumpUntil ([&] { return panel->gridSubdivision == 8; }));
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (grid); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Triplet"));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (panel->gridFeelMultiplier - 2.0 / 3.0) < 1e-12; }));

    // A fade-in and a transient of the user's own.
    ASSERT_EQ (main.getViewZoom(), 1.0);
    ui.drag (*panel, { 9, 8 }, { W / 4, 8 });
    const double fadeIn = active.fadeIn;
    EXPECT_GT (fadeIn, 0.1);
    const int transientX = W / 3 + 11;
    ui.click (*panel, juce::Point<int> (transientX, y), juce::ModifierKeys::altModifier);
    const double added = transientX * panel->getDurationSeconds() / W;
    ASSERT_TRUE (active.transientsEdited);
    // And a selection, exact with Ctrl, pressed away from any transient (a press on one moves it).
    const auto clearOfTransients = [&] (int x)
    {
        return std::none_of (active.transients.begin(), active.transients.end(),
                             [&] (double t) { return std::abs (t * W / panel->getDurationSeconds() - x) < 16.0; });
    };
    int selX = W / 2 + 3;
    while (selX < W / 2 + 60 && ! clearOfTransients (selX))
        selX += 7;
    ASSERT_TRUE (clearOfTransients (selX));
    ui.drag (*panel, { selX, y }, { selX + W / 4, y }, juce::ModifierKeys::ctrlModifier);
    const double selStart = active.selectionStart, selEnd = active.selectionEnd;
    EXPECT_GT (selEnd - selStart, 0.2);

    // Away and back: all of them come back.
    selectRow (ui, "b_square", analyses);
    EXPECT_EQ (active.fadeIn, 0.0);
    EXPECT_EQ (active.selectionEnd, 0.0);
    selectRow (ui, "a_chord", analyses);
    EXPECT_NEAR (active.fadeIn, fadeIn, 1e-9);
    EXPECT_NEAR (active.selectionStart, selStart, 1e-9);
    EXPECT_NEAR (active.selectionEnd, selEnd, 1e-9);
    EXPECT_TRUE (active.transientsEdited);
    EXPECT_TRUE (std::any_of (active.transients.begin(), active.transients.end(),
                              [&] (double t) { return std::abs (t - added) < 1e-6; }));
    ui.snapshot ("3-edits-back");
}

namespace
{
int alertsTitled (const juce::String& title)
{
    int n = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)); alert != nullptr && alert->isShowing()
            && alert->getName() == title)
            ++n;
    return n;
}

// Drags a horizontal slider's thumb sideways by a share of its width.
void dragThumb (WindowDriver& ui, juce::Slider& slider, double share)
{
    const auto thumb = juce::Point<int> ((int) slider.getPositionOfValue (slider.getValue()), slider.getHeight() / 2);
    ui.drag (slider, thumb, thumb.translated ((int) (slider.getWidth() * share), 0), {}, 12);
}
} // namespace

TEST (UIMainWindowWaveformViewGui, TheStripsPitchModeAndThresholdReachTheEngineAndTheEditor)
{
    const auto folder = writeSamples();
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_NE (main.getActiveSample(), nullptr);
    AnalysisWatch analyses (*main.getActiveSample());
    main.getFolderController()->enrolChosenFolders ({ folder });
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == 2 && ! main.getAnalysisStatus().running; }, 30000));
    main.getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->cache.hasRow (1) && browser->cache.getRow (0).value_or (SampleRecord()).durationMs > 0; }));

    auto& active = *main.getActiveSample();
    auto& engine = main.getAudioEngine();
    selectRow (ui, "b_square", analyses);
    auto& strip = *main.getSettingsPanel();
    auto* panel = main.getWaveformPanel();

    // The FX arrow shows the mode and pitch; moving the pitch sets the engine's ratio.
    if (! strip.pitchSlider.isShowing())
        ui.click (strip.fxButton);
    ASSERT_TRUE (strip.pitchSlider.isShowing());
    dragThumb (ui, strip.pitchSlider, 0.2);
    const double semitones = strip.pitchSlider.getValue();
    EXPECT_GT (semitones, 1.0);
    EXPECT_NEAR (engine.pitchRatio.load(), std::pow (2.0, semitones / 12.0), 1e-9);
    EXPECT_EQ ((int) engine.playbackMode.load(), strip.playbackMode);

    // Each click on the mode button hands the engine the next mode with the same pitch.
    for (int i = 0; i < 3; ++i)
    {
        const int before = strip.playbackMode;
        ui.click (strip.modeButton);
        EXPECT_EQ (strip.playbackMode, (before + 1) % 3);
        EXPECT_EQ ((int) engine.playbackMode.load(), strip.playbackMode);
        EXPECT_NEAR (engine.pitchRatio.load(), std::pow (2.0, semitones / 12.0), 1e-9);
    }
    ui.snapshot ("1-pitch-and-mode");

    // After a transient of the user's own, moving the threshold asks once, however far it moves.
    ui.click (*panel, juce::Point<int> (panel->getWidth() / 3 + 7, 40), juce::ModifierKeys::altModifier);
    ASSERT_TRUE (active.transientsEdited);
    const float threshold = active.transientThreshold;
    ASSERT_TRUE (strip.thresholdSlider.isShowing());
    dragThumb (ui, strip.thresholdSlider, 0.4);
    ASSERT_NE (ui.waitForAlert(), nullptr);
    EXPECT_EQ (alertsTitled ("Discard Manual Edits?"), 1);
    ui.snapshot ("2-question");
    // Cancel keeps the edits and shows the old threshold again.
    ASSERT_TRUE (ui.pressAlertButton ("Cancel"));
    ASSERT_TRUE (pumpUntil ([&] { return alertsTitled ("Discard Manual Edits?") == 0; }));
    EXPECT_FLOAT_EQ (active.transientThreshold, threshold);
    EXPECT_NEAR (strip.thresholdSlider.getValue(), threshold, 1e-6);
    EXPECT_TRUE (active.transientsEdited);

    // Overwrite applies the threshold that was asked for (the question stopped the gesture
    // at its first step) and detects again.
    dragThumb (ui, strip.thresholdSlider, 0.4);
    ASSERT_NE (ui.waitForAlert(), nullptr);
    EXPECT_EQ (alertsTitled ("Discard Manual Edits?"), 1);
    const int before = analyses.finished;
    ASSERT_TRUE (ui.pressAlertButton ("Overwrite"));
    ASSERT_TRUE (pumpUntil ([&] { return analyses.finished > before; }));
    EXPECT_GT (active.transientThreshold, threshold);
    EXPECT_NEAR (strip.thresholdSlider.getValue(), active.transientThreshold, 1e-6);
    EXPECT_FALSE (active.transientsEdited);
}

namespace
{
bool savedBool (const juce::String& key, bool fallback)
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    return props.getBoolValue (key, fallback);
}
} // namespace

TEST (UIMainWindowWaveformViewGui, TempoSyncReverseModeTransientDefaultAndTheSampleMenuFromTheWaveform)
{
    const auto folder = writeSamples();
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_NE (main.getActiveSample(), nullptr);
    AnalysisWatch analyses (*main.getActiveSample());
    main.getFolderController()->enrolChosenFolders ({ folder });
    auto* browser = main.getBrowserController();
    // Both analyses landed in the rows (the status may not show the run yet): a result landing
    // later would put the detected tempo back over the one written below.
    const auto analysed = [&] (int row) { return browser->cache.hasRow (row) && browser->cache.getRow (row)->durationMs > 0; };
    ASSERT_TRUE (pumpUntil ([&] { return browser->rowCount.load() == 2 && ! main.getAnalysisStatus().running && analysed (0) && analysed (1); },
                            30000));
    // The square as a 100 BPM loop, as its analysis could have found it.
    main.getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->cache.hasRow (1) && rowOf (main, "b_square") >= 0; }));
    const int squareId = browser->cache.getRow (rowOf (main, "b_square"))->id;
    ASSERT_TRUE (main.getDatabase().execSql (("UPDATE SAMPLES SET BPM_INT=100 WHERE ID=" + juce::String (squareId) + ";").toRawUTF8()));
    main.getSearchBox().setText ("b", true);
    main.getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                const int row = rowOf (main, "b_square");
                                return browser->cache.hasRow (1) && row >= 0 && browser->cache.getRow (row)->bpm == 100;
                            }));

    auto& active = *main.getActiveSample();
    auto& engine = main.getAudioEngine();
    auto& strip = *main.getSettingsPanel();
    selectRow (ui, "b_square", analyses);

    // A typed transport tempo reaches the bar grid and the settings; sync is still off.
    ui.click (strip.bpmLabel);
    auto* editor = strip.bpmLabel.getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    ui.typeInto (*editor, "120");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (main.getBarGrid()->transportBpm - 120.0) < 1e-9; }));
    EXPECT_NEAR (engine.pitchRatio.load(), 1.0, 1e-9);

    // "Sync" on the tempo's menu plays the 100 BPM loop at the transport's 120, stretched.
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (strip.bpmLabel); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Sync"));
    ASSERT_TRUE (pumpUntil ([&] { return std::abs (engine.pitchRatio.load() - 1.2) < 1e-9; }));
    EXPECT_EQ (engine.playbackMode.load(), PlaybackMode::TimeStretch);
    EXPECT_TRUE (pumpUntil ([] { return savedBool ("bpmSyncEnabled", false); }));

    // Reverse reaches the engine; in auto-reset mode the next sample plays forwards again.
    ui.click (strip.reverseButton);
    EXPECT_TRUE (active.reverse);
    EXPECT_TRUE (engine.reversed.load());
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (strip.reverseButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Auto-Reset Mode (Off on next sample)"));
    ASSERT_TRUE (pumpUntil ([] { return ! savedBool ("reverseSticky", true); }));
    ui.snapshot ("1-synced-reversed");
    selectRow (ui, "a_chord", analyses);
    EXPECT_FALSE (active.reverse);
    EXPECT_FALSE (engine.reversed.load());
    EXPECT_FALSE (strip.reverseButton.getToggleState());
    // The chord has no tempo: the strip's pitch and mode stand again.
    EXPECT_NEAR (engine.pitchRatio.load(), 1.0, 1e-9);
    EXPECT_EQ ((int) engine.playbackMode.load(), strip.playbackMode);

    // The transient default is stored for the next start; the toggle stays as it is.
    const bool shown = strip.transientsButton.getToggleState();
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (strip.transientsButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Hide transients by default"));
    ASSERT_TRUE (pumpUntil ([] { return ! savedBool ("transientsVisibleDefault", true); }));
    EXPECT_EQ (strip.transientsButton.getToggleState(), shown);

    // A right-click on the waveform opens the sample menu of the loaded sample, on its row.
    auto* panel = main.getWaveformPanel();
    const auto items = ui.openMenu ([&] { ui.rightClick (*panel, juce::Point<int> (panel->getWidth() / 2, 30)); });
    ASSERT_FALSE (items.empty());
    EXPECT_TRUE (std::any_of (items.begin(), items.end(), [] (const WindowDriver::MenuItem& i) { return i.text == "Copy Path"; }));
    ui.snapshot ("2-sample-menu");
    WindowDriver::dismissMenus();
    const int chordRow = rowOf (main, "a_chord");
    EXPECT_TRUE (main.getSampleTableListBox()->isRowSelected (chordRow));
}
