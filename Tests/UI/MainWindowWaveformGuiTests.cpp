// The waveform editor in the composed window, driven as a user would: select a row and
// see its waveform, drag a selection (snapped, and exact with Ctrl), seek while playing,
// drag a fade handle, Alt-click a transient, zoom with the wheel and move the view with
// the minimap.
#include "../Database/DatabaseTestSupport.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldWriter.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "Support/WriteWhenFree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

using namespace velto::test;

namespace
{
constexpr double rate = 44100.0;

// Three two-second samples: a click groove, a chord and a square, in a folder of their own.
juce::File writeSamples()
{
    const auto folder = makeTempFolder ("waveform-window").getChildFile ("Kit");
    folder.createDirectory();
    writeMono (folder.getChildFile ("a_groove.wav"), clickTrain (120.0, 2.0, rate));
    writeMono (folder.getChildFile ("b_chord.wav"), chord ({ 220.0, 277.0, 330.0 }, 2.0, rate, 0.6f));
    writeMono (folder.getChildFile ("c_square.wav"), square (110.0, 2.0, rate, 0.4f));
    return folder;
}

// Enrols the folder through the folder controller and waits for the analysed rows.
void enrol (WindowDriver& ui, const juce::File& folder)
{
    auto& main = ui.main();
    auto* browser = main.getBrowserController();
    main.getFolderController()->enrolChosenFolders ({ folder });
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return ! main.getFolderController()->enrolling.load() && browser->rowCount.load() == 3
                                       && ! main.getAnalysisStatus().running;
                            },
                            30000));
    main.getSearchBox().setText ("", true);
    ASSERT_TRUE (pumpUntil ([&] { return browser->cache.hasRow (2) && browser->cache.getRow (0).value_or (SampleRecord()).durationMs > 0; }));
}

// The window with the three samples enrolled and analysed.
struct SamplesWindow
{
    SamplesWindow() { enrol (ui, folder); }
    juce::File folder = writeSamples();
    WindowDriver ui;
};

int inkedPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int n = 0;
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            n += image.getPixelAt (x, y).getBrightness() < 0.5f;
    return n;
}
} // namespace

