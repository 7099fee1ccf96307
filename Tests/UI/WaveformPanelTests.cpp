// The waveform panel with the real engine and active-sample controller: selection and
// snapping, fades, transients, wheel, nudge and tab, render coalescing, the raw path at
// deep zoom, the clip check and destruction during a raw load.
#include "Audio/AudioFileOpener.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/AudioFixtures.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

using namespace velto::test;

namespace
{
constexpr int panelWidth = 1000, panelHeight = 200;

class UIWaveformPanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AudioFileOpener::registerFormats (formats);
        formats.registerFormat (gated = new GatedFormat (gate, 2000000), false);
        controller = std::make_unique<ActiveSampleController> (engine.get(), database.get(), &formats, &pool, guard);
        controller->currentSampleId = 5;
        panel = std::make_unique<WaveformPanel> (controller.get(), *engine, *database, formats);
        panel->getZoom = [this] { return zoom; };
        panel->getViewOffset = [this] { return offset; };
        panel->isGridEnabled = [this] { return grid; };
        panel->onSelectionCommitted = [this] (int id, double s, double e) { commits.push_back ({ (double) id, s, e }); };
        panel->setSize (panelWidth, panelHeight);
        // Ten seconds across 1000 pixels: 100 pixels per second.
        panel->fileAvailable = true;
        panel->fallbackDurationSeconds = 10.0;
    }

    void TearDown() override
    {
        panel.reset();
        controller.reset();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 2000);
        engine.reset();
    }

    juce::MouseEvent event (float x, float y, juce::ModifierKeys mods = {}, int clicks = 1,
                            std::optional<juce::Point<float>> down = {}, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, y }, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, panel.get(), panel.get(),
                                 now, down.value_or (juce::Point<float> (x, y)), now, clicks, dragged);
    }

    void click (float x, float y, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        panel->mouseDown (event (x, y, mods, clicks));
        panel->mouseUp (event (x, y, mods, clicks));
    }

    void drag (float x0, float x1, float y, juce::ModifierKeys mods = {})
    {
        panel->mouseDown (event (x0, y, mods));
        for (int i = 1; i <= 4; ++i)
        {
            const float x = x0 + (x1 - x0) * (float) i / 4.0f;
            panel->mouseDrag (event (x, y, mods, 1, juce::Point<float> (x0, y), true));
        }
        panel->mouseUp (event (x1, y, mods, 1, juce::Point<float> (x0, y), true));
    }

    std::unique_ptr<DatabaseManager> database = std::make_unique<DatabaseManager> (freshDatabaseFile());
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine> (deviceManager);
    juce::AudioFormatManager formats;
    std::shared_ptr<juce::WaitableEvent> gate = std::make_shared<juce::WaitableEvent> (true);
    GatedFormat* gated = nullptr;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<ActiveSampleController> controller;
    std::unique_ptr<WaveformPanel> panel;
    double zoom = 1.0, offset = 0.0;
    bool grid = true;
    std::vector<std::array<double, 3>> commits;
};

const juce::ModifierKeys shift { juce::ModifierKeys::shiftModifier };
const juce::ModifierKeys ctrl { juce::ModifierKeys::ctrlModifier };
const juce::ModifierKeys alt { juce::ModifierKeys::altModifier };
} // namespace

