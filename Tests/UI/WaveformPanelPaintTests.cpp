// Painting the waveform panel into an image, state by state: each layer changes the
// image where it should and nowhere else.
#include "Audio/AudioFileOpener.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/ThemeManager.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// The waveform area is the top 172 rows. The 28 rows below it must stay the same when a waveform
// or one of its layers changes, so the tests use waveH as the lower limit for changed pixels.
constexpr int W = 400, H = 200, waveH = H - 28;

// Holds a real panel, controller, engine and database, with no audio file behind them. Tests write
// panel and controller fields directly, paint into an image and compare it with an earlier one, so
// a difference comes from the fields changed in between.
class UIWaveformPanelPaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AudioFileOpener::registerFormats (formats);
        controller = std::make_unique<ActiveSampleController> (engine.get(), database.get(), &formats, &pool, guard);
        // The sample id is set by hand, so a sample counts as current without being loaded.
        controller->currentSampleId = 3;
        panel = std::make_unique<WaveformPanel> (controller.get(), *engine, *database, formats);
        panel->setSize (W, H);
        // Four seconds across 400 pixels: 100 pixels per second.
        panel->fileAvailable = true;
        panel->fallbackDurationSeconds = 4.0;
        panel->hasOverview = true;
        // Gives overview values 6 to 13 in a repeating ramp, so neighbouring entries differ and
        // the outline is not flat.
        for (size_t i = 0; i < 100; ++i)
            panel->overviewPeaks[i] = (juce::uint8) (6 + i % 8);
    }

    // The order matters: the panel was given the controller's raw pointer and a reference to the
    // engine, and the controller has the engine's raw pointer, so users go before what they use.
    // The guard then waits up to five seconds for background work and the pool drops its remaining
    // jobs before the engine goes.
    void TearDown() override
    {
        panel.reset();
        controller.reset();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 2000);
        engine.reset();
    }

    // Calls the panel's paint directly on a cleared image, so no window is needed and nothing from
    // an earlier paint shows through.
    juce::Image paint()
    {
        juce::Image image (juce::Image::ARGB, W, H, true);
        juce::Graphics g (image);
        panel->paint (g);
        return image;
    }

    // The smallest rectangle holding every pixel that differs.
    static juce::Rectangle<int> changed (const juce::Image& a, const juce::Image& b)
    {
        // Stays empty when the images are equal. An empty rectangle at the origin also passes a
        // contains check for an area that starts there, so callers need differing() as well to
        // prove that something changed.
        juce::Rectangle<int> r;
        bool any = false;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                {
                    const juce::Rectangle<int> p (x, y, 1, 1);
                    r = any ? r.getUnion (p) : p;
                    any = true;
                }
        return r;
    }

    static int differing (const juce::Image& a, const juce::Image& b)
    {
        int n = 0;
        // The bounds come from the first image, so both should have the same size. Each comparison
        // adds 0 or 1.
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                n += a.getPixelAt (x, y) != b.getPixelAt (x, y);
        return n;
    }

    // Declared first and therefore destroyed last, after the controller and panel that were given
    // it.
    std::unique_ptr<DatabaseManager> database = std::make_unique<DatabaseManager> (freshDatabaseFile());
    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine> (deviceManager);
    juce::AudioFormatManager formats;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<ActiveSampleController> controller;
    std::unique_ptr<WaveformPanel> panel;
};
} // namespace

TEST_F (UIWaveformPanelPaint, EmptyAndPlaceholderStates)
{
    // Without a controller only the background is painted.
    WaveformPanel bare (nullptr, *engine, *database, formats);
    bare.setSize (W, H);
    juce::Image image (juce::Image::ARGB, W, H, true);
    {
        juce::Graphics g (image);
        bare.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (200, 80), bare.backgroundColour);
    EXPECT_EQ (image.getPixelAt (5, 150), bare.backgroundColour);

    // A missing file: no overview drawn, only background and the centre lines.
    panel->fileAvailable = false;
    // Marked by hand, because the field above is written directly and no setter runs that could
    // mark the drawing stale.
    panel->waveformDirty = true;
    const auto missing = paint();
    panel->fileAvailable = true;
    panel->waveformDirty = true;
    const auto preview = paint();
    // The overview fills the middle rows of the waveform area, nothing below it.
    const auto r = changed (missing, preview);
    EXPECT_GT (differing (missing, preview), 1000);
    EXPECT_GE (r.getY(), 0);
    // getBottom() is one past the last changed row, so this allows row 171 and nothing lower.
    EXPECT_LE (r.getBottom(), waveH);

    // A sample whose record has no overview shows only the background and centre line.
    panel->hasOverview = false;
    panel->waveformDirty = true;
    const auto noOverview = paint();
    // (x = 250 lies between the one-second grid lines.)
    EXPECT_EQ (noOverview.getPixelAt (250, 40), missing.getPixelAt (250, 40));
    // Row 81 is five above the centre line at row 86, so the difference comes from the overview
    // and not from the line.
    EXPECT_NE (preview.getPixelAt (250, waveH / 2 - 5), noOverview.getPixelAt (250, waveH / 2 - 5));

    // Too small to draw: the background only.
    panel->setSize (1, H);
    juce::Image tiny (juce::Image::ARGB, 1, H, true);
    {
        juce::Graphics g (tiny);
        panel->paint (g);
    }
    // This pixel is on the centre row, so plain background here shows that the centre line was
    // skipped too.
    EXPECT_EQ (tiny.getPixelAt (0, waveH / 2), panel->backgroundColour);
}

