// The main window over a large generated library: time from building the window to the
// first page of rows painted, the duration of one heartbeat tick while the table
// scrolls (median and 99th percentile as counters), tab switches, and a selected row's
// way to its waveform on screen against the bare load of the same file. Runs on a private home folder
// (benchfixtures::benchHome), never the user's own library; needs a display (xvfb-run).
// VELTO_BENCH_WINDOW_ROWS sets the library size (default 100000).
#include "Analysis/ProcessedAudio.h"
#include "BenchFixtures.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleBrowserController.h"
#include "Controllers/SampleOperationsController.h"
#include "Database/DatabaseManager.h"
#include "Database/SqliteStatement.h"
#include "Platform/AppPaths.h"
#include "UI/KeyboardShortcutController.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/TabManagerPanel.h"
#include "UI/WaveformPanel.h"
#include "Waveform/WaveformPeakManager.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace
{
int windowRows()
{
    const char* env = std::getenv ("VELTO_BENCH_WINDOW_ROWS");
    return env != nullptr ? juce::jmax (1, juce::String (env).getIntValue()) : 100000;
}

using benchfixtures::pumpUntil;

// Points HOME and the XDG folders at a fresh folder and fills its library once.
void prepareLibrary()
{
    static bool done = false;
    if (done)
        return;
    done = true;

    // Filled afresh on every run.
    const auto home = benchfixtures::useBenchHome ("velto-bench-home", true);

    DatabaseManager database (AppPaths::databaseFile());
    const int rows = windowRows();
    static const char* kinds[] = { "kick", "snare", "hat", "pad", "bass" };
    // The packs are registered folders that exist (their files do not), as a library on a
    // mounted drive: the start-up clean-up keeps every row and the repairs change none.
    juce::StringArray packs;
    for (int p = 0; p < 40; ++p)
    {
        const auto pack = home.getChildFile ("bench").getChildFile ("Pack" + juce::String (p));
        pack.createDirectory();
        packs.add (pack.getFullPathName());
    }
    database.folders.create (packs);
    std::vector<juce::String> paths;
    paths.reserve ((size_t) rows);
    for (int i = 0; i < rows; ++i)
        paths.push_back (packs[i % 40] + "/" + kinds[i % 5] + "_" + juce::String (i).paddedLeft ('0', 6) + ".wav");
    database.insertSampleBatch (paths);

    std::vector<ProcessedAudio> batch;
    for (const auto& info : database.getAllFilePaths (0, 0))
    {
        ProcessedAudio r;
        r.id = info.id;
        r.durMs = 500 + (info.id % 5) * 1000;
        r.isLoop = (uint8_t) (info.id % 3 == 0 ? 1 : 0);
        r.bpmInt = 90 + info.id % 60;
        r.keyInt = info.id % 12;
        r.category = (int8_t) (1 + info.id % 10);
        for (size_t k = 0; k < r.peaks.size(); ++k)
            r.peaks[k] = (uint8_t) ((k * 7 + (size_t) info.id) & 0xff);
        batch.push_back (r);
        if (batch.size() == 5000)
        {
            database.saveAnalysisBatch (batch);
            batch.clear();
        }
    }
    database.saveAnalysisBatch (batch);
}

struct Window : juce::DocumentWindow
{
    explicit Window (MainComponent& content)
        : juce::DocumentWindow ("Velto", juce::Colours::white, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        setContentNonOwned (&content, true);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }
};

bool firstPageShown (MainComponent& main)
{
    auto* browser = main.getBrowserController();
    auto* table = main.getSampleTableListBox();
    return browser != nullptr && table != nullptr && browser->rowCount.load() > 0 && browser->cache.hasRow (0)
           && table->isShowing();
}

// The window over the library with its first page shown and its heartbeat stopped;
// false (and the benchmark skipped) when the page never came.
bool openOnFirstPage (benchmark::State& state, std::unique_ptr<MainComponent>& main, std::unique_ptr<Window>& window)
{
    prepareLibrary();
    main = std::make_unique<MainComponent>();
    window = std::make_unique<Window> (*main);
    if (! pumpUntil ([&] { return firstPageShown (*main); }, 30000))
    {
        state.SkipWithError ("first page never arrived");
        return false;
    }
    main->stopTimer();
    return true;
}

void BM_MainWindowFirstPage (benchmark::State& state)
{
    prepareLibrary();
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto main = std::make_unique<MainComponent>();
        auto window = std::make_unique<Window> (*main);
        if (! pumpUntil ([&] { return firstPageShown (*main); }, 30000))
        {
            state.SkipWithError ("first page never arrived");
            return;
        }
        main->getSampleTableListBox()->updateContent();
        if (auto* peer = window->getPeer())
            peer->performAnyPendingRepaintsNow();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);
        window.reset();
        main.reset();
    }
    state.counters["rows"] = windowRows();
}
BENCHMARK (BM_MainWindowFirstPage)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (3);

