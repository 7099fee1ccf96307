// The keyboard shortcuts in the composed window, by real key events: browsing rows (never
// waiting for the X server, and quick steps loading as soon as allowed), play and stop (a
// held key included), the search box, and a new key bound in the shortcuts window opened
// from the settings menu, and the next row's peaks read ahead so its waveform comes at once,
// drawn on the renderer's workers and only ever the loaded row's own; the next block of
// rows read before a held key crosses into it.
#include "TransportWindowSupport.h"
#include "Support/TableFocus.h"
#include "Support/HeldStep.h"
#include "Support/RealPointer.h"
#include "Support/XPropertyReads.h"
#include "WaveformRenderSupport.h"
#include "UI/KeyboardShortcutController.h"
#include "UI/SettingsPanel.h"
#include "UI/ShortcutsSettingsDialog.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformPeakManager.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

using namespace velto::test;

namespace
{
int selectedRow (MainComponent& main)
{
    return main.getSampleTableListBox()->getSelectedRow (0);
}

// The player or a selection's audition voice sounds.
bool sounding (MainComponent& main)
{
    auto& engine = main.getAudioEngine();
    return engine.playing.load() || engine.isAuditionSounding();
}

int loadedId (MainComponent& main)
{
    return main.getActiveSample() != nullptr ? main.getActiveSample()->currentSampleId : -1;
}

// What decides whether a press reaches the play key, for a failure's message.
std::string playKeyState (MainComponent& main)
{
    auto* peer = main.getPeer();
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    auto& engine = main.getAudioEngine();
    return "foreground " + std::to_string (juce::Process::isForegroundProcess())
           + ", window focused " + std::to_string (peer != nullptr && peer->isFocused())
           + ", focus on " + (focused != nullptr ? typeid (*focused).name() : std::string ("nothing"))
           + ", space down " + std::to_string (juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey))
           + ", latched " + std::to_string (main.getShortcuts()->isHoldLatched (ShortcutCommandId::playPause))
           + ", playing " + std::to_string (engine.playing.load()) + ", audition " + std::to_string (engine.isAuditionSounding());
}

// On the first row (a) once the second (b) has been visited, so that b's peaks are in
// memory and every render has landed.
bool standOnTheFirstRowWithTheSecondsPeaksInMemory (WindowDriver& ui, TransportLibrary& library)
{
    auto& main = ui.main();
    auto& panel = *main.getWaveformPanel();
    if (TransportLibrary::rowOf (main, library.ids["b.wav"]) != 1 || ! focusTable (ui))
        return false;
    auto stepTo = [&] (int key, int row, int id)
    {
        ui.key (key);
        return ui.waitUntil ([&] { return selectedRow (main) == row && loadedId (main) == id && panel.getPyramid() != nullptr
                                          && panel.waveformImage.isValid() && ! panel.isRenderInFlight(); });
    };
    const auto a = library.ids["a.wav"], b = library.ids["b.wav"];
    const bool there = stepTo (juce::KeyPress::downKey, 0, a) && stepTo (juce::KeyPress::downKey, 1, b)
                       && stepTo (juce::KeyPress::upKey, 0, a);
    velto::test::pumpFor (100);
    return there;
}

// Pixels of the panel's image whose ink differs from what the renderer's kernel draws of
// the panel's own peaks at the whole-file view, at the gain the image was drawn with (the
// display gain may have moved since, with the next image on its way).
int pixelsUnlikeItsOwnPeaks (WaveformPanel& panel)
{
    const auto& pyramid = *panel.getPyramid();
    const int width = panel.getWidth(), height = panel.getWaveHeight();
    const double seconds = panel.getDurationSeconds();
    const auto entries = WaveformMetalRenderer::pyramidEntries (pyramid, width, 0.0, seconds);
    const auto params = WaveformMetalRenderer::buildParams (width, height, (int) std::min<size_t> (pyramid.channels.size(), 2),
                                                            (size_t) width * 4, panel.getShownImageGain(), {}, {}, false,
                                                            (float) (seconds * pyramid.sampleRate / width));
    std::vector<std::uint32_t> pixels ((size_t) width * (size_t) height);
    WaveformMetalRenderer::runKernel (entries.data(), params, pixels.data());
    const auto& image = panel.waveformImage;
    if (image.getWidth() != width || image.getHeight() != height || panel.lastRenderWasRaw())
        return width * height;
    int unlike = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            unlike += image.getPixelAt (x, y).getAlpha() != (juce::uint8) (pixels[(size_t) y * (size_t) width + (size_t) x] >> 24);
    return unlike;
}

ShortcutsSettingsDialog* openShortcutsFromTheMenu (WindowDriver& ui)
{
    auto* strip = ui.main().getSettingsPanel();
    if (strip == nullptr || ui.openMenu ([&] { ui.click (strip->gearButton); }).empty()
        || ! ui.chooseMenuItem ("Keyboard Shortcuts..."))
        return nullptr;
    auto* window = ui.waitForWindow ("Shortcuts Settings");
    if (window == nullptr || ! WindowDriver::bringToFront (*window))
        return nullptr;
    return WindowDriver::find<ShortcutsSettingsDialog> (*window);
}

bool closeShortcuts (WindowDriver& ui, ShortcutsSettingsDialog& dialog)
{
    ui.click (dialog.getDoneButton());
    return ui.waitUntil ([] { return WindowDriver::findWindow ("Shortcuts Settings") == nullptr; });
}
} // namespace