TEST (UIMainWindowWaveformGui, SelectARowThenEditAndNavigateItsWaveform)
{
    SamplesWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    EXPECT_EQ (panel->getBounds(), main.getLayout().waveformArea);
    EXPECT_EQ (&panel->getMinimap(), WindowDriver::find<WaveformMinimap> (main));

    int analyses = 0;
    auto previousHook = active.onAnalysisFinished;
    active.onAnalysisFinished = [&, previousHook] (bool levels)
    {
        ++analyses;
        if (previousHook)
            previousHook (levels);
    };

    // A click on the chord's row: the waveform appears, rendered from the sample's peaks.
    // (The chord has one onset, at its start, so the edits below meet no transient.)
    auto& table = *main.getSampleTableListBox();
    int chordRow = -1, otherRow = -1;
    for (int row = 0; row < 3; ++row)
        (main.getBrowserController()->cache.getRow (row)->fileName.startsWith ("b_chord") ? chordRow : otherRow) = row;
    ASSERT_GE (chordRow, 0);
    const auto record = *main.getBrowserController()->cache.getRow (chordRow);
    ui.click (table, table.getRowPosition (chordRow, true).getCentre());
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                return active.currentSampleId == record.id && panel->getPyramid() != nullptr
                                       && panel->waveformImage.isValid() && ! panel->isRenderInFlight();
                            }));
    ASSERT_TRUE (pumpUntil ([&] { return analyses > 0; }));
    EXPECT_TRUE (panel->fileAvailable);
    EXPECT_NEAR (panel->getDurationSeconds(), 2.0, 1e-6);
    const auto shown = ui.snapshot ("1-selected");
    const auto waveRows = main.getLayout().waveformArea.withHeight (panel->getWaveHeight());
    EXPECT_GT (inkedPixels (shown, waveRows), 200);
    // The minimap shows the whole file too.
    ASSERT_TRUE (pumpUntil ([&] { return panel->getMinimap().image.isValid(); }));

    const int W = panel->getWidth();
    const double D = panel->getDurationSeconds();
    const auto timeAt = [&] (int x) { return x * D / W; };
    // No tempo: the transport's 120 BPM, and at this width Auto snaps to sixteenths.
    const auto snapped = [] (double t) { return std::round (t / 0.125) * 0.125; };
    const int bodyY = 40;

    // A drag across the body selects, snapped to the grid.
    ui.drag (*panel, { W / 5, bodyY }, { W * 3 / 5, bodyY });
    EXPECT_NEAR (active.selectionStart, snapped (timeAt (W / 5)), 1e-9);
    EXPECT_NEAR (active.selectionEnd, snapped (timeAt (W * 3 / 5)), 1e-9);

    // Ctrl-drag selects exactly and opens no menu.
    ui.drag (*panel, { W / 10 + 3, bodyY }, { W / 2 + 7, bodyY }, juce::ModifierKeys::ctrlModifier);
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    EXPECT_NEAR (active.selectionStart, timeAt (W / 10 + 3), 1e-9);
    EXPECT_NEAR (active.selectionEnd, timeAt (W / 2 + 7), 1e-9);
    ui.snapshot ("2-selection");

    // A click while playing moves the playing transport there.
    engine.play();
    ASSERT_TRUE (pumpUntil ([&] { return engine.playing.load(); }));
    const int seekX = W * 3 / 4;
    const double seekTo = snapped (timeAt (seekX));
    ui.click (*panel, juce::Point<int> (seekX, bodyY));
    EXPECT_NEAR (panel->lastSeekSeconds, seekTo, 1e-9);
    EXPECT_TRUE (engine.playing.load());
    EXPECT_GE (engine.positionSec.load(), seekTo - 1e-9);
    EXPECT_LT (engine.positionSec.load(), seekTo + 0.25);
    engine.stop();

    // The fade-in handle in the top strip drags the fade, which the engine applies.
    ui.drag (*panel, { 9, 8 }, { W / 4, 8 });
    EXPECT_NEAR (active.fadeIn, snapped (timeAt (W / 4)), 1e-9);
    EXPECT_FLOAT_EQ (engine.fadeInSec.load(), (float) active.fadeIn);

    // Alt-click adds a transient where the pointer is.
    const auto before = active.transients.size();
    const int transientX = W / 3 + 11;
    ui.click (*panel, juce::Point<int> (transientX, bodyY), juce::ModifierKeys::altModifier);
    ASSERT_EQ (active.transients.size(), before + 1);
    EXPECT_TRUE (std::any_of (active.transients.begin(), active.transients.end(),
                              [&] (double t) { return std::abs (t - timeAt (transientX)) < 1e-9; }));
    EXPECT_TRUE (active.transientsEdited);

    // The wheel zooms around the pointer; the minimap then marks the visible part.
    const double anchor = (double) (W / 2) / W;
    ui.wheel (*panel, juce::Point<int> (W / 2, bodyY), 0.0f, 1.0f);
    ui.wheel (*panel, juce::Point<int> (W / 2, bodyY), 0.0f, 1.0f);
    EXPECT_NEAR (main.getViewZoom(), 4.0, 1e-9);
    // The point under the pointer stays put: anchor - anchor / 4.
    const double zoomedOffset = anchor - anchor / 4.0;
    EXPECT_NEAR (main.getViewOffset(), zoomedOffset, 1e-9);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isRenderInFlight() && std::abs (panel->imageViewZoom - 4.0) < 1e-9; }));

    // Dragging the minimap's window by a tenth of its width moves the view by 0.1.
    auto& strip = panel->getMinimap();
    const int sw = strip.getWidth(), sh = strip.getHeight();
    const int inside = (int) ((zoomedOffset + 0.125) * sw);
    ui.drag (strip, { inside, sh / 2 }, { inside + sw / 10, sh / 2 });
    EXPECT_NEAR (main.getViewOffset(), zoomedOffset + (double) (sw / 10) / sw, 1e-9);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isRenderInFlight(); }));
    ui.snapshot ("3-zoomed");

    // A click beside the window centres it there.
    ui.click (strip, juce::Point<int> (sw / 20, sh / 2));
    EXPECT_NEAR (main.getViewOffset(), 0.0, 1e-9);
    ui.click (strip, juce::Point<int> (sw * 19 / 20, sh / 2));
    EXPECT_NEAR (main.getViewOffset(), 0.75, 1e-9);

    // Another row: the view resets and the new sample's peaks arrive.
    const auto second = *main.getBrowserController()->cache.getRow (otherRow);
    ui.click (table, table.getRowPosition (otherRow, true).getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return active.currentSampleId == second.id && panel->getPyramid() != nullptr; }));
    EXPECT_EQ (main.getViewZoom(), 1.0);
    EXPECT_EQ (main.getViewOffset(), 0.0);
    ASSERT_TRUE (pumpUntil ([&] { return panel->waveformImage.isValid() && ! panel->isRenderInFlight(); }));
    ui.snapshot ("4-second-row");
}

