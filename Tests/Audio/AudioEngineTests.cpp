#include "Audio/AudioEngine.h"
#include "Platform/ThreadStopping.h"

#include "AudioThreadAllocationCounter.h"
#include "AudioThreadLockCounter.h"
#include "FakeAudioDevice.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldStep.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <utility>

namespace
{
using namespace velto::test;

constexpr double fileRate = 44100.0;
constexpr int blockSize = 512;

juce::File writeSignal (const juce::File& folder, const juce::String& name, const std::vector<float>& samples)
{
    auto file = folder.getChildFile (name);
    EXPECT_TRUE (writeMono (file, samples, { fileRate, 1, 24, FixtureFormat::wav }));
    return file;
}

std::vector<float> constant (double seconds, float level)
{
    return std::vector<float> ((size_t) std::llround (seconds * fileRate), level);
}

// Rises from 0.05 to 0.95 over the file, so the direction of reading shows in the output.
std::vector<float> ramp (double seconds)
{
    std::vector<float> out ((size_t) std::llround (seconds * fileRate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = 0.05f + 0.9f * (float) i / (float) out.size();
    return out;
}

float blockRms (const std::vector<float>& x, size_t from, size_t count)
{
    double sum = 0.0;
    for (size_t i = from; i < from + count; ++i)
        sum += (double) x[i] * x[i];
    return (float) std::sqrt (sum / (double) count);
}

// Frequency of a recorded sine over the blocks that carry it whole (a read-ahead miss
// leaves zeros, and delays rather than skips), and where the sound ends.
struct SineMeasure
{
    double frequency = 0.0;
    juce::int64 lastSoundingFrame = 0;
};

SineMeasure measureSine (const std::vector<float>& x, juce::int64 frames, double rate)
{
    SineMeasure m;
    size_t kept = 0;
    int crossings = 0;
    for (size_t b = 0; b + blockSize <= (size_t) frames; b += blockSize)
    {
        const float rms = blockRms (x, b, blockSize);
        if (rms > 0.02f)
            m.lastSoundingFrame = (juce::int64) (b + blockSize);
        if (rms < 0.1f || std::find (x.begin() + (long) b, x.begin() + (long) (b + blockSize), 0.0f) != x.begin() + (long) (b + blockSize))
            continue;
        kept += blockSize;
        for (size_t i = b + 1; i < b + blockSize; ++i)
            if (x[i - 1] <= 0.0f && x[i] > 0.0f)
                ++crossings;
    }
    m.frequency = kept > 0 ? (double) crossings * rate / (double) kept : 0.0;
    return m;
}

// Renders the engine's blocks on a thread of its own, as a device does, with that
// thread's heap calls and blocking locks counted, until stopped.
struct WatchedAudioThread
{
    WatchedAudioThread (AudioEngine& engine, std::chrono::microseconds pause)
        : thread ([this, &engine, pause]
                  {
                      juce::AudioBuffer<float> buffer (2, blockSize);
                      const velto::test::AllocationWatch allocationWatch;
                      const velto::test::LockWatch lockWatch;
                      while (running.load())
                      {
                          buffer.clear();
                          engine.getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
                          if (buffer.getMagnitude (0, 0, blockSize) > 0.01f)
                              audibleBlocks.fetch_add (1);
                          blocks.fetch_add (1);
                          std::this_thread::sleep_for (pause);
                      }
                  })
    {
    }

    ~WatchedAudioThread() { stop(); }

    void stop()
    {
        running.store (false);
        if (thread.joinable())
            thread.join();
    }

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, audibleBlocks { 0 };
    std::thread thread;
};

class AudioEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { engine->prepareToPlay (blockSize, fileRate); }

    void TearDown() override
    {
        device.stop();
        engine.reset();
    }

    bool waitPublished (int count) { return pumpUntil ([&] { return engine->getPublishCount() >= count; }, 8000); }

    bool loadAndWait (const juce::File& file, bool playWhenLoaded = false)
    {
        const int before = engine->getPublishCount();
        engine->requestLoadFile (file, playWhenLoaded);
        return waitPublished (before + 1);
    }

    // The read-ahead thread fills the buffer after a seek; on a loaded machine that can take
    // longer than the test's next block, which would then be (correctly) silent.
    void waitUntilBuffered()
    {
        auto* context = engine->currentContext.load();
        if (context == nullptr || context->bufferingSource == nullptr)
            return;
        juce::AudioBuffer<float> probe (2, blockSize);
        const auto end = juce::Time::getMillisecondCounter() + 2000;
        while (! context->bufferingSource->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (&probe, 0, blockSize), 50)
               && juce::Time::getMillisecondCounter() < end)
            juce::Thread::sleep (1);
    }

    // Runs the fake device. Before each block it lets the read-ahead catch up, so that a
    // loaded machine delays the test instead of making the output (correctly) skip; it
    // counts itself in flight while it holds the context, as the audio callback does.
    void startDevice (std::function<void()> alsoBeforeBlock = {})
    {
        auto probe = std::make_shared<juce::AudioBuffer<float>> (2, 4096);
        auto* e = engine.get();
        device.start (2.0, [e, probe, alsoBeforeBlock]
        {
            e->callbacksInFlight.fetch_add (1);
            if (auto* context = e->currentContext.load())
                context->bufferingSource->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (probe.get(), 0, 4096), 50);
            e->callbacksInFlight.fetch_sub (1);
            if (alsoBeforeBlock)
                alsoBeforeBlock();
        });
    }

    // Pulls blocks on this thread, as the device would.
    juce::AudioBuffer<float> pumpBlock (int channels = 2)
    {
        waitUntilBuffered();
        juce::AudioBuffer<float> buffer (channels, blockSize);
        buffer.clear();
        engine->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
        return buffer;
    }

    juce::AudioDeviceManager deviceManager;
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine> (deviceManager);
    FakeAudioDevice device { *engine };
    juce::File folder = makeTempFolder ("engine");
};
} // namespace

