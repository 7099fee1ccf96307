// Painting the time ruler and the bar grid 1920 px wide, against filling the same image
// in the same run (the cost of an empty paint). Arg: seconds visible of a 120 BPM loop.
#include "UI/BarGridComponent.h"
#include "UI/ThemeManager.h"
#include "UI/TimebaseRulerComponent.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// Measures how much painting the ruler and the grid costs relative to a plain fill. Both
// components are set to the same loop, zoom and playhead, then painted straight into one
// off-screen image without a window. Each pass fills the image, paints over it, and adds the two
// times to separate totals, whose ratio becomes a counter.
void BM_RulersPaint1920 (benchmark::State& state)
{
    const double visible = (double) state.range (0);
    constexpr int width = 1920, height = 18;

    TimebaseRulerComponent ruler;
    BarGridComponent grid;
    ruler.setSize (width, height);
    grid.setSize (width, height);
    // For Arg 30 the loop lasts 120 s, zoom 4 leaves 30 s of it in view, and the playhead stands
    // at 45 s.
    ruler.durationSec = grid.durationSec = visible * 4.0;
    ruler.zoom = grid.zoom = 4.0;
    ruler.offset = grid.offset = 0.25;
    grid.sampleBpm = 120.0;
    ruler.playheadSec = grid.playheadSec = visible * 1.5;

    juce::Image image (juce::Image::ARGB, width, 2 * height, true);
    const auto background = ThemeManager::current().snow;
    using Clock = std::chrono::steady_clock;
    double emptySeconds = 0.0, paintSeconds = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        {
            juce::Graphics g (image);
            g.fillAll (background);
        }
        const auto t1 = Clock::now();
        {
            juce::Graphics g (image);
            ruler.paint (g);
            // Moves the grid to the image's lower 18 px, below the ruler; the shift ends with this
            // Graphics.
            g.setOrigin (0, height);
            grid.paint (g);
        }
        const auto t2 = Clock::now();
        emptySeconds += std::chrono::duration<double> (t1 - t0).count();
        paintSeconds += std::chrono::duration<double> (t2 - t1).count();
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
    }
    // The floor keeps the division defined if the clock saw no time pass.
    state.counters["rulers_over_empty_paint"] = paintSeconds / juce::jmax (emptySeconds, 1.0e-12);
    state.counters["grid_lines"] = (double) grid.layoutGrid (width, height).lines.size();
}
} // namespace

BENCHMARK (BM_RulersPaint1920)->Arg (2)->Arg (30)->Arg (600)->Unit (benchmark::kMicrosecond);
