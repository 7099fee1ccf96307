// Audio-thread cost of the engine's transport and resampler against JUCE's
// AudioTransportSource over a ResamplingAudioSource doing the same work, in the same run:
// 17 looping stereo streams (the transport plus the stack slots) at each resampling ratio,
// per 512-frame block. "ratioToJuce" is this program's time over JUCE's (1.0: no cost).
// Thread CPU time, so that other work on a busy machine does not count.
#include "Audio/LockFreeResamplingSource.h"
#include "Audio/LockFreeTransportSource.h"

#include <benchmark/benchmark.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <cmath>
#include <ctime>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr int blockSize = 512, streams = 17;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
}

juce::AudioBuffer<float> tone()
{
    juce::AudioBuffer<float> data (2, 88200);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < data.getNumSamples(); ++i)
            data.setSample (ch, i, (float) (0.3 * std::sin (0.0314 * i * (ch + 1))));
    return data;
}

// A looping buffer, resampled, then the transport: the engine's chain without disk and stretch.
template <typename Resampler, typename Transport>
struct Stream
{
    Stream (juce::AudioBuffer<float>& data, double ratio)
        : memory (data, false, true), resampler (&memory, 2), positionable (resampler)
    {
        resampler.setResamplingRatio (4.0);
        resampler.prepareToPlay (blockSize, 48000.0);
        resampler.setResamplingRatio (ratio);
        attach (transport, positionable);
        transport.prepareToPlay (blockSize, 48000.0);
        transport.start();
    }

    // The transport needs a positionable source; the resampler is not one.
    struct Positionable : juce::PositionableAudioSource
    {
        explicit Positionable (juce::AudioSource& s) : source (s) {}
        void prepareToPlay (int, double) override {}
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
        {
            source.getNextAudioBlock (info);
            position += info.numSamples;
        }
        void setNextReadPosition (juce::int64 p) override { position = p; }
        juce::int64 getNextReadPosition() const override { return position; }
        juce::int64 getTotalLength() const override { return std::numeric_limits<juce::int64>::max() / 2; }
        bool isLooping() const override { return true; }
        juce::AudioSource& source;
        juce::int64 position = 0;
    };

    static void attach (juce::AudioTransportSource& t, Positionable& p) { t.setSource (&p, 0, nullptr, 0.0, 2); }
    static void attach (LockFreeTransportSource& t, Positionable& p) { t.setSource (&p); }

    ~Stream() { transport.setSource (nullptr); }

    juce::MemoryAudioSource memory;
    Resampler resampler;
    Positionable positionable;
    Transport transport;
};

struct JuceResampler : juce::ResamplingAudioSource
{
    JuceResampler (juce::AudioSource* input, int channels) : juce::ResamplingAudioSource (input, false, channels) {}
};

template <typename S>
double secondsPerBlock (std::vector<std::unique_ptr<S>>& all, juce::AudioBuffer<float>& block, int blocks)
{
    const double start = threadCpuSeconds();
    for (int b = 0; b < blocks; ++b)
        for (auto& s : all)
            s->transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
    return (threadCpuSeconds() - start) / blocks;
}

// Arg: resampling ratio in thousandths (1000: unity, 919: 44.1 kHz on 48 kHz, 1250: varispeed up).
void BM_TransportAndResamplerBlock (benchmark::State& state)
{
    const double ratio = (double) state.range (0) / 1000.0;
    auto data = tone();
    using Ours = Stream<LockFreeResamplingSource, LockFreeTransportSource>;
    using Juce = Stream<JuceResampler, juce::AudioTransportSource>;
    std::vector<std::unique_ptr<Ours>> ours;
    std::vector<std::unique_ptr<Juce>> juces;
    for (int i = 0; i < streams; ++i)
    {
        ours.push_back (std::make_unique<Ours> (data, ratio));
        juces.push_back (std::make_unique<Juce> (data, ratio));
    }
    juce::AudioBuffer<float> block (2, blockSize);
    secondsPerBlock (ours, block, 20);
    secondsPerBlock (juces, block, 20);

    double oursTotal = 0.0, juceTotal = 0.0;
    for (auto _ : state)
    {
        // Alternating, so both see the same machine.
        const double own = secondsPerBlock (ours, block, 8);
        juceTotal += secondsPerBlock (juces, block, 8);
        oursTotal += own;
        state.SetIterationTime (own);
    }
    state.counters["ratioToJuce"] = oursTotal / juce::jmax (1.0e-12, juceTotal);
}
} // namespace

BENCHMARK (BM_TransportAndResamplerBlock)->Arg (1000)->Arg (919)->Arg (1250)->UseManualTime()->Iterations (300)->Unit (benchmark::kMicrosecond);