TEST (UIMainWindowWaveformGui, EditsOfTheLoadedSampleAreKeptAtQuit)
{
    SamplesWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    int analyses = 0;
    auto previousHook = active.onAnalysisFinished;
    active.onAnalysisFinished = [&, previousHook] (bool levels)
    {
        ++analyses;
        if (previousHook)
            previousHook (levels);
    };

    // The chord's row, then a fade-in dragged and a transient Alt-clicked, and the program
    // quits at once: no other sample was loaded, so only the quit can keep them.
    auto& table = *main.getSampleTableListBox();
    int chordRow = -1;
    for (int row = 0; row < 3; ++row)
        if (main.getBrowserController()->cache.getRow (row)->fileName.startsWith ("b_chord"))
            chordRow = row;
    ASSERT_GE (chordRow, 0);
    const int id = main.getBrowserController()->cache.getRow (chordRow)->id;
    ui.click (table, table.getRowPosition (chordRow, true).getCentre());
    ASSERT_TRUE (pumpUntil ([&] { return active.currentSampleId == id && panel->getPyramid() != nullptr && ! panel->isRenderInFlight(); }));
    ASSERT_TRUE (pumpUntil ([&] { return analyses > 0; }));

    const int W = panel->getWidth();
    ui.drag (*panel, { 9, 8 }, { W / 4, 8 });
    const double fadeIn = active.fadeIn;
    ASSERT_GT (fadeIn, 0.0);
    ui.click (*panel, juce::Point<int> (W / 2 + 5, 40), juce::ModifierKeys::altModifier);
    const auto transients = active.transients;
    const float threshold = active.transientThreshold;
    const int mode = active.transientMode;

    ui.close();
    DatabaseManager database (AppPaths::databaseFile());
    EXPECT_NEAR (database.editStates.getEditState (id).fadeIn, fadeIn, 1e-9);
    EXPECT_EQ (database.editStates.getTransients (id, threshold, mode).first, transients);
}

// Behind a writer that holds the library, the arrow keys step through the rows and each
// sample left waits to be saved: one left twice keeps the edits it was left with last, one
// left on the way keeps its own, and coming back shows what was left.
TEST (UIMainWindowWaveformGui, EditsOfSamplesLeftBehindABusyWriterKeepTheLastOfEach)
{
    SamplesWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    auto& table = *main.getSampleTableListBox();
    const auto idOf = [&] (int row) { return main.getBrowserController()->cache.getRow (row)->id; };
    const auto loaded = [&] (int row)
    {
        return pumpUntil ([&] { return active.currentSampleId == idOf (row) && panel->getPyramid() != nullptr && ! panel->isRenderInFlight(); });
    };
    const int W = panel->getWidth();
    // From the top left corner, or from the end of the first fade (W / 4).
    const auto dragFadeIn = [&] (int to)
    {
        const int from = active.fadeIn > 0.0 ? W / 4 : 9;
        ui.drag (*panel, { from, 8 }, { to, 8 });
        return active.fadeIn;
    };

    ui.click (table, table.getRowPosition (0, true).getCentre());
    ASSERT_TRUE (loaded (0));
    const double firstA = dragFadeIn (W / 4);
    ASSERT_GT (firstA, 0.0);

    auto& database = main.getDatabase();
    HeldWriter writer (database, std::chrono::seconds (15));
    const auto threads = [] { return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories); };
    const int threadsBefore = threads();

    ui.key (juce::KeyPress::downKey);
    EXPECT_TRUE (loaded (1));
    const double b = dragFadeIn (W / 6);
    EXPECT_GT (b, 0.0);
    ui.key (juce::KeyPress::downKey);
    EXPECT_TRUE (loaded (2));
    ui.key (juce::KeyPress::upKey);
    EXPECT_TRUE (loaded (1));
    EXPECT_DOUBLE_EQ (active.fadeIn, b);
    ui.key (juce::KeyPress::upKey);
    EXPECT_TRUE (loaded (0));
    EXPECT_DOUBLE_EQ (active.fadeIn, firstA);
    const double secondA = dragFadeIn (W / 8);
    EXPECT_GT (secondA, 0.0);
    EXPECT_NE (secondA, firstA);
    ui.key (juce::KeyPress::downKey);
    EXPECT_TRUE (loaded (1));
    // Five samples left, one writer for their saves (not a thread each). Each load's short
    // look at its file may still be ending on a thread of its own; saves stay held.
    EXPECT_TRUE (pumpUntil ([&] { return threads() - threadsBefore <= 1; }, 3000)) << threads() - threadsBefore << " new threads";

    writer.release();
    EXPECT_TRUE (pumpUntil ([&]
    {
        return database.editStates.getEditState (idOf (0)).fadeIn == secondA && database.editStates.getEditState (idOf (1)).fadeIn == b;
    })) << database.editStates.getEditState (idOf (0)).fadeIn << " " << database.editStates.getEditState (idOf (1)).fadeIn;
    pumpFor (200);
    EXPECT_DOUBLE_EQ (database.editStates.getEditState (idOf (0)).fadeIn, secondA);
    EXPECT_DOUBLE_EQ (database.editStates.getEditState (idOf (1)).fadeIn, b);
    EXPECT_FALSE (database.editStates.getEditState (idOf (2)).hasEdits);
}