TEST (UIMainWindowShortcutsGui, ArrowsBrowseSpacePlaysAndStopsSearchKeysType)
{
    TransportLibrary library ({ { "a.wav", 20.0, 0 }, { "b.wav", 20.0, 0 }, { "c.wav", 20.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    const int rowC = TransportLibrary::rowOf (main, library.ids["c.wav"]);
    ASSERT_GE (rowC, 0);
    ASSERT_TRUE (focusTable (ui));

    // With nothing selected Down takes the first row, and loads it.
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) != -1; }));
    const int first = loadedId (main);
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 1 && loadedId (main) != first && loadedId (main) != -1; }));
    ui.key (juce::KeyPress::upKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == first; }));
    ui.key (juce::KeyPress::upKey);
    EXPECT_EQ (selectedRow (main), 0) << "the first row is as far as Up goes";

    // Space toggles playback, one press at a time (the row loaded by the keyboard plays).
    auto latched = [&] { return main.getShortcuts()->isHoldLatched (ShortcutCommandId::playPause); };
    ASSERT_TRUE (ui.waitUntil ([&] { return sounding (main); })) << playKeyState (main);
    ui.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (main); })) << playKeyState (main);
    // The next press counts once a tick has seen the key up.
    ASSERT_TRUE (ui.waitUntil ([&] { return ! latched(); })) << playKeyState (main);
    ui.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return sounding (main); })) << playKeyState (main);

    // Held on the keyboard: one toggle however long it is held and however often the key
    // repeats; let go and press again, and it toggles back.
    ASSERT_TRUE (ui.waitUntil ([&] { return ! latched(); })) << playKeyState (main);
    ASSERT_TRUE (ui.serverKey ("space", true));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (main); })) << playKeyState (main);
    ASSERT_TRUE (ui.waitUntil ([] { return juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::spaceKey); }));
    for (int i = 0; i < 3; ++i)
        ui.key (juce::KeyPress::spaceKey); // what the keyboard's repeat sends
    pumpFor (300);
    EXPECT_FALSE (sounding (main)) << "a held key toggles once; " << playKeyState (main);
    EXPECT_TRUE (latched());
    ASSERT_TRUE (ui.serverKey ("space", false));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! latched(); })) << playKeyState (main);
    EXPECT_FALSE (sounding (main)) << "letting go changes nothing";
    ASSERT_TRUE (ui.serverKey ("space", true));
    ASSERT_TRUE (ui.serverKey ("space", false));
    ASSERT_TRUE (ui.waitUntil ([&] { return sounding (main); })) << playKeyState (main);

    // Ctrl + F focuses the search box; letters then type there instead of setting fades.
    ui.key ('F', juce::ModifierKeys::commandModifier);
    auto& search = main.getSearchBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return search.hasKeyboardFocus (true); }));
    const double fadeIn = main.getActiveSample()->fadeIn;
    ui.type ("as");
    EXPECT_EQ (search.getText(), "as");
    EXPECT_EQ (main.getActiveSample()->fadeIn, fadeIn);
    // Escape in the search box clears it and hands the keys back to the table.
    ui.key (juce::KeyPress::escapeKey);
    EXPECT_EQ (search.getText(), "");
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getSampleTableListBox()->hasKeyboardFocus (true); }));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getBrowserController()->rowCount.load() == 3; }));
}

// Space pressed while the row the keys moved to is still loading plays that row once it is
// in: not the row left behind for a moment, stopped by the new row's arrival.
TEST (UIMainWindowShortcutsGui, SpaceWhileTheNewRowStillLoadsPlaysThatRowOnceItIsIn)
{
    TransportLibrary library ({ { "a.wav", 20.0, 0 }, { "b.wav", 20.0, 0 }, { "c.wav", 20.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    ASSERT_TRUE (focusTable (ui));
    const int publishedBefore = engine.getPublishCount();
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && engine.getPublishCount() > publishedBefore; }));
    const auto firstPath = engine.getCurrentFilePath();

    // The next row's load is held in its read, as a slow disk or a busy machine holds it.
    struct HeldLoad
    {
        std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>> (false),
                                           released = std::make_shared<std::atomic<bool>> (false);
        HeldLoad()
        {
            AudioEngine::testHookInLoadRead = [entered = entered, released = released]
            {
                entered->store (true);
                while (! released->load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            };
        }
        ~HeldLoad()
        {
            released->store (true);
            AudioEngine::testHookInLoadRead = nullptr;
        }
    } held;
    const int publishedFirst = engine.getPublishCount();
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 1 && held.entered->load() && sounding (main); }));
    const auto secondPath = engine.getCurrentFilePath();
    ASSERT_NE (secondPath, firstPath);

    // Space stops the row's audition; Space again asks for the row, still loading.
    auto latched = [&] { return main.getShortcuts()->isHoldLatched (ShortcutCommandId::playPause); };
    ui.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (main); })) << playKeyState (main);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! latched(); }));
    ui.key (juce::KeyPress::spaceKey);
    EXPECT_FALSE (engine.playing.load()) << "the row left behind plays";
    EXPECT_TRUE (engine.playWhenLoaded.load());

    held.released->store (true);
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.getPublishCount() > publishedFirst && engine.playing.load(); }))
        << playKeyState (main);
    // It goes on playing past the transport's polls.
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.positionSec.load() > 0.5 || ! engine.playing.load(); }));
    EXPECT_TRUE (engine.playing.load()) << "the new row's arrival stopped the playback";
    EXPECT_EQ (engine.getCurrentFilePath(), secondPath);
}

// Through a browse step the rulers keep a scale: while the new row's file still loads they
// show the row's length from the library, not an empty strip for a frame and the file's
// length a moment later.
TEST (UIMainWindowShortcutsGui, TheRulersKeepTheirScaleWhileAStepsFileLoads)
{
    TransportLibrary library ({ { "a.wav", 2.0, 0 }, { "b.wav", 6.0, 120 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* timeRuler = main.getTimeRuler();
    auto* barGrid = main.getBarGrid();
    ASSERT_TRUE (timeRuler != nullptr && barGrid != nullptr);
    ASSERT_TRUE (focusTable (ui));
    const int publishedFirst = engine.getPublishCount();
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["a.wav"] && engine.getPublishCount() > publishedFirst
                                            && std::abs (timeRuler->durationSec - 2.0) < 0.01; }));

    const auto labelled = [timeRuler]
    {
        int n = 0;
        for (const auto& tick : timeRuler->layoutTicks (timeRuler->getWidth(), timeRuler->getHeight()).ticks)
            n += tick.labelShown ? 1 : 0;
        return n;
    };
    // Either sample's whole length, in whole seconds, with lines on the grid.
    const auto rulerScale = [timeRuler, labelled] { return timeRuler->durationSec > 1.9 && labelled() >= 2; };
    const auto gridScale = [barGrid]
    { return barGrid->durationSec > 1.9 && ! barGrid->layoutGrid (barGrid->getWidth(), barGrid->getHeight()).lines.empty(); };
    // Each paint of either strip, and those that showed no scale.
    struct Paints
    {
        int all = 0, empty = 0;
    } rulerPaints, gridPaints;
    PaintWitness rulerWitness (*timeRuler, [&] (juce::Rectangle<int>) { ++rulerPaints.all; rulerPaints.empty += rulerScale() ? 0 : 1; });
    PaintWitness gridWitness (*barGrid, [&] (juce::Rectangle<int>) { ++gridPaints.all; gridPaints.empty += gridScale() ? 0 : 1; });

    // b's file is held in its read, as a slow disk holds it, for several frames.
    HeldAtHook held (AudioEngine::testHookInLoadRead);
    const int publishedBefore = engine.getPublishCount();
    ui.key (juce::KeyPress::downKey);
    int frames = 0, emptyFrames = 0;
    const int heartbeats = main.getHeartbeatCount();
    ui.waitUntil ([&]
    {
        ++frames;
        emptyFrames += rulerScale() && gridScale() ? 0 : 1;
        return held.step.entered.load() && main.getHeartbeatCount() > heartbeats + 6;
    });
    ASSERT_TRUE (held.step.entered.load());
    EXPECT_EQ (loadedId (main), library.ids["b.wav"]);
    EXPECT_EQ (engine.getPublishCount(), publishedBefore) << "b's file came in: nothing was held";
    EXPECT_EQ (emptyFrames, 0) << "of " << frames;
    EXPECT_NEAR (timeRuler->durationSec, 6.0, 0.01) << "the row's own length, from the library";
    EXPECT_NEAR (barGrid->durationSec, 6.0, 0.01);

    held.step.release();
    ASSERT_TRUE (ui.waitUntil ([&] { return engine.getPublishCount() > publishedBefore; }));
    pumpFor (100);
    EXPECT_NEAR (timeRuler->durationSec, 6.0, 0.01);
    EXPECT_GE (rulerPaints.all, 1);
    EXPECT_EQ (rulerPaints.empty, 0) << "of " << rulerPaints.all << " paints of the time ruler";
    EXPECT_EQ (gridPaints.empty, 0) << "of " << gridPaints.all << " paints of the bar grid";
}