TEST_F (UIWaveformPanelPaint, RenderedImageReplacesThePreview)
{
    const auto preview = paint();
    panel->setPyramid (pyramidOf ({ testSignal (4 * 44100, 0.2f) }, 32));
    // The render finishes asynchronously. Waiting for a valid image with nothing in flight keeps a
    // late result from changing the picture between the paints below.
    ASSERT_TRUE (pumpUntil ([&] { return panel->waveformImage.isValid() && ! panel->isRenderInFlight(); }));
    const auto rendered = paint();
    EXPECT_GT (differing (preview, rendered), 500);
    EXPECT_LE (changed (preview, rendered).getBottom(), waveH);
    // Ink where the waveform is, none above its reach.
    EXPECT_LT (rendered.getPixelAt (200, waveH / 2).getBrightness(), 0.5f);
    EXPECT_EQ (rendered.getPixelAt (250, 2), panel->backgroundColour);

    // A selection shows the rendered waveform white on dark grey.
    controller->selectionStart = 1.0;
    // One to three seconds is x 100 to 300, so column 250 below is inside the selection and column
    // 50 outside.
    controller->selectionEnd = 3.0;
    const auto selected = paint();
    EXPECT_EQ (selected.getPixelAt (250, 2), juce::Colour (0xFF404040));
    EXPECT_GT (selected.getPixelAt (250, waveH / 2 - 3).getBrightness(), 0.9f);
    EXPECT_EQ (selected.getPixelAt (50, 2), panel->backgroundColour);
}

TEST_F (UIWaveformPanelPaint, EachLayerLandsWhereItBelongs)
{
    panel->gridTimebase = 1;
    panel->transportBpm = 30.0; // one bar = 8 s: no bar line in view
    const auto base = paint();

    struct Case
    {
        const char* name;
        // reset must undo everything set changed that shows, since every case is compared with the
        // same base image.
        std::function<void()> set, reset;
        juce::Rectangle<int> within;
    };
    auto& c = *controller;
    // Each area follows from 100 pixels per second plus a few pixels for line width and handles.
    // The selection from 1 to 2 s covers x 100 to 200, hence 101 columns; the transient at 3 s
    // sits at x 300 and may touch 296 to 303; the fade-out starts at x 300, with 12 columns of
    // slack before it.
    const std::vector<Case> cases {
        { "selection 1..2 s", [&] { c.selectionStart = 1.0; c.selectionEnd = 2.0; },
          [&] { c.selectionStart = c.selectionEnd = 0.0; }, { 100, 0, 101, waveH } },
        { "fade-in of 1 s", [&] { c.fadeIn = 1.0; }, [&] { c.fadeIn = 0.0; }, { 0, 0, 112, waveH } },
        { "fade-out of 1 s", [&] { c.fadeOut = 1.0; }, [&] { c.fadeOut = 0.0; }, { 288, 0, 112, waveH } },
        { "transient at 3 s", [&] { c.transients = { 3.0 }; panel->transientsVisible = true; },
          [&] { c.transients.clear(); }, { 296, 0, 8, waveH } },
        { "click cursor at 1.5 s", [&] { panel->lastSeekSeconds = 1.5; }, [&] { panel->lastSeekSeconds = -1.0; },
          { 148, 0, 4, waveH } },
        { "hover line", [&] { panel->hoverX = 250.0f; }, [&] { panel->hoverX = -1.0f; }, { 249, 0, 3, waveH } },
        { "clip-gain line", [&] { panel->clipGainLineShown = true; panel->clipGainPoints = { { 1.0, 12.0f }, { 3.0, -36.0f } }; },
          [&] { panel->clipGainLineShown = false; panel->clipGainPoints.clear(); }, { 95, 14, 211, 91 } },
        { "markers at 2.5 s", [&] { panel->markers = { { 2.5, "M1" } }; }, [&] { panel->markers.clear(); },
          { 245, 0, 11, 7 } },
        { "threshold lines", [&] { c.transientThreshold = 0.75f; }, [&] { c.transientThreshold = 0.0f; },
          { 0, 42, W, 88 } },
        { "bar lines at 120 BPM", [&] { panel->transportBpm = 120.0; }, [&] { panel->transportBpm = 30.0; },
          { 0, 0, W, waveH } },
        { "playhead at 3.5 s", [&] { panel->playheadSeconds = 3.5; }, [&] { panel->playheadSeconds = -1.0; },
          { 348, 0, 4, waveH } },
    };

    for (const auto& k : cases)
    {
        k.set();
        const auto image = paint();
        // Reset before the checks, which carry on after a failure, so the next case starts from
        // the base state either way.
        k.reset();
        EXPECT_GT (differing (base, image), 0) << k.name;
        EXPECT_TRUE (k.within.contains (changed (base, image))) << k.name << ": " << changed (base, image).toString();
    }

    // Reversed, the preview is mirrored but the selection rectangle is not.
    c.reverse = true;
    panel->waveformDirty = true;
    const auto mirrored = paint();
    // Column x must match column 399 - x, for example 10 with 389. These columns and their mirrors
    // all miss the one-second positions at multiples of 100.
    for (int x : { 10, 123, 250 })
        EXPECT_EQ (mirrored.getPixelAt (x, waveH / 2 - 12), base.getPixelAt (W - 1 - x, waveH / 2 - 12)) << x;
}

