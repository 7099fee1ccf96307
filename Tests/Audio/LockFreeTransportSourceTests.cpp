#include "Audio/AudioThreadLockCounter.h"
#include "Audio/LockFreeTransportSource.h"
#include "Support/AudioFixtures.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
constexpr double rate = 44100.0;
constexpr int blockSize = 512;

juce::AudioBuffer<float> signal()
{
    const auto left = velto::test::chord ({ 330.0, 2500.0 }, 2.0, rate, 0.4f);
    const auto right = velto::test::noise (2.0, rate, 0.4f, 5);
    juce::AudioBuffer<float> data (2, (int) left.size());
    data.copyFrom (0, 0, left.data(), (int) left.size());
    data.copyFrom (1, 0, right.data(), (int) right.size());
    return data;
}

// Plays a buffer and, unlike juce::MemoryAudioSource, runs on past its end as a file's
// reader source does, so that a transport sees the stream finish. Its position may be set
// from another thread.
class BufferSource : public juce::PositionableAudioSource
{
public:
    explicit BufferSource (juce::AudioBuffer<float> d) : data (std::move (d)) {}

    void prepareToPlay (int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        auto start = position.load();
        const auto available = (int) juce::jlimit ((juce::int64) 0, (juce::int64) info.numSamples, getTotalLength() - start);
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
        {
            if (available > 0)
                info.buffer->copyFrom (ch, info.startSample, data, juce::jmin (ch, data.getNumChannels() - 1), (int) start, available);
            if (available < info.numSamples)
                info.buffer->clear (ch, info.startSample + juce::jmax (0, available), info.numSamples - juce::jmax (0, available));
        }
        // A seek meanwhile wins over the advance.
        position.compare_exchange_strong (start, start + info.numSamples);
    }
    void setNextReadPosition (juce::int64 p) override { position.store (p); }
    juce::int64 getNextReadPosition() const override { return position.load(); }
    juce::int64 getTotalLength() const override { return data.getNumSamples(); }
    bool isLooping() const override { return false; }

private:
    juce::AudioBuffer<float> data;
    std::atomic<juce::int64> position { 0 };
};

enum class Op { render, start, stop, seek, gain };
struct Step
{
    Op op;
    double value = 0.0; // blocks to render, seconds to seek to, or gain
};

struct Recording
{
    std::vector<float> samples;
    std::vector<int> playing;
    std::vector<double> positions;
};

// Runs the script on a transport over its own copy of the signal, recording every block and
// the state after every step. A stop is asked from another thread, as the message thread
// does, while this one renders the fade-out block; blocks rendered after it until the stop
// returns are silent and are not recorded (how many there are is a matter of timing).
template <typename Transport, typename Attach>
Recording run (const std::vector<Step>& script, Attach attach)
{
    BufferSource source (signal());
    Transport transport;
    attach (transport, source);
    transport.prepareToPlay (blockSize, rate);

    Recording recording;
    juce::AudioBuffer<float> block (2, blockSize);
    auto renderBlock = [&] (bool record)
    {
        block.clear();
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
        if (record)
            for (int ch = 0; ch < 2; ++ch)
                recording.samples.insert (recording.samples.end(), block.getReadPointer (ch), block.getReadPointer (ch) + blockSize);
        else
            EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);
    };

    for (const auto& step : script)
    {
        switch (step.op)
        {
            case Op::render:
                for (int b = 0; b < (int) step.value; ++b)
                    renderBlock (true);
                break;
            case Op::start: transport.start(); break;
            case Op::seek: transport.setPosition (step.value); break;
            case Op::gain: transport.setGain ((float) step.value); break;
            case Op::stop:
            {
                const bool wasPlaying = transport.isPlaying();
                std::atomic<bool> stopped { false };
                std::thread stopper ([&] { transport.stop(); stopped = true; });
                while (wasPlaying && transport.isPlaying())
                    std::this_thread::yield();
                if (wasPlaying)
                    renderBlock (true);
                while (! stopped.load())
                {
                    renderBlock (false);
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
                }
                stopper.join();
                break;
            }
        }
        recording.playing.push_back (transport.isPlaying() ? 1 : 0);
        recording.positions.push_back (transport.getCurrentPosition());
    }
    return recording;
}
} // namespace