// A key held through the list: the rows it passes over are not analysed (their markers and
// levels would only land on a row already left, and draw its waveform a second time at the
// measured gain); the row it stops on is, once it has stayed loaded a moment.
TEST (UIMainWindowShortcutsGui, AHeldKeyAnalysesOnlyTheRowItStopsOn)
{
    TransportLibrary library ({ { "a.wav", 2.0, 0, 22050.0, 120.0 }, { "b.wav", 2.0, 0, 22050.0, 120.0 },
                                { "c.wav", 2.0, 0, 22050.0, 120.0 }, { "d.wav", 2.0, 0, 22050.0, 120.0 },
                                { "e.wav", 2.0, 0, 22050.0, 120.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& active = *main.getActiveSample();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["e.wav"]), 4);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["a.wav"] && ! active.transients.empty(); }))
        << "a row the keys reach after a pause is analysed";

    std::atomic<int> analysed { 0 };
    ActiveSampleController::testHookBeforeResult = [&analysed] { ++analysed; };
    pumpFor (400);
    const int generations = active.getSampleGeneration();
    // Four steps 50 ms apart, as a held key repeats: each press is due 50 ms after the one
    // before, however long the step took. A slow machine can still stretch a gap past the
    // settle time; the row left after such a gap may rightly be analysed, so it is noted.
    const char* steps[] = { "b.wav", "c.wav", "d.wav", "e.wav" };
    double pressedAt[4] {};
    for (int i = 0; i < 4; ++i)
    {
        if (i > 0)
            ui.waitUntil ([&] { return juce::Time::getMillisecondCounterHiRes() >= pressedAt[i - 1] + 50.0; }, 100);
        pressedAt[i] = juce::Time::getMillisecondCounterHiRes();
        ui.key (juce::KeyPress::downKey);
        EXPECT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids[steps[i]]; }, 40)) << steps[i];
    }
    // Rows c and d: left before they settled, unless the machine held the next press back.
    bool leftUnsettled[4] {};
    int settledOnTheWay = 0;
    for (int i = 1; i < 3; ++i)
    {
        leftUnsettled[i] = pressedAt[i + 1] - pressedAt[i] < ActiveSampleController::settleMs - 10;
        settledOnTheWay += leftUnsettled[i] ? 0 : 1;
    }
    ASSERT_EQ (loadedId (main), library.ids["e.wav"]);
    ASSERT_GE (active.getSampleGeneration(), generations + 4) << "every step loaded its row";
    EXPECT_TRUE (ui.waitUntil ([&] { return ! active.transients.empty(); })) << "the row the keys stopped on has its markers";
    pumpFor (300);
    ActiveSampleController::testHookBeforeResult = nullptr;
    // The first step after the pause is analysed at once (nothing says a hold follows), the
    // last once settled; the two between never. The first one's walk is given up when the next
    // step comes before it ends (a loaded machine), so it may hand nothing back.
    EXPECT_GE (analysed.load(), 1);
    EXPECT_LE (analysed.load(), 2 + settledOnTheWay);
    auto& stored = main.getDatabase().editStates;
    for (int i = 1; i < 3; ++i)
        if (leftUnsettled[i])
            EXPECT_TRUE (stored.getTransients (library.ids[steps[i]], active.transientThreshold, active.transientMode).first.empty())
                << steps[i] << " was analysed on the way";
    EXPECT_FALSE (stored.getTransients (library.ids["e.wav"], active.transientThreshold, active.transientMode).first.empty());
}

TEST (UIMainWindowShortcutsGui, AKeyBoundInTheShortcutsWindowFiresAndResetRestoresTheDefault)
{
    TransportLibrary library ({ { "a.wav", 30.0, 0 }, { "b.wav", 30.0, 0 } });
    WindowDriver ui { { 1200, 900 } };
    ui.startFakeAudio();
    auto& main = ui.main();
    ASSERT_GE (TransportLibrary::rowOf (main, library.ids["b.wav"]), 0);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) != -1 && sounding (main); }));

    auto* dialog = openShortcutsFromTheMenu (ui);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->getNumRows(), 29);
    ui.snapshot ("dialog", *dialog->getTopLevelComponent());
    // While the window is up no shortcut fires in the main window.
    EXPECT_FALSE (main.getShortcuts()->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey), main.getSampleTableListBox()));
    EXPECT_TRUE (sounding (main));

    // Play / Pause becomes P: a refused key first (Down is Next Sample's), then P.
    auto* row = dialog->getRow (ShortcutCommandId::playPause);
    ui.click (*row, row->getKeyPillBounds().getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->isCapturing() && dialog->hasKeyboardFocus (true); }));
    EXPECT_EQ (dialog->getStatusText(), "Listening");
    ui.key (juce::KeyPress::downKey);
    EXPECT_EQ (dialog->getStatusText(), "Already used by Next Sample");
    EXPECT_TRUE (dialog->isCapturing());
    ui.key ('P');
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->getStatusText() == "Saved"; }));
    EXPECT_EQ (dialog->getRow (ShortcutCommandId::playPause)->row.currentText, juce::KeyPress ('P').getTextDescription());
    ui.snapshot ("bound", *dialog->getTopLevelComponent());
    ASSERT_TRUE (closeShortcuts (ui, *dialog));

    // P pauses and plays; Space does nothing any more. A second press counts once a tick
    // has seen the key up, as between two real presses.
    auto latched = [&] { return ui.main().getShortcuts()->isHoldLatched (ShortcutCommandId::playPause); };
    ASSERT_TRUE (focusTable (ui));
    ui.key ('P');
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (main); }));
    ASSERT_TRUE (ui.waitUntil ([&] { return ! latched(); }));
    EXPECT_FALSE (ui.key (juce::KeyPress::spaceKey)) << "the old key does nothing";
    EXPECT_FALSE (sounding (main));
    ui.key ('P');
    ASSERT_TRUE (ui.waitUntil ([&] { return sounding (main); }));

    // The binding lasts: the next window reads it back.
    ui.reopen();
    EXPECT_EQ (ui.main().getShortcuts()->getBinding (ShortcutCommandId::playPause), juce::KeyPress ('P'));

    // Reset Defaults: Space plays again, P does nothing.
    auto& reopened = ui.main();
    ui.startFakeAudio();
    ASSERT_GE (TransportLibrary::rowOf (reopened, library.ids["b.wav"]), 0);
    dialog = openShortcutsFromTheMenu (ui);
    ASSERT_NE (dialog, nullptr);
    ui.click (dialog->getResetButton());
    ASSERT_TRUE (ui.waitUntil ([&] { return dialog->getStatusText() == "Defaults restored"; }));
    EXPECT_TRUE (dialog->getRow (ShortcutCommandId::playPause)->row.isDefault);
    ASSERT_TRUE (closeShortcuts (ui, *dialog));
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (reopened) != -1 && sounding (reopened); }));
    EXPECT_FALSE (ui.key ('P')) << "P is nobody's key again";
    ASSERT_TRUE (ui.waitUntil ([&] { return ! latched(); }));
    EXPECT_TRUE (sounding (reopened));
    ui.key (juce::KeyPress::spaceKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! sounding (reopened); }));
}