void BM_HeartbeatTickWhileScrolling (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    auto& viewport = *main->getSampleTableListBox()->getViewport();

    std::vector<double> ticksUs;
    int y = 0;
    for (auto _ : state)
    {
        // Scroll a third of a row further each tick, as a steady wheel does; rest between
        // ticks so that the block loads the ticks ask for come back.
        y += 16;
        viewport.setViewPosition (0, y);
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        main->timerCallback();
        const auto elapsed = juce::Time::getMillisecondCounterHiRes() - t0;
        ticksUs.push_back (elapsed * 1000.0);
        state.SetIterationTime (elapsed / 1000.0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    std::sort (ticksUs.begin(), ticksUs.end());
    if (! ticksUs.empty())
    {
        state.counters["median_us"] = ticksUs[ticksUs.size() / 2];
        state.counters["p99_us"] = ticksUs[std::min (ticksUs.size() - 1, (ticksUs.size() * 99) / 100)];
        state.counters["rows"] = windowRows();
    }
    window.reset();
    main.reset();
}
BENCHMARK (BM_HeartbeatTickWhileScrolling)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (2000);

// One heartbeat tick while the transport plays (the time text changes every tenth of a
// second), with the repaints it causes, with the transport bar and the settings strip in
// the window and then without them, in the same run. The playhead is moved by hand at
// 33 ms a tick, as playback would move it.
void BM_HeartbeatTickWithTransport (benchmark::State& state)
{
    prepareLibrary();
    auto main = std::make_unique<MainComponent>();
    auto window = std::make_unique<Window> (*main);
    if (! pumpUntil ([&] { return firstPageShown (*main); }, 30000))
    {
        state.SkipWithError ("first page never arrived");
        return;
    }
    main->stopTimer();
    auto& engine = main->getAudioEngine();
    engine.lengthSec.store (600.0f);

    double position = 0.0;
    auto measure = [&] (int ticks)
    {
        std::vector<double> us;
        for (int i = 0; i < ticks; ++i)
        {
            position += 0.033;
            engine.positionSec.store (position);
            engine.playing.store (true);
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            main->timerCallback();
            if (auto* peer = window->getPeer())
                peer->performAnyPendingRepaintsNow();
            us.push_back ((juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        std::sort (us.begin(), us.end());
        return us[us.size() / 2];
    };

    double with = 0.0, without = 0.0;
    for (auto _ : state)
    {
        with = measure (300);
        state.SetIterationTime (with / 1.0e6);
    }
    main->removeTransportControls();
    without = measure (300);
    engine.playing.store (false);

    state.counters["median_us_with"] = with;
    state.counters["median_us_without"] = without;
    state.counters["with_over_without"] = with / juce::jmax (without, 1.0e-3);
    window.reset();
    main.reset();
}
BENCHMARK (BM_HeartbeatTickWithTransport)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (1);

// One heartbeat tick of the idle window (every controller, panel and pool present, no
// scroll, nothing playing, nothing loading) against one paint of the same unchanged
// window into an image, alternately in the same run: the tick is what the window pays 30
// times a second for doing nothing.
void BM_IdleHeartbeatTickVsPaint (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    // Let the start-up loads, warming and the scroll bar fade run out.
    for (int i = 0; i < 60; ++i)
    {
        main->timerCallback();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    std::vector<double> tickUs, paintUs;
    for (auto _ : state)
    {
        auto t0 = juce::Time::getMillisecondCounterHiRes();
        main->timerCallback();
        const auto tick = juce::Time::getMillisecondCounterHiRes() - t0;
        t0 = juce::Time::getMillisecondCounterHiRes();
        main->createComponentSnapshot (main->getLocalBounds());
        const auto paint = juce::Time::getMillisecondCounterHiRes() - t0;
        tickUs.push_back (tick * 1000.0);
        paintUs.push_back (paint * 1000.0);
        state.SetIterationTime (tick / 1000.0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    auto median = [] (std::vector<double>& v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const auto tick = median (tickUs), paint = median (paintUs);
    state.counters["tick_median_us"] = tick;
    state.counters["paint_median_us"] = paint;
    state.counters["tick_per_paint"] = paint > 0.0 ? tick / paint : 0.0;
    window.reset();
    main.reset();
}
BENCHMARK (BM_IdleHeartbeatTickVsPaint)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (300);

// Re-colouring the whole window after a theme change, against one paint of the same
// window with nothing changed, measured alternately in the same run. Paints render the
// window into an image, so the X server's pacing stays out of the figures. Each
// applyTheme switches between two palettes, so every colour really changes.
void BM_ApplyThemeVsRepaint (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    auto& themes = main->getThemeManager();
    auto other = ThemeManager::lightPreset();
    for (int i = 0; i < ThemeManager::numRoles; ++i)
        other.*(ThemeManager::roles()[(size_t) i].offset) = ThemeManager::baseValue (i).withRotatedHue (0.5f).darker (0.6f);

    auto timed = [] (auto&& step)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        step();
        return juce::Time::getMillisecondCounterHiRes() - t0;
    };
    auto paint = [&] { main->createComponentSnapshot (main->getLocalBounds()); };

    double applyMs = 0.0, applyAndPaintMs = 0.0, paintMs = 0.0;
    bool dark = false;
    for (auto _ : state)
    {
        paintMs += timed (paint);
        dark = ! dark;
        themes.palette = dark ? other : ThemeManager::lightPreset();
        const auto apply = timed ([&] { main->applyTheme(); });
        const auto total = apply + timed (paint);
        applyMs += apply;
        applyAndPaintMs += total;
        state.SetIterationTime (total / 1000.0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    const auto n = (double) state.iterations();
    state.counters["apply_ms"] = applyMs / n;
    state.counters["paint_ms"] = paintMs / n;
    state.counters["apply_per_paint"] = paintMs > 0.0 ? applyMs / paintMs : 0.0;
    state.counters["apply_and_paint_per_paint"] = paintMs > 0.0 ? applyAndPaintMs / paintMs : 0.0;
    window.reset();
    main.reset();
}
BENCHMARK (BM_ApplyThemeVsRepaint)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (40);

// The heartbeat tick on which the mount poll starts (every 60th) against the other, empty
// ticks of the same idle window over the 40 registered packs. Counters: the median of each
// and poll_over_empty, their ratio. The poll's directory checks run on a worker; each poll
// is let finish before the next tick, as the 2 s between polls would.
void BM_MountPollTickVsEmptyTick (benchmark::State& state)
{
    prepareLibrary();
    auto main = std::make_unique<MainComponent>();
    // No repair from focus changes while ticking by hand.
    main->isForegroundProcess = [] { return false; };
    auto window = std::make_unique<Window> (*main);
    // The start-up repairs (first show, after the clean-up) have run.
    if (! pumpUntil ([&] { return firstPageShown (*main) && main->repairsCompleted >= 2; }, 60000))
    {
        state.SkipWithError ("the start-up repairs never finished");
        return;
    }
    main->stopTimer();

    std::vector<double> pollUs, emptyUs;
    for (auto _ : state)
    {
        for (int i = 0; i < 60; ++i)
        {
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            main->timerCallback();
            const auto us = (juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0;
            if (main->isMountPollInFlight())
            {
                pollUs.push_back (us);
                pumpUntil ([&] { return ! main->isMountPollInFlight(); }, 5000);
            }
            else
            {
                emptyUs.push_back (us);
            }
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        }
        state.SetIterationTime (pollUs.empty() ? 0.0 : pollUs.back() / 1.0e6);
    }

    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const auto poll = median (pollUs), empty = median (emptyUs);
    state.counters["polls"] = (double) pollUs.size();
    state.counters["poll_tick_us"] = poll;
    state.counters["empty_tick_us"] = empty;
    state.counters["poll_over_empty"] = poll / juce::jmax (empty, 1.0e-3);
    window.reset();
    main.reset();
}
BENCHMARK (BM_MountPollTickVsEmptyTick)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (30);

// Switching between two search tabs until the first block of the tab's rows is in,
// against applyFilter with the same state and text until its first block, alternately
// in the same run. Tab 0 holds "kick" loops, tab 1 the whole library. The heartbeat is
// stopped, so each side runs exactly one query.
void BM_TabSwitchVsApplyFilter (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    auto& browser = *main->getBrowserController();
    auto& panel = *main->getFileBrowser();
    auto& tabs = *main->getTabManager();
    panel.searchBox.setText ("kick", false);
    browser.loopMode = 1;
    tabs.addTab();
    tabs.addTab();

    auto untilFirstBlock = [&] (auto&& start)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        start();
        if (! pumpUntil ([&] { return browser.cache.hasRow (0); }, 30000))
            return -1.0;
        return juce::Time::getMillisecondCounterHiRes() - t0;
    };

    double switchMs = 0.0, filterMs = 0.0;
    int next = 0;
    for (auto _ : state)
    {
        const auto s = untilFirstBlock ([&] { tabs.switchTab (next); });
        const auto f = untilFirstBlock ([&] { browser.applyFilter (panel.searchBox.getText()); });
        if (s < 0.0 || f < 0.0)
        {
            state.SkipWithError ("rows never arrived");
            break;
        }
        next = 1 - next;
        switchMs += s;
        filterMs += f;
        state.SetIterationTime (s / 1000.0);
    }
    const auto n = (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["switch_ms"] = switchMs / n;
    state.counters["apply_filter_ms"] = filterMs / n;
    state.counters["switch_per_apply_filter"] = filterMs > 0.0 ? switchMs / filterMs : 0.0;
    window.reset();
    main.reset();
}
BENCHMARK (BM_TabSwitchVsApplyFilter)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (40);

// One heartbeat tick of the idle window with the keyboard shortcuts' two steps (the
// held-key poll and the listener walk over every component), against the same tick
// without them: each tick is timed whole, then the two steps are timed alone right
// after it, so "without" is the tick less its steps, from the same moment of the run.
void BM_HeartbeatShortcutSteps (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    auto* shortcuts = main->getShortcuts();
    if (shortcuts == nullptr)
    {
        state.SkipWithError ("no shortcuts");
        return;
    }

    std::vector<double> tickUs, stepsUs;
    for (auto _ : state)
    {
        auto t0 = juce::Time::getMillisecondCounterHiRes();
        main->timerCallback();
        const auto tick = (juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0;
        t0 = juce::Time::getMillisecondCounterHiRes();
        shortcuts->handleTimerTick();
        shortcuts->installGlobalKeyListener();
        const auto steps = (juce::Time::getMillisecondCounterHiRes() - t0) * 1000.0;
        tickUs.push_back (tick);
        stepsUs.push_back (steps);
        state.SetIterationTime (tick / 1.0e6);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double with = median (tickUs), steps = median (stepsUs);
    const double without = juce::jmax (with - steps, 1.0e-3);
    int components = 0;
    std::function<void (juce::Component&)> count = [&] (juce::Component& c)
    {
        ++components;
        for (auto* child : c.getChildren())
            count (*child);
    };
    count (*window);
    state.counters["median_us_with"] = with;
    state.counters["median_us_steps"] = steps;
    state.counters["with_over_without"] = with / without;
    state.counters["components"] = components;
    window.reset();
    main.reset();
}
BENCHMARK (BM_HeartbeatShortcutSteps)->UseManualTime()->Unit (benchmark::kMicrosecond)->Iterations (1000);

// Two real files among the generated rows, found by their name.
constexpr const char* loadBenchName = "loadbench";

std::vector<juce::File> addLoadBenchFiles()
{
    static std::vector<juce::File> files;
    if (! files.empty())
        return files;
    auto folder = AppPaths::dataFolder().getChildFile ("load-bench");
    folder.createDirectory();
    for (int i = 0; i < 2; ++i)
    {
        auto f = folder.getChildFile (juce::String (loadBenchName) + "_" + juce::String (i) + ".wav");
        if (! benchfixtures::writeWav (f, benchfixtures::stereoSine (44100.0, 8.0 + i), 44100.0))
            return {};
        files.push_back (f);
    }

    DatabaseManager database (AppPaths::databaseFile());
    std::vector<juce::String> paths;
    for (auto& f : files)
        paths.push_back (f.getFullPathName());
    database.insertSampleBatch (paths);
    std::vector<ProcessedAudio> batch;
    for (const auto& info : database.getAllFilePaths (0, 0))
    {
        if (! info.path.contains (loadBenchName))
            continue;
        ProcessedAudio r;
        r.id = info.id;
        r.durMs = info.path.contains (juce::String (loadBenchName) + "_0") ? 8000 : 9000;
        r.bpmInt = 120;
        r.category = 8;
        r.peaks.fill (0xaa);
        batch.push_back (r);
    }
    database.saveAnalysisBatch (batch);
    return files;
}

// One frame of an arrow step: the list scrolled by one row with the next row selected,
// and the waveform panel showing a fresh preview drawn from that row's cached peaks (the
// state the window shows before the file's own render arrives). The frame is painted as
// the window's peer paints it: the areas cleared, then the window drawn into them. The
// areas are the list's rows and the waveform panel. Baseline, in the same run: one fill of
// the same areas. Counters: the medians of the frame, of its list and panel parts alone,
// and of the fill, and frame_per_fill.
void BM_StepFrameVsFill (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    auto* table = main->getSampleTableListBox();
    auto* panel = main->getWaveformPanel();
    auto& browser = *main->getBrowserController();
    if (table == nullptr || panel == nullptr)
    {
        state.SkipWithError ("no table or waveform panel");
        return;
    }
    auto& viewport = *table->getViewport();
    const int rowH = table->getRowHeight();

    const auto areaOf = [&] (juce::Component& c, juce::Rectangle<int> local)
    { return main->getLocalArea (&c, local); };
    const auto listArea = areaOf (viewport, viewport.getLocalBounds());
    const auto panelArea = areaOf (*panel, panel->getLocalBounds());
    juce::RectangleList<int> frameAreas (listArea);
    frameAreas.add (panelArea);
    const auto total = frameAreas.getBounds();
    juce::Image image (juce::Image::ARGB, total.getWidth(), total.getHeight(), true);

    // As the peer: each area cleared, then the window painted through the areas.
    const auto paint = [&] (const juce::RectangleList<int>& areas)
    {
        auto clip = areas;
        clip.offsetAll (-total.getX(), -total.getY());
        for (const auto& r : clip)
            image.clear (r);
        juce::LowLevelGraphicsSoftwareRenderer context (image, -total.getPosition(), clip);
        juce::Graphics g (context);
        main->paintEntireComponent (g, true);
    };
    const auto timed = [] (auto&& step)
    {
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        step();
        return juce::Time::getMillisecondCounterHiRes() - t0;
    };

    // Row by row down from the top, the next row always one below the last whole row shown.
    const int shownRows = viewport.getMaximumVisibleHeight() / rowH;
    int row = shownRows - 1;
    table->selectRow (row);
    std::vector<double> frameMs, listMs, panelMs, fillMs;
    const auto step = [&]
    {
        ++row;
        table->selectRow (row);
        if (viewport.getViewPositionY() != (row - shownRows + 1) * rowH)
            viewport.setViewPosition (0, (row - shownRows + 1) * rowH);
        // Every row shown is in the cache, as in a list browsed a while; the heartbeat (stopped
        // here) asks for the blocks.
        for (int tick = 0; tick < 2000; ++tick)
        {
            main->timerCallback();
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
            if (browser.cache.hasRow (row) && browser.cache.hasRow (row - shownRows))
                break;
        }
        // The cached row's preview, as the window shows it until the file's own render.
        if (const auto record = browser.cache.getRow (row))
        {
            panel->fileAvailable = true;
            panel->hasOverview = true;
            panel->fallbackDurationSeconds = juce::jmax (0.5, record->durationMs * 0.001);
            std::copy (record->peaks.begin(), record->peaks.end(), panel->overviewPeaks.begin());
        }
        panel->previewImage = {};
        panel->waveformDirty = true;
    };
    for (int i = 0; i < 5; ++i)
    {
        step();
        paint (frameAreas);
    }

    for (auto _ : state)
    {
        step();
        const auto frame = timed ([&] { paint (frameAreas); });
        frameMs.push_back (frame);
        state.SetIterationTime (frame / 1000.0);

        step();
        listMs.push_back (timed ([&] { paint (juce::RectangleList<int> (listArea)); }));
        step();
        panelMs.push_back (timed ([&] { paint (juce::RectangleList<int> (panelArea)); }));

        fillMs.push_back (timed ([&]
        {
            juce::Graphics g (image);
            for (const auto& r : frameAreas)
            {
                g.setColour (juce::Colour (0xff000000u | (juce::uint32) fillMs.size()));
                g.fillRect (r - total.getPosition());
            }
        }));
    }
    const auto median = [] (std::vector<double> v)
    {
        std::sort (v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const auto frame = median (frameMs), fill = median (fillMs);
    state.counters["frame_ms"] = frame;
    state.counters["list_ms"] = median (listMs);
    state.counters["panel_ms"] = median (panelMs);
    state.counters["fill_ms"] = fill;
    state.counters["frame_per_fill"] = fill > 0.0 ? frame / fill : 0.0;
    window.reset();
    main.reset();
}
BENCHMARK (BM_StepFrameVsFill)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (200);

// Selecting a row (the window's selection path, loadSelectedFile) until the waveform
// of that sample is on screen: the audition, edit state, clip gain and markers, the
// pyramid read from its peak file (the memory cache is emptied before each selection),
// the first render from it and the repaint. The baseline is ActiveSampleController's
// bare loadSample call on the same files, on a controller with no hooks and an engine of
// its own, measured alternately in the same run (the time until that engine has the
// file is reported beside it).
void BM_SampleLoadedSequence (benchmark::State& state)
{
    prepareLibrary();
    if (addLoadBenchFiles().size() != 2)
    {
        state.SkipWithError ("could not write the audio files");
        return;
    }
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;

    auto& browser = *main->getBrowserController();
    browser.applyFilter (loadBenchName);
    if (! pumpUntil ([&] { return browser.rowCount.load() == 2 && browser.cache.hasRow (0) && browser.cache.hasRow (1); }, 30000)
        || main->getWaveformPanel() == nullptr)
    {
        state.SkipWithError ("the bench files never showed");
        return;
    }
    auto& panel = *main->getWaveformPanel();
    auto& active = *main->getActiveSample();
    auto& peaks = *main->getPeakManager();
    std::vector<SampleRecord> records { *browser.cache.getRow (0), *browser.cache.getRow (1) };

    int rendered = 0;
    auto windowHook = panel.onImageRendered;
    panel.onImageRendered = [&rendered, windowHook] (double offset, double zoom)
    {
        ++rendered;
        if (windowHook)
            windowHook (offset, zoom);
    };
    auto select = [&] (int row)
    {
        peaks.getCache().clear();
        rendered = 0;
        const auto t0 = juce::Time::getMillisecondCounterHiRes();
        main->loadSelectedFile (row, false);
        const bool shown = pumpUntil ([&]
                                      {
                                          return active.currentSampleId == records[(size_t) row].id && panel.getPyramid() != nullptr
                                                 && rendered > 0 && ! panel.isRenderInFlight();
                                      },
                                      10000);
        if (auto* peer = window->getPeer())
            peer->performAnyPendingRepaintsNow();
        return shown ? juce::Time::getMillisecondCounterHiRes() - t0 : -1.0;
    };
    // The window's start-up load of a first row may still be pending: it then loads the first
    // row of this list, and selecting that row again changes nothing on screen, so nothing
    // would ever render for it. It is let land first, and each selection below goes to the
    // row not shown.
    pumpUntil ([&] { return ! main->isStartupLoadPendingForToken (browser.generation.load()); }, 10000);
    pumpUntil ([&]
               {
                   return (active.currentSampleId == records[0].id || active.currentSampleId == records[1].id)
                          && panel.getPyramid() != nullptr && ! panel.isRenderInFlight();
               },
               2000);
    const int first = active.currentSampleId == records[0].id ? 1 : 0;
    // Each file's peak file is written by its first showing.
    for (int row : { first, 1 - first, first, 1 - first })
        if (select (row) < 0.0)
        {
            const auto why = juce::String ("the waveform never showed: active ") + juce::String (active.currentSampleId) + " of "
                             + juce::String (records[(size_t) row].id) + ", pyramid " + juce::String ((int) (panel.getPyramid() != nullptr))
                             + ", renders " + juce::String (rendered) + ", file " + juce::String ((int) panel.fileAvailable)
                             + ", width " + juce::String (panel.getWidth()) + ", path " + records[(size_t) row].filePath;
            state.SkipWithError (why.toRawUTF8());
            return;
        }
    const int fileHitsBefore = peaks.getStats().fileHits.load();

    juce::ThreadPool pool (2);
    auto guard = BackgroundWorkGuard::create();
    juce::AudioDeviceManager devices;
    AudioEngine engine (devices);
    engine.prepareToPlay (512, 44100.0);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    double bareMs = 0.0, barePublishMs = 0.0, sequenceMs = 0.0;
    {
        ActiveSampleController bare (&engine, &main->getDatabase(), &formats, &pool, guard);
        // The call itself, and the time until the engine has the file.
        auto bareLoad = [&] (int row)
        {
            const int published = engine.getPublishCount();
            const auto t0 = juce::Time::getMillisecondCounterHiRes();
            bare.loadSample (records[(size_t) row], false);
            const auto t1 = juce::Time::getMillisecondCounterHiRes();
            pumpUntil ([&] { return engine.getPublishCount() > published; }, 10000);
            barePublishMs += juce::Time::getMillisecondCounterHiRes() - t0;
            return t1 - t0;
        };

        int row = 1 - first;
        for (auto _ : state)
        {
            row = 1 - row;
            const double ms = select (row);
            if (ms < 0.0)
            {
                state.SkipWithError ("the waveform never showed");
                break;
            }
            sequenceMs += ms;
            state.SetIterationTime (ms / 1000.0);
            bareMs += bareLoad (row);
        }
        pumpUntil ([] { return false; }, 50);
    }
    guard->beginShutdownAndWait (std::chrono::seconds (10));
    pool.removeAllJobs (true, 2000);

    const auto n = (double) juce::jmax ((juce::int64) 1, (juce::int64) state.iterations());
    state.counters["sequence_ms"] = sequenceMs / n;
    state.counters["bare_load_ms"] = bareMs / n;
    state.counters["bare_load_to_engine_ms"] = barePublishMs / n;
    state.counters["x_bare_load"] = bareMs > 0.0 ? sequenceMs / bareMs : 0.0;
    state.counters["peak_file_hits"] = peaks.getStats().fileHits.load() - fileHitsBefore;
    panel.onImageRendered = windowHook;
    window.reset();
    main.reset();
}
BENCHMARK (BM_SampleLoadedSequence)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (20);
} // namespace

// Ctrl+A over the whole list, then "Tag Selected (n)..." chosen from the table's menu and
// the dialog's Apply, and the tags written to the end: the longest the message thread
// stopped (MessageThreadWatchdog, 5 ms threshold) from the gesture to the last row, beside
// the longest while the same window sits idle for three seconds in the same run.
// `acted_on` is the count the menu names and the dialog acts on: every row of the list;
// `tagged_in_3s` the rows written three seconds after Apply; `tag_all_ms` the time from
// Apply to the last row written (capped by VELTO_BENCH_TAG_LIMIT_S, default 180 s), beside
// `baseline_ms`: one plain UPDATE of every row's TAGS in the same library, in the same run.
void BM_SelectAllAndTagStall (benchmark::State& state)
{
    std::unique_ptr<MainComponent> main;
    std::unique_ptr<Window> window;
    if (! openOnFirstPage (state, main, window))
        return;
    auto* browser = main->getBrowserController();
    auto* table = main->getSampleTableListBox();
    auto* ops = main->getSampleOperations();
    if (! pumpUntil ([&] { return browser->currentList != nullptr; }, 120000))
    {
        state.SkipWithError ("the list's ids never arrived");
        return;
    }
    const auto modalAlert = [] { return dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()); };
    const auto tagged = [&main] (const char* tags)
    {
        return main->getDatabase().connection.withReader ([tags] (sqlite3* db)
        {
            SqliteStatement count (db, "SELECT COUNT(*) FROM SAMPLES WHERE TAGS = ?;");
            count.bindText (1, tags);
            return count.next() ? count.columnInt (0) : -1;
        }, -1);
    };
    const double limitMs = 1000.0 * benchfixtures::envCount ("VELTO_BENCH_TAG_LIMIT_S", 180, 1);

    for (auto _ : state)
    {
        // The baseline: every row's tags in one statement.
        const auto baselineStart = juce::Time::getMillisecondCounterHiRes();
        main->getDatabase().connection.withWriterTransaction ([] (sqlite3* db)
        {
            return SqliteConnection::exec (db, "UPDATE SAMPLES SET TAGS = 'baseline';");
        });
        const double baselineMs = juce::Time::getMillisecondCounterHiRes() - baselineStart;

        MessageThreadWatchdog idle (5.0);
        idle.start();
        pumpUntil ([] { return false; }, 3000);
        idle.stop();

        MessageThreadWatchdog watchdog (5.0);
        watchdog.start();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        table->keyPressed (juce::KeyPress ('a', juce::ModifierKeys::ctrlModifier, 0));
        auto target = ops->prepareMenuTarget (0, nullptr);
        if (! target.has_value())
        {
            state.SkipWithError ("no menu for the first row");
            break;
        }
        ops->chooseMenuItem (SampleOperationsController::tagSelectedItem, target->record, target->targets);
        if (! pumpUntil ([&] { return modalAlert() != nullptr; }, 30000))
        {
            state.SkipWithError ("the tag dialog never opened");
            break;
        }
        auto* alert = modalAlert();
        alert->getTextEditor ("tags")->setText ("bench");
        alert->exitModalState (1);
        const auto applied = juce::Time::getMillisecondCounterHiRes();
        const int rows = (int) target->targets.count();
        // The rows written three seconds after Apply, then the time to the last one, counted
        // on a thread of the bench's own (a count of half a million tags is a read the window
        // never makes).
        std::atomic<int> in3s { -1 };
        std::atomic<double> allMsSeen { -1.0 };
        std::atomic<bool> giveUp { false };
        std::thread counter ([&]
        {
            while (! giveUp.load() && juce::Time::getMillisecondCounterHiRes() - applied < 3000.0)
                juce::Thread::sleep (5);
            in3s = tagged ("bench");
            while (! giveUp.load())
            {
                if (tagged ("bench") >= rows)
                {
                    allMsSeen = juce::Time::getMillisecondCounterHiRes() - applied;
                    return;
                }
                juce::Thread::sleep (100);
            }
        });
        pumpUntil ([&] { return allMsSeen.load() >= 0.0; }, (int) limitMs);
        giveUp = true;
        counter.join();
        const double allMs = allMsSeen.load() >= 0.0 ? allMsSeen.load() : limitMs;
        watchdog.stop();
        state.SetIterationTime ((juce::Time::getMillisecondCounterHiRes() - start) / 1000.0);

        state.counters["longest_stall_ms"] = watchdog.longestMilliseconds();
        state.counters["idle_longest_ms"] = idle.longestMilliseconds();
        state.counters["acted_on"] = rows;
        state.counters["tagged_in_3s"] = in3s.load();
        state.counters["tagged_at_end"] = tagged ("bench");
        state.counters["tag_all_ms"] = allMs;
        state.counters["baseline_ms"] = baselineMs;
        state.counters["ratio"] = baselineMs > 0 ? allMs / baselineMs : 0.0;
        state.counters["rows"] = browser->rowCount.load();
        for (const auto& stall : watchdog.longest (3))
            std::printf ("stall %.1f ms %s\n", stall.milliseconds, stall.scope.toRawUTF8());
    }
    // The window's shutdown stops the tag writer between rows.
    window.reset();
    main.reset();
}
BENCHMARK (BM_SelectAllAndTagStall)->UseManualTime()->Unit (benchmark::kMillisecond)->Iterations (1);
