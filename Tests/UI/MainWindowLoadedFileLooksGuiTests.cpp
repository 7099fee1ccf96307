// A loaded sample's file is looked at by workers only: a click on a row, the waveform drawn
// from the file's own samples, a new transient threshold and a file gone since the library
// saw it, with no stat of the sample's path on the message thread, where a stalled drive
// would hold the window.
#include "SampleOpsWindowSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldFileLook.h"
#include "Support/MessageThreadFileLooks.h"
#include "UI/WaveformPanel.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace velto::test;

namespace
{
bool zoomInUntil (WindowDriver& ui, WaveformPanel& panel, const std::function<bool()>& done)
{
    for (int i = 0; i < 30 && ! done(); ++i)
    {
        ui.wheel (panel, juce::Point<int> (panel.getWidth() / 2, panel.getWaveHeight() / 4), 0.0f, 0.5f);
        ui.waitUntil (done, 200);
    }
    return done();
}
} // namespace

TEST (UIMainWindowLoadedFileGui, ALoadAndItsSampleDrawnViewLookAtTheFileOnlyOffTheMessageThread)
{
    // Two seconds at 44.1 kHz: the whole file in view is drawn from its peaks, and only a
    // view zoomed in from the file's own samples.
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a.wav", square (110.0, 2.0, 44100.0, 0.8f) },
                                                 { "b.wav", chord ({ 220.0, 330.0 }, 2.0, 44100.0, 0.6f) },
                                                 { "c.wav", sine (440.0, 2.0, 44100.0, 0.6f) } },
                       SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    auto& panel = *main.getWaveformPanel();
    auto& active = *main.getActiveSample();
    MessageThreadFileLooks looks (w.pack.getFullPathName().toStdString());

    // What the window does with each load, apart from sounding it.
    int lookedWhileLoading = 0;
    auto previous = active.onSampleLoaded;
    active.onSampleLoaded = [&, previous] (const SampleRecord& r, const juce::File& f, bool autoplay, bool same)
    {
        const int before = looks.count();
        if (previous)
            previous (r, f, autoplay, same);
        lookedWhileLoading += looks.count() - before;
    };

    const auto load = [&] (const juce::String& name)
    {
        const int id = w.recordOf (name)->id;
        w.ui.click (w.table(), w.cell (name, SampleTableModel::nameColumn));
        return w.ui.waitUntil ([&] { return active.currentSampleId == id && panel.getPyramid() != nullptr
                                            && panel.waveformImage.isValid() && ! panel.isRenderInFlight(); },
                               10000);
    };

    // Not the sample the start-up loaded: a load of its own.
    ASSERT_NE (active.currentSampleId, w.recordOf ("b.wav")->id);
    ASSERT_TRUE (load ("b.wav"));
    EXPECT_TRUE (panel.fileAvailable);
    EXPECT_FALSE (panel.lastRenderWasRaw());
    EXPECT_EQ (lookedWhileLoading, 0) << looks.lastPath();

    // Deep enough, the view is drawn from the file's own samples, read for it.
    const int beforeZoom = looks.count();
    ASSERT_TRUE (zoomInUntil (w.ui, panel, [&]
                              {
                                  return panel.areRawSamplesLoaded() && panel.lastRenderWasRaw() && panel.waveformImage.isValid()
                                         && ! panel.isRenderInFlight();
                              }));
    EXPECT_EQ (looks.count() - beforeZoom, 0) << looks.lastPath();

    // A new transient threshold: the sample is analysed again, its file looked at there.
    auto& slider = main.getSettingsPanel()->thresholdSlider;
    ASSERT_TRUE (slider.isShowing());
    int analyses = 0;
    auto previousStart = active.onAnalysisStarted;
    active.onAnalysisStarted = [&, previousStart]
    {
        ++analyses;
        if (previousStart)
            previousStart();
    };
    const double threshold = slider.getValue();
    const int beforeThreshold = looks.count();
    w.ui.click (slider, juce::Point<int> (slider.getWidth() / 5, slider.getHeight() / 2));
    ASSERT_NE (slider.getValue(), threshold);
    EXPECT_EQ (analyses, 1);
    EXPECT_EQ (looks.count() - beforeThreshold, 0) << looks.lastPath();


    // A file deleted behind the library's back still shows as gone: no waveform, none
    // arriving later.
    const int gone = w.recordOf ("c.wav")->id;
    ASSERT_TRUE (w.pack.getChildFile ("c.wav").deleteFile());
    w.ui.click (w.table(), w.cell ("c.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.currentSampleId == gone && ! panel.fileAvailable; }, 10000));
    pumpFor (500);
    EXPECT_FALSE (panel.fileAvailable);
    EXPECT_EQ (panel.getPyramid(), nullptr);
    EXPECT_EQ (lookedWhileLoading, 0) << looks.lastPath();
    w.ui.snapshot ("gone");
}

// A look stuck in a dead drive when the window quits: the quit does not wait for it, and the
// next window's looks are that window's own, answered while the first window's still hangs;
// let go at last, it ends on what it kept and reaches neither window.
TEST (UIMainWindowLoadedFileGui, ALookStuckAtAQuitHoldsNeitherTheQuitNorTheNextWindowsLooks)
{
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "a.wav", sine (220.0, 0.5, 22050.0, 0.6f) },
                                                 { "b.wav", sine (330.0, 0.5, 22050.0, 0.6f) },
                                                 { "c.wav", sine (440.0, 0.5, 22050.0, 0.6f) } },
                       SampleOpsWindow::chosen);
    auto& first = w.ui.main();
    first.setBackgroundWaitLimitForTesting (300);

    // Not the sample the start-up loaded: a load, and a look, of its own.
    const juce::String stuckName = first.getActiveSample()->currentSampleId == w.recordOf ("a.wav")->id ? "b.wav" : "a.wav";
    HeldFileLook stuck (w.pack.getChildFile (stuckName).getFullPathName().toStdString());
    w.ui.click (w.table(), w.cell (stuckName, SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return stuck.step.entered.load(); }, 10000)) << "the load's look never reached the file";

    const auto t0 = std::chrono::steady_clock::now();
    w.ui.quit();
    const auto ms = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT (ms, MainComponent::backgroundWaitLimitMs) << "the quit waited for the stuck look";

    w.ui.reopen();
    auto& second = w.ui.main();
    auto& panel = *second.getWaveformPanel();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("c.wav") >= 0; }, 10000)) << "the second window never listed c.wav";
    const int gone = w.recordOf ("c.wav")->id;
    ASSERT_TRUE (w.pack.getChildFile ("c.wav").deleteFile());
    w.ui.click (w.table(), w.cell ("c.wav", SampleTableModel::nameColumn));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return second.getActiveSample()->currentSampleId == gone && ! panel.fileAvailable; }, 5000))
        << "the second window's look waited behind the first window's";
    EXPECT_FALSE (stuck.step.left.load()) << "the first window's look was let go before the check";

    stuck.step.release();
    EXPECT_TRUE (stuck.step.left.load());
    pumpFor (300);
    EXPECT_EQ (second.getActiveSample()->currentSampleId, gone);
    EXPECT_FALSE (panel.fileAvailable);
}