// Escape pressed while a typed search still waits out its delay clears it for good: the
// typed text does not come back a moment later.
TEST (UIMainWindowShortcutsGui, EscapeInsideTheSearchDelayClearsTheSearchForGood)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (focusTable (ui));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 3; }));

    ui.key ('F', juce::ModifierKeys::commandModifier);
    auto& search = main.getSearchBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return search.hasKeyboardFocus (true); }));
    ui.type ("nothing-matches");
    ASSERT_GE (browser.searchDebounceTicks, 0) << "the typed search is still waiting";
    ui.key (juce::KeyPress::escapeKey);
    EXPECT_EQ (search.getText(), "");
    const int generation = browser.generation.load();

    // Past the delay: no query ran after Escape's, and the whole list stays.
    const int ticks = main.getHeartbeatCount();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() > ticks + SampleBrowserController::searchDebounceTickCount + 2; }));
    EXPECT_EQ (browser.generation.load(), generation);
    EXPECT_EQ (search.getText(), "");
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 3 && browser.cache.hasRow (2); }));
}

// A step of the browse keys loads and sounds its row without one round trip to the X
// server: with the server grabbed by another client, as one busy with other work or behind
// on the window's paints would answer late, the step still returns at once.
TEST (UIMainWindowShortcutsGui, ABrowseStepNeverWaitsForTheXServer)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["b.wav"]), 1);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == library.ids["a.wav"]; }));
    ASSERT_TRUE (main.getSampleTableListBox()->hasKeyboardFocus (false));
    // The next step loads at once, however soon it comes.
    main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;

    constexpr int grabMs = 3000;
    double elapsed = 0.0;
    bool heldThroughout = false;
    {
        ServerGrab grab (grabMs);
        ASSERT_TRUE (grab.isHeld());
        const auto start = juce::Time::getMillisecondCounterHiRes();
        ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
        elapsed = juce::Time::getMillisecondCounterHiRes() - start;
        heldThroughout = grab.isHeld();
    }
    EXPECT_TRUE (heldThroughout);
    EXPECT_LT (elapsed, grabMs / 3.0) << "the step waited for the X server";
    EXPECT_EQ (selectedRow (main), 1);
    EXPECT_EQ (loadedId (main), library.ids["b.wav"]);
    EXPECT_TRUE (main.getSampleTableListBox()->hasKeyboardFocus (false));
    EXPECT_TRUE (ui.waitUntil ([&] { return sounding (main); }));
}

// The first pitch change after a file loaded at its own pitch needs a time stretcher, which
// takes milliseconds to build (seconds on a busy machine): the key returns at once, and the
// new pitch reaches the sound once the stretcher is ready, never before it.
TEST (UIMainWindowShortcutsGui, APitchKeyNeverWaitsForTheStretcherToBeBuilt)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& engine = main.getAudioEngine();
    auto* strip = main.getSettingsPanel();
    ASSERT_NE (strip, nullptr);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["a.wav"] && engine.currentContext.load() != nullptr
                                            && engine.getCurrentFilePath().endsWith ("a.wav"); }));
    auto* context = engine.currentContext.load();
    ASSERT_FALSE (context->stretchSource->hasStretcher()) << "a file at its own pitch needs no stretcher";

    // Tape, Stretch, then Pitch: the pitch alone moves, which needs the stretcher.
    if (! strip->modeButton.isShowing())
        ui.click (strip->fxButton);
    ASSERT_TRUE (strip->modeButton.isShowing());
    ui.click (strip->modeButton);
    ui.click (strip->modeButton);
    ASSERT_EQ (strip->playbackMode, 2);
    // Pitch up has no key by default: one is bound, as in the shortcuts window.
    ASSERT_TRUE (main.getShortcuts()->trySetBinding (ShortcutCommandId::pitchUp, juce::KeyPress ('I')).ok);
    ASSERT_TRUE (focusTable (ui));

    constexpr int buildHeldMs = 3000;
    juce::WaitableEvent release;
    std::atomic<bool> building { false };
    struct HookReset
    {
        ~HookReset() { TimeStretchAudioSource::testHookInBuild = nullptr; }
    } hookReset;
    TimeStretchAudioSource::testHookInBuild = [&]
    {
        building = true;
        release.wait (buildHeldMs);
    };
    const auto start = juce::Time::getMillisecondCounterHiRes();
    ui.keyWithoutPumping (juce::KeyPress ('I'));
    const double elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_LT (elapsed, buildHeldMs / 3.0) << "the key waited for the stretcher";
    EXPECT_EQ (strip->pitchSlider.getValue(), 1.0);
    EXPECT_TRUE (ui.waitUntil ([&] { return building.load(); }));
    EXPECT_EQ (context->stretchSource->transposeRatio.load(), 1.0) << "the pitch reached the sound without a stretcher";
    release.signal();
    EXPECT_TRUE (ui.waitUntil ([&] { return ! engine.isRatioChangePending(); }));
    ASSERT_EQ (engine.currentContext.load(), context);
    EXPECT_TRUE (context->stretchSource->hasStretcher());
    EXPECT_NEAR (context->stretchSource->transposeRatio.load(), std::pow (2.0, 1.0 / 12.0), 1.0e-9);
    EXPECT_EQ (context->stretchSource->mode.load(), 2);
}