TEST_F (UIWaveformPanel, ClickSeeksToTheSnappedTimeAndClearsTheSelection)
{
    // 120 BPM at 100 px/s: 50 px per beat, so Auto snaps to sixteenths (0.125 s).
    struct Case { const char* name; bool grid; juce::ModifierKeys mods; int subdivision; double feel; double width; std::vector<double> transients; double expected; };
    // A transient under the click would be grabbed for moving while transients are shown.
    panel->transientsVisible = false;
    const std::vector<Case> cases {
        { "auto sixteenth", true, {}, 0, 1.0, panelWidth, {}, 4.25 },
        { "shift turns the grid off", true, shift, 0, 1.0, panelWidth, {}, 4.3 },
        { "shift turns the grid on", false, shift, 0, 1.0, panelWidth, {}, 4.25 },
        { "grid off", false, {}, 0, 1.0, panelWidth, {}, 4.3 },
        { "ctrl is exact", true, ctrl, 0, 1.0, panelWidth, {}, 4.3 },
        { "subdivision off", true, {}, -1, 1.0, panelWidth, {}, 4.3 },
        { "quarter bars", true, {}, 4, 1.0, panelWidth, {}, 4.5 },
        { "triplet quarters", true, {}, 4, 2.0 / 3.0, panelWidth, {}, 13.0 / 3.0 },
        { "a near transient wins", true, {}, 0, 1.0, panelWidth, { 4.31 }, 4.31 },
        { "a far transient does not", true, {}, 0, 1.0, panelWidth, { 4.6 }, 4.25 },
        { "narrow: whole bars", true, {}, 0, 1.0, 100, {}, 4.0 },
    };
    for (const auto& c : cases)
    {
        grid = c.grid;
        panel->gridSubdivision = c.subdivision;
        panel->gridFeelMultiplier = c.feel;
        panel->setSize ((int) c.width, panelHeight);
        controller->transients = c.transients;
        commits.clear();
        const float x = (float) (4.3 * c.width / 10.0);
        panel->mouseDown (event (x, 50.0f, c.mods));
        EXPECT_NEAR (controller->selectionStart, c.expected, 1e-9) << c.name;
        EXPECT_NEAR (engine->positionSec.load(), c.expected, 1e-9) << c.name;
        EXPECT_NEAR (panel->lastSeekSeconds, c.expected, 1e-9) << c.name;
        panel->mouseUp (event (x, 50.0f, c.mods));
        // Shorter than 10 ms: no selection, and the commit says so.
        EXPECT_EQ (controller->selectionStart, 0.0) << c.name;
        EXPECT_EQ (controller->selectionEnd, 0.0) << c.name;
        ASSERT_EQ (commits.size(), 1u) << c.name;
        EXPECT_EQ (commits[0], (std::array<double, 3> { 5.0, 0.0, 0.0 })) << c.name;
    }
}

TEST_F (UIWaveformPanel, DraggedSelectionsAreNormalisedOnRelease)
{
    grid = false;
    drag (700.0f, 300.0f, 60.0f);
    EXPECT_NEAR (controller->selectionStart, 3.0, 1e-9);
    EXPECT_NEAR (controller->selectionEnd, 7.0, 1e-9);
    EXPECT_EQ (controller->dragMode, 0);
    ASSERT_EQ (commits.size(), 1u);
    EXPECT_NEAR (commits[0][1], 3.0, 1e-9);
    // The transport waits at the selection's start.
    EXPECT_NEAR (engine->positionSec.load(), 3.0, 1e-9);

    // Grabbing an edge moves only that edge; the drag is clamped to the panel.
    drag (701.0f, 2000.0f, 60.0f);
    EXPECT_NEAR (controller->selectionEnd, 10.0, 1e-9);
    EXPECT_NEAR (controller->selectionStart, 3.0, 1e-9);

    // The lower half starts a drag-out, never an edit.
    int dragOuts = 0;
    panel->onDragOut = [&] (const juce::MouseEvent&) { ++dragOuts; };
    drag (100.0f, 200.0f, 150.0f);
    EXPECT_EQ (dragOuts, 4);
    EXPECT_NEAR (controller->selectionStart, 3.0, 1e-9);
    panel->isDragOutBlocked = [] { return true; };
    drag (100.0f, 200.0f, 150.0f);
    EXPECT_EQ (dragOuts, 4);
}

