// Audition pool timings: audition call to first audible block (a cached head whose file was
// seen lately, a cached head whose file must first be opened, and a head that must first be
// built from the file), and the audio-thread cost of one block with 20 voices sounding (on
// their heads, and streaming from their chains).
// VELTO_BENCH_AUDITION_SECONDS sets the length of the streamed file (default 30 s).
#include "Audio/AuditionPool.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double deviceRate = 44100.0;
constexpr int deviceBlock = 512;

juce::File benchFolder()
{
    static const juce::File folder = []
    {
        auto f = AppPaths::tempFolder().getNonexistentChildFile ("bench-audition", "");
        f.createDirectory();
        return f;
    }();
    return folder;
}

// A stereo sine WAV of the given length at the given rate.
juce::File writeSineFile (const juce::String& name, double rate, double seconds)
{
    auto file = benchFolder().getChildFile (name);
    if (file.existsAsFile())
        return file;

    if (! benchfixtures::writeWav (file, benchfixtures::stereoSine (rate, seconds), rate, 24))
        return {};
    return file;
}

double streamSeconds()
{
    const auto v = juce::SystemStats::getEnvironmentVariable ("VELTO_BENCH_AUDITION_SECONDS", "30").getDoubleValue();
    return v > 1.0 ? v : 30.0;
}

bool pumpIsAudible (AuditionPool& pool, juce::AudioBuffer<float>& out)
{
    out.clear();
    pool.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, out.getNumSamples()));
    return out.getMagnitude (0, 0, out.getNumSamples()) > 0.0f;
}

void waitForHead (AuditionPool& pool, juce::AudioFormatManager& formats, int id, const juce::File& file)
{
    // Playing once caches the head; a stop then leaves the cache warm.
    juce::AudioBuffer<float> out (2, deviceBlock);
    pool.play (id, file, formats);
    for (int i = 0; i < 2000 && ! pool.hasActiveVoices(); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    pool.stopAll();
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
}

// Stands in for the device: pulls blocks back to back on its own thread and notes when
// the first audible one comes out. Returns seconds from `callTime` to that block.
double timeToFirstSound (AuditionPool& pool, const std::function<void()>& auditionCall, double& callSeconds)
{
    std::atomic<bool> started { false };
    Clock::time_point audibleAt {};
    std::thread device ([&]
    {
        juce::AudioBuffer<float> out (2, deviceBlock);
        started.store (true);
        const auto giveUp = Clock::now() + std::chrono::seconds (5);
        while (Clock::now() < giveUp)
        {
            if (pumpIsAudible (pool, out))
            {
                audibleAt = Clock::now();
                return;
            }
        }
    });
    while (! started.load())
        std::this_thread::yield();

    const auto callTime = Clock::now();
    auditionCall();
    callSeconds += std::chrono::duration<double> (Clock::now() - callTime).count();
    device.join();
    return std::chrono::duration<double> (audibleAt - callTime).count();
}

enum class Head { seenLately, seenLongAgo, notCached };

void runFirstSoundBenchmark (benchmark::State& state, Head kind)
{
    const bool cached = kind != Head::notCached;
    // No look is recent enough: every cached head waits for its file's open.
    std::optional<AuditionPool::RecentLookWindow> window;
    if (kind == Head::seenLongAgo)
        window.emplace (-1);
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    AuditionPool pool;
    pool.prepareToPlay (deviceRate, deviceBlock);
    const auto file = writeSineFile ("short.wav", 48000.0, 2.0);
    if (cached)
        waitForHead (pool, formats, 1, file);

    int nextId = 1000;
    double callSeconds = 0;
    for (auto _ : state)
    {
        // A fresh identifier is never in the head cache: the build job decodes and
        // resamples the head before the voice can sound.
        const int id = cached ? 1 : nextId++;
        state.SetIterationTime (timeToFirstSound (pool, [&] { pool.play (id, file, formats); }, callSeconds));
        pool.stopAll();
        // Lets the build that the play queued finish outside the measurement.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        pool.reap();
    }
    state.counters["playCallUs"] = benchmark::Counter (callSeconds * 1.0e6, benchmark::Counter::kAvgIterations);
}

void BM_AuditionCachedHeadToFirstSound (benchmark::State& state) { runFirstSoundBenchmark (state, Head::seenLately); }
void BM_AuditionCachedHeadNotSeenLatelyToFirstSound (benchmark::State& state) { runFirstSoundBenchmark (state, Head::seenLongAgo); }
void BM_AuditionUncachedHeadToFirstSound (benchmark::State& state) { runFirstSoundBenchmark (state, Head::notCached); }

// One device block with 20 voices: arg 0 = voices on their heads, 1 = voices streaming.
void BM_AuditionMixTwentyVoices (benchmark::State& state)
{
    const bool streaming = state.range (0) == 1;
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    AuditionPool pool;
    pool.prepareToPlay (deviceRate, deviceBlock);
    const auto file = writeSineFile ("long.wav", 48000.0, streamSeconds());
    for (int id = 0; id < AuditionPool::numVoices; ++id)
        waitForHead (pool, formats, id, file);

    auto startAll = [&]
    {
        pool.stopAll();
        pool.reap();
        // Every play cancels the builds of the plays before it, so streaming voices are
        // started one at a time, each after its chain had time to arrive.
        for (int id = 0; id < AuditionPool::numVoices; ++id)
        {
            pool.play (id, file, formats);
            if (streaming)
                std::this_thread::sleep_for (std::chrono::milliseconds (60));
        }
    };

    juce::AudioBuffer<float> out (2, deviceBlock);
    startAll();
    int blockInRun = 0;
    double silent = 0;
    const int headBlocks = AuditionPool::headFrames / deviceBlock;
    const int maxStreamBlocks = (int) (streamSeconds() * deviceRate / deviceBlock) - 2 * headBlocks;
    if (streaming)
        for (int i = 0; i < headBlocks; ++i)
            pumpIsAudible (pool, out);

    for (auto _ : state)
    {
        if ((! streaming && blockInRun == headBlocks) || (streaming && blockInRun == maxStreamBlocks))
        {
            startAll();
            blockInRun = 0;
            if (streaming)
                for (int i = 0; i < headBlocks; ++i)
                    pumpIsAudible (pool, out);
        }
        out.clear();
        const auto start = Clock::now();
        pool.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, deviceBlock));
        const auto end = Clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
        if (out.getMagnitude (0, 0, deviceBlock) == 0.0f)
            ++silent;
        ++blockInRun;
        // Paces the blocks (about six times faster than a device would ask) so the
        // read-ahead thread keeps up.
        if (streaming)
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    state.counters["silentBlocks"] = silent;
}
} // namespace

BENCHMARK (BM_AuditionCachedHeadToFirstSound)->UseManualTime()->Iterations (50)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AuditionCachedHeadNotSeenLatelyToFirstSound)->UseManualTime()->Iterations (50)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AuditionUncachedHeadToFirstSound)->UseManualTime()->Iterations (50)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_AuditionMixTwentyVoices)->Arg (0)->Arg (1)->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);
