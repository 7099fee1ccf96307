// Stack mixer costs at 48 kHz with 512-frame blocks (a 10.67 ms period), in thread CPU time.
//
// BM_StackMixerBlock: 16 active slots (6 one-shots firing on every step, 5 loops stretched
// to the stack tempo, 5 streams), against a plain mix of 16 pre-decoded buffers (copy and
// add) timed in the same run: "ratioToPlainMix" and "blockShare%".
//
// BM_StackWithTransport: the engine's whole callback with the transport stretching (arg 2,
// tempo 1.25) or shifting pitch (arg 3, three semitones) and a full stack of 16 loops at
// tempos other than the stack's: "blockShare%" of one core. Compare with the playback chain
// benchmark's 17 live stretch chains.
//
// BM_StackTempoRebuild: a tempo change re-renders 16 eight-bar-or-less loops on the build
// pool; "xRealtime" is the seconds of loop rendered per second of wall time.
#include "Audio/AudioEngine.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>

namespace
{
constexpr double deviceRate = 48000.0, fileRate = 44100.0;
constexpr int blockSize = 512, slotCount = 16;

double threadCpuSeconds()
{
    timespec ts {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double) ts.tv_sec + 1.0e-9 * (double) ts.tv_nsec;
}

struct StackFiles
{
    juce::File hit, pad, transport;
    juce::File loops[4]; // one bar at 100, 110, 120 and 130 BPM
    double loopBpm[4] = { 100.0, 110.0, 120.0, 130.0 };
};

const StackFiles& stackFiles()
{
    static const StackFiles files = []
    {
        StackFiles f;
        auto folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-stack", "");
        folder.createDirectory();
        juce::Random random (7);
        auto write = [&] (const juce::String& name, double seconds, const std::function<float (double)>& signal)
        {
            juce::AudioBuffer<float> audio (2, (int) (seconds * fileRate));
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const float v = signal ((double) i / fileRate);
                audio.setSample (0, i, v);
                audio.setSample (1, i, v * 0.9f);
            }
            auto file = folder.getChildFile (name);
            benchfixtures::writeWav (file, audio, fileRate, 24);
            return file;
        };
        f.hit = write ("hit.wav", 0.3, [&] (double t) { return benchfixtures::noiseHitSample (t, random); });
        f.pad = write ("pad.wav", 6.0, [] (double t) { return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)); });
        f.transport = write ("transport.wav", 4.0, [] (double t) { return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 330.0 * t)); });
        for (int i = 0; i < 4; ++i)
        {
            const double bpm = f.loopBpm[i];
            f.loops[i] = write ("loop" + juce::String (i) + ".wav", 240.0 / bpm,
                                [&random, bpm] (double t) { return benchfixtures::grooveSample (t, bpm, random); });
        }
        return f;
    }();
    return files;
}

bool waitForInstalls (StackMixerSource& mixer, int count)
{
    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    for (;;)
    {
        bool done = true;
        for (int i = 0; i < count; ++i)
            done = done && mixer.slots[(size_t) i].installedGeneration.load() == mixer.slots[(size_t) i].generation.load();
        if (done)
            return true;
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
}

// 0 one-shot, 1 stretched loop, 2 stream.
void fillMixedStack (StackMixerSource& mixer)
{
    const auto& f = stackFiles();
    for (int i = 0; i < slotCount; ++i)
    {
        const int kind = i % 3;
        if (kind == 0)
            mixer.setSlot (i, f.hit, 0.5f, false, 1, 0.0, false, 1 + i % 3, {}, 0xffff);
        else if (kind == 1)
            mixer.setSlot (i, f.loops[i % 4], 0.5f, false, 1, f.loopBpm[i % 4], true, 8, {}, 0);
        else
            mixer.setSlot (i, f.pad, 0.5f, false, 0, 0.0, true, 12, {}, 0);
    }
}

void fillLoopStack (StackMixerSource& mixer)
{
    const auto& f = stackFiles();
    for (int i = 0; i < slotCount; ++i)
        mixer.setSlot (i, f.loops[i % 4], 0.5f, false, 1, f.loopBpm[i % 4], true, 8, {}, 0);
}

void BM_StackMixerBlock (benchmark::State& state)
{
    StackMixerSource mixer;
    mixer.prepareToPlay (blockSize, deviceRate);
    mixer.setStackTempo (124.0);
    fillMixedStack (mixer);
    if (! waitForInstalls (mixer, slotCount))
    {
        state.SkipWithError ("stack slots were not built");
        return;
    }
    mixer.start();

    // The baseline: 16 decoded stereo buffers, each copied out and added to the block.
    const int decodedLength = (int) deviceRate * 2;
    std::vector<juce::AudioBuffer<float>> decoded;
    juce::Random random (3);
    for (int i = 0; i < slotCount; ++i)
    {
        decoded.emplace_back (2, decodedLength);
        for (int c = 0; c < 2; ++c)
            for (int k = 0; k < decodedLength; ++k)
                decoded.back().setSample (c, k, random.nextFloat() - 0.5f);
    }
    juce::AudioBuffer<float> out (2, blockSize), scratch (2, blockSize);
    int baselinePosition = 0;

    double mixerSeconds = 0.0, plainSeconds = 0.0;
    for (auto _ : state)
    {
        out.clear();
        double start = threadCpuSeconds();
        mixer.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, blockSize));
        const double took = threadCpuSeconds() - start;
        benchmark::DoNotOptimize (out.getReadPointer (0));

        out.clear();
        start = threadCpuSeconds();
        for (auto& buffer : decoded)
            for (int c = 0; c < 2; ++c)
            {
                scratch.copyFrom (c, 0, buffer, c, baselinePosition, blockSize);
                out.addFrom (c, 0, scratch, c, 0, blockSize);
            }
        plainSeconds += threadCpuSeconds() - start;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        baselinePosition = (baselinePosition + blockSize) % (decodedLength - blockSize);

        state.SetIterationTime (took);
        mixerSeconds += took;
        mixer.reap();
        // Real time between blocks lets the read-ahead thread keep up, as it would.
        std::this_thread::sleep_for (std::chrono::microseconds (500));
    }
    const double period = blockSize / deviceRate;
    state.counters["ratioToPlainMix"] = mixerSeconds / juce::jmax (1.0e-12, plainSeconds);
    state.counters["blockShare%"] = 100.0 * mixerSeconds / (double) state.iterations() / period;
    mixer.playing = false;
}

