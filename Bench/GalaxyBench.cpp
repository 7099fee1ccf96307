// The galaxy map's two costs at its limit of 15,000 dots: placing them (sampling, two rank
// sorts, the pull and jitter pass) against sorting 15,000 floats, and the first render of
// the dot image against an empty paint of the same size, both measured in the same run.
#include "UI/GalaxyPlacement.h"
#include "UI/GalaxyViewComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <random>

namespace
{
// The fixed seed makes repeated calls return identical dots, so both benchmarks and every run work
// on the same data. Ids start at 1, and the last field cycles through 1 to 18: i = 17 gives 18, i
// = 18 gives 1 again.
std::vector<GalaxyDot> benchDots (int n)
{
    std::mt19937 rng (7);
    std::uniform_real_distribution<float> centroid (80.0f, 9000.0f), noise (0.0f, 1.0f);
    std::vector<GalaxyDot> dots;
    dots.reserve ((size_t) n);
    for (int i = 0; i < n; ++i)
        dots.push_back ({ i + 1, centroid (rng), noise (rng), (int8_t) (1 + i % 18) });
    return dots;
}

using Clock = std::chrono::steady_clock;

void BM_GalaxyPlacement15000 (benchmark::State& state)
{
    const auto dots = benchDots (GalaxyPlacement::maxDots);
    std::vector<float> values;
    for (const auto& d : dots)
        values.push_back (d.x);

    double baselineSeconds = 0.0, placeSeconds = 0.0;
    for (auto _ : state)
    {
        // Each pass sorts a fresh copy, since sorting an already sorted array is different work.
        // The copy is made before t0 and stays out of the baseline.
        auto copy = values;
        const auto t0 = Clock::now();
        std::sort (copy.begin(), copy.end());
        const auto t1 = Clock::now();
        // t1 ends the baseline and starts the placement, so nothing may be added between the two;
        // the sampling counts as placement.
        const auto placed = GalaxyPlacement::place (GalaxyPlacement::sampleDown (dots));
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize (copy.data());
        benchmark::DoNotOptimize (placed.data());
        baselineSeconds += std::chrono::duration<double> (t1 - t0).count();
        placeSeconds += std::chrono::duration<double> (t2 - t1).count();
    }
    // Both sums cover the same passes, so the pass count cancels: 2 ms over 0.5 ms gives 4. The
    // floor only prevents a division by zero.
    state.counters["placement_over_float_sort"] = placeSeconds / juce::jmax (baselineSeconds, 1.0e-12);
}

void BM_GalaxyFirstRender (benchmark::State& state)
{
    constexpr int width = 1200, height = 700;
    juce::Font font (12.0f);
    GalaxyViewComponent view (font);
    view.setSize (width, height);
    const auto dots = benchDots (GalaxyPlacement::maxDots);
    juce::Image image (juce::Image::ARGB, width, height, true);

    double emptySeconds = 0.0, renderSeconds = 0.0;
    for (auto _ : state)
    {
        // Handing over the data is kept out of the reported time, which still includes both
        // paints; only the counter separates them.
        state.PauseTiming();
        view.setData (dots); // new data: the next paint draws every dot
        state.ResumeTiming();
        const auto t0 = Clock::now();
        {
            // The inner scope destroys the graphics context before t1 is read, so its teardown
            // counts in the empty paint, just as it does in the view's paint below.
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xFF1E1E1E));
        }
        const auto t1 = Clock::now();
        {
            juce::Graphics g (image);
            view.paint (g);
        }
        const auto t2 = Clock::now();
        benchmark::DoNotOptimize (image.getPixelAt (10, 10));
        emptySeconds += std::chrono::duration<double> (t1 - t0).count();
        renderSeconds += std::chrono::duration<double> (t2 - t1).count();
    }
    state.counters["first_render_over_empty_paint"] = renderSeconds / juce::jmax (emptySeconds, 1.0e-12);
    state.counters["dots_drawn"] = (double) view.getHitboxes().size();
}
} // namespace

BENCHMARK (BM_GalaxyPlacement15000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_GalaxyFirstRender)->Unit (benchmark::kMillisecond);
