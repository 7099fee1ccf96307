// What the rendered waveform shows in the composed window: the theme's waveform ink on a
// dark theme, after a click on another row nothing of the previous sample's waveform, at
// any moment until the new one is drawn, and never another sample's audio read for a file
// of the same name.
#include "SampleOpsWindowSupport.h"
#include "ThemeTestSupport.h"
#include "WaveformRenderSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleOperationsController.h"
#include "Support/HeldStep.h"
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

// Types into the alert's editor as a user would and presses its button.
void answerAlert (WindowDriver& ui, const juce::String& text, const juce::String& button)
{
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    auto* field = alert->getTextEditor ("name");
    ASSERT_NE (field, nullptr);
    ui.typeInto (*field, text);
    ASSERT_TRUE (ui.pressAlertButton (button));
}

// Wheels the waveform in about its middle until `done`: deep enough, the view is drawn
// from the file's own samples.
bool zoomInUntil (WindowDriver& ui, WaveformPanel& panel, const std::function<bool()>& done)
{
    for (int i = 0; i < 30 && ! done(); ++i)
    {
        ui.wheel (panel, juce::Point<int> (panel.getWidth() / 2, panel.getWaveHeight() / 4), 0.0f, 0.5f);
        ui.waitUntil (done, 200);
    }
    return done();
}

std::vector<float> quietThenTone()
{
    auto samples = silence (0.9, 22050.0);
    const auto tone = sine (330.0, 0.1, 22050.0, 0.7f);
    samples.insert (samples.end(), tone.begin(), tone.end());
    return samples;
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
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a_full.wav", square (110.0, 1.0, 22050.0, 0.8f) },
                                                 { "b_quiet.wav", quietThenTone() } },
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