TEST_F (AudioEngineTest, TwoQuickLoadsPublishOnlyTheSecond)
{
    const auto first = writeSignal (folder, "first.wav", sine (440.0, 0.5, fileRate));
    const auto second = writeSignal (folder, "second.wav", sine (440.0, 1.5, fileRate));

    engine->requestLoadFile (first, false);
    engine->requestLoadFile (second, false);
    ASSERT_TRUE (waitPublished (1));
    pumpFor (300); // room for a stale publish to show up if one were let through

    EXPECT_EQ (engine->getPublishCount(), 1);
    EXPECT_EQ (engine->getCurrentFilePath(), second.getFullPathName());
    EXPECT_NEAR (engine->lengthSec.load(), 1.5f, 1.0e-3f);
    ASSERT_NE (engine->currentContext.load(), nullptr);

    // An older generation offered later is dropped.
    engine->publishContext (nullptr, 1);
    EXPECT_EQ (engine->getPublishCount(), 1);
    EXPECT_NE (engine->currentContext.load(), nullptr);
}

// The length the window shows while a file loads is the caller's figure until the file is
// in; a figure given once it is in never replaces the file's own.
TEST_F (AudioEngineTest, ALengthWhileLoadingLastsOnlyUntilTheFileIsIn)
{
    const auto file = writeSignal (folder, "a.wav", sine (440.0, 1.5, fileRate));
    HeldAtHook held (AudioEngine::testHookInLoadRead);
    engine->requestLoadFile (file, false);
    engine->setLengthWhileLoading (1.49);
    ASSERT_TRUE (pumpUntil ([&] { return held.step.entered.load(); }));
    EXPECT_FLOAT_EQ (engine->lengthSec.load(), 1.49f);

    held.step.release();
    ASSERT_TRUE (waitPublished (1));
    EXPECT_NEAR (engine->lengthSec.load(), 1.5f, 1.0e-3f);
    engine->setLengthWhileLoading (7.0);
    EXPECT_NEAR (engine->lengthSec.load(), 1.5f, 1.0e-3f) << "the file in place kept its length";
}

TEST_F (AudioEngineTest, PlayBeforeTheLoadFinishesStartsWhenPublished)
{
    const auto file = writeSignal (folder, "a.wav", sine (440.0, 1.0, fileRate));
    startDevice();

    engine->requestLoadFile (file, false);
    engine->play(); // no context yet: deferred
    EXPECT_TRUE (engine->playWhenLoaded.load() || engine->playing.load());

    ASSERT_TRUE (pumpUntil ([&] { return engine->playing.load() && engine->positionSec.load() > 0.1; }));
    EXPECT_FALSE (engine->playWhenLoaded.load());
    EXPECT_GT (engine->peakLeft.load(), 0.1f);
}

TEST_F (AudioEngineTest, ToggleWhileAPlayIsDeferredCancelsIt)
{
    const auto file = writeSignal (folder, "a.wav", sine (440.0, 1.0, fileRate));
    engine->requestLoadFile (file, true);
    engine->togglePlay();
    ASSERT_TRUE (waitPublished (1));
    pumpFor (100);
    EXPECT_FALSE (engine->playing.load());
}

TEST_F (AudioEngineTest, UndecodableFileClearsThePreviousPlayback)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "a.wav", sine (440.0, 1.0, fileRate))));
    EXPECT_GT (engine->lengthSec.load(), 0.9f);

    const auto bad = folder.getChildFile ("bad.wav");
    ASSERT_TRUE (writeNonAudio (bad));
    ASSERT_TRUE (loadAndWait (bad, true));

    EXPECT_EQ (engine->currentContext.load(), nullptr);
    EXPECT_EQ (engine->lengthSec.load(), 0.0f);
    EXPECT_EQ (engine->fileSampleRate.load(), 44100.0);
    EXPECT_FALSE (engine->playWhenLoaded.load());
}

TEST_F (AudioEngineTest, EndOfFileRewindsToWhereThePlayStarted)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "short.wav", sine (440.0, 0.6, fileRate))));
    startDevice();

    struct Case { bool reverse; double expectedRewind; };
    for (const auto c : { Case { false, 0.2 }, Case { true, 0.0 } })
    {
        engine->setReverse (c.reverse);
        engine->seekTransport (0.2);
        engine->play();
        ASSERT_TRUE (pumpUntil ([&] { return engine->playing.load(); }));
        ASSERT_TRUE (pumpUntil ([&] { return ! engine->playing.load() && ! engine->wasPlaying.load(); }))
            << "reverse " << c.reverse;
        ASSERT_TRUE (pumpUntil ([&] { return std::abs (engine->positionSec.load() - c.expectedRewind) < 1.0e-6; }));
        // The transport itself is back there too (position read back through the rate conversion).
        EXPECT_NEAR (engine->currentContext.load()->transport->getCurrentPosition(), c.expectedRewind, 0.01);
    }
}

TEST_F (AudioEngineTest, AnEndIsCountedAndItsLateHandlingLeavesARestartedRunPlaying)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "short.wav", sine (440.0, 0.1, fileRate))));
    auto& transport = *engine->currentContext.load()->transport;
    engine->play();

    // Blocks pulled here, so the engine's poll runs only when this test calls it.
    for (int block = 0; block < 200 && transport.isPlaying(); ++block)
        pumpBlock();
    ASSERT_FALSE (transport.isPlaying());
    EXPECT_FALSE (engine->playing.load());

    const auto before = engine->endsReached.load();
    engine->pollTransportState();
    EXPECT_EQ (engine->endsReached.load(), before + 1) << "the end is counted when the poll sees it";

    // A loop going round starts again before the posted end handling runs.
    engine->seekTransport (0.0);
    engine->play();
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (pumpUntil ([&] { return drained; }));
    EXPECT_TRUE (transport.isPlaying()) << "the late handling does not stop the new run";
    EXPECT_TRUE (engine->playing.load());
    EXPECT_LT (engine->positionSec.load(), 0.05);

    // A stop in the middle is no end.
    pumpBlock();
    engine->stop();
    engine->pollTransportState();
    EXPECT_EQ (engine->endsReached.load(), before + 1);
}

