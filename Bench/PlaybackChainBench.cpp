// Audio-thread cost of the playback chain with stretching on, per 512-frame block at
// 48 kHz, for one chain and for 17 (the most that sound at once: the transport plus the
// stack slots), for each Rubber Band engine. The counter "blockShare%" is the CPU time the
// pulling thread spends on one block through every chain, as a share of the 10.67 ms block
// period. Thread CPU time rather than wall time, so that other work on a busy machine does
// not count against the chain.
#include "Audio/DirectionalReader.h"
#include "Audio/LockFreeTransportSource.h"
#include "Audio/PositionableResamplingSource.h"
#include "Audio/ResettableBufferingAudioSource.h"
#include "Audio/TimeStretchAudioSource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <chrono>
#include <cmath>
#include <ctime>

namespace
{
constexpr double fileRate = 44100.0, deviceRate = 48000.0;
constexpr int blockSize = 512;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

class ToneReader : public juce::AudioFormatReader
{
public:
    explicit ToneReader (double seconds) : juce::AudioFormatReader (nullptr, "Tone")
    {
        sampleRate = fileRate;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        numChannels = 2;
        lengthInSamples = (juce::int64) (seconds * fileRate);
    }

    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
            {
                auto* out = reinterpret_cast<float*> (dest[c]) + offset;
                for (int i = 0; i < count; ++i)
                {
                    const double t = (double) (start + i) / fileRate;
                    out[i] = (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * t)
                                      + 0.2 * std::sin (2.0 * juce::MathConstants<double>::pi * 331.0 * t));
                }
            }
        return true;
    }
};

struct Chain
{
    Chain (juce::TimeSliceThread& thread, TimeStretcher::Engine engine, int mode)
    {
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (new DirectionalReader (new ToneReader (4.0)), true);
        readerSource->setLooping (true);
        buffering = std::make_unique<ResettableBufferingAudioSource> (readerSource.get(), thread, false, 32768, 2, true);
        stretch = std::make_unique<TimeStretchAudioSource> (buffering.get(), engine);
        resampling = std::make_unique<PositionableResamplingSource> (stretch.get(), fileRate);
        transport.setSource (resampling.get());
        resampling->resampler.setResamplingRatio (4.0);
        transport.prepareToPlay (blockSize, deviceRate);
        resampling->resampler.setResamplingRatio (fileRate / deviceRate);
        stretch->mode = mode;
        stretch->tempoRatio = mode == 1 ? 1.25 : 1.0;
        stretch->transposeRatio = mode == 2 ? std::pow (2.0, 3.0 / 12.0) : 1.0;
        transport.start();
    }

    ~Chain() { transport.setSource (nullptr); }

    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<ResettableBufferingAudioSource> buffering;
    std::unique_ptr<TimeStretchAudioSource> stretch;
    std::unique_ptr<PositionableResamplingSource> resampling;
    LockFreeTransportSource transport;
};

// Arguments: engine (0 faster, 1 finer, 2 finer with short window), chains, mode (0 bypass,
// 1 tempo 1.25, 2 three semitones up).
void BM_PlaybackChainBlock (benchmark::State& state)
{
    const auto engine = (TimeStretcher::Engine) state.range (0);
    const int chainCount = (int) state.range (1);
    const int mode = (int) state.range (2);

    juce::TimeSliceThread thread ("BenchReadAhead");
    thread.startThread (juce::Thread::Priority::high);
    std::vector<std::unique_ptr<Chain>> chains;
    for (int i = 0; i < chainCount; ++i)
        chains.push_back (std::make_unique<Chain> (thread, engine, mode));

    juce::AudioBuffer<float> block (2, blockSize);
    auto pullAll = [&]
    {
        for (auto& chain : chains)
            chain->transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
    };
    for (int i = 0; i < 20; ++i) // past the start pad and the output reserve
        pullAll();

    double seconds = 0.0;
    for (auto _ : state)
    {
        const double start = threadCpuSeconds();
        pullAll();
        const double took = threadCpuSeconds() - start;
        state.SetIterationTime (took);
        seconds += took;
        // Real time between blocks lets the read-ahead thread keep up, as it would.
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    const double period = blockSize / deviceRate;
    state.counters["blockShare%"] = 100.0 * seconds / (double) state.iterations() / period;
    state.counters["engine"] = (double) state.range (0);

    chains.clear();
    thread.stopThread (1000);
}
} // namespace

BENCHMARK (BM_PlaybackChainBlock)
    ->ArgNames ({ "engine", "chains", "mode" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 1, 17 }, { 1, 2 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->Iterations (400);

// The same chains with the stretcher bypassed (mode 0): the rest of the chain's share.
BENCHMARK (BM_PlaybackChainBlock)
    ->ArgNames ({ "engine", "chains", "mode" })
    ->ArgsProduct ({ { 2 }, { 1, 17 }, { 0 } })
    ->UseManualTime()
    ->Unit (benchmark::kMicrosecond)
    ->Iterations (400);
