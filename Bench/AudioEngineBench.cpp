// Audio engine callback cost: one 512-frame block at 48 kHz of a 44.1 kHz stereo file
// playing through the whole chain, with output gain, DSP gain and a clip-gain envelope,
// in each playback mode. Arg: 0 plain (ratio 1, stretcher bypassed), 1 varispeed 1.25,
// 2 time stretch 1.25, 3 pitch shift 1.25. The block period is 10.67 ms. The reported
// time is the callback's thread CPU time (steady on a loaded machine); `wall_us` is the
// mean wall-clock time, which also holds preemption and waits on the read-ahead's lock.
#include "Audio/AudioEngine.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace
{
double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

constexpr double deviceRate = 48000.0;
constexpr int deviceBlock = 512;

juce::File writeLoopFile()
{
    auto folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-engine", "");
    folder.createDirectory();
    auto file = folder.getChildFile ("loop.wav");
    const double rate = 44100.0;
    if (! benchfixtures::writeWav (file, benchfixtures::stereoSine (rate, 4.0), rate, 24))
        return {};
    return file;
}

void BM_EngineCallback (benchmark::State& state)
{
    static const juce::File file = writeLoopFile();
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine (deviceManager);
    engine.prepareToPlay (deviceBlock, deviceRate);

    const auto mode = state.range (0);
    if (mode == 1) engine.setPitchRatio (1.25, PlaybackMode::Varispeed);
    if (mode == 2) engine.setPitchRatio (1.25, PlaybackMode::TimeStretch);
    if (mode == 3) engine.setPitchRatio (1.25, PlaybackMode::PitchShift);

    engine.requestLoadFile (file, false);
    while (engine.getPublishCount() < 1)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    auto* context = engine.currentContext.load();
    context->readerSource->setLooping (true);
    auto envelope = std::make_unique<ClipGainEnvelope>();
    envelope->points = { { 0.0, -6.0f }, { 2.0, 0.0f }, { 4.0, -3.0f } };
    engine.installClipGainEnvelope (std::move (envelope));
    engine.outputGain = 0.8f;
    engine.dspGain = 0.9f;
    engine.play();

    juce::AudioBuffer<float> out (2, deviceBlock);
    juce::AudioBuffer<float> probe (2, 4096);
    double wallTotal = 0.0;
    for (auto _ : state)
    {
        // Keep the read-ahead ahead of a loop that runs far faster than real time.
        context->bufferingSource->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&probe, 0, 4096), 50);

        const auto start = std::chrono::steady_clock::now();
        const double cpuStart = threadCpuSeconds();
        out.clear();
        engine.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, deviceBlock));
        benchmark::DoNotOptimize (out.getReadPointer (0));
        state.SetIterationTime (threadCpuSeconds() - cpuStart);
        wallTotal += std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    }
    state.counters["wall_us"] = 1.0e6 * wallTotal / (double) state.iterations();
    engine.playing = false;
}
} // namespace

BENCHMARK (BM_EngineCallback)->Arg (0)->Arg (1)->Arg (2)->Arg (3)->UseManualTime()->Iterations (2000)->Unit (benchmark::kMicrosecond);