TEST_F (UIWaveformPanel, FadeHandlesTransientsAndDoubleClicks)
{
    // The fade-in handle sits at x 0..10 in rows 1..16; row 0 and row 17 miss it.
    drag (3.0f, 200.0f, 8.0f);
    EXPECT_NEAR (controller->fadeIn, 2.0, 1e-9);
    EXPECT_FLOAT_EQ (engine->fadeInSec.load(), 2.0f);
    EXPECT_FLOAT_EQ (engine->lengthSec.load(), 10.0f);
    drag (995.0f, 800.0f, 8.0f);
    EXPECT_NEAR (controller->fadeOut, 2.0, 1e-9);
    drag (204.0f, 600.0f, 17.0f); // not a handle: a selection
    EXPECT_NEAR (controller->fadeIn, 2.0, 1e-9);
    EXPECT_GT (controller->selectionEnd, controller->selectionStart);

    // Alt-click adds a transient, also while they are hidden; Alt-click on one removes it.
    panel->transientsVisible = false;
    int edits = 0;
    panel->onTransientsEdited = [&] { ++edits; };
    click (500.0f, 50.0f, alt);
    click (250.0f, 50.0f, alt);
    EXPECT_EQ (controller->transients, (std::vector<double> { 2.5, 5.0 }));
    EXPECT_TRUE (controller->transientsEdited);
    click (503.0f, 50.0f, alt);
    EXPECT_EQ (controller->transients, (std::vector<double> { 2.5 }));
    EXPECT_EQ (edits, 3);

    // Moving one needs them visible; it is re-sorted on release.
    controller->transients = { 2.5, 5.0 };
    drag (250.0f, 700.0f, 50.0f);
    EXPECT_EQ (controller->transients, (std::vector<double> { 2.5, 5.0 }));
    panel->transientsVisible = true;
    drag (250.0f, 700.0f, 50.0f);
    EXPECT_EQ (controller->transients, (std::vector<double> { 5.0, 7.0 }));
    EXPECT_EQ (edits, 4);

    // A double click selects between the neighbouring transients (the ends at the edges).
    commits.clear();
    panel->mouseDown (event (600.0f, 50.0f, {}, 2));
    EXPECT_NEAR (controller->selectionStart, 5.0, 1e-9);
    EXPECT_NEAR (controller->selectionEnd, 7.0, 1e-9);
    panel->mouseUp (event (600.0f, 50.0f, {}, 2));
    EXPECT_TRUE (commits.empty());
    panel->mouseDown (event (900.0f, 50.0f, {}, 2));
    EXPECT_NEAR (controller->selectionEnd, 10.0, 1e-9);
}

TEST_F (UIWaveformPanel, WheelNudgeAndTab)
{
    std::vector<std::pair<double, double>> zooms;
    std::vector<double> scrolls;
    panel->onWheelZoom = [&] (double a, double dy) { zooms.push_back ({ a, dy }); };
    panel->onScrollRequested = [&] (double o) { scrolls.push_back (o); };

    juce::MouseWheelDetails wheel {};
    wheel.deltaY = 0.5f;
    panel->mouseWheelMove (event (250.0f, 50.0f), wheel);
    ASSERT_EQ (zooms.size(), 1u);
    EXPECT_DOUBLE_EQ (zooms[0].first, 0.25);

    // Equal deltas scroll; the offset stays within 0 .. 1 - 1 / zoom.
    zoom = 4.0;
    offset = 0.5;
    wheel.deltaX = wheel.deltaY = 0.1f;
    panel->mouseWheelMove (event (250.0f, 50.0f), wheel);
    ASSERT_EQ (scrolls.size(), 1u);
    EXPECT_NEAR (scrolls[0], 0.5 - 3.0 * 0.1 / 4.0, 1e-6);
    wheel.deltaY = 0.0f;
    wheel.deltaX = -5.0f;
    panel->mouseWheelMove (event (250.0f, 50.0f), wheel);
    EXPECT_DOUBLE_EQ (scrolls.back(), 0.75);
    offset = 0.75;
    panel->mouseWheelMove (event (250.0f, 50.0f), wheel);
    EXPECT_EQ (scrolls.size(), 2u); // already at the end
    zoom = 1.0;
    offset = 0.0;

    // Nudge: one grid step (a sixteenth at 120 BPM here), never past either end.
    controller->selectionStart = 1.0;
    controller->selectionEnd = 2.0;
    EXPECT_TRUE (panel->nudgeSelection (1, false));
    EXPECT_NEAR (controller->selectionStart, 1.125, 1e-9);
    EXPECT_NEAR (controller->selectionEnd, 2.125, 1e-9);
    EXPECT_NEAR (engine->positionSec.load(), 1.125, 1e-9);
    EXPECT_TRUE (panel->nudgeSelection (-1, true));
    EXPECT_NEAR (controller->selectionStart, 1.124, 1e-9);
    controller->selectionStart = 8.95;
    controller->selectionEnd = 9.95;
    EXPECT_TRUE (panel->nudgeSelection (1, false));
    EXPECT_NEAR (controller->selectionStart, 9.0, 1e-9);
    EXPECT_NEAR (controller->selectionEnd, 10.0, 1e-9);
    panel->gridSubdivision = -1;
    EXPECT_FALSE (panel->nudgeSelection (1, true));
    panel->gridSubdivision = 0;
    panel->transportBpm = 0.0;
    EXPECT_FALSE (panel->nudgeSelection (1, false));
    EXPECT_TRUE (panel->nudgeSelection (1, true));

    // Tab: next and previous transient, wrapping at the ends.
    EXPECT_FALSE (panel->tabToTransient (1));
    controller->transients = { 1.0, 4.0, 6.0 };
    controller->selectionStart = controller->selectionEnd = 4.0;
    EXPECT_TRUE (panel->tabToTransient (1));
    EXPECT_DOUBLE_EQ (controller->selectionStart, 6.0);
    EXPECT_TRUE (panel->tabToTransient (1));
    EXPECT_DOUBLE_EQ (controller->selectionStart, 1.0);
    EXPECT_TRUE (panel->tabToTransient (-1));
    EXPECT_DOUBLE_EQ (controller->selectionEnd, 6.0);
    EXPECT_NEAR (engine->positionSec.load(), 6.0, 1e-9);
}