TEST_F (AudioEngineTest, EndOfFileWithLoopingSourceKeepsPlaying)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "loop.wav", sine (440.0, 0.3, fileRate))));
    // Through the read-ahead: the reader source belongs to its thread once loaded.
    engine->currentContext.load()->bufferingSource->setLooping (true);
    startDevice();
    engine->play();

    // Three times the file's length.
    ASSERT_TRUE (pumpUntil ([&] { return device.framesRecorded() > (juce::int64) (0.9 * fileRate) + 20 * blockSize; }));
    EXPECT_TRUE (engine->playing.load());
    EXPECT_TRUE (engine->currentContext.load()->transport->isPlaying());
    device.stop();
    const auto frames = (size_t) device.framesRecorded();
    EXPECT_GT (blockRms (device.channel (0), frames - blockSize * 4, blockSize * 4), 0.2f);
}

TEST_F (AudioEngineTest, ReverseReadsTheFileBackwards)
{
    const auto file = writeSignal (folder, "ramp.wav", ramp (0.5));
    ASSERT_TRUE (loadAndWait (file));
    engine->setReverse (true);
    startDevice();
    engine->play();
    ASSERT_TRUE (pumpUntil ([&] { return engine->playing.load(); }));
    ASSERT_TRUE (pumpUntil ([&] { return ! engine->playing.load(); }));
    device.stop();

    const auto& out = device.channel (0);
    const auto frames = (size_t) device.framesRecorded();
    std::vector<float> sounding;
    for (size_t i = 0; i < frames; ++i)
        if (std::abs (out[i]) > 1.0e-6f)
            sounding.push_back (out[i]);

    ASSERT_GT (sounding.size(), (size_t) (0.45 * fileRate));
    // Starts at the file's end and falls to its start; 24-bit samples, a little slack.
    EXPECT_GT (sounding.front(), 0.93f);
    EXPECT_LT (sounding.back(), 0.07f);
    int rises = 0;
    for (size_t i = 1; i < sounding.size(); ++i)
        if (sounding[i] > sounding[i - 1] + 1.0e-4f)
            ++rises;
    EXPECT_EQ (rises, 0);
}

TEST_F (AudioEngineTest, PlaybackModesChangeDurationAndPitch)
{
    const double fileSeconds = 0.6;
    const auto file = writeSignal (folder, "sine.wav", sine (440.0, fileSeconds, fileRate));

    struct Case { PlaybackMode mode; double ratio; double durationFactor; double pitchFactor; };
    const Case cases[] = {
        { PlaybackMode::TimeStretch, 1.0, 1.0, 1.0 },
        { PlaybackMode::Varispeed, 2.0, 0.5, 2.0 },
        { PlaybackMode::TimeStretch, 2.0, 0.5, 1.0 },
        { PlaybackMode::PitchShift, 2.0, 1.0, 2.0 },
        { PlaybackMode::Varispeed, 0.75, 1.0 / 0.75, 0.75 },
    };

    for (const auto& c : cases)
    {
        const std::string name = "mode " + std::to_string ((int) c.mode) + " ratio " + std::to_string (c.ratio);
        engine->setPitchRatio (c.ratio, c.mode);
        ASSERT_TRUE (loadAndWait (file)) << name;
        device.clearRecording();
        // The length is counted from the first block the transport plays.
        std::atomic<juce::int64> playFrame { -1 };
        startDevice ([&]
        {
            if (playFrame.load() < 0 && engine->playing.load())
                playFrame = device.framesRecorded();
        });
        engine->play();
        ASSERT_TRUE (pumpUntil ([&] { return engine->wasPlaying.load(); })) << name;
        ASSERT_TRUE (pumpUntil ([&] { return ! engine->wasPlaying.load(); }, 10000)) << name;
        device.stop();

        const auto m = measureSine (device.channel (0), device.framesRecorded(), fileRate);
        const double seconds = (double) (m.lastSoundingFrame - playFrame.load()) / fileRate;
        // Length from the transport's first block to the end of the sound: 5 % and two
        // blocks (the last block may be partly filled, the stretchers round their hops). Pitch: 1.5 %,
        // a zero-crossing count over thousands of samples, which a stretcher's phase
        // adjustments move by a few tenths of a percent.
        EXPECT_NEAR (seconds, fileSeconds * c.durationFactor, 0.05 * fileSeconds * c.durationFactor + 2.0 * blockSize / fileRate) << name;
        EXPECT_NEAR (m.frequency, 440.0 * c.pitchFactor, 0.015 * 440.0 * c.pitchFactor) << name;
    }
}

