// Offline render speed as a multiple of real time ("x_realtime": seconds of source audio
// rendered per second of wall time) for the plain, resampling, varispeed, time-stretch and
// pitch-shift paths, each writing a stereo WAV. Every iteration misses the cache (the render
// is deleted afterwards). VELTO_BENCH_RENDER_SECONDS sets the source length (default 20 s).
#include "Audio/AudioRenderer.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
// Clamps the length to 1 to 600 seconds. Text that does not parse as a number reads as 0 and so
// becomes 1 second, while an unset variable gives 20.
double sourceSeconds()
{
    const auto text = juce::SystemStats::getEnvironmentVariable ("VELTO_BENCH_RENDER_SECONDS", "20");
    return juce::jlimit (1.0, 600.0, text.getDoubleValue());
}

// A stereo 16-bit 44.1 kHz chord with a little noise, written once per run.
juce::File benchSource()
{
    // Built on the first call and shared by the later benchmarks in the process. renderPath calls
    // this before its timed loop, so synthesis and disk writing stay out of the figures.
    static const juce::File file = []
    {
        auto folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-render", "");
        folder.createDirectory();
        auto f = folder.getChildFile ("bench source.wav");
        const int frames = (int) (sourceSeconds() * 44100.0);
        juce::AudioBuffer<float> audio (2, frames);
        // The fixed seed gives the same noise in every run, so results can be compared. The sum
        // peaks at about 0.46 (0.3 times 1.5, plus 0.01), well below full scale.
        juce::Random random (7);
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / 44100.0;
            const float v = 0.3f * (float) (std::sin (2 * juce::MathConstants<double>::pi * 220.0 * t)
                                            + 0.5 * std::sin (2 * juce::MathConstants<double>::pi * 331.0 * t))
                            + 0.02f * (random.nextFloat() - 0.5f);
            audio.setSample (0, i, v);
            audio.setSample (1, i, -v);
        }
        benchfixtures::writeWav (f, audio, 44100.0, 16);
        return f;
    }();
    return file;
}

// Shared body of the benchmarks below, which differ in semitones, mode and sample rate alone.
// Three semitones go with mode 0 for varispeed, 1 for stretch and 2 for pitch; a rate of 0.0 is
// passed where no target rate is wanted.
void renderPath (benchmark::State& state, double semitones, int mode, double sampleRate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    const auto source = benchSource();
    double wallSeconds = 0.0;
    for (auto _ : state)
    {
        // A second clock beside the benchmark's own timer: x_realtime needs the summed wall time
        // of the renders, without the file deletion below.
        const auto started = std::chrono::steady_clock::now();
        const auto result = AudioRenderer::renderProcessed (formats, source, 0.0, 0.0, semitones, 0.8f, 24, sampleRate, 2,
                                                            mode, false, false, -0.1f, 0.0, 0.0, nullptr, nullptr);
        // Any status but Rendered ends the benchmark, so a result that was not freshly rendered
        // cannot raise the speed. SkipWithError does not leave the loop by itself, hence the
        // break.
        if (result.status != AudioRenderer::RenderResult::Rendered)
        {
            state.SkipWithError (result.error.toRawUTF8());
            break;
        }
        wallSeconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        result.file.deleteFile();
        state.ResumeTiming();
    }
    // Stays zero when the first render fails, and then no counter is set. As an example, 10
    // renders of a 20 s source in 4 s of wall time give 50.
    if (wallSeconds > 0.0)
        state.counters["x_realtime"] = sourceSeconds() * (double) state.iterations() / wallSeconds;
}

void BM_RenderPlain (benchmark::State& state) { renderPath (state, 0.0, 0, 0.0); }
void BM_RenderResample48k (benchmark::State& state) { renderPath (state, 0.0, 0, 48000.0); }
void BM_RenderVarispeedUp3 (benchmark::State& state) { renderPath (state, 3.0, 0, 0.0); }
void BM_RenderStretchUp3 (benchmark::State& state) { renderPath (state, 3.0, 1, 0.0); }
void BM_RenderPitchUp3 (benchmark::State& state) { renderPath (state, 3.0, 2, 0.0); }
void BM_RenderStretchUp3To48k (benchmark::State& state) { renderPath (state, 3.0, 1, 48000.0); }
} // namespace

BENCHMARK (BM_RenderPlain)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderResample48k)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderVarispeedUp3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderStretchUp3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderPitchUp3)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_RenderStretchUp3To48k)->Unit (benchmark::kMillisecond)->UseRealTime();