TEST_F (UIWaveformPanel, RendersAreCoalescedAndRawSamplesServeDeepZoom)
{
    // A 1 s file at 48 kHz: at 1500 px the view is 32 frames per pixel (raw), at 1499 it is not.
    const auto file = makeTempFolder ("panel").getChildFile ("tone.wav");
    ASSERT_TRUE (writeMono (file, sine (300.0, 1.0, 48000.0), { 48000.0, 1, 16, FixtureFormat::wav }));
    controller->currentFile = file;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    const auto pyramid = buildWaveformPeakPyramidFromReader (*reader, 32, {});
    panel->setSize (1499, panelHeight);

    WaveformMetalRenderer::setDeviceHeldForTesting (true);
    panel->setPyramid (pyramid);
    EXPECT_EQ (panel->getRendersStarted(), 1);
    for (int i = 0; i < 3; ++i)
        panel->kickAsyncRender();
    EXPECT_EQ (panel->getRendersStarted(), 1);
    WaveformMetalRenderer::setDeviceHeldForTesting (false);
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isRenderInFlight() && panel->waveformImage.isValid(); }));
    pumpFor (30);
    // The kicks asked for the image that was on its way: it is not drawn a second time.
    EXPECT_EQ (panel->getRendersStarted(), 1);
    panel->kickAsyncRender();
    EXPECT_EQ (panel->getRendersStarted(), 1);

    // A new gain while a render of another is in flight: the kicks collapse into one more.
    WaveformMetalRenderer::setDeviceHeldForTesting (true);
    controller->displayGain = 2.0f;
    panel->kickAsyncRender();
    controller->displayGain = 3.0f;
    for (int i = 0; i < 3; ++i)
        panel->kickAsyncRender();
    EXPECT_EQ (panel->getRendersStarted(), 2);
    WaveformMetalRenderer::setDeviceHeldForTesting (false);
    ASSERT_TRUE (pumpUntil ([&] { return panel->getRendersStarted() == 3 && ! panel->isRenderInFlight(); }));
    pumpFor (30);
    EXPECT_EQ (panel->getRendersStarted(), 3);
    EXPECT_FALSE (panel->lastRenderWasRaw());
    EXPECT_FALSE (panel->areRawSamplesLoaded());
    EXPECT_EQ (panel->waveformImage.getHeight(), panelHeight - 28);

    panel->setSize (1500, panelHeight);
    ASSERT_TRUE (pumpUntil ([&] { return panel->areRawSamplesLoaded(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! panel->isRenderInFlight() && panel->lastRenderWasRaw(); }));
    ASSERT_TRUE (pumpUntil ([&] { return panel->waveformImage.getWidth() == 1500; }));

    // A new pyramid drops the raw samples; the next deep render loads them only after a
    // null pyramid (a new sample) allows it.
    panel->setPyramid (pyramid);
    EXPECT_FALSE (panel->areRawSamplesLoaded());
    pumpFor (100);
    EXPECT_FALSE (panel->areRawSamplesLoaded());
    EXPECT_TRUE (panel->waveformImage.isValid());
    panel->setPyramid (nullptr);
    EXPECT_FALSE (panel->waveformImage.isValid());
    panel->setPyramid (pyramid);
    ASSERT_TRUE (pumpUntil ([&] { return panel->areRawSamplesLoaded(); }));
}