// Browsing at ratio 1 loads files many times a second: none of them builds a stretcher.
// One is built as soon as a ratio needs it, before the ratio reaches the audio thread, and
// sounds as one built at the load does.
TEST_F (AudioEngineTest, AStretcherIsBuiltOnlyWhenARatioNeedsOne)
{
    engine->prepareToPlay (blockSize, 48000.0);
    const auto playAndMeasure = [this]
    {
        engine->seekTransport (0.0);
        engine->play();
        std::vector<float> heard;
        for (int b = 0; b < 120; ++b)
        {
            const auto block = pumpBlock();
            heard.insert (heard.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
        }
        engine->playing.store (false);
        // Past the stretcher's delay and settling.
        const std::vector<float> settled (heard.begin() + 40 * blockSize, heard.end());
        return measureSine (settled, (juce::int64) settled.size(), 48000.0).frequency;
    };

    ASSERT_TRUE (loadAndWait (writeSignal (folder, "a.wav", sine (440.0, 2.0, fileRate))));
    auto& first = *engine->currentContext.load();
    EXPECT_FALSE (first.stretchSource->hasStretcher()) << "loaded at ratio 1";
    const double unshifted = playAndMeasure();
    ASSERT_GT (unshifted, 0.0);

    engine->setPitchRatio (1.5, PlaybackMode::Varispeed);
    EXPECT_FALSE (engine->isRatioChangePending());
    EXPECT_FALSE (first.stretchSource->hasStretcher()) << "varispeed only resamples";

    // The build runs on a loader thread; until it is done the chain keeps its old ratios.
    juce::WaitableEvent release;
    std::atomic<bool> building { false };
    TimeStretchAudioSource::testHookInBuild = [&]
    {
        building = true;
        release.wait (10000);
    };
    engine->setPitchRatio (1.5, PlaybackMode::PitchShift);
    ASSERT_TRUE (pumpUntil ([&] { return building.load(); }));
    EXPECT_TRUE (engine->isRatioChangePending());
    EXPECT_EQ (first.stretchSource->mode.load(), 0) << "the pitch reached the chain without a stretcher";
    EXPECT_EQ (first.stretchSource->transposeRatio.load(), 1.0) << "the pitch reached the chain without a stretcher";
    release.signal();
    ASSERT_TRUE (pumpUntil ([&] { return ! engine->isRatioChangePending(); }));
    TimeStretchAudioSource::testHookInBuild = nullptr;
    EXPECT_TRUE (first.stretchSource->hasStretcher());
    EXPECT_EQ (first.stretchSource->transposeRatio.load(), 1.5);
    const double builtLate = playAndMeasure();
    EXPECT_GT (builtLate, 1.4 * unshifted) << "not shifted";

    ASSERT_TRUE (loadAndWait (writeSignal (folder, "b.wav", sine (440.0, 2.0, fileRate))));
    auto& second = *engine->currentContext.load();
    ASSERT_NE (&first, &second);
    EXPECT_TRUE (second.stretchSource->hasStretcher()) << "loaded at a pitch";
    EXPECT_NEAR (playAndMeasure(), builtLate, 0.005 * builtLate);
}

TEST_F (AudioEngineTest, RatioAndModeReachTheChain)
{
    engine->prepareToPlay (blockSize, 48000.0);
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "a.wav", sine (440.0, 0.5, fileRate))));
    auto& context = *engine->currentContext.load();
    const double v = fileRate / 48000.0;

    struct Case { PlaybackMode mode; double ratio; int stretchMode; double tempo; double transpose; double resampling; };
    const Case cases[] = {
        { PlaybackMode::Varispeed, 1.5, 0, 1.0, 1.0, v * 1.5 },
        { PlaybackMode::TimeStretch, 1.5, 1, 1.5, 1.0, v },
        { PlaybackMode::PitchShift, 1.5, 2, 1.0, 1.5, v },
        { PlaybackMode::PitchShift, 0.0, 2, 1.0, 1.0, v },      // a ratio of 0 stretches as 1
        { PlaybackMode::Varispeed, -1.0, 0, 1.0, 1.0, 0.0 },    // the resampling ratio never goes below 0
    };
    for (const auto& c : cases)
    {
        engine->setPitchRatio (c.ratio, c.mode);
        // The first ratio that needs a stretcher waits for its build on a loader thread.
        ASSERT_TRUE (pumpUntil ([&] { return ! engine->isRatioChangePending(); }));
        EXPECT_EQ (context.stretchSource->mode.load(), c.stretchMode);
        EXPECT_DOUBLE_EQ (context.stretchSource->tempoRatio.load(), c.tempo);
        EXPECT_DOUBLE_EQ (context.stretchSource->transposeRatio.load(), c.transpose);
        EXPECT_NEAR (context.resamplingSource->resampler.getResamplingRatio(), c.resampling, 1.0e-12);
    }

    // The same ratio within 1e-9 and the same mode change nothing; another mode re-applies.
    engine->setPitchRatio (2.0, PlaybackMode::TimeStretch);
    context.stretchSource->tempoRatio = 7.0;
    engine->setPitchRatio (2.0 + 1.0e-10, PlaybackMode::TimeStretch);
    EXPECT_EQ (context.stretchSource->tempoRatio.load(), 7.0);
    engine->setPitchRatio (2.0, PlaybackMode::PitchShift);
    EXPECT_EQ (context.stretchSource->tempoRatio.load(), 1.0);
    EXPECT_EQ (context.stretchSource->transposeRatio.load(), 2.0);
}

TEST_F (AudioEngineTest, PositionAdvancesAtTheSpeedOfTheMode)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "long.wav", sine (440.0, 4.0, fileRate))));

    struct Case { PlaybackMode mode; double ratio; double speed; };
    for (const auto c : { Case { PlaybackMode::Varispeed, 2.0, 2.0 }, Case { PlaybackMode::PitchShift, 2.0, 1.0 },
                           Case { PlaybackMode::TimeStretch, 0.5, 0.5 } })
    {
        engine->setPitchRatio (c.ratio, c.mode);
        engine->seekTransport (0.0);
        engine->play();
        const double before = engine->positionSec.load();
        for (int i = 0; i < 10; ++i)
            pumpBlock();
        EXPECT_NEAR (engine->positionSec.load() - before, c.speed * 10.0 * blockSize / fileRate, 1.0e-9);
        engine->playing.store (false); // leave the transport without waiting on a stop fade
    }
}

TEST_F (AudioEngineTest, StopReturnsToThePlayStartWhenAsked)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "long.wav", sine (440.0, 5.0, fileRate))));
    startDevice();

    for (const bool returnToStart : { true, false })
    {
        engine->returnToStartOnStop = returnToStart;
        engine->seekTransport (3.0);
        engine->play();
        ASSERT_TRUE (pumpUntil ([&] { return engine->positionSec.load() > 3.3; }));
        engine->stop();
        EXPECT_FALSE (engine->playing.load());
        if (returnToStart)
            EXPECT_DOUBLE_EQ (engine->positionSec.load(), 3.0);
        else
            EXPECT_GT (engine->positionSec.load(), 3.3);
    }
}

namespace
{
// Runs once inside the next audio block, before or after the transport renders: the message
// thread's step landing while the device is in the middle of a block.
std::function<void()> stepInBlock;
bool stepAfterTransport = false;

void runStepInBlock (bool transportRendered)
{
    if (transportRendered == stepAfterTransport && stepInBlock)
        std::exchange (stepInBlock, nullptr)();
}

struct StepInBlockHook
{
    StepInBlockHook() { AudioEngine::testHookInBlock.store (&runStepInBlock); }
    ~StepInBlockHook()
    {
        AudioEngine::testHookInBlock.store (nullptr);
        stepInBlock = nullptr;
    }
};
} // namespace