TEST (AudioLockFreeTransport, SoundsExactlyAsJucesTransportThroughStartsStopsSeeksGainRampsAndTheEnd)
{
    const std::vector<Step> script = {
        { Op::render, 2 },  { Op::start },          { Op::render, 4 },   { Op::gain, 0.5 },  { Op::render, 2 },
        { Op::seek, 1.0 },  { Op::render, 3 },      { Op::stop },        { Op::render, 2 },  { Op::seek, 0.2 },
        { Op::gain, 1.0 },  { Op::start },          { Op::render, 3 },   { Op::gain, 0.0 },  { Op::render, 1 },
        { Op::gain, 0.8 },  { Op::seek, 1.93 },     { Op::render, 10 }, // plays past the end and stops there
        { Op::start },      { Op::render, 2 },      { Op::seek, 0.0 },   { Op::start },      { Op::render, 2 },
        { Op::stop },       { Op::stop },           { Op::render, 1 },
    };
    const auto expected = run<juce::AudioTransportSource> (script, [] (auto& t, auto& source)
                                                           { t.setSource (&source, 0, nullptr, 0.0, 2); });
    const auto actual = run<LockFreeTransportSource> (script, [] (auto& t, auto& source) { t.setSource (&source); });

    EXPECT_EQ (actual.playing, expected.playing);
    EXPECT_EQ (actual.positions, expected.positions);
    ASSERT_EQ (actual.samples.size(), expected.samples.size());
    int firstDifference = -1;
    for (size_t i = 0; i < expected.samples.size() && firstDifference < 0; ++i)
        if (actual.samples[i] != expected.samples[i]) // the same gains applied the same way: bit for bit
            firstDifference = (int) i;
    EXPECT_EQ (firstDifference, -1) << "block " << firstDifference / (2 * blockSize);
    EXPECT_EQ (expected.playing[17], 0); // the script did reach the end
}

TEST (AudioLockFreeTransport, TheAudioThreadTakesNoLockWhileAControlThreadStartsStopsAndSeeks)
{
    if (! velto::test::lockCounterAvailable())
        GTEST_SKIP() << "lock counting is off under sanitizers";
    BufferSource source (signal());
    LockFreeTransportSource transport;
    transport.setSource (&source);
    transport.prepareToPlay (blockSize, rate);
    transport.start();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> block (2, blockSize);
        const velto::test::LockWatch watch;
        while (running.load())
        {
            transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
            blocks.fetch_add (1);
        }
    });

    velto::test::resetWatchedLocks();
    juce::Random random (3);
    for (int change = 0; change < 3000 || blocks.load() < 3000; ++change)
    {
        transport.setPosition (random.nextDouble() * 1.9);
        transport.setGain (random.nextFloat());
        (void) transport.getCurrentPosition();
        if (change % 50 == 0)
            transport.stop();
        if (change % 50 == 1)
            transport.start();
    }
    running.store (false);
    audio.join();

    EXPECT_EQ (velto::test::watchedBlockingLocks(), 0);
    EXPECT_EQ (velto::test::longestWatchedWaitMs(), 0.0);
}

// A device that stalled renders no block while the transport stops: the stop returns at
// once, and a seek right after it (the return to where playback started) is applied only
// once the fade-out block is out, so the fade is of the sound that stopped. A start before
// that block plays on from the new position, as after a seek while playing.
TEST (AudioLockFreeTransport, AStopNeverWaitsForTheDeviceAndASeekAfterItWaitsForTheFadeOut)
{
    const auto data = signal();
    BufferSource source (data);
    LockFreeTransportSource transport;
    transport.setSource (&source);
    transport.prepareToPlay (blockSize, rate);
    juce::AudioBuffer<float> block (2, blockSize);
    const auto render = [&]
    {
        block.clear();
        transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
    };
    // The largest difference between the block and the signal from `from` under `gainAt`.
    const auto differenceFrom = [&] (juce::int64 from, const std::function<float (int)>& gainAt)
    {
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                worst = juce::jmax (worst, std::abs (block.getSample (ch, i) - data.getSample (ch, (int) from + i) * gainAt (i)));
        return worst;
    };
    const auto fadeOut = [] (int i) { return i < 256 ? 1.0f - (float) i / 256.0f : 0.0f; };
    const auto whole = [] (int) { return 1.0f; };

    transport.start();
    for (int b = 0; b < 4; ++b)
        render();
    const auto stoppedAt = source.getNextReadPosition();

    const auto before = juce::Time::getMillisecondCounterHiRes();
    transport.stop();
    transport.setPosition (0.5);
    EXPECT_LT (juce::Time::getMillisecondCounterHiRes() - before, 100.0) << "the stop waited for a block";
    EXPECT_FALSE (transport.isPlaying());
    EXPECT_NEAR (transport.getCurrentPosition(), 0.5, 1.0e-9) << "the position asked for is the one shown";
    transport.settlePendingPosition();
    EXPECT_EQ (source.getNextReadPosition(), stoppedAt) << "moved before the fade-out was rendered";

    // The device is back. Gains are applied the same way on both sides: float rounding only.
    render();
    EXPECT_LT (differenceFrom (stoppedAt, fadeOut), 1.0e-5f) << "the fade-out is not of the sound that stopped";
    render();
    EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);
    transport.settlePendingPosition();
    EXPECT_EQ (source.getNextReadPosition(), (juce::int64) (0.5 * rate));
    transport.start();
    render();
    EXPECT_LT (differenceFrom ((juce::int64) (0.5 * rate), whole), 1.0e-5f);

    // Stopped and started again before the fade-out block: on from the new position.
    transport.stop();
    transport.setPosition (1.0);
    transport.start();
    render();
    EXPECT_LT (differenceFrom ((juce::int64) (1.0 * rate), whole), 1.0e-5f);
}
