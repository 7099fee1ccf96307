// The loaded sample analysed again in the composed window, driven as a user would: a row
// is clicked, then the transient threshold on the playback strip is moved, which detects
// the markers and measures the levels of the file again. The waveform editor drops the
// old markers (and a hover on one of them) when the analysis starts, and draws the
// waveform again at the display gain the new measurement gives. A marker lit by the
// pointer goes dark when the pointer leaves the editor.
#include "Controllers/ActiveSampleController.h"
#include "Controllers/LibraryFolderController.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SettingsPanel.h"
#include "UI/WaveformPanel.h"
#include "CachedRows.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velto::test;

namespace
{
constexpr double rate = 44100.0;

// Counts the active sample's analyses. Each one started on the loaded sample reports
// once; the test waits until every started one has.
struct AnalysisCount
{
    explicit AnalysisCount (ActiveSampleController& active)
    {
        auto startedHook = active.onAnalysisStarted;
        active.onAnalysisStarted = [this, startedHook]
        {
            ++started;
            if (startedHook)
                startedHook();
        };
        auto finishedHook = active.onAnalysisFinished;
        active.onAnalysisFinished = [this, finishedHook] (bool levels)
        {
            ++finished;
            if (finishedHook)
                finishedHook (levels);
        };
    }

    bool settled (int startedBefore) const { return started > startedBefore && finished == started; }

    int started = 0, finished = 0;
};

struct ReanalysisWindow
{
    explicit ReanalysisWindow (const std::vector<float>& samples)
    {
        folder = makeTempFolder ("reanalysis-window").getChildFile ("Kit");
        folder.createDirectory();
        writeMono (folder.getChildFile ("a_loaded.wav"), samples);
        writeMono (folder.getChildFile ("b_other.wav"), sine (330.0, 1.0, rate, 0.3f));
    }

    MainComponent& main() { return ui.main(); }
    WaveformPanel& panel() { return *main().getWaveformPanel(); }
    ActiveSampleController& active() { return *main().getActiveSample(); }

    // Enrols the folder, clicks the loaded file's row and waits until its waveform is drawn
    // and its first analysis is in.
    void selectLoadedRow()
    {
        auto& browser = *main().getBrowserController();
        main().getFolderController()->enrolChosenFolders ({ folder });
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return ! main().getFolderController()->enrolling.load() && browser.rowCount.load() == 2
                                           && ! main().getAnalysisStatus().running;
                                },
                                30000));
        main().getSearchBox().setText ("", true);
        ASSERT_TRUE (pumpUntil ([&] { return cachedRowHas (browser, "a_loaded.wav", [] (auto& r) { return r.durationMs > 0; }); }));

        const auto record = *cachedRecordOf (browser, "a_loaded.wav");
        // The start-up browse may have loaded it already: then the click starts no analysis.
        const int before = active().currentSampleId == record.id ? analyses.started - 1 : analyses.started;
        auto& table = *main().getSampleTableListBox();
        ui.click (table, table.getRowPosition (cachedRowOf (browser, "a_loaded.wav"), true).getCentre());
        ASSERT_TRUE (pumpUntil ([&]
                                {
                                    return active().currentSampleId == record.id && panel().getPyramid() != nullptr
                                           && analyses.settled (before) && panel().waveformImage.isValid()
                                           && ! panel().isRenderInFlight();
                                }));
    }

    // Clicks the threshold slider a fifth of the way along: one new threshold, one analysis.
    void moveThresholdAndWait()
    {
        auto& slider = main().getSettingsPanel()->thresholdSlider;
        ASSERT_TRUE (slider.isShowing());
        const double before = slider.getValue();
        const int started = analyses.started;
        ui.click (slider, juce::Point<int> (slider.getWidth() / 5, slider.getHeight() / 2));
        ASSERT_NE (slider.getValue(), before);
        ASSERT_TRUE (pumpUntil ([&] { return analyses.settled (started) && ! panel().isRenderInFlight(); }));
    }

    // The waveform rows of the editor as the window paints them.
    juce::Image waveRows (const juce::String& name)
    {
        const auto area = main().getLayout().waveformArea.withHeight (panel().getWaveHeight());
        return ui.snapshot (name).getClippedImage (area);
    }

    juce::File folder;
    WindowDriver ui;
    AnalysisCount analyses { active() };
};

// The longest vertical run of orange pixels in any column: a highlighted marker is an
// orange line down the rows (the threshold's orange lines run across).
int longestOrangeRun (const juce::Image& image)
{
    int longest = 0;
    for (int x = 0; x < image.getWidth(); ++x)
        for (int y = 0, run = 0; y < image.getHeight(); ++y)
        {
            const auto c = image.getPixelAt (x, y);
            const bool orange = c.getRed() > 200 && c.getGreen() > 120 && c.getGreen() < 200 && c.getBlue() < 60;
            run = orange ? run + 1 : 0;
            longest = std::max (longest, run);
        }
    return longest;
}

