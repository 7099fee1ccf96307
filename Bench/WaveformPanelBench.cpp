// Waveform panel timings at 1920 x 200 (the waveform area above the minimap), each against
// a baseline measured in the same run:
//  - a new view rendered and painted (render request to painted frame) against an empty
//    paint of the panel (x_empty_paint);
//  - one paint with every layer (rendered image, grid, selection, clip marks, fades,
//    transients, cursor, clip-gain line, markers, playhead) against painting only the
//    background (x_background).
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "UI/WaveformPanel.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
using Clock = std::chrono::steady_clock;
// The minimap's height is added to the panel, which leaves 200 pixels for the waveform itself.
constexpr int width = 1920, height = 200 + WaveformPanel::minimapHeight;
constexpr double rate = 44100.0, lengthSeconds = 60.0;

double seconds (Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double> (b - a).count();
}

// A panel with its controller, engine and database, showing 60 s of made-up stereo peaks with no
// audio file behind them. Members are built in the order they are declared: the folder comes
// before the database, whose initialiser creates the directory first through the comma expression,
// and the device manager comes before the engine that takes it.
struct PanelFixture
{
    PanelFixture()
        : folder (AppPaths::tempFolder().getNonexistentChildFile ("bench-panel", "")),
          database ((folder.createDirectory(), folder.getChildFile ("bench.db"))),
          engine (deviceManager)
    {
        formats.registerBasicFormats();
        controller = std::make_unique<ActiveSampleController> (&engine, &database, &formats, &pool, guard);
        // The id and the file flag below are set by hand, because nothing is loaded and the new
        // database holds no samples.
        controller->currentSampleId = 1;
        panel = std::make_unique<WaveformPanel> (controller.get(), engine, database, formats);
        panel->setSize (width, height);
        panel->fileAvailable = true;

        std::vector<std::vector<WaveformPeakPyramid::Peak>> base (2);
        const auto frames = (juce::int64) (rate * lengthSeconds);
        // One peak stands for 32 frames. 60 s at 44.1 kHz is 2,646,000 frames, so each channel
        // gets 82,688 peaks, the last covering only 16 frames.
        for (juce::int64 i = 0; i < frames; i += 32)
            for (int c = 0; c < 2; ++c)
            {
                // The two channels swing at different speeds, 2 and 3 radians per second, and stay
                // within 0.6 of full scale.
                const float a = (float) (0.6 * std::abs (std::sin ((double) i / rate * (2.0 + c))));
                base[(size_t) c].push_back ({ -a, a * 0.9f, a * 0.5f });
            }
        panel->setPyramid (std::make_shared<const WaveformPeakPyramid> (
            WaveformPeakPyramid::buildFromChannelBasePeaks (std::move (base), frames, 32, rate)));
        // The first render finishes here, so neither benchmark times it.
        waitForRender();
    }

    ~PanelFixture()
    {
        // The order matters: the panel was given a pointer to the controller, so it goes first.
        // The controller follows, and then the guard and the pool get limited waits for background
        // work before the folder is deleted.
        panel.reset();
        controller.reset();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 2000);
        folder.deleteRecursively();
    }

    // Pumps the message loop in turns of 1 ms, so it has to run on the message thread. The second
    // condition covers a panel that has no render in flight but no image yet either.
    void waitForRender()
    {
        while (panel->isRenderInFlight() || ! panel->waveformImage.isValid())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }

    juce::File folder;
    DatabaseManager database;
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine;
    juce::AudioFormatManager formats;
    juce::ThreadPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<ActiveSampleController> controller;
    std::unique_ptr<WaveformPanel> panel;
    // Returned by the getZoom callback in the render benchmark, which steps it through 2, 4, 8 and
    // 1, so 20 iterations use each value five times.
    double zoom = 1.0;
};

// Calls paint directly rather than painting the whole component tree, so child components are not
// part of the timing.
void paintInto (juce::Component& c, juce::Image& image)
{
    juce::Graphics g (image);
    c.paint (g);
}

void BM_WaveformPanelRenderAndPaint (benchmark::State& state)
{
    PanelFixture f;
    f.panel->getZoom = [&f] { return f.zoom; };
    // With no controller and no peaks, this panel serves as the baseline for the same size and
    // image.
    WaveformPanel empty (nullptr, f.engine, f.database, f.formats);
    empty.setSize (width, height);
    juce::Image image (juce::Image::ARGB, width, height, false);

    double frameTotal = 0.0, emptyTotal = 0.0;
    for (auto _ : state)
    {
        // A new zoom each time, so every frame is a fresh render of the view.
        f.zoom = f.zoom >= 8.0 ? 1.0 : f.zoom * 2.0;
        const auto t0 = Clock::now();
        // The timed span runs from the request through the message loop turns to the finished
        // paint. The wait depends on the in-flight flag here, since the previous image may still
        // be valid.
        f.panel->markWaveformDirty();
        f.waitForRender();
        paintInto (*f.panel, image);
        const auto t1 = Clock::now();
        paintInto (empty, image);
        const auto t2 = Clock::now();
        frameTotal += seconds (t0, t1);
        emptyTotal += seconds (t1, t2);
    }
    state.counters["frame_ms"] = 1000.0 * frameTotal / (double) state.iterations();
    state.counters["x_empty_paint"] = frameTotal / emptyTotal;
}
BENCHMARK (BM_WaveformPanelRenderAndPaint)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();

void BM_WaveformPanelPaintAllLayers (benchmark::State& state)
{
    PanelFixture f;
    // State is written straight into the panel and controller, so every layer has something to
    // draw without any user action or analysis.
    auto& p = *f.panel;
    auto& c = *f.controller;
    p.gridTimebase = 1;
    c.selectionStart = 10.0;
    c.selectionEnd = 20.0;
    c.fadeIn = 2.0;
    c.fadeOut = 3.0;
    c.transientThreshold = 0.4f;
    // Puts a transient every half second from 0 to 59.5 s, across the whole length.
    for (int i = 0; i < 120; ++i)
        c.transients.push_back (i * 0.5);
    p.lastSeekSeconds = 12.0;
    p.playheadSeconds = 30.0;
    p.clipGainLineShown = true;
    p.clipGainPoints = { { 1.0, 0.0f }, { 20.0, -12.0f }, { 40.0, 6.0f }, { 55.0, -3.0f } };
    p.markers = { { 5.0, "M1" }, { 25.0, "M2" }, { 45.0, "M3" } };
    p.recheckClip (3.0f);
    WaveformPanel empty (nullptr, f.engine, f.database, f.formats);
    empty.setSize (width, height);
    juce::Image image (juce::Image::ARGB, width, height, false);

    double allTotal = 0.0, backgroundTotal = 0.0;
    // The loop asks for no new render, so it measures drawing the layers over an image that was
    // made beforehand.
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        paintInto (p, image);
        const auto t1 = Clock::now();
        paintInto (empty, image);
        const auto t2 = Clock::now();
        allTotal += seconds (t0, t1);
        backgroundTotal += seconds (t1, t2);
    }
    state.counters["paint_ms"] = 1000.0 * allTotal / (double) state.iterations();
    // A ratio of the two totals: 30 ms for all layers against 10 ms for the background gives 3.
    state.counters["x_background"] = allTotal / backgroundTotal;
}
BENCHMARK (BM_WaveformPanelPaintAllLayers)->Unit (benchmark::kMillisecond)->Iterations (50)->UseRealTime();
} // namespace