// A marker Alt-clicked while the loaded sample's transients are still being found is the
// user's: the walk, ending after it, neither replaces the list on screen nor writes its own
// list over the user's.
TEST (UIMainWindowWaveformGui, AMarkerPlacedWhileTransientsAreFoundIsKept)
{
    SamplesWindow w;
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& active = *main.getActiveSample();
    auto* panel = main.getWaveformPanel();
    auto& table = *main.getSampleTableListBox();
    auto* browser = main.getBrowserController();
    // Markers kept by an earlier load would spare the walk.
    ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "DELETE FROM TRANSIENTS;"));

    const auto rowNamed = [&] (const char* prefix)
    {
        for (int row = 0; row < 3; ++row)
            if (browser->cache.getRow (row)->fileName.startsWith (prefix))
                return row;
        return -1;
    };
    const auto loadRow = [&] (int row)
    {
        const int id = browser->cache.getRow (row)->id;
        ui.click (table, table.getRowPosition (row, true).getCentre());
        return pumpUntil ([&] { return active.currentSampleId == id && panel->getPyramid() != nullptr; });
    };
    // The groove's clicks give the walk markers of its own; it must start its walk now.
    const int grooveRow = rowNamed ("a_groove");
    ASSERT_GE (grooveRow, 0);
    if (active.currentSampleId == browser->cache.getRow (grooveRow)->id)
        ASSERT_TRUE (loadRow (rowNamed ("b_chord")));

    int analyses = 0;
    auto previousHook = active.onAnalysisFinished;
    active.onAnalysisFinished = [&, previousHook] (bool levels)
    {
        ++analyses;
        if (previousHook)
            previousHook (levels);
    };
    std::atomic<bool> walking { false }, release { false };
    ActiveSampleController::testHookEachHop = [&]
    {
        walking = true;
        for (int i = 0; i < 5000 && ! release.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    const int id = browser->cache.getRow (grooveRow)->id;
    ASSERT_TRUE (loadRow (grooveRow));
    ASSERT_TRUE (pumpUntil ([&] { return walking.load(); }));

    ui.click (*panel, juce::Point<int> (panel->getWidth() / 3 + 7, 40), juce::ModifierKeys::altModifier);
    const auto placed = active.transients;
    ASSERT_EQ (placed.size(), 1u);
    const float threshold = active.transientThreshold;
    const int mode = active.transientMode;

    release = true;
    ASSERT_TRUE (pumpUntil ([&] { return analyses > 0; }));
    ActiveSampleController::testHookEachHop = nullptr;
    EXPECT_EQ (active.transients, placed);
    EXPECT_TRUE (active.transientsEdited);

    ui.close();
    DatabaseManager database (AppPaths::databaseFile());
    const auto stored = database.editStates.getTransients (id, threshold, mode);
    EXPECT_EQ (stored.first, placed);
    EXPECT_TRUE (stored.second);
}