// The drawn height of a steady waveform as a share of the rows: the median over the middle
// half of the columns of the dark pixels in each column.
double drawnHeightShare (const juce::Image& image)
{
    std::vector<int> counts;
    for (int x = image.getWidth() / 4; x < image.getWidth() * 3 / 4; ++x)
    {
        int n = 0;
        for (int y = 0; y < image.getHeight(); ++y)
            n += image.getPixelAt (x, y).getBrightness() < 0.5f;
        counts.push_back (n);
    }
    std::nth_element (counts.begin(), counts.begin() + (long) counts.size() / 2, counts.end());
    return (double) counts[counts.size() / 2] / image.getHeight();
}
} // namespace

TEST (UIMainWindowReanalysisGui, AHoveredMarkerIsLetGoWhenTheSampleIsAnalysedAgain)
{
    // Four clicks, half a second apart: four markers.
    ReanalysisWindow w (clickTrain (120.0, 2.0, rate));
    w.selectLoadedRow();
    auto& panel = w.panel();
    auto& active = w.active();
    ASSERT_GE (active.transients.size(), 3u);

    // The pointer over the second marker highlights it.
    const int markerX = (int) panel.xOfTime (active.transients[1]);
    w.ui.moveTo (panel, juce::Point<int> (markerX, 40));
    ASSERT_EQ (panel.hoveredTransient, 1);
    EXPECT_GT (longestOrangeRun (w.waveRows ("1-hovered")), panel.getWaveHeight() / 2);

    // Off to the strip and a new threshold: the markers are found again, none highlighted,
    // since the pointer is over none of them.
    w.moveThresholdAndWait();
    ASSERT_GE (active.transients.size(), 2u);
    EXPECT_EQ (panel.hoveredTransient, -1);
    EXPECT_LT (longestOrangeRun (w.waveRows ("2-analysed-again")), 4);
}

TEST (UIMainWindowReanalysisGui, TheWaveformIsDrawnAgainAtTheLevelTheNewAnalysisMeasured)
{
    ReanalysisWindow w (sine (220.0, 2.0, rate, 0.4f));
    w.selectLoadedRow();
    auto& panel = w.panel();
    auto& active = w.active();

    // Loaded: drawn at about 0.8 of the rows (0.8 or 0.85 over the peak, whichever of the
    // peaks and the analysis came last).
    const double loadedShare = drawnHeightShare (w.waveRows ("1-loaded"));
    EXPECT_GT (loadedShare, 0.7);

    // Another program makes the file twice as loud; the new threshold measures it again.
    ASSERT_TRUE (writeMono (w.folder.getChildFile ("a_loaded.wav"), sine (220.0, 2.0, rate, 0.8f)));
    w.moveThresholdAndWait();
    ASSERT_NEAR (active.peakLevel, 0.8f, 0.01f);
    ASSERT_NEAR (active.displayGain, 1.0f, 0.02f);

    // The shown peaks are the ones read before, at 0.4: at the new gain they fill 0.4.
    const double share = drawnHeightShare (w.waveRows ("2-measured-again"));
    EXPECT_NEAR (share, 0.4 * panel.getRenderGain(), 0.06);
    EXPECT_LT (share, loadedShare - 0.2);
}

TEST (UIMainWindowMarkerHoverGui, AHighlightedMarkerIsLetGoWhenThePointerLeavesTheWaveform)
{
    ReanalysisWindow w (clickTrain (120.0, 2.0, rate));
    w.selectLoadedRow();
    auto& panel = w.panel();
    auto& active = w.active();
    ASSERT_GE (active.transients.size(), 3u);
    const int analysed = w.analyses.started;

    const int markerX = (int) panel.xOfTime (active.transients[1]);
    w.ui.moveTo (panel, juce::Point<int> (markerX, 40));
    ASSERT_EQ (panel.hoveredTransient, 1);
    EXPECT_GT (longestOrangeRun (w.waveRows ("1-hovered")), panel.getWaveHeight() / 2);

    // Straight off the editor onto the sample list, nothing else done: no marker stays lit.
    auto& table = *w.main().getSampleTableListBox();
    w.ui.moveTo (table);
    ASSERT_FALSE (panel.isMouseOverOrDragging (true));
    EXPECT_EQ (panel.hoveredTransient, -1);
    EXPECT_LT (longestOrangeRun (w.waveRows ("2-left")), 4);
    EXPECT_EQ (w.analyses.started, analysed) << "no analysis ran meanwhile";

    // Back over the marker: lit again.
    w.ui.moveTo (panel, juce::Point<int> (markerX, 40));
    EXPECT_EQ (panel.hoveredTransient, 1);
    EXPECT_GT (longestOrangeRun (w.waveRows ("3-back")), panel.getWaveHeight() / 2);
}