// Keyboard steps load at most one row every 40 ms at once; a quicker one loads when those
// 40 ms are up, without waiting for the heartbeat (stopped here).
TEST (UIMainWindowShortcutsGui, AQuickStepLoadsWhenItsFortyMillisecondsEndWithoutAHeartbeat)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["b.wav"]), 1);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == library.ids["a.wav"]; }));

    main.stopTimer();
    // As if the row before had loaded this instant: the step is a quick one.
    main.getTableModel()->selectionLoad.lastImmediateLoadMs = juce::Time::getMillisecondCounterHiRes();
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (selectedRow (main), 1);
    EXPECT_EQ (loadedId (main), library.ids["a.wav"]) << "a quick step waits";
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["b.wav"]; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return sounding (main); }));
}

// A key held on a busy machine: a step's load that takes long (its sound started, then its
// rows redrawn) must not make the next press a quick step that waits for its 40 ms, nor
// must a quick step's own waiting load once it comes: the 40 ms count from when a load
// began. Counted from its end, each slow load made the next press wait, and that one's
// load the press after it, each heard up to a block late.
namespace
{
enum class SlowLoad { aStepsOwn, aQuickStepsWaitingLoad };

std::atomic<bool> nextPlayIsSlow { false };

// The next voice started takes 45 ms on the message thread, as on a loaded machine.
struct SlowPlay
{
    SlowPlay()
    {
        AuditionPool::benchHookStep = [] (AuditionPool::Step step)
        {
            if (step == AuditionPool::Step::playOut && nextPlayIsSlow.exchange (false))
                std::this_thread::sleep_for (std::chrono::milliseconds (45));
        };
    }
    ~SlowPlay()
    {
        AuditionPool::benchHookStep = nullptr;
        nextPlayIsSlow = false;
    }
};

void stepRightAfterASlowLoad (SlowLoad slowLoad)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& pool = main.getAudioEngine().getAuditionPool();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["c.wav"]), 2);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == library.ids["a.wav"]; }));
    ASSERT_TRUE (ui.waitUntil ([&] { return pool.hasCachedHead (library.ids["b.wav"]) && pool.hasCachedHead (library.ids["c.wav"]); }));

    main.stopTimer();
    {
        const SlowPlay slowPlay;
        auto& lastLoad = main.getTableModel()->selectionLoad.lastImmediateLoadMs;
        const bool quick = slowLoad == SlowLoad::aQuickStepsWaitingLoad;
        lastLoad = quick ? juce::Time::getMillisecondCounterHiRes() : -1000.0;
        nextPlayIsSlow = true;
        ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
        ASSERT_EQ (selectedRow (main), 1);
        if (quick)
        {
            ASSERT_EQ (loadedId (main), library.ids["a.wav"]) << "the quick step did not wait";
            ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["b.wav"]; }));
        }
        ASSERT_EQ (loadedId (main), library.ids["b.wav"]);
        ASSERT_FALSE (nextPlayIsSlow.load()) << "b's load was not the slow one";
    }

    // More than 40 ms after b's load began, a moment after it ended.
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (selectedRow (main), 2);
    EXPECT_EQ (loadedId (main), library.ids["c.wav"]) << "the step after the slow load waited";
    EXPECT_TRUE (pool.hasActiveVoices());
    main.startTimer (33);
}
} // namespace

TEST (UIMainWindowShortcutsGui, AfterAStepsSlowLoadTheNextStepSoundsAtOnce)
{
    stepRightAfterASlowLoad (SlowLoad::aStepsOwn);
}

TEST (UIMainWindowShortcutsGui, AfterAQuickStepsSlowLoadTheNextStepSoundsAtOnce)
{
    stepRightAfterASlowLoad (SlowLoad::aQuickStepsWaitingLoad);
}

// A quick step's load waits; when the list is replaced meanwhile (sorted again, or
// searched) the sample the step selected loads wherever it now is, or nothing when it is no
// longer listed: never the sample that has come to the row it was on.
namespace
{
enum class ListChange { sortZtoA, search };

void quickStepWaitsOutAListChange (ListChange change, const juce::String& loads)
{
    TransportLibrary library ({ { "a_kick.wav", 1.0, 0 }, { "b_snare.wav", 1.0, 0 }, { "c_kick.wav", 1.0, 0 },
                                { "d_kick.wav", 1.0, 0 } });
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["b_snare.wav"]), 1);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == library.ids["a_kick.wav"]; }));

    // A step right after a load waits; held here until the list has changed: no heartbeat,
    // and the early serve of the wait far off.
    main.stopTimer();
    main.getTableModel()->selectionLoad.lastImmediateLoadMs = juce::Time::getMillisecondCounterHiRes() + 10000.0;
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (selectedRow (main), 1);
    ASSERT_EQ (loadedId (main), library.ids["a_kick.wav"]) << "the step did not wait";

    const auto replaced = [&] (int before)
    {
        return ui.waitUntil ([&]
        {
            return browser.generation.load() > before && browser.resultGeneration == browser.generation.load()
                   && browser.rowCount.load() > 0 && browser.cache.hasRow (browser.rowCount.load() - 1);
        });
    };
    if (change == ListChange::search)
    {
        const int before = browser.generation.load();
        ui.typeInto (main.getSearchBox(), "kick");
        ui.key (juce::KeyPress::returnKey);
        ASSERT_TRUE (replaced (before));
        ASSERT_EQ (browser.rowCount.load(), 3);
    }
    else
    {
        auto& header = table.getHeader();
        const auto nameCell = header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true));
        for (int click = 0; click < 2; ++click) // A to Z, then Z to A
        {
            const int before = browser.generation.load();
            ui.click (header, nameCell.getCentre());
            ASSERT_TRUE (replaced (before));
        }
        ASSERT_TRUE (browser.isSortApplied (SampleTableModel::nameColumn, false));
    }
    ASSERT_EQ (browser.cache.getRow (1)->fileName, "c_kick.wav") << "another sample is on the row the step chose";

    main.startTimer (33);
    pumpFor (300);
    EXPECT_EQ (loadedId (main), library.ids[loads]);
}
} // namespace

TEST (UIMainWindowShortcutsGui, AQuickStepThatWaitsOutANewOrderLoadsTheSampleItSelected)
{
    quickStepWaitsOutAListChange (ListChange::sortZtoA, "b_snare.wav");
}

TEST (UIMainWindowShortcutsGui, AQuickStepThatWaitsOutASearchThatDropsItsSampleLoadsNothing)
{
    quickStepWaitsOutAListChange (ListChange::search, "a_kick.wav");
}