void BM_StackWithTransport (benchmark::State& state)
{
    const auto& f = stackFiles();
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine (deviceManager);
    engine.prepareToPlay (blockSize, deviceRate);
    if (state.range (0) == 2)
        engine.setPitchRatio (1.25, PlaybackMode::TimeStretch);
    else
        engine.setPitchRatio (std::pow (2.0, 3.0 / 12.0), PlaybackMode::PitchShift);

    engine.requestLoadFile (f.transport, false);
    while (engine.getPublishCount() < 1)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    auto* context = engine.currentContext.load();
    context->readerSource->setLooping (true);
    engine.play();

    auto* mixer = engine.installStackMixer();
    mixer->setStackTempo (124.0);
    fillLoopStack (*mixer);
    if (! waitForInstalls (*mixer, slotCount))
    {
        state.SkipWithError ("stack slots were not built");
        return;
    }
    mixer->start();

    juce::AudioBuffer<float> out (2, blockSize), probe (2, 4096);
    for (int i = 0; i < 20; ++i) // past the stretcher's start pad and reserve
        engine.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, blockSize));

    double seconds = 0.0;
    for (auto _ : state)
    {
        context->bufferingSource->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&probe, 0, 4096), 50);
        out.clear();
        const double start = threadCpuSeconds();
        engine.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, blockSize));
        const double took = threadCpuSeconds() - start;
        benchmark::DoNotOptimize (out.getReadPointer (0));
        state.SetIterationTime (took);
        seconds += took;
    }
    state.counters["blockShare%"] = 100.0 * seconds / (double) state.iterations() / (blockSize / deviceRate);
    engine.removeStackMixer();
    engine.playing = false;
}

void BM_StackTempoRebuild (benchmark::State& state)
{
    StackMixerSource mixer;
    mixer.prepareToPlay (blockSize, deviceRate);
    double tempo = 124.0, wall = 0.0, rendered = 0.0;
    for (auto _ : state)
    {
        tempo = tempo == 124.0 ? 96.0 : 124.0;
        const auto start = std::chrono::steady_clock::now();
        mixer.setStackTempo (tempo);
        fillLoopStack (mixer);
        if (! waitForInstalls (mixer, slotCount))
        {
            state.SkipWithError ("stack slots were not built");
            return;
        }
        const double took = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime (took);
        wall += took;
        // Each loop is one bar long at its own tempo, so one bar at the stack tempo.
        rendered += slotCount * 240.0 / tempo;
    }
    state.counters["xRealtime"] = rendered / juce::jmax (1.0e-9, wall);
}
} // namespace

BENCHMARK (BM_StackMixerBlock)->UseManualTime()->Iterations (1500)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StackWithTransport)->Arg (2)->Arg (3)->UseManualTime()->Iterations (1500)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_StackTempoRebuild)->UseManualTime()->Iterations (4)->Unit (benchmark::kMillisecond);