TEST_F (AudioEngineTest, AMoveOfThePlayheadDuringABlockLeavesTheShownPositionOnThePlayback)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "long.wav", sine (440.0, 4.0, fileRate))));
    const StepInBlockHook hook;
    auto* e = engine.get();
    const auto transportPosition = [e] { return e->currentContext.load()->transport->getCurrentPosition(); };

    struct Case
    {
        const char* name;
        bool stoppedFirst, afterTransport, returnToStart;
        std::function<void()> step;
    };
    const Case cases[] = {
        { "stop to the start, play", false, true, true, [e] { e->stop(); e->play(); } },
        { "pause, play", false, true, false, [e] { e->stop(); e->play(); } },
        { "seek while the block plays", false, true, true, [e] { e->seekTransport (1.0); } },
        { "seek before the block reads", false, false, true, [e] { e->seekTransport (1.0); } },
        { "loop jump", false, true, true, [e] { e->jumpTransport (0.25); } },
        { "play before the block reads", true, false, true, [e] { e->play(); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        engine->returnToStartOnStop = true;
        engine->seekTransport (0.0);
        engine->play();
        for (int i = 0; i < 45; ++i)
            pumpBlock();
        if (c.stoppedFirst)
        {
            engine->stop();
            pumpBlock(); // the fade-out
        }

        engine->returnToStartOnStop = c.returnToStart;
        stepAfterTransport = c.afterTransport;
        stepInBlock = c.step;
        pumpBlock();
        ASSERT_FALSE (stepInBlock) << "the step ran";
        for (int i = 0; i < 3; ++i)
            pumpBlock();
        ASSERT_TRUE (engine->playing.load());

        // Same rates, ratio 1: the shown position is the transport's to well within a sample.
        EXPECT_NEAR (engine->positionSec.load(), transportPosition(), 1.0e-6);
        const double shown = engine->positionSec.load();
        engine->returnToStartOnStop = false;
        engine->stop();
        EXPECT_NEAR (engine->positionSec.load(), shown, 1.0e-6) << "a pause leaves the playhead where it is";
        pumpBlock(); // the fade-out
    }
}

TEST_F (AudioEngineTest, APlayOrStopWhileABlockRunsKeepsItsPlayState)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "long.wav", sine (440.0, 4.0, fileRate))));
    const StepInBlockHook hook;
    auto* e = engine.get();
    stepAfterTransport = true;
    for (const bool play : { true, false })
    {
        SCOPED_TRACE (play ? "play" : "stop");
        stepInBlock = [e, play] { play ? e->play() : e->stop(); };
        pumpBlock();
        ASSERT_FALSE (stepInBlock) << "the step ran";
        EXPECT_EQ (engine->playing.load(), play) << "right after the block";
        pumpBlock();
        EXPECT_EQ (engine->playing.load(), play);
    }
}

namespace
{
std::atomic<bool> holdReadAhead { false };
void waitWhileReadAheadHeld()
{
    while (holdReadAhead.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
}
} // namespace

TEST_F (AudioEngineTest, BlocksTheReadAheadMissedDoNotMoveThePlayhead)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "long.wav", sine (440.0, 4.0, fileRate))));
    const auto transportPosition = [this] { return engine->currentContext.load()->transport->getCurrentPosition(); };
    engine->play();
    for (int i = 0; i < 45; ++i)
        pumpBlock();

    // Held before its read at the new position: the blocks after the seek find nothing there.
    holdReadAhead.store (true);
    ResettableBufferingAudioSource::testHookInRead.store (&waitWhileReadAheadHeld);
    engine->jumpTransport (2.0);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int i = 0; i < 3; ++i)
        engine->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, blockSize));
    EXPECT_NEAR (engine->positionSec.load(), 2.0, 1.0e-6) << "playback waits for the disk, and so does the playhead";
    holdReadAhead.store (false);
    ResettableBufferingAudioSource::testHookInRead.store (nullptr);

    for (int i = 0; i < 3; ++i)
        pumpBlock();
    EXPECT_NEAR (engine->positionSec.load(), transportPosition(), 1.0e-6);
    const double shown = engine->positionSec.load();
    engine->returnToStartOnStop = false;
    engine->stop();
    EXPECT_NEAR (engine->positionSec.load(), shown, 1.0e-6) << "a pause leaves the playhead where it is";
}

// A new file asked for while the old one plays: until it is in, the playhead stays at the new
// file's start, whether the request lands inside a block (one that began at 0, where the
// block's advance would match the reset, or one that began later) or between blocks.
TEST_F (AudioEngineTest, ALoadAskedForWhilePlayingLeavesThePlayheadAtTheNewFilesStart)
{
    const auto first = writeSignal (folder, "long.wav", sine (440.0, 4.0, fileRate));
    const auto second = writeSignal (folder, "next.wav", sine (220.0, 2.0, fileRate));
    const StepInBlockHook hook;
    // The new file's read is held until the playhead has been looked at.
    struct LoadHeld
    {
        LoadHeld() { holdReadAhead.store (true); AudioEngine::testHookInLoadRead = [] { waitWhileReadAheadHeld(); }; }
        void release() { holdReadAhead.store (false); }
        ~LoadHeld() { release(); AudioEngine::testHookInLoadRead = nullptr; }
    };
    auto* e = engine.get();

    struct Case
    {
        const char* name;
        double from;
        bool inBlock;
    };
    const Case cases[] = { { "inside a block that began at 0", 0.0, true },
                           { "inside a block that began later", 1.0, true },
                           { "between blocks", 1.0, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (loadAndWait (first));
        engine->seekTransport (c.from);
        engine->play();
        ASSERT_EQ (engine->positionSec.load(), c.from);

        const int published = engine->getPublishCount();
        LoadHeld held;
        if (c.inBlock)
        {
            stepAfterTransport = true;
            stepInBlock = [e, second] { e->requestLoadFile (second, false); };
            pumpBlock();
            ASSERT_FALSE (stepInBlock) << "the step ran";
        }
        else
        {
            engine->requestLoadFile (second, false);
        }
        for (int i = 0; i < 3; ++i)
            pumpBlock();
        EXPECT_EQ (engine->positionSec.load(), 0.0);

        held.release();
        ASSERT_TRUE (waitPublished (published + 1));
        EXPECT_EQ (engine->positionSec.load(), 0.0);
        engine->playing.store (false);
    }
}

TEST_F (AudioEngineTest, PlayAfterAnAuditionStartsWhereItHadGot)
{
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "a.wav", sine (440.0, 3.0, fileRate))));
    startDevice();

    struct Case { juce::int64 auditionedMs; double expectedStart; };
    for (const auto c : { Case { 1200, 1.2 }, Case { 2995, 0.0 } })
    {
        engine->stop();
        engine->auditionStartMs = AudioEngine::nowMs() - c.auditionedMs;
        engine->play();
        // Wall-clock elapsed time: allow the few milliseconds between the two calls.
        EXPECT_NEAR (engine->playStartSec.load(), c.expectedStart, 0.05);
        EXPECT_EQ (engine->auditionStartMs.load(), 0);
    }
}