// The preview of a row's overview is its outline filled faintly, the outline one pixel lower
// fainter still, then the outline in full ink: the panel's own fills must land the very
// pixels three path fills do, for quiet, loud and jagged overviews.
TEST_F (UIWaveformPanelPaint, PreviewIsTheOutlinesFilledInTurn)
{
    // In turn: a ripple from 6 to 13, lone spikes of 15 over a floor of 1, jumps through all
    // values from 0 to 15 (0, 5, 10, 15, 4 and so on), and a flat 15.
    const std::function<juce::uint8 (size_t)> overviews[] = {
        [] (size_t i) { return (juce::uint8) (6 + i % 8); },
        [] (size_t i) { return (juce::uint8) (i % 7 == 0 ? 15 : 1); },
        [] (size_t i) { return (juce::uint8) ((i * 37) % 16); },
        [] (size_t) { return (juce::uint8) 15; },
    };
    for (size_t k = 0; k < std::size (overviews); ++k)
    {
        for (size_t i = 0; i < 100; ++i)
            panel->overviewPeaks[i] = overviews[k] (i);
        // Dropping the old preview makes the validity check below prove that this paint built a
        // new one from the new peaks.
        panel->previewImage = {};
        panel->waveformDirty = true;
        paint();
        ASSERT_TRUE (panel->previewImage.isValid());

        juce::Image expected (juce::Image::ARGB, W, waveH, true);
        {
            juce::Graphics g (expected);
            g.fillAll (panel->backgroundColour);
            juce::Path a, b;
            // The panel's own gain is used so that the expected outlines are scaled as its preview
            // is.
            const float gain = panel->getRenderGain();
            WaveformPanel::appendPeakPreviewPath (a, panel->overviewPeaks, { W, waveH }, 4.0, 0.0, 4.0, gain, 0);
            WaveformPanel::appendPeakPreviewPath (b, panel->overviewPeaks, { W, waveH }, 4.0, 0.0, 4.0, gain, 1);
            const auto dark = ThemeManager::current().waveDark;
            // The fill order matters, because translucent fills blend with what lies under them.
            // The outline is first filled at about 35 percent and the lowered one at about 7
            // percent. The final full fill only partly covers the antialiased edge pixels, so the
            // earlier fills still show there.
            g.setColour (dark.withAlpha ((juce::uint8) 0x59));
            g.fillPath (a);
            g.setColour (dark.withAlpha ((juce::uint8) 0x12));
            g.fillPath (b);
            g.setColour (dark);
            g.fillPath (a);
            // Drawn last, at about a quarter opacity, so the line on row 86 tints the ink as well
            // as the background.
            g.setColour (panel->centreLineColour.withAlpha ((juce::uint8) 0x40));
            g.fillRect (0, (int) (waveH * 0.5), W, 1);
        }
        // No tolerance: a single edge pixel blended differently fails the test.
        EXPECT_EQ (differing (panel->previewImage, expected), 0) << "overview " << k;
    }
}