TEST_F (UIWaveformPanel, ClipCheckFollowsTheGain)
{
    std::vector<bool> reports;
    panel->onClippingChanged = [&] (bool clipping) { reports.push_back (clipping); };
    // Two stereo base peaks: 0.5 left and 0.9 right in the second.
    const auto p = std::make_shared<const WaveformPeakPyramid> (WaveformPeakPyramid::buildFromChannelBasePeaks (
        { { { -0.2f, 0.2f, 0.1f }, { -0.5f, 0.4f, 0.2f } }, { { -0.1f, 0.1f, 0.1f }, { -0.3f, 0.9f, 0.3f } } }, 64, 32,
        44100.0));
    panel->setPyramid (p);
    EXPECT_TRUE (panel->getClipPositions().empty());
    panel->recheckClip (1.2f);
    ASSERT_EQ (panel->getClipPositions().size(), 1u);
    EXPECT_FLOAT_EQ (panel->getClipPositions()[0], 0.75f);
    panel->recheckClip (5.0f);
    EXPECT_EQ (panel->getClipPositions().size(), 2u);
    EXPECT_EQ (reports, (std::vector<bool> { false, true, true }));

    // An hour's worth of base peaks, one of them loud at three quarters: it is still found,
    // once, near its place.
    {
        std::vector<WaveformPeakPyramid::Peak> quiet (4000000, { -0.1f, 0.1f, 0.05f });
        quiet[3000000] = { -0.2f, 0.95f, 0.3f };
        const auto hour = std::make_shared<const WaveformPeakPyramid> (
            WaveformPeakPyramid::buildFromChannelBasePeaks ({ std::move (quiet) }, 4000000LL * 32, 32, 44100.0));
        panel->setPyramid (hour);
        panel->recheckClip (1.2f);
        ASSERT_EQ (panel->getClipPositions().size(), 1u);
        EXPECT_NEAR (panel->getClipPositions()[0], 0.75f, 0.001f);
        panel->setPyramid (p);
    }

    // The render gain: the display gain times the scalar clip gain unless bypassed.
    controller->displayGain = 2.0f;
    panel->clipGainDb = 6.0f;
    EXPECT_NEAR (panel->getRenderGain(), 2.0f * 1.99526f, 1e-4f);
    panel->clipGainBypassed = true;
    EXPECT_FLOAT_EQ (panel->getRenderGain(), 2.0f);
}

TEST_F (UIWaveformPanel, DestroyingDuringARawLoadStopsBetweenChunks)
{
    // A deep view of a long file whose reader waits at a gate: the load is under way.
    const auto file = makeTempFolder ("panel").getChildFile ("held.gated");
    file.replaceWithText ("held");
    controller->currentFile = file;
    std::vector<WaveformPeakPyramid::Peak> base (100, { -0.5f, 0.5f, 0.3f });
    const auto p = std::make_shared<const WaveformPeakPyramid> (
        WaveformPeakPyramid::buildFromChannelBasePeaks ({ base }, 2000000, 20000, 44100.0));
    zoom = 2000.0;
    gate->reset();
    panel->setPyramid (p);
    ASSERT_TRUE (pumpUntil ([&] { return panel->getRawLoadsInFlight() == 1; }));

    std::thread opener ([this] { juce::Thread::sleep (50); gate->signal(); });
    panel.reset();
    opener.join();
    // 2,000,000 frames are 31 chunks; the loader stopped after the one it was in.
    EXPECT_LE (gated->readsServed.load(), 2);
}