TEST_F (AudioEngineTest, PitchOrDirectionChangeHandsASoundingAuditionToTheTransport)
{
    const auto file = writeSignal (folder, "a.wav", sine (440.0, 3.0, fileRate));
    ASSERT_TRUE (loadAndWait (file));
    startDevice();

    // Missing files and folders are not auditioned: the build's open fails, and the start
    // is taken back.
    engine->playAudition (-1, folder);
    engine->playAudition (-1, folder.getChildFile ("missing.wav"));
    EXPECT_TRUE (pumpUntil ([&] { return engine->auditionStartMs.load() == 0; }));
    EXPECT_FALSE (engine->getAuditionPool().hasActiveVoices());

    enum class Action { pitch, reverse, toggle };
    for (const auto action : { Action::pitch, Action::reverse, Action::toggle })
    {
        engine->stop();
        engine->playAudition (-1, file);
        ASSERT_TRUE (pumpUntil ([&] { return engine->isAuditionSounding(); }));
        engine->auditionStartMs = AudioEngine::nowMs() - 500; // as if it had sounded for 0.5 s

        if (action == Action::pitch)
        {
            engine->setPitchRatio (1.5, PlaybackMode::PitchShift);
            // The hand-over follows the stretcher's build on a loader thread.
            ASSERT_TRUE (pumpUntil ([&] { return ! engine->isRatioChangePending(); }));
        }
        else if (action == Action::reverse)
            engine->setReverse (true);
        else
            engine->togglePlay();

        EXPECT_EQ (engine->auditionStartMs.load(), 0);
        EXPECT_FALSE (engine->getAuditionPool().hasActiveVoices());
        if (action == Action::toggle)
        {
            // A toggle stops a sounding audition instead of promoting it.
            EXPECT_FALSE (engine->playing.load());
            continue;
        }
        EXPECT_TRUE (engine->playing.load());
        EXPECT_TRUE (engine->currentContext.load()->transport->isPlaying());
        // Wall-clock elapsed time: a few milliseconds pass between the two calls.
        EXPECT_NEAR (engine->positionSec.load(), 0.5, 0.05);
    }
}

TEST_F (AudioEngineTest, DeviceRateChangeReloadsAndResumesAtTheSamePosition)
{
    // Every wait is for an event; the limits only keep a broken build from hanging (a
    // sanitizer build on a loaded machine is many times slower).
    constexpr int patience = 60000;
    const auto file = writeSignal (folder, "long.wav", sine (440.0, 4.0, fileRate));
    ASSERT_TRUE (loadAndWait (file));
    startDevice();
    engine->play();
    ASSERT_TRUE (pumpUntil ([&] { return engine->positionSec.load() > 0.5; }, patience));
    device.stop(); // the device stops while it is reconfigured

    const double saved = engine->positionSec.load();
    engine->prepareToPlay (blockSize, 48000.0);
    // `playing` stays set through the reload, and the new context is counted before the
    // loader seeks and plays it: its transport starting is the reload's last step.
    ASSERT_TRUE (pumpUntil ([&] { return engine->getPublishCount() >= 2 && engine->currentContext.load()->transport->isPlaying(); },
                            patience));
    EXPECT_TRUE (engine->playing.load());

    // One file sample of rounding through the two rate conversions of a seek.
    EXPECT_NEAR (engine->positionSec.load(), saved, 1.0e-4);
    EXPECT_NEAR (engine->currentContext.load()->transport->getCurrentPosition(), saved, 0.002);
    EXPECT_NEAR (engine->playStartSec.load(), saved, 0.002);

    // Same rate and block size again: no reload. A reload is posted to the message thread
    // and starts by putting the position at 0 until its file is open; once a message
    // posted after it has run, any reload has started.
    engine->prepareToPlay (blockSize, 48000.0);
    bool drained = false;
    juce::MessageManager::callAsync ([&drained] { drained = true; });
    ASSERT_TRUE (pumpUntil ([&] { return drained; }, patience));
    EXPECT_NEAR (engine->positionSec.load(), saved, 1.0e-4);
    EXPECT_EQ (engine->getPublishCount(), 2);
}

