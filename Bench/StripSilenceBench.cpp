// The strip-silence scan of a long file against a plain decode of the same file in the
// same iteration (x_decode = scan time / decode time). The file is a stereo 44.1 kHz WAV
// with 10 s of silence at each end of VELTO_BENCH_STRIP_SECONDS of sound (default 300 s),
// so the scan reads everything and tests every frame of the silent ends.
#include "Audio/AudibleRangeScanner.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double rate = 44100.0;

struct StripBenchFile
{
    StripBenchFile()
    {
        folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-strip", "");
        folder.createDirectory();
        const int soundSeconds = benchfixtures::envCount ("VELTO_BENCH_STRIP_SECONDS", 300, 1);
        const auto sound = benchfixtures::stereoSine (rate, soundSeconds);
        const int pad = (int) (10.0 * rate);
        juce::AudioBuffer<float> all (2, sound.getNumSamples() + 2 * pad);
        all.clear();
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom (ch, pad, sound, ch, 0, sound.getNumSamples());
        file = folder.getChildFile ("long.wav");
        benchfixtures::writeWav (file, all, rate);
        formats.registerBasicFormats();
    }
    ~StripBenchFile() { folder.deleteRecursively(); }

    juce::File folder, file;
    juce::AudioFormatManager formats;
};

StripBenchFile& benchFile()
{
    static StripBenchFile holder;
    return holder;
}

void BM_StripSilenceScan (benchmark::State& state)
{
    auto& f = benchFile();
    constexpr int block = AudibleRangeScanner::blockFrames;
    juce::AudioBuffer<float> buffer (2, block);
    double decodeTotal = 0.0, scanTotal = 0.0;

    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        {
            std::unique_ptr<juce::AudioFormatReader> r (f.formats.createReaderFor (f.file));
            for (juce::int64 start = 0; start < r->lengthInSamples; start += block)
                r->read (buffer.getArrayOfWritePointers(), 2, start, (int) juce::jmin ((juce::int64) block, r->lengthInSamples - start));
            benchmark::DoNotOptimize (buffer.getSample (0, 0));
        }
        const auto t1 = Clock::now();
        auto range = AudibleRangeScanner::scan (f.formats, f.file);
        benchmark::DoNotOptimize (range);
        const auto t2 = Clock::now();
        decodeTotal += std::chrono::duration<double> (t1 - t0).count();
        scanTotal += std::chrono::duration<double> (t2 - t1).count();
    }

    const double n = (double) state.iterations();
    state.counters["scan_ms"] = 1000.0 * scanTotal / n;
    state.counters["decode_ms"] = 1000.0 * decodeTotal / n;
    state.counters["x_decode"] = scanTotal / decodeTotal;
}
BENCHMARK (BM_StripSilenceScan)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();
} // namespace
