// What the rendered waveform shows in the composed window: the theme's waveform ink on a
// dark theme, and after a click on another row nothing of the previous sample's waveform,
// at any moment until the new one is drawn.
#include "SampleOpsWindowSupport.h"
#include "ThemeTestSupport.h"
#include "WaveformRenderSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformMetalRenderer.h"

using namespace velto::test;

namespace
{
// Clicks the file's row and waits until its own waveform is rendered and shown.
void loadAndRender (SampleOpsWindow& w, const juce::String& name)
{
    auto& main = w.ui.main();
    const int id = w.recordOf (name)->id;
    w.ui.click (w.table(), w.cell (name, SampleTableModel::nameColumn));
    auto& panel = *main.getWaveformPanel();
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     return main.getActiveSample()->currentSampleId == id && panel.getPyramid() != nullptr
                                            && panel.waveformImage.isValid() && ! panel.isRenderInFlight();
                                 },
                                 10000))
        << name;
}

// Dark pixels well away from the centre line, left of `rightFraction` of the width and
// clear of the playhead at the left edge: where a full-height waveform draws and a silent
// stretch draws nothing.
int darkAwayFromCentre (const juce::Image& image, int waveHeight, double rightFraction)
{
    int count = 0;
    const int centre = waveHeight / 2;
    for (int x = 8; x < (int) (image.getWidth() * rightFraction); ++x)
        for (int y = 20; y < waveHeight; ++y)
            if (std::abs (y - centre) > waveHeight / 5 && image.getPixelAt (x, y).getPerceivedBrightness() < 0.35f)
                ++count;
    return count;
}
} // namespace

TEST (UIMainWindowWaveformRenderGui, ADarkThemesInkDrawsTheRenderedWaveform)
{
    const auto midnight = midnightPalette();
    writeThemeFile ("Midnight", midnight);
    writeSetting ("activeTheme", "Midnight");
    SampleOpsWindow w ({ "tone.wav" }, square (110.0, 1.0, 22050.0, 0.8f));
    loadAndRender (w, "tone.wav");
    auto& panel = *w.ui.main().getWaveformPanel();

    const auto image = WindowDriver::snapshotOf (panel);
    const auto ink = midnight.waveDark;
    int inked = 0, black = 0;
    for (int y = 0; y < panel.getWaveHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (std::abs (c.getRed() - ink.getRed()) < 12 && std::abs (c.getGreen() - ink.getGreen()) < 12
                && std::abs (c.getBlue() - ink.getBlue()) < 12)
                ++inked;
            // Left of x = 4 the seek marker (a black line of its own) may stand at the start.
            if (x >= 4 && c.getRed() < 5 && c.getGreen() < 5 && c.getBlue() < 5)
                ++black;
        }
    w.ui.snapshot ("midnight-waveform");
    EXPECT_GT (inked, image.getWidth() * 20) << "the waveform is drawn in the theme's ink";
    EXPECT_EQ (black, 0) << "no black waveform on the dark background";
}

TEST (UIMainWindowWaveformRenderGui, NoPixelOfThePreviousWaveformAfterARowChange)
{
    // A: a tone over the whole file. B: silence for nine tenths, then a short tone.
    auto quietThenTone = silence (0.9, 22050.0);
    const auto tone = sine (330.0, 0.1, 22050.0, 0.7f);
    quietThenTone.insert (quietThenTone.end(), tone.begin(), tone.end());
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a_full.wav", square (110.0, 1.0, 22050.0, 0.8f) },
                                                 { "b_quiet.wav", quietThenTone } },
                       SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    auto& panel = *main.getWaveformPanel();

    loadAndRender (w, "a_full.wav");
    const int waveHeight = panel.getWaveHeight();
    const int fullCount = darkAwayFromCentre (WindowDriver::snapshotOf (panel), waveHeight, 0.8);
    ASSERT_GT (fullCount, 2000) << "the first waveform fills the panel";
    const auto oldPyramid = panel.getPyramid();

    // Renders are held on the device while a zoom asks for one of A and B is clicked, so
    // both are outstanding together; every image that lands is looked at as it is shown.
    RendererHeld held;
    int worst = 0, landed = 0;
    auto landing = std::make_unique<EachImageLanding> (panel, [&]
    {
        ++landed;
        worst = juce::jmax (worst, darkAwayFromCentre (WindowDriver::snapshotOf (panel), waveHeight, 0.8));
    });
    w.ui.wheel (panel, juce::Point<int> (panel.getWidth() / 2, waveHeight / 4), 0.0f, 0.5f);
    ASSERT_TRUE (panel.isRenderInFlight());

    const int id = w.recordOf ("b_quiet.wav")->id;
    w.ui.click (w.table(), w.cell ("b_quiet.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     return main.getActiveSample()->currentSampleId == id && panel.getPyramid() != nullptr
                                            && panel.getPyramid() != oldPyramid;
                                 },
                                 10000));
    held.release();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return panel.waveformImage.isValid() && ! panel.isRenderInFlight() && landed > 0; }, 10000));
    landing.reset();

    const int settled = darkAwayFromCentre (WindowDriver::snapshotOf (panel), waveHeight, 0.8);
    w.ui.snapshot ("after-row-change");
    EXPECT_LT (settled, fullCount / 20) << "the new waveform is quiet there";
    EXPECT_LE (worst, settled + fullCount / 20) << "the previous waveform showed during the change";
}