// While the keys step through the list, the rows next to the loaded one have their peak
// files read into memory: a step onto one of them hands the waveform its peaks before the
// key press returns, instead of after a read on a worker.
TEST (UIMainWindowShortcutsGui, ABrowseStepOntoARowWithAPeakFileHasItsPeaksAtOnce)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["b.wav"]), 1);
    ASSERT_TRUE (focusTable (ui));
    auto& peaks = *main.getPeakManager();
    auto& panel = *main.getWaveformPanel();
    const auto a = library.ids["a.wav"], b = library.ids["b.wav"];
    auto stepTo = [&] (int key, int row, int id)
    {
        ui.key (key);
        return ui.waitUntil ([&] { return selectedRow (main) == row && loadedId (main) == id && panel.getPyramid() != nullptr; });
    };

    // b's first visit decodes it and writes its peak file.
    ASSERT_TRUE (stepTo (juce::KeyPress::downKey, 0, a));
    ASSERT_TRUE (stepTo (juce::KeyPress::downKey, 1, b));
    ASSERT_TRUE (ui.waitUntil ([&] { return juce::File (peaks.fileCachePathForId (b)).existsAsFile(); }));

    // Nothing in memory; back on a, b (next to it) is read ahead from its file.
    peaks.getCache().clear();
    ASSERT_TRUE (stepTo (juce::KeyPress::upKey, 0, a));
    ASSERT_TRUE (ui.waitUntil ([&] { return peaks.getCache().get (b) != nullptr; })) << "b's peaks were never read ahead";

    main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    EXPECT_EQ (loadedId (main), b);
    EXPECT_NE (panel.getPyramid(), nullptr) << "the peaks came later, from a worker";
}

// A step onto a row whose peaks are in memory leaves that row's waveform to the renderer's
// workers: the key's step returns (the next key can be taken) while the image is drawn,
// the strip's image waits for the panel's, and the image that lands is the row's own.
TEST (UIMainWindowShortcutsGui, ABrowseStepsWaveformIsDrawnOnTheWorkersNotInTheKeysStep)
{
    // Long enough that the whole file is drawn from its peaks, not from its samples.
    TransportLibrary library ({ { "a.wav", 3.0, 0 }, { "b.wav", 3.0, 0, 22050.0, 120.0 }, { "c.wav", 3.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& peaks = *main.getPeakManager();
    auto& panel = *main.getWaveformPanel();
    const auto b = library.ids["b.wav"];
    ASSERT_TRUE (standOnTheFirstRowWithTheSecondsPeaksInMemory (ui, library));
    ASSERT_NE (peaks.getCache().get (b), nullptr);

    // The kernel's input is read from the peaks on a worker too (set while no render runs).
    std::atomic<int> inputsRead { 0 }, readInTheMessageThread { 0 };
    WaveformMetalRenderer::testHookInputRead = [&]
    {
        ++inputsRead;
        if (juce::MessageManager::existsAndIsCurrentThread())
            ++readInTheMessageThread;
    };
    {
        RendererHeld held;
        main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
        ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
        ASSERT_EQ (loadedId (main), b);
        ASSERT_EQ (panel.getPyramid(), peaks.getCache().get (b)) << "b's peaks came later, from a worker";
        EXPECT_FALSE (panel.waveformImage.isValid()) << "b's image was drawn in the key's own step";
        EXPECT_TRUE (panel.isRenderInFlight());
        EXPECT_EQ (inputsRead.load(), 0) << "the kernel's input was read in the key's own step";
        pumpFor (50);
        EXPECT_FALSE (panel.getMinimap().isRenderInFlight()) << "the strip's render competes with the panel's";
    }
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight(); }));
    EXPECT_EQ (pixelsUnlikeItsOwnPeaks (panel), 0) << "the image is not b's";
    EXPECT_TRUE (ui.waitUntil ([&] { return panel.getMinimap().image.isValid() && ! panel.getMinimap().isRenderInFlight(); }))
        << "the strip was never drawn";
    WaveformMetalRenderer::testHookInputRead = nullptr;
    EXPECT_GE (inputsRead.load(), 2) << "the panel's and the strip's";
    EXPECT_EQ (readInTheMessageThread.load(), 0);
}

// Keys faster than the images: renders of the rows passed over are still on the workers
// when the next row's peaks come, and none of them may show under a later row.
TEST (UIMainWindowShortcutsGui, QuickStepsShowOnlyEachLoadedRowsOwnWaveform)
{
    TransportLibrary library ({ { "a.wav", 3.0, 0 },
                                { "b.wav", 3.0, 0, 22050.0, 120.0 },
                                { "c.wav", 3.0, 0, 22050.0, 90.0 },
                                { "d.wav", 3.0, 0, 22050.0, 150.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& panel = *main.getWaveformPanel();
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids["d.wav"]), 3);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids["a.wav"] && panel.waveformImage.isValid()
                                            && ! panel.isRenderInFlight(); }));

    // Every image, as it lands, against the loaded row's own peaks.
    int landed = 0, wrong = 0;
    auto landing = std::make_unique<EachImageLanding> (panel, [&]
    {
        ++landed;
        if (panel.waveformImage.isValid() && pixelsUnlikeItsOwnPeaks (panel) != 0)
            ++wrong;
    });
    const auto step = [&] (int row)
    {
        main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
        ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
        return ui.waitUntil ([&] { return selectedRow (main) == row && panel.getPyramid() != nullptr; });
    };
    {
        RendererHeld held;
        ASSERT_TRUE (step (1));
        ASSERT_TRUE (panel.isRenderInFlight());
        ASSERT_TRUE (step (2));
        ASSERT_TRUE (step (3));
        ASSERT_EQ (loadedId (main), library.ids["d.wav"]);
    }
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight(); }));
    pumpFor (100);
    landing.reset();
    EXPECT_GE (landed, 1);
    EXPECT_EQ (wrong, 0) << "an image of a row passed over showed under a later one";
    EXPECT_EQ (pixelsUnlikeItsOwnPeaks (panel), 0) << "the last row's image is not its own";
    EXPECT_EQ (panel.getPyramid(), main.getPeakManager()->getCache().get (library.ids["d.wav"]));
}