TEST_F (AudioEngineTest, MixAppliesFadesGainsClipGainAndMeters)
{
    const float level = 0.5f;
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "dc.wav", constant (0.8, level))));
    engine->play();
    auto block = pumpBlock();
    ASSERT_NEAR (block.getSample (0, blockSize - 1), level, 1.0e-4f); // the chain passes a constant through

    // Fade-in and fade-out of 0.5 s on a 0.8 s file at 0.45 s: the fade-out's 0.7 alone.
    engine->fadeInSec = 0.5f;
    engine->fadeOutSec = 0.5f;
    engine->positionSec = 0.45;
    block = pumpBlock();
    EXPECT_NEAR (block.getSample (0, 100), level * 0.7f, 1.0e-4f);
    engine->fadeInSec = 0.0f;
    engine->fadeOutSec = 0.0f;

    engine->dspGain = 0.5f;
    engine->outputGain = 2.0f;
    engine->positionSec = 0.1;
    block = pumpBlock();
    EXPECT_NEAR (block.getSample (1, 10), level, 1.0e-4f);
    engine->dspGain = 1.0f;
    engine->outputGain = 1.0f;

    // An empty envelope at +6 dB: ramps from unity across one block, then holds.
    auto envelope = std::make_unique<ClipGainEnvelope>();
    envelope->offsetDb = 6.0f;
    engine->installClipGainEnvelope (std::move (envelope));
    const float up = std::pow (10.0f, 6.0f / 20.0f);
    engine->positionSec = 0.1;
    block = pumpBlock();
    for (int k : { 0, 1, 255, 511 })
        EXPECT_NEAR (block.getSample (0, k), level * (1.0f + (float) k * (up - 1.0f) / blockSize), 1.0e-4f) << k;
    engine->positionSec = 0.1;
    block = pumpBlock();
    EXPECT_NEAR (block.getSample (0, 0), level * up, 1.0e-4f);
    EXPECT_NEAR (engine->peakLeft.load(), level * up, 1.0e-4f);
    EXPECT_NEAR (engine->rmsRight.load(), level * up, 1.0e-4f);

    // Bypass: back to unity over one block.
    auto bypassed = std::make_unique<ClipGainEnvelope>();
    bypassed->offsetDb = -12.0f;
    bypassed->bypass = true;
    engine->installClipGainEnvelope (std::move (bypassed));
    engine->positionSec = 0.1;
    block = pumpBlock();
    EXPECT_NEAR (block.getSample (0, 0), level * up, 1.0e-4f);
    engine->positionSec = 0.1;
    block = pumpBlock (1);
    EXPECT_NEAR (block.getSample (0, 0), level, 1.0e-4f);
    EXPECT_EQ (engine->peakRight.load(), engine->peakLeft.load()); // mono: right copies left
    EXPECT_EQ (engine->rmsRight.load(), engine->rmsLeft.load());

    // A new file under an active envelope starts at the target, without a ramp.
    auto half = std::make_unique<ClipGainEnvelope>();
    half->points = { { 0.0, -6.0f } };
    engine->installClipGainEnvelope (std::move (half));
    ASSERT_TRUE (loadAndWait (writeSignal (folder, "dc2.wav", constant (0.8, level)), false));
    engine->seekTransport (0.0);
    engine->play();
    block = pumpBlock();
    const float minus6 = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (block.getSample (0, 0), level * minus6, 1.0e-4f);
    EXPECT_NEAR (block.getSample (0, 511), level * minus6, 1.0e-4f);
    engine->playing.store (false);
}