TEST (UIMainWindowWaveformRenderGui, AudioReadForARenamedFileNeverShowsUnderTheSampleNowAtItsPath)
{
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a.wav", square (110.0, 1.0, 22050.0, 0.8f) },
                                                 { "b.wav", quietThenTone() } },
                       SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    auto& panel = *main.getWaveformPanel();
    const int quietId = w.recordOf ("b.wav")->id;

    const auto drawnFromSamples = [&]
    {
        return panel.areRawSamplesLoaded() && panel.lastRenderWasRaw() && panel.waveformImage.isValid() && ! panel.isRenderInFlight();
    };
    // Whichever the start-up loaded, the quiet one is on show first.
    w.ui.click (w.table(), w.cell ("b.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == quietId && panel.getPyramid() != nullptr; }, 10000));
    ASSERT_TRUE (zoomInUntil (w.ui, panel, drawnFromSamples));

    // The loud sample's samples are read, and their hand-back waits.
    HeldAtHook held (WaveformPanel::testHookRawSamplesRead);
    const int loudId = w.recordOf ("a.wav")->id;
    w.ui.click (w.table(), w.cell ("a.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == loudId && panel.getPyramid() != nullptr; }, 10000));
    ASSERT_TRUE (zoomInUntil (w.ui, panel, [&] { return held.step.entered.load(); })) << "no raw read started";

    // The loaded file renamed away, and the quiet one renamed to its old name.
    w.openMenu ("a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    answerAlert (w.ui, "loud", "Rename");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("loud.wav") >= 0; }));
    w.openMenu ("b.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    answerAlert (w.ui, "a", "Rename");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("a.wav", [&] (const SampleRecord& r) { return r.id == quietId; }); }));

    // The quiet sample, now at the loud one's old path, drawn from its own samples.
    w.ui.click (w.table(), w.cell ("a.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == quietId && panel.getPyramid() != nullptr; }, 10000));
    ASSERT_TRUE (zoomInUntil (w.ui, panel, drawnFromSamples));
    const int waveHeight = panel.getWaveHeight();
    const int quiet = darkAwayFromCentre (WindowDriver::snapshotOf (panel), waveHeight, 0.8);

    // The loud file's samples come back late: they were read for another load. The next
    // view drawn (one more step in) is still the quiet sample's.
    held.step.release();
    pumpFor (300);
    const int renders = panel.getRendersStarted();
    w.ui.wheel (panel, juce::Point<int> (panel.getWidth() / 2, waveHeight / 4), 0.0f, 0.5f);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return panel.getRendersStarted() > renders && drawnFromSamples(); }, 10000));
    const int after = darkAwayFromCentre (WindowDriver::snapshotOf (panel), waveHeight, 0.8);
    w.ui.snapshot ("after-late-read");
    EXPECT_LE (after, quiet + 200) << "the renamed file's audio shows under the sample now at its old path";
}

TEST (UIMainWindowWaveformRenderGui, TheLoadedSampleRenamedAndClickedAgainShowsItsWaveformFromItsNewFile)
{
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a.wav", square (110.0, 1.0, 22050.0, 0.8f) },
                                                 { "b.wav", quietThenTone() } },
                       SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    auto& panel = *main.getWaveformPanel();
    const int id = w.recordOf ("a.wav")->id;
    loadAndRender (w, "a.wav");
    ASSERT_FALSE (HasFatalFailure());

    // Renaming lets go of the loaded file: the editor empties.
    w.openMenu ("a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    answerAlert (w.ui, "loud", "Rename");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("loud.wav") >= 0; }));
    ASSERT_EQ (w.recordOf ("loud.wav")->id, id);
    EXPECT_EQ (panel.getPyramid(), nullptr);
    EXPECT_EQ (main.getActiveSample()->currentSampleId, -1);

    // The same sample clicked again is loaded from its new file, waveform and transport.
    w.ui.click (w.table(), w.cell ("loud.wav", SampleTableModel::nameColumn));
    const auto renamed = w.pack.getChildFile ("loud.wav");
    EXPECT_TRUE (w.ui.waitUntil ([&] { return panel.getPyramid() != nullptr && panel.waveformImage.isValid(); }, 10000))
        << "no waveform for the renamed sample";
    EXPECT_EQ (main.getActiveSample()->currentSampleId, id);
    EXPECT_EQ (main.getActiveSample()->currentFile, renamed);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getAudioEngine().lengthSec.load() > 0.9f; })) << "the transport holds no file";
}

TEST (UIMainWindowWaveformRenderGui, TheLoadedSampleRelinkedAndClickedAgainLoadsTheFileItWasRelinkedTo)
{
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a.wav", square (110.0, 1.0, 22050.0, 0.8f) },
                                                 { "b.wav", quietThenTone() } },
                       SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    auto& panel = *main.getWaveformPanel();
    const int id = w.recordOf ("a.wav")->id;
    loadAndRender (w, "a.wav");
    ASSERT_FALSE (HasFatalFailure());

    // A write that follows the load may still be under way: it would mark the file present.
    pumpFor (1500);
    // The loaded file moved away behind the window's back and marked missing, then relinked
    // from the sample menu to where it went.
    const auto moved = makeTempFolder ("moved").getChildFile ("a moved.wav");
    ASSERT_TRUE (w.pack.getChildFile ("a.wav").moveFileTo (moved));
    main.getDatabase().setMissing (id, true);
    w.browser().applyFilter (main.getSearchText());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("a.wav", [] (const SampleRecord& r) { return r.isMissing; }); }));
    main.getSampleOperations()->chooseFile = [moved] (const SampleOperationsController::FileRequest&,
                                                      std::function<void (const juce::File&)> chosen) { chosen (moved); };
    w.openMenu ("a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Relink File..."));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("a moved.wav") >= 0; }));

    // Clicked again, the sample is the relinked file's: the editor and the drag-out use it.
    w.ui.click (w.table(), w.cell ("a moved.wav", SampleTableModel::nameColumn));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->currentFile == moved; }, 10000))
        << "still " << main.getActiveSample()->currentFile.getFullPathName();
    EXPECT_EQ (main.getActiveSample()->currentSampleId, id);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return panel.getPyramid() != nullptr && panel.waveformImage.isValid(); }, 10000));
}