// Stepping on through rows whose peaks are in memory: once a step's image is in, the next
// row's is drawn ahead on a worker, so the step onto that row shows its own waveform as it
// loads (its first frame has it) and renders nothing; a step the other way has none.
TEST (UIMainWindowShortcutsGui, AStepOntoTheNextRowShowsItsWaveformDrawnAheadAtOnce)
{
    TransportLibrary library ({ { "a.wav", 3.0, 0 },
                                { "b.wav", 3.0, 0, 22050.0, 120.0 },
                                { "c.wav", 3.0, 0, 22050.0, 90.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& panel = *main.getWaveformPanel();
    const auto a = library.ids["a.wav"], b = library.ids["b.wav"], c = library.ids["c.wav"];
    ASSERT_EQ (TransportLibrary::rowOf (main, c), 2);
    ASSERT_TRUE (focusTable (ui));
    const auto stepTo = [&] (int key, int row, int id)
    {
        main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
        ui.key (key);
        return ui.waitUntil ([&] { return selectedRow (main) == row && loadedId (main) == id && panel.getPyramid() != nullptr
                                          && panel.waveformImage.isValid() && ! panel.isRenderInFlight(); });
    };
    // Every row visited once (their peaks in memory), then back up to the first.
    ASSERT_TRUE (stepTo (juce::KeyPress::downKey, 0, a) && stepTo (juce::KeyPress::downKey, 1, b)
                 && stepTo (juce::KeyPress::downKey, 2, c) && stepTo (juce::KeyPress::upKey, 1, b)
                 && stepTo (juce::KeyPress::upKey, 0, a));
    ASSERT_NE (main.getPeakManager()->getCache().get (c), nullptr);

    // Down onto b: c, one more step down, is drawn ahead once b's own image is in.
    ASSERT_TRUE (stepTo (juce::KeyPress::downKey, 1, b));
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.hasImageRenderedAhead(); })) << "c was never drawn ahead";
    const int rendersBefore = panel.getRendersStarted();
    main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (loadedId (main), c);
    ASSERT_EQ (panel.getPyramid(), main.getPeakManager()->getCache().get (c));
    EXPECT_TRUE (panel.waveformImage.isValid()) << "c's waveform waits for a render after the step";
    EXPECT_FALSE (panel.isRenderInFlight());
    EXPECT_EQ (panel.getRendersStarted(), rendersBefore);
    EXPECT_EQ (pixelsUnlikeItsOwnPeaks (panel), 0) << "the image shown is not c's own";
    EXPECT_FALSE (panel.hasImageRenderedAhead());

    // Back up onto b: what was drawn ahead was c, one further down, so b is drawn as usual.
    ASSERT_TRUE (stepTo (juce::KeyPress::upKey, 1, b));
    EXPECT_GT (panel.getRendersStarted(), rendersBefore);
    EXPECT_EQ (pixelsUnlikeItsOwnPeaks (panel), 0) << "b's image is not its own";
    ui.snapshot ("stepped-back-up");
}

// A step onto the next row while its image is still being drawn ahead waits for that
// drawing instead of starting a second one of the same image beside it: the row is drawn
// once, the key's step returns at once, and the image shows when that drawing ends.
TEST (UIMainWindowShortcutsGui, AStepOntoARowStillBeingDrawnAheadWaitsForThatDrawing)
{
    TransportLibrary library ({ { "a.wav", 3.0, 0 },
                                { "b.wav", 3.0, 0, 22050.0, 120.0 },
                                { "c.wav", 3.0, 0, 22050.0, 90.0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& panel = *main.getWaveformPanel();
    const auto a = library.ids["a.wav"], b = library.ids["b.wav"], c = library.ids["c.wav"];
    ASSERT_TRUE (focusTable (ui));
    const auto stepTo = [&] (int key, int row, int id)
    {
        main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
        ui.key (key);
        return ui.waitUntil ([&] { return selectedRow (main) == row && loadedId (main) == id && panel.getPyramid() != nullptr
                                          && panel.waveformImage.isValid() && ! panel.isRenderInFlight(); });
    };
    ASSERT_TRUE (stepTo (juce::KeyPress::downKey, 0, a) && stepTo (juce::KeyPress::downKey, 1, b)
                 && stepTo (juce::KeyPress::downKey, 2, c) && stepTo (juce::KeyPress::upKey, 1, b)
                 && stepTo (juce::KeyPress::upKey, 0, a));
    ASSERT_NE (main.getPeakManager()->getCache().get (c), nullptr);

    // b's image landing holds the renderers' workers before the window asks for c's drawing ahead.
    struct HoldAsTheNextImageLands
    {
        explicit HoldAsTheNextImageLands (WaveformPanel& p) : panel (p), chained (p.onImageRendered)
        {
            panel.onImageRendered = [this] (double offset, double zoom)
            {
                if (std::exchange (armed, false))
                    held = std::make_unique<RendererHeld>();
                if (chained)
                    chained (offset, zoom);
            };
        }
        ~HoldAsTheNextImageLands() { panel.onImageRendered = chained; }
        WaveformPanel& panel;
        std::function<void (double, double)> chained;
        std::unique_ptr<RendererHeld> held;
        bool armed = true;
    };
    // The loaded samples' analyses bring another display gain (and so another image): held
    // back, the image c's step asks for stays the one drawn ahead.
    struct AnalysisResultsHeld
    {
        AnalysisResultsHeld()
        {
            ActiveSampleController::testHookBeforeResult = [this]
            {
                ++inside;
                while (held.load())
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                --inside;
            };
        }
        ~AnalysisResultsHeld()
        {
            held = false;
            while (inside.load() > 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            ActiveSampleController::testHookBeforeResult = nullptr;
        }
        std::atomic<bool> held { true };
        std::atomic<int> inside { 0 };
    };
    const AnalysisResultsHeld analyses;
    const int aheadBefore = panel.getAheadRendersStarted();
    HoldAsTheNextImageLands hold (panel);
    ASSERT_TRUE (stepTo (juce::KeyPress::downKey, 1, b));
    ASSERT_NE (hold.held, nullptr);
    ASSERT_EQ (panel.getAheadRendersStarted(), aheadBefore + 1) << "c was never drawn ahead";
    ASSERT_FALSE (panel.hasImageRenderedAhead());

    const int rendersBefore = panel.getRendersStarted();
    const auto drawingsOfC = [&] { return panel.getRendersStarted() - rendersBefore + panel.getAheadRendersStarted() - aheadBefore; };
    main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (loadedId (main), c);
    ASSERT_EQ (panel.getPyramid(), main.getPeakManager()->getCache().get (c));
    EXPECT_FALSE (panel.waveformImage.isValid());
    EXPECT_TRUE (panel.isRenderInFlight()) << "c's image is awaited from nowhere";
    EXPECT_EQ (drawingsOfC(), 1) << "c is drawn a second time beside its drawing ahead";
    pumpFor (100);
    EXPECT_EQ (drawingsOfC(), 1);

    hold.held.reset();
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight(); }))
        << "c's image never came";
    EXPECT_EQ (drawingsOfC(), 1);
    EXPECT_EQ (pixelsUnlikeItsOwnPeaks (panel), 0) << "the image shown is not c's own";
    EXPECT_FALSE (panel.hasImageRenderedAhead());
}

// A held key reaches rows the heartbeat has not warmed (it warms once the list settles, and
// every play drops its list): each step reads the heads of the next rows in its direction,
// so the next step's row sounds from its head the moment the key is taken, not once a
// worker has opened its file.
TEST (UIMainWindowShortcutsGui, ABrowseStepReadsTheNextRowsHeadsSoTheNextStepSoundsAtOnce)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 }, { "d.wav", 1.0, 0 }, { "e.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& pool = main.getAudioEngine().getAuditionPool();
    const auto b = library.ids["b.wav"], c = library.ids["c.wav"], d = library.ids["d.wav"];
    ASSERT_EQ (TransportLibrary::rowOf (main, b), 1);
    ASSERT_EQ (TransportLibrary::rowOf (main, d), 3);
    ASSERT_TRUE (focusTable (ui));
    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 0 && loadedId (main) == library.ids["a.wav"]; }));
    // The heartbeat has warmed the rows in view; with those heads gone it warms nothing
    // more until the view changes.
    ASSERT_TRUE (ui.waitUntil ([&] { return pool.hasCachedHead (d); }));
    pumpFor (200);
    pool.forgetCachedHeads();

    ui.key (juce::KeyPress::downKey);
    ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == 1 && loadedId (main) == b; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return pool.hasCachedHead (c) && pool.hasCachedHead (d); })) << "the rows ahead were never warmed";
    EXPECT_FALSE (pool.hasCachedHead (library.ids["a.wav"])) << "only the rows in the step's direction";

    main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
    pool.stopAll();
    ASSERT_FALSE (pool.hasActiveVoices());
    ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
    ASSERT_EQ (selectedRow (main), 2);
    EXPECT_TRUE (pool.hasActiveVoices()) << "c waits for a worker to open its file";
}