TEST_F (AudioEngineTest, NoContextMeansSilenceAndAStillPosition)
{
    engine->positionSec = 0.25;
    engine->playing = true;
    const auto block = pumpBlock();
    EXPECT_FALSE (engine->playing.load());
    EXPECT_EQ (engine->positionSec.load(), 0.25);
    EXPECT_EQ (block.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (engine->peakLeft.load(), 0.0f);
}

TEST_F (AudioEngineTest, StackMixerInstallsOnceAndRemovalRetiresIt)
{
    auto* mixer = engine->installStackMixer();
    ASSERT_NE (mixer, nullptr);
    EXPECT_EQ (engine->installStackMixer(), mixer);
    EXPECT_EQ (engine->stackMixer.load(), mixer);
    mixer->start();
    pumpBlock(); // the engine mixes it without harm

    engine->removeStackMixer();
    EXPECT_EQ (engine->stackMixer.load(), nullptr);
    EXPECT_TRUE (pumpUntil ([&] { return engine->getRetiredCount() == 0; }));
    EXPECT_NE (engine->installStackMixer(), nullptr);
}

TEST_F (AudioEngineTest, ReaperWaitsForCallbacksInFlight)
{
    const auto a = writeSignal (folder, "a.wav", sine (440.0, 0.5, fileRate));
    const auto b = writeSignal (folder, "b.wav", sine (440.0, 0.5, fileRate));
    ASSERT_TRUE (loadAndWait (a));

    // A callback that has read the published pointers and not yet returned.
    engine->callbacksInFlight.fetch_add (1);
    ASSERT_TRUE (loadAndWait (b));
    engine->installClipGainEnvelope (std::make_unique<ClipGainEnvelope>());
    engine->installClipGainEnvelope (std::make_unique<ClipGainEnvelope>());
    engine->installStackMixer();
    engine->removeStackMixer();

    pumpFor (300); // six reaper rounds
    EXPECT_EQ (engine->getRetiredCount(), 3);

    engine->callbacksInFlight.fetch_sub (1);
    EXPECT_TRUE (pumpUntil ([&] { return engine->getRetiredCount() == 0; }, 2000));
}

TEST_F (AudioEngineTest, ReplacingObjectsWhileTheDeviceRunsIsRaceFree)
{
    // Run under ThreadSanitizer: loads, envelopes, mixers and direction change while a
    // device thread pulls blocks as fast as it can.
    const auto a = writeSignal (folder, "a.wav", sine (440.0, 0.4, fileRate));
    const auto b = writeSignal (folder, "b.wav", ramp (0.3));
    device.start (40.0);

    for (int round = 0; round < 12; ++round)
    {
        engine->requestLoadFile (round % 2 == 0 ? a : b, round % 3 == 0);
        auto envelope = std::make_unique<ClipGainEnvelope>();
        envelope->points = { { 0.0, -3.0f }, { 0.2, 0.0f } };
        engine->installClipGainEnvelope (std::move (envelope));
        if (round % 2 == 0)
            engine->installStackMixer();
        else
            engine->removeStackMixer();
        engine->setReverse (round % 4 == 1);
        engine->setPitchRatio (round % 3 == 0 ? 1.0 : 1.5, (PlaybackMode) (round % 3));
        pumpFor (20);
        if (round % 4 == 3)
            engine->togglePlay();
    }
    ASSERT_TRUE (pumpUntil ([&] { return engine->currentContext.load() != nullptr; }));
    device.stop();
    EXPECT_TRUE (pumpUntil ([&] { return engine->getRetiredCount() == 0; }, 2000));
}

TEST_F (AudioEngineTest, AudioCallbackNeitherAllocatesFreesNorLocks)
{
    if (! velto::test::allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting needs the plain glibc allocator";

    const auto a = writeSignal (folder, "a.wav", sine (440.0, 0.5, fileRate));
    const auto b = writeSignal (folder, "b.wav", ramp (0.4));
    WatchedAudioThread audio (*engine, std::chrono::milliseconds (2));
    auto& blocks = audio.blocks;
    auto& audibleBlocks = audio.audibleBlocks;

    velto::test::resetWatchedCounts();
    velto::test::resetWatchedLocks();
    for (int round = 0; round < 16; ++round)
    {
        const auto& file = round % 2 == 0 ? a : b;
        engine->requestLoadFile (file, true);
        auto envelope = std::make_unique<ClipGainEnvelope>();
        envelope->points = { { 0.0, -6.0f }, { 0.3, 3.0f } };
        envelope->bypass = round % 4 == 3;
        engine->installClipGainEnvelope (std::move (envelope));
        if (round % 2 == 0)
            engine->installStackMixer()->start();
        else
            engine->removeStackMixer();
        engine->setPitchRatio (round % 3 == 0 ? 1.0 : 1.3, (PlaybackMode) (round % 3));
        engine->setReverse (round % 4 >= 2);
        engine->fadeInSec = round % 2 == 0 ? 0.05f : 0.0f;
        engine->outputGain = round % 3 == 0 ? 1.0f : 0.7f;
        if (round % 5 == 0)
            engine->playAudition (-1, a);
        // Each change meets the callback: the load has published and several blocks ran.
        const int before = blocks.load();
        ASSERT_TRUE (pumpUntil ([&] { return engine->getCurrentFilePath() == file.getFullPathName() && blocks.load() >= before + 6; },
                                10000));
        if (round % 6 == 5)
            engine->stop();
    }
    audio.stop();

    EXPECT_EQ (velto::test::watchedAllocations(), 0);
    EXPECT_EQ (velto::test::watchedFrees(), 0);
    EXPECT_EQ (velto::test::watchedBlockingLocks(), 0);
    EXPECT_GT (blocks.load(), 50);
    EXPECT_GT (audibleBlocks.load(), 10);
}

TEST_F (AudioEngineTest, TheAudioCallbackNeverWaitsForALockWhileTheTransportIsDriven)
{
    if (! velto::test::lockCounterAvailable())
        GTEST_SKIP() << "lock counting is off under sanitizers";

    const auto a = writeSignal (folder, "a.wav", sine (440.0, 3.0, fileRate));
    ASSERT_TRUE (loadAndWait (a));
    WatchedAudioThread audio (*engine, std::chrono::microseconds (500));
    auto& blocks = audio.blocks;
    auto& audibleBlocks = audio.audibleBlocks;

    // The message thread drives the transport as hard as it can: position polls without a
    // pause, and seeks, jumps, stops and starts and ratio changes (varispeed only: no
    // stretcher build to wait for) as often as the read-ahead can follow, so that it plays.
    velto::test::resetWatchedLocks();
    engine->play();
    juce::Random random (9);
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    int change = 0, blocksAtChange = 0;
    auto* context = engine->currentContext.load();
    while (juce::Time::getMillisecondCounter() < until || change < 200)
    {
        engine->pollTransportState();
        // As the end-of-file check and a stop read it.
        (void) context->transport->getCurrentPosition();
        if (blocks.load() < blocksAtChange + 4)
            continue;
        blocksAtChange = blocks.load();
        ++change;
        const double to = random.nextDouble() * 2.5;
        if (change % 2 == 0)
            engine->seekTransport (to);
        else
            engine->jumpTransport (to, change % 4 == 1);
        if (change % 40 == 0)
            engine->setPitchRatio (change % 80 == 0 ? 1.25 : 1.0, PlaybackMode::Varispeed);
        if (change % 25 == 0)
        {
            engine->stop();
            engine->play();
        }
    }
    audio.stop();

    EXPECT_EQ (velto::test::watchedBlockingLocks(), 0)
        << velto::test::watchedContendedLocks() << " of them found the lock taken; the longest waited "
        << velto::test::longestWatchedWaitMs() << " ms";
    EXPECT_GT (audibleBlocks.load(), blocks.load() / 2); // it did play throughout
}

TEST_F (AudioEngineTest, DestroyingTheEngineDuringALoadPublishesNothing)
{
    const auto file = writeSignal (folder, "a.wav", sine (440.0, 2.0, fileRate));
    for (int i = 0; i < 3; ++i)
    {
        engine->requestLoadFile (file, true);
        juce::Thread::sleep (i); // catch the job before, during and after its start
        engine.reset();
        engine = std::make_unique<AudioEngine> (deviceManager);
    }
    SUCCEED();
}

TEST_F (AudioEngineTest, AStackBuildStuckInAReadHoldsNeitherTheMessageThreadNorTheReaper)
{
    const auto a = writeSignal (folder, "a.wav", sine (440.0, 0.5, fileRate));
    const auto b = writeSignal (folder, "b.wav", sine (330.0, 0.5, fileRate));

    // Stands for a read on a dead drive, held until the test lets it go.
    juce::WaitableEvent entered, release;
    StackMixerSource::testHookInBuildRead = [&]
    {
        entered.signal();
        release.wait (30000);
    };
    auto* mixer = engine->installStackMixer();
    mixer->setSlot (0, a, 1.0f, false, 0, 0.0, true, 0, {}, 0);
    ASSERT_TRUE (entered.wait (10000));

    // Taken out while its build is stuck: the reaper leaves it for later and goes on with
    // the rest, and the message thread never waits for it.
    engine->removeStackMixer();
    EXPECT_NE (engine->installStackMixer(), nullptr);
    engine->removeStackMixer();
    ASSERT_TRUE (loadAndWait (a));
    ASSERT_TRUE (loadAndWait (b));
    EXPECT_TRUE (pumpUntil ([&] { return engine->getRetiredCount() == 1; }, 5000)) << engine->getRetiredCount();

    // The quit's stop lets the build go instead of waiting for it or killing it.
    const int abandonedBefore = ThreadStopping::abandonedCount().load();
    EXPECT_FALSE (engine->stopForQuit (200));
    EXPECT_GT (ThreadStopping::abandonedCount().load(), abandonedBefore);

    // Released, it finishes in the mixer, which the engine still holds.
    release.signal();
    EXPECT_TRUE (pumpUntil ([] { return ThreadStopping::allAbandonedWorkEnded(); }, 10000));
    StackMixerSource::testHookInBuildRead = nullptr;
    (void) engine.release(); // kept for good, as its owner does after such a stop
}
