// Peak pyramid timings, each against a baseline measured in the same iteration:
//  - building a pyramid from a stereo 44.1 kHz WAV, per minute of audio, against a plain
//    decode of the same file in 32768-frame blocks (x_decode);
//  - loading it from its peak file against reading the file's bytes (file_x_read), and
//    from its blob against copying the blob's bytes (blob_x_copy).
// VELTO_BENCH_PEAK_SECONDS sets the file's length (default 60 s).
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"
#include "Waveform/WaveformPeakPyramid.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
using Clock = std::chrono::steady_clock;
constexpr double rate = 44100.0;

double seconds (Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double> (b - a).count();
}

// Owns a temporary folder with one WAV that both benchmarks read; the load benchmark also puts its
// peak file there. The destructor removes the folder with everything in it.
struct PeakBenchFiles
{
    PeakBenchFiles()
    {
        folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-peaks", "");
        folder.createDirectory();
        lengthSeconds = benchfixtures::envCount ("VELTO_BENCH_PEAK_SECONDS", 60, 1);
        audio = folder.getChildFile ("stereo.wav");
        benchfixtures::writeWav (audio, benchfixtures::stereoSine (rate, lengthSeconds), rate);
        // createReaderFor picks from the registered formats, so this must come before the first
        // reader().
        formats.registerBasicFormats();
    }
    ~PeakBenchFiles() { folder.deleteRecursively(); }

    std::unique_ptr<juce::AudioFormatReader> reader() { return std::unique_ptr<juce::AudioFormatReader> (formats.createReaderFor (audio)); }

    juce::File folder, audio;
    double lengthSeconds = 60.0;
    juce::AudioFormatManager formats;
};

// Built on the first call and kept until the process ends. Both benchmarks call it before their
// loops, so writing the WAV is not timed.
PeakBenchFiles& files()
{
    static PeakBenchFiles holder;
    return holder;
}

void BM_PeakPyramidBuild (benchmark::State& state)
{
    auto& f = files();
    double decodeTotal = 0.0, buildTotal = 0.0;
    juce::AudioBuffer<float> block (2, 32768);

    for (auto _ : state)
    {
        // The baseline opens its own reader, as the build below does, so opening the file is in
        // both times. This reader also closes before t1, while the build's reader and pyramid live
        // past t2, so their destruction is not timed.
        const auto t0 = Clock::now();
        {
            auto r = f.reader();
            // The last block is cut to what is left: 2646000 frames (60 s) make 80 full blocks and
            // a last one of 24560.
            for (juce::int64 start = 0; start < r->lengthInSamples; start += 32768)
                r->read (block.getArrayOfWritePointers(), 2, start, (int) juce::jmin ((juce::int64) 32768, r->lengthInSamples - start));
            benchmark::DoNotOptimize (block.getSample (0, 0));
        }
        const auto t1 = Clock::now();
        auto r = f.reader();
        auto pyramid = buildWaveformPeakPyramidFromReader (*r, 32, {});
        benchmark::DoNotOptimize (pyramid);
        const auto t2 = Clock::now();
        decodeTotal += seconds (t0, t1);
        buildTotal += seconds (t1, t2);
    }

    // Minutes of audio over the whole run: a 60 s file and 5 iterations give 5, so a build total
    // of 0.5 s comes out as 100 ms per minute.
    const double minutes = f.lengthSeconds / 60.0 * (double) state.iterations();
    state.counters["build_ms_per_min"] = 1000.0 * buildTotal / minutes;
    state.counters["decode_ms_per_min"] = 1000.0 * decodeTotal / minutes;
    state.counters["x_decode"] = buildTotal / decodeTotal;
}
// The time the library reports spans decode and build together; the counters tell them apart.
BENCHMARK (BM_PeakPyramidBuild)->Unit (benchmark::kMillisecond)->Iterations (5)->UseRealTime();

void BM_PeakPyramidLoad (benchmark::State& state)
{
    auto& f = files();
    auto r = f.reader();
    const auto pyramid = buildWaveformPeakPyramidFromReader (*r, 32, {});
    const auto path = f.folder.getChildFile ("1.vhpk");
    pyramid->saveToFile (path.getFullPathName().toStdString());
    const auto blob = pyramid->saveToBlob();

    double readTotal = 0.0, fileTotal = 0.0, copyTotal = 0.0, blobTotal = 0.0;
    for (auto _ : state)
    {
        const auto t0 = Clock::now();
        juce::MemoryBlock bytes;
        // Read before the load, so that the load is not the one to pay for bringing the file into
        // the system's cache.
        path.loadFileAsData (bytes);
        benchmark::DoNotOptimize (bytes.getData());
        const auto t1 = Clock::now();
        auto fromFile = WaveformPeakPyramid::loadFromFile (path.getFullPathName().toStdString());
        benchmark::DoNotOptimize (fromFile);
        const auto t2 = Clock::now();
        std::vector<std::uint8_t> copy (blob.begin(), blob.end());
        benchmark::DoNotOptimize (copy.data());
        const auto t3 = Clock::now();
        auto fromBlob = WaveformPeakPyramid::loadFromBlob (blob.data(), blob.size());
        benchmark::DoNotOptimize (fromBlob);
        const auto t4 = Clock::now();
        // bytes, fromFile, copy and fromBlob live to the end of the iteration, so freeing them
        // falls after t4, outside the four spans.
        readTotal += seconds (t0, t1);
        fileTotal += seconds (t1, t2);
        copyTotal += seconds (t2, t3);
        blobTotal += seconds (t3, t4);
    }

    const double n = (double) state.iterations();
    state.counters["file_ms"] = 1000.0 * fileTotal / n;
    state.counters["file_x_read"] = fileTotal / readTotal;
    state.counters["blob_ms"] = 1000.0 * blobTotal / n;
    state.counters["blob_x_copy"] = blobTotal / copyTotal;
}
BENCHMARK (BM_PeakPyramidLoad)->Unit (benchmark::kMillisecond)->Iterations (20)->UseRealTime();
} // namespace