// A step's waveform is painted as soon as the window's previous frame is done, not at the
// repaint tick after that: the frame here is still on its way when the image is drawn and
// when the next tick comes, and is done just after that tick.
TEST (UIMainWindowShortcutsGui, AStepsWaveformIsPaintedOnceThePreviousFrameIsDoneNotAtTheTickAfter)
{
    TransportLibrary library ({ { "a.wav", 1.0, 0 }, { "b.wav", 1.0, 0 }, { "c.wav", 1.0, 0 } });
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& panel = *main.getWaveformPanel();
    auto* peer = main.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto b = library.ids["b.wav"];
    // b's peaks in memory, so that its image is drawn with the key's own step.
    ASSERT_TRUE (standOnTheFirstRowWithTheSecondsPeaksInMemory (ui, library));

    struct Witness : juce::Component
    {
        int paints = 0;
        Witness() { setInterceptsMouseClicks (false, false); }
        void paint (juce::Graphics&) override { ++paints; }
    } witness;
    panel.addAndMakeVisible (witness);
    witness.setBounds (panel.getLocalBounds());
    pumpFor (100);

    int ticks = 0, arrivedAtTick = -1, paintedAtTick = -1;
    {
        XFrameOnItsWay frame (*peer);
        main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
        ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
        ASSERT_EQ (loadedId (main), b);
        // Nothing is painted while the frame is on its way.
        ASSERT_TRUE (ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight(); }, 2000))
            << "b's image never came";
        witness.paints = 0;
        // The frame is done just after the first tick that finds it on its way.
        juce::VBlankAttachment tick (&panel, [&]
        {
            ++ticks;
            if (arrivedAtTick < 0)
            {
                arrivedAtTick = ticks;
                juce::MessageManager::callAsync ([&frame] { frame.arrive(); });
            }
            else if (paintedAtTick < 0 && witness.paints > 0)
            {
                paintedAtTick = ticks - 1;
            }
        });
        ASSERT_TRUE (ui.waitUntil ([&] { return witness.paints > 0; }, 2000));
        if (paintedAtTick < 0)
            paintedAtTick = ticks;
    }
    EXPECT_EQ (paintedAtTick, arrivedAtTick) << "the waveform waited for the repaint tick after the frame was done";
    panel.removeChildComponent (&witness);
}

// A held key crosses from the rows read into the rows of the next block. The view asks for
// that block only two rows before the selection gets there; read then, the first rows past
// it are not there when the steps before them read their heads and peaks ahead, and the
// step onto them waits for the block. Keys faster than the heartbeat show it: the window's
// loop does not run between them while the workers do.
TEST (UIMainWindowShortcutsGui, AHeldKeyCrossingIntoTheNextBlockSoundsAndShowsItsFirstRowAtOnce)
{
    const int firstPast = SampleBrowserController::blockSize;
    const auto nameOf = [] (int row) { return "r" + juce::String (row).paddedLeft ('0', 3) + ".wav"; };
    std::vector<TransportLibrary::Entry> entries;
    for (int row = 0; row < firstPast + 4; ++row)
        entries.push_back ({ nameOf (row), 0.2, 0 });
    TransportLibrary library (entries);
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& pool = main.getAudioEngine().getAuditionPool();
    auto& peaks = *main.getPeakManager();
    auto& panel = *main.getWaveformPanel();
    auto& table = *main.getSampleTableListBox();
    const auto past = library.ids[nameOf (firstPast)];
    ASSERT_EQ (TransportLibrary::rowOf (main, library.ids[nameOf (1)]), 1);

    // The first row past the block has a peak file, as a row visited another day.
    bool written = false;
    peaks.requestPyramid (past, library.folder.getChildFile (nameOf (firstPast)), [&written] (juce::int64, auto) { written = true; });
    ASSERT_TRUE (ui.waitUntil ([&] { return written && juce::File (peaks.fileCachePathForId (past)).existsAsFile(); }));
    peaks.getCache().clear();

    // Stepped at an ordinary pace to a few rows before the block's end.
    ASSERT_TRUE (focusTable (ui));
    const int slowUntil = firstPast - 4;
    for (int row = 0; row <= slowUntil; ++row)
    {
        ui.key (juce::KeyPress::downKey);
        ASSERT_TRUE (ui.waitUntil ([&] { return selectedRow (main) == row; })) << "row " << row;
    }
    ASSERT_TRUE (ui.waitUntil ([&] { return loadedId (main) == library.ids[nameOf (slowUntil)]; }));
    pumpFor (300);
    const int rowHeight = table.getRowHeight();
    auto& viewport = *table.getViewport();
    ASSERT_LT (viewport.getViewPositionY() / rowHeight + viewport.getViewHeight() / rowHeight + 2, firstPast)
        << "the view already reaches the next block";

    for (int row = slowUntil + 1; row <= firstPast; ++row)
    {
        main.getTableModel()->selectionLoad.lastImmediateLoadMs = -1000.0;
        if (row == firstPast)
        {
            // The peaks the step before asked for, read by a worker.
            for (int waited = 0; waited < 5000 && peaks.getCache().get (past) == nullptr; waited += 10)
                std::this_thread::sleep_for (std::chrono::milliseconds (10));
            pool.stopAll();
        }
        ui.keyWithoutPumping (juce::KeyPress (juce::KeyPress::downKey));
        ASSERT_EQ (selectedRow (main), row);
        std::this_thread::sleep_for (std::chrono::milliseconds (60));
    }
    EXPECT_EQ (loadedId (main), past) << "the row past the block waited for its block";
    EXPECT_TRUE (pool.hasActiveVoices()) << "its sound waited";
    EXPECT_NE (panel.getPyramid(), nullptr) << "its peaks came later";
}
