// Per-file analysis against plain decoding of the same files, one thread: a generated
// folder of one-shots and loops (VELTO_BENCH_ANALYSIS_FILES sets their number, default 60),
// and the real compressed drum kits of Debian's hydrogen packages when they are installed
// (VELTO_BENCH_KITS_DIR names another folder of kits).
#include "Analysis/AnalysisEngine.h"
#include "Analysis/MfccFingerprint.h"
#include "Audio/AudioFileOpener.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace
{
int fileCount()
{
    return benchfixtures::envCount ("VELTO_BENCH_ANALYSIS_FILES", 60, 2);
}

// Half one-shots (0.2 to 1.5 s: decaying tones and noise hits), half loops (2 to 8 bars
// of drum-like clicks with a bass tone, 4 to 20 s, some stereo).
std::vector<juce::File> makeCorpus (int count)
{
    const double rate = 44100.0;
    auto folder = AppPaths::tempFolder().getChildFile ("bench-analysis-" + juce::String (count));
    std::vector<juce::File> files;
    juce::Random random (11);
    folder.createDirectory();

    for (int i = 0; i < count; ++i)
    {
        const bool loop = i % 2 == 1;
        const auto file = folder.getChildFile ((loop ? "groove_" : "shot_") + juce::String (i) + ".wav");
        files.push_back (file);
        if (file.existsAsFile())
            continue;

        const double bpm = 80.0 + 10.0 * (i % 10);
        const int bars = (int[]) { 2, 4, 8 }[i % 3];
        const double seconds = loop ? juce::jmin (20.0, bars * 240.0 / bpm) : 0.2 + 0.1 * (i % 14);
        const int channels = (loop && i % 4 == 1) ? 2 : 1;
        const int n = (int) (seconds * rate);
        juce::AudioBuffer<float> audio (channels, n);
        audio.clear();

        for (int s = 0; s < n; ++s)
        {
            const double t = s / rate;
            float v;
            if (loop)
                v = benchfixtures::grooveSample (t, bpm, random);
            else if (i % 4 == 0)
                v = (float) std::exp (-t * 6.0) * 0.8f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * (60.0 + 200.0 * std::exp (-t * 30.0)) * t);
            else
                v = benchfixtures::noiseHitSample (t, random);
            for (int ch = 0; ch < channels; ++ch)
                audio.setSample (ch, s, v);
        }
        benchfixtures::writeWav (file, audio, rate);
    }
    return files;
}

void measureAnalysisVsDecode (benchmark::State& state, const std::vector<juce::File>& files)
{
    AnalysisEngine engine;
    AudioFileOpener::registerFormats (engine.getFormatManager());
    // The analysis' own reader, so only the analysis work differs.
    juce::AudioFormatManager decoder;
    AudioFileOpener::registerFormats (decoder);

    double analyseSeconds = 0.0, decodeSeconds = 0.0, analyseCpu = 0.0, decodeCpu = 0.0;
    juce::int64 rounds = 0;
    for (auto _ : state)
    {
        using Clock = std::chrono::steady_clock;
        std::atomic<bool> cancel { false };

        const auto c0 = benchfixtures::threadCpuSeconds();
        const auto a0 = Clock::now();
        for (const auto& f : files)
            engine.analyzeFileAsync (f, 1, cancel, [] (const ProcessedAudio& p) { benchmark::DoNotOptimize (p.bpmInt); });
        const auto a1 = Clock::now();
        const auto c1 = benchfixtures::threadCpuSeconds();

        analyseSeconds += std::chrono::duration<double> (a1 - a0).count();
        analyseCpu += c1 - c0;
        // Decoding only: the whole file, in the analysis' chunk size.
        decodeSeconds += benchfixtures::decodeAll (files, [&decoder] (const juce::File& f)
                                                   { return AudioFileOpener::createReader (decoder, f); });
        decodeCpu += benchfixtures::threadCpuSeconds() - c1;
        ++rounds;
    }

    const double processed = (double) files.size() * (double) rounds;
    const double analysePerSecond = processed / analyseSeconds;
    const double decodePerSecond = processed / decodeSeconds;
    state.counters["files"] = (double) files.size();
    state.counters["analyse_files_per_s"] = analysePerSecond;
    state.counters["decode_files_per_s"] = decodePerSecond;
    // Files per second of analysis over those of decoding alone (below 1: analysis is slower).
    state.counters["analysis_over_decode"] = analysePerSecond / decodePerSecond;
    // The same as a cost: analysis time over decode time (the target is at most 2).
    state.counters["analysis_time_x_decode"] = decodePerSecond / analysePerSecond;
    // The same in CPU seconds of this thread, which a busy machine hardly moves.
    state.counters["analysis_cpu_x_decode"] = analyseCpu / decodeCpu;
}

// The audio fingerprint on its own (read, mix, frames) against decoding the same files:
// what it adds to each file's analysis, and what the back-fill costs per file.
void BM_FingerprintVsDecode (benchmark::State& state)
{
    const auto files = makeCorpus (fileCount());
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);

    double fingerprintCpu = 0.0, decodeCpu = 0.0;
    for (auto _ : state)
    {
        const auto c0 = benchfixtures::threadCpuSeconds();
        for (const auto& f : files)
            if (auto reader = AudioFileOpener::createReader (formats, f))
                benchmark::DoNotOptimize (MfccFingerprint::ofReader (*reader, AnalysisEngine::analysedSeconds));
        const auto c1 = benchfixtures::threadCpuSeconds();
        benchfixtures::decodeAll (files, [&formats] (const juce::File& f) { return AudioFileOpener::createReader (formats, f); });
        decodeCpu += benchfixtures::threadCpuSeconds() - c1;
        fingerprintCpu += c1 - c0;
    }
    state.counters["files"] = (double) files.size();
    // CPU seconds of fingerprinting (its own decode included) over those of decoding alone.
    state.counters["fingerprint_cpu_x_decode"] = fingerprintCpu / decodeCpu;
    if (! files.empty())
        files.front().getParentDirectory().deleteRecursively();
}

void BM_AnalysisVsDecode (benchmark::State& state)
{
    const auto files = makeCorpus (fileCount());
    measureAnalysisVsDecode (state, files);
    if (! files.empty())
        files.front().getParentDirectory().deleteRecursively();
}

void BM_AnalysisVsDecodeRealKits (benchmark::State& state)
{
    const auto files = benchfixtures::kitFiles();
    if (files.empty())
    {
        state.SkipWithError ("no kits installed (hydrogen-data, hydrogen-drumkits-effects)");
        return;
    }
    measureAnalysisVsDecode (state, files);
}
} // namespace

BENCHMARK (BM_FingerprintVsDecode)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AnalysisVsDecode)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AnalysisVsDecodeRealKits)->Unit (benchmark::kMillisecond)->MinTime (2.0);
