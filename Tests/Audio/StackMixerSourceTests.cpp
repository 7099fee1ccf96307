#include "Audio/StackMixerSource.h"

#include "AudioThreadAllocationCounter.h"
#include "AudioThreadLockCounter.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{
using namespace velto::test;

constexpr double rate = 44100.0;

juce::File writeFile (const juce::File& folder, const juce::String& name, const std::vector<float>& samples,
                      double fileRate = rate)
{
    auto file = folder.getChildFile (name);
    // 24-bit keeps levels such as 0.5 exact.
    EXPECT_TRUE (writeMono (file, samples, { fileRate, 1, 24, FixtureFormat::wav }));
    return file;
}

std::vector<float> constant (int frames, float level) { return std::vector<float> ((size_t) frames, level); }

// Holds a lock from another thread, so the audio thread's try-lock fails (the lock is
// recursive on its own thread).
class LockHolder
{
public:
    explicit LockHolder (juce::CriticalSection& lock)
        : thread ([this, &lock]
          {
              const juce::ScopedLock sl (lock);
              {
                  std::unique_lock<std::mutex> guard (mutex);
                  held = true;
                  changed.notify_all();
                  changed.wait (guard, [this] { return released; });
              }
          })
    {
        std::unique_lock<std::mutex> guard (mutex);
        changed.wait (guard, [this] { return held; });
    }

    ~LockHolder()
    {
        {
            std::lock_guard<std::mutex> guard (mutex);
            released = true;
        }
        changed.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, released = false;
    std::thread thread;
};

class AudioStackMixerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = makeTempFolder ("stack");
        mixer = std::make_unique<StackMixerSource>();
        mixer->prepareToPlay (512, rate);
    }

    void TearDown() override { mixer.reset(); }

    // Sets a slot and waits for its build to be installed.
    void setAndWait (int slot, const juce::File& file, float gain, int playMode, double bpm, bool isLoop,
                     int category = 0, juce::uint16 mask = 0)
    {
        mixer->setSlot (slot, file, gain, false, playMode, bpm, isLoop, category, {}, mask);
        const int generation = mixer->slots[(size_t) slot].generation.load();
        ASSERT_TRUE (pumpUntil ([&] { return mixer->slots[(size_t) slot].installedGeneration.load() == generation; }, 20000));
    }

    // Renders `frames` in blocks of `block` into one mono track (channel 0 of a stereo output).
    std::vector<float> render (int frames, int block = 512)
    {
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (2, block);
        for (int done = 0; done < frames; done += block)
        {
            const int n = juce::jmin (block, frames - done);
            buffer.clear();
            mixer->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, n));
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        }
        return out;
    }

    juce::int64 loopLength (int slot)
    {
        const juce::ScopedLock sl (mixer->slotLock);
        auto* chain = mixer->slots[(size_t) slot].chain;
        return chain != nullptr && chain->loopReady ? chain->loopLength : -1;
    }

    juce::File folder;
    std::unique_ptr<StackMixerSource> mixer;
};

//==============================================================================
TEST (AudioStackMixerArithmetic, PatternsMasksBarsAndRescale)
{
    struct PatternCase { int category; const char* tags; int pattern; juce::uint16 mask; };
    const PatternCase patterns[] = {
        { 1, "", 1, 0x0101 },         { 2, "", 2, 0x1010 },         { 3, "", 3, 0x4444 },
        { 4, "kick", 3, 0x4444 },     { 6, "", 3, 0x4444 },         { 5, "", 0, 0x0001 },
        { 7, "Deep SUB bass", 1, 0x0101 }, { 9, "clap stack", 2, 0x1010 }, { 10, "open hi-hat", 3, 0x4444 },
        { 8, "808 snare", 1, 0x0101 }, { -1, "pad", 0, 0x0001 },
    };
    for (const auto& c : patterns)
    {
        const int pattern = StackMixerSource::choosePattern (c.category, c.tags);
        EXPECT_EQ (pattern, c.pattern) << c.category << " " << c.tags;
        EXPECT_EQ (StackMixerSource::defaultMask (pattern), c.mask) << c.category << " " << c.tags;
    }

    EXPECT_EQ (StackMixerSource::barLengthFor (120.0, 44100.0), 88200);
    EXPECT_EQ (StackMixerSource::barLengthFor (0.0, 48000.0), 96000);
    EXPECT_EQ (StackMixerSource::barLengthFor (300.0, 48000.0), 38400);

    // Middle of bar 3 at 120 stays the middle of bar 3 at 60.
    EXPECT_EQ (StackMixerSource::rescalePosition (2 * 88200 + 44100, 88200, 176400), 2 * 176400 + 88200);
    EXPECT_EQ (StackMixerSource::rescalePosition (88199, 88200, 88201), (juce::int64) 88199 * 88201 / 88200);
    EXPECT_EQ (StackMixerSource::rescalePosition (0, 88200, 176400), 0);
}

TEST_F (AudioStackMixerTest, TempoSlotCountAndRateChangesFollowTheirRules)
{
    mixer->setStackTempo (0.0);
    EXPECT_EQ (mixer->getStackTempo(), 120.0);
    mixer->setSlotCount (0);
    EXPECT_EQ (mixer->getSlotCount(), 1);
    mixer->setSlotCount (40);
    EXPECT_EQ (mixer->getSlotCount(), 16);

    mixer->start();
    mixer->playPosition = 2 * 88200 + 44100;
    mixer->setStackTempo (60.0);
    EXPECT_EQ (mixer->getBarLength(), 176400);
    EXPECT_EQ (mixer->playPosition.load(), 2 * 176400 + 88200);

    // start while playing keeps the position.
    mixer->start();
    EXPECT_EQ (mixer->playPosition.load(), 2 * 176400 + 88200);

    StackMixerSource fresh;
    int calls = 0;
    fresh.onSampleRateChanged = [&] { ++calls; };
    fresh.prepareToPlay (512, 48000.0);
    EXPECT_EQ (calls, 1);
    EXPECT_EQ (fresh.getRampLength(), 240);
    fresh.prepareToPlay (256, 48000.0);
    EXPECT_EQ (calls, 1);

    // A slot outside 0..15 changes nothing, not even a generation.
    const auto file = writeFile (folder, "a.wav", constant (100, 0.5f));
    std::vector<int> generations;
    for (auto& slot : mixer->slots)
        generations.push_back (slot.generation.load());
    mixer->setSlot (16, file, 1.0f, false, 1, 0.0, false, 1, {}, 0);
    mixer->setSlot (-1, file, 1.0f, false, 1, 0.0, false, 1, {}, 0);
    for (size_t i = 0; i < mixer->slots.size(); ++i)
        EXPECT_EQ (mixer->slots[i].generation.load(), generations[i]);
}

//==============================================================================
// Samples where a one-shot of constant level starts: silent there, rising after.
std::vector<int> triggerPoints (const std::vector<float>& out)
{
    std::vector<int> points;
    for (size_t i = 0; i + 1 < out.size(); ++i)
        if (out[i] == 0.0f && out[i + 1] > 0.0f && out[i + 1] < 0.01f)
            points.push_back ((int) i);
    return points;
}

TEST_F (AudioStackMixerTest, OneShotsFireOnTheirStepsWithExactFades)
{
    // 120 BPM at 44.1 kHz: a bar is 88200 samples, a step 5512, so a 16-step cycle ends 8
    // samples before the bar does.
    const auto file = writeFile (folder, "hit.wav", constant (2000, 0.5f));
    struct Case { int steps; juce::uint16 mask; std::vector<int> triggers; };
    const Case cases[] = {
        { 16, 0x0101, { 0, 44096, 88192, 88200, 132296, 176392, 176400 } },
        { 12, 0x0001, { 0, 66144, 88200, 154344, 176400 } },
        { 16, 0x0000, { 0, 44096, 88192, 88200, 132296, 176392, 176400 } }, // automatic: a kick
    };
    for (const auto& c : cases)
    {
        mixer->playing = false;
        setAndWait (0, file, 1.0f, 1, 0.0, false, 1, c.mask);
        mixer->slots[0].stepCount = c.steps;
        mixer->setSlotCount (1);
        mixer->start();
        const auto out = render (2 * 88200 + 1000);
        EXPECT_EQ (triggerPoints (out), c.triggers) << c.steps << " steps, mask " << c.mask;
    }

    // The fade after a retrigger: gain (110 - remaining) / 110, the install ramp long gone.
    mixer->playing = false;
    mixer->slots[0].stepMask = 0x0101;
    mixer->slots[0].stepCount = 16;
    mixer->start();
    const auto out = render (50000, 333);
    for (int j = 0; j <= 110; ++j)
        EXPECT_FLOAT_EQ (out[(size_t) (44096 + j)], 0.5f * (float) juce::jmin (j, 110) / 110.0f) << j;
    EXPECT_EQ (out[44096 + 2000], 0.0f); // a one-shot shorter than a step falls silent
    EXPECT_EQ (mixer->slots[0].positionSeconds.load(), 0.0);
}

TEST_F (AudioStackMixerTest, NewChainsRampInAndReplacedStreamsFadeOut)
{
    // A constant FREE stream at volume 0.5: the install ramp of 221 samples scales it by
    // (1 - remaining / 221) x 0.5, spread over blocks of 100.
    const auto file = writeFile (folder, "pad.wav", constant (44100 * 3, 0.5f));
    setAndWait (0, file, 0.5f, 0, 0.0, true);
    mixer->setSlotCount (1);
    mixer->start();

    const int ramp = mixer->getRampLength();
    ASSERT_EQ (ramp, 221);
    const auto out = render (400, 100);
    for (int b = 0; b < 4; ++b)
    {
        const int r0 = juce::jmax (0, ramp - 100 * b), r1 = juce::jmax (0, r0 - 100);
        const float g0 = (1.0f - (float) r0 / ramp) * 0.5f, g1 = (1.0f - (float) r1 / ramp) * 0.5f;
        for (int k = 0; k < 100; ++k)
        {
            const float expected = r0 > 0 ? 0.5f * (g0 + (float) k * (g1 - g0) / 100.0f) : 0.25f;
            EXPECT_NEAR (out[(size_t) (100 * b + k)], expected, 1.0e-6) << b << " " << k;
        }
    }

    // Cleared: the tail plays at unity (not the slot's 0.5) and falls to silence over 221.
    mixer->clearSlot (0);
    EXPECT_FALSE (mixer->slots[0].active.load());
    const auto tail = render (300, 100);
    for (int b = 0; b < 3; ++b)
    {
        const int r0 = juce::jmax (0, ramp - 100 * b), r1 = juce::jmax (0, r0 - 100);
        const float g0 = (float) r0 / ramp, g1 = (float) r1 / ramp;
        for (int k = 0; k < 100; ++k)
            EXPECT_NEAR (tail[(size_t) (100 * b + k)], 0.5f * (g0 + (float) k * (g1 - g0) / 100.0f), 1.0e-6) << b << " " << k;
    }
    EXPECT_TRUE (pumpUntil ([&] { mixer->reap(); return mixer->getPendingDisposalCount() == 0; }));
}

TEST_F (AudioStackMixerTest, BusyLocksCostSoundNotTime)
{
    const auto file = writeFile (folder, "pad.wav", constant (44100, 0.5f));
    setAndWait (0, file, 1.0f, 0, 0.0, true);
    mixer->start();
    render (1024);
    ASSERT_GT (std::abs (render (512)[100]), 0.4f);

    // The audio thread never takes the slot lock: a writer holding it costs no sound.
    const auto before = mixer->playPosition.load();
    {
        const LockHolder busy (mixer->slotLock);
        const auto out = render (512);
        EXPECT_GT (*std::min_element (out.begin(), out.end()), 0.4f);
    }
    EXPECT_EQ (mixer->playPosition.load(), before + 512);

    // A busy trash lock costs the audio thread nothing either: it hands back what it lets go
    // through a queue, which the reaper empties when no callback is in flight.
    mixer->slots[0].muted = true;
    {
        const LockHolder busy (mixer->trashLock);
        mixer->clearSlot (0);
        render (2048);
    }
    EXPECT_EQ (mixer->getPendingDisposalCount(), 1);
    render (512);
    // Not while a callback is in flight.
    mixer->callbacksInFlight.fetch_add (1);
    mixer->reap();
    EXPECT_EQ (mixer->getPendingDisposalCount(), 1);
    mixer->callbacksInFlight.fetch_sub (1);
    mixer->reap();
    EXPECT_EQ (mixer->getPendingDisposalCount(), 0);

    // Stopped: nothing renders and the position stands.
    mixer->playing = false;
    const auto still = mixer->playPosition.load();
    render (1024);
    EXPECT_EQ (mixer->playPosition.load(), still);
}

TEST_F (AudioStackMixerTest, SlotsSoundInABlockRenderedWhileAHandOverIsUnderWay)
{
    // A FREE stream at 0.25 and a rendered SYNC loop at 0.5 (24-bit keeps both exact).
    setAndWait (0, writeFile (folder, "pad.wav", constant (44100 * 4, 0.25f)), 1.0f, 0, 0.0, true);
    setAndWait (1, writeFile (folder, "loop.wav", constant (88200, 0.5f)), 1.0f, 1, 120.0, true);
    ASSERT_EQ (loopLength (1), 88200);
    mixer->setSlotCount (2);
    mixer->start();
    render (2048);

    auto expectLevel = [] (const std::vector<float>& out, float level, const char* what)
    {
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR (out[i], level, 1.0e-4) << what << ", sample " << i;
    };

    // A writer mid hand-over (a build installing, a slot or the tempo being changed) holds
    // the slot lock while the block is rendered: both slots sound from its first sample.
    {
        const LockHolder busy (mixer->slotLock);
        expectLevel (render (512), 0.75f, "slot lock held");
    }

    // Two chains handed over to slot 0 before any block took the first: the first is never
    // played and goes to the reaper; the newest ramps in while the old stream fades out
    // within the block, and the loop in slot 1 sounds throughout.
    setAndWait (0, writeFile (folder, "eighth.wav", constant (44100 * 4, 0.125f)), 1.0f, 0, 0.0, true);
    setAndWait (0, writeFile (folder, "sixteenth.wav", constant (44100 * 4, 0.0625f)), 1.0f, 0, 0.0, true);
    EXPECT_EQ (mixer->getPendingDisposalCount(), 1);
    const auto handOver = render (512);
    EXPECT_NEAR (handOver[0], 0.75f, 1.0e-4);
    for (size_t i = 0; i < handOver.size(); ++i)
        ASSERT_GE (handOver[i], 0.5f - 1.0e-4f) << i;
    expectLevel (render (512), 0.5625f, "after the hand-over");
    EXPECT_TRUE (pumpUntil ([&] { mixer->reap(); return mixer->getPendingDisposalCount() == 0; }));
}

TEST_F (AudioStackMixerTest, OnlyTheLatestBuildOfASlotInstalls)
{
    const auto first = writeFile (folder, "first.wav", constant (1000, 0.5f));
    const auto second = writeFile (folder, "second.wav", constant (3000, 0.5f));
    {
        // Both requests go in before either build can install.
        const juce::ScopedLock sl (mixer->slotLock);
        mixer->setSlot (2, first, 1.0f, false, 1, 0.0, false, 1, {}, 0);
        mixer->setSlot (2, second, 1.0f, false, 1, 0.0, false, 1, {}, 0);
    }
    const int latest = mixer->slots[2].generation.load();
    ASSERT_TRUE (pumpUntil ([&] { return mixer->slots[2].installedGeneration.load() == latest; }));
    pumpFor (100);
    EXPECT_EQ (mixer->slots[2].installs.load(), 1);
    const juce::ScopedLock sl (mixer->slotLock);
    EXPECT_EQ (mixer->slots[2].chain->oneShotBuffer.getNumSamples(), 3000);
}

TEST_F (AudioStackMixerTest, BuildsDecodeConvertAndStretchToWholeBars)
{
    // One-shots: 8 s at most, converted to the device rate when the file's differs.
    const auto longHit = writeFile (folder, "long.wav", constant (12 * 44100, 0.25f));
    setAndWait (0, longHit, 1.0f, 1, 0.0, false);
    const auto hit48 = writeFile (folder, "hit48.wav", constant (4800, 0.25f), 48000.0);
    setAndWait (1, hit48, 1.0f, 1, 0.0, false);
    {
        const juce::ScopedLock sl (mixer->slotLock);
        EXPECT_EQ (mixer->slots[0].chain->oneShotBuffer.getNumSamples(), 8 * 44100);
        EXPECT_EQ (mixer->slots[1].chain->oneShotBuffer.getNumSamples(), 4410);
        EXPECT_EQ (mixer->slots[1].chain->oneShotBuffer.getNumChannels(), 2);
    }

    // Loops at 300 BPM (a bar is 0.8 s): whole bars, at most 8 of them rendered.
    mixer->setStackTempo (300.0);
    const auto bar = mixer->getBarLength();
    ASSERT_EQ (bar, 35280);
    struct LoopCase { double bars; juce::int64 expected; };
    const LoopCase loops[] = { { 2.2, 2 * bar }, { 0.4, bar }, { 12.0, 8 * bar } };
    int slot = 2;
    for (const auto& c : loops)
    {
        const auto file = writeFile (folder, "loop" + juce::String (slot) + ".wav",
                                     sine (441.0, c.bars * 0.8, rate, 0.5f));
        setAndWait (slot, file, 1.0f, 1, 300.0, true);
        EXPECT_EQ (loopLength (slot), c.expected) << c.bars << " bars";
        ++slot;
    }

    // FREE slots and SYNC loops without a tempo stream.
    const auto free = writeFile (folder, "free.wav", sine (441.0, 1.0, rate));
    setAndWait (6, free, 1.0f, 0, 300.0, true);
    setAndWait (7, free, 1.0f, 1, 0.0, true);
    const juce::ScopedLock sl (mixer->slotLock);
    for (int i : { 6, 7 })
    {
        auto* chain = mixer->slots[(size_t) i].chain;
        EXPECT_TRUE (chain->streams());
        EXPECT_EQ (chain->stretch, nullptr);
    }
}

// Largest step between neighbouring samples inside the loop, and the one across its seam.
std::pair<float, float> seamSteps (const juce::AudioBuffer<float>& loop, int length)
{
    float inside = 0.0f;
    const auto* x = loop.getReadPointer (0);
    for (int i = 1; i < length; ++i)
        inside = juce::jmax (inside, std::abs (x[i] - x[i - 1]));
    return { inside, std::abs (x[0] - x[length - 1]) };
}

TEST_F (AudioStackMixerTest, RenderedLoopsWrapWithoutAJump)
{
    // One bar at 120 BPM, played as it is and stretched from 1.8 s.
    struct Case { double fileBpm; double seconds; double frequency; };
    // Both files hold whole periods, so they loop cleanly as they are.
    const Case cases[] = { { 120.0, 2.0, 441.0 }, { 240.0 / 1.8, 1.8, 440.0 } };
    int slot = 0;
    for (const auto& c : cases)
    {
        const auto file = writeFile (folder, "sine" + juce::String (slot) + ".wav", sine (c.frequency, c.seconds, rate, 0.5f));
        setAndWait (slot, file, 1.0f, 1, c.fileBpm, true);
        const juce::ScopedLock sl (mixer->slotLock);
        auto* chain = mixer->slots[(size_t) slot].chain;
        ASSERT_TRUE (chain != nullptr && chain->loopReady);
        EXPECT_EQ (chain->loopLength, 88200);
        const auto [inside, seam] = seamSteps (chain->loopBuffer, (int) chain->loopLength);
        EXPECT_LE (seam, inside * 1.5f) << c.fileBpm;
        ++slot;
    }

    // Locked to the play position: the loop sounds from its phase in whatever blocks come.
    mixer->setSlotCount (1);
    mixer->start();
    const auto out = render (88200 + 3000, 441);
    const juce::ScopedLock sl (mixer->slotLock);
    const auto& loop = mixer->slots[0].chain->loopBuffer;
    for (int i : { 1000, 88199, 88200, 88200 + 2500 })
        EXPECT_NEAR (out[(size_t) i], loop.getSample (0, i % 88200), 1.0e-6) << i;
}

TEST_F (AudioStackMixerTest, LoopingOffEndsStreamsAndFreeSlotsResume)
{
    const auto shortFile = writeFile (folder, "short.wav", constant (4000, 0.5f));
    mixer->setLooping (false);
    setAndWait (0, shortFile, 1.0f, 0, 0.0, true);
    mixer->setSlotCount (1);
    mixer->start();
    const auto out = render (44100);
    EXPECT_GT (out[2000], 0.4f);
    EXPECT_EQ (*std::max_element (out.begin() + 30000, out.end()), 0.0f);

    // A FREE stream stopped mid-file resumes there; the next start does not rewind it.
    const int total = 44100 * 4;
    std::vector<float> rising ((size_t) total);
    for (int i = 0; i < total; ++i)
        rising[(size_t) i] = (float) i / (float) total;
    setAndWait (0, writeFile (folder, "rising.wav", rising), 1.0f, 0, 0.0, true);
    const auto before = render (10000, 500);
    mixer->playing = false;
    mixer->start();
    const auto after = render (500, 500);
    EXPECT_NEAR (before.back(), 9999.0f / (float) total, 1.0e-4);
    EXPECT_NEAR (after.front(), 10000.0f / (float) total, 1.0e-4);
}

TEST_F (AudioStackMixerTest, LoopingToggledWhileAStackPlaysReachesTheReadAheadAndThePlayheadMoves)
{
    const auto shortFile = writeFile (folder, "short.wav", constant (4000, 0.5f));
    setAndWait (0, shortFile, 1.0f, 0, 0.0, true);
    mixer->setSlotCount (1);
    mixer->start();
    ResettableBufferingAudioSource* buffering = nullptr;
    {
        const juce::ScopedLock sl (mixer->slotLock);
        buffering = mixer->slots[0].chain->buffering.get();
    }

    // The audio thread plays on (and publishes the playhead) while the flag changes here.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        while (! stop.load())
        {
            buffer.clear();
            mixer->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
            blocks.fetch_add (1);
            std::this_thread::yield();
        }
    });
    double furthest = 0.0;
    for (int i = 0; i < 100; ++i)
    {
        mixer->setLooping (i % 2 == 1);
        const int seen = blocks.load();
        ASSERT_TRUE (pumpUntil ([&] { return blocks.load() > seen + 2; }));
        furthest = std::max (furthest, mixer->slots[0].positionSeconds.load());
    }
    stop = true;
    audio.join();
    EXPECT_GT (furthest, 0.0) << "the playhead did not move";

    // Looping on again reaches the reader behind the read-ahead: the file goes round.
    mixer->setLooping (true);
    EXPECT_TRUE (mixer->isLooping());
    int sounding = 0;
    juce::AudioBuffer<float> buffer (2, 512);
    for (int b = 0; b < 60; ++b)
    {
        const juce::AudioSourceChannelInfo info (&buffer, 0, 512);
        for (int attempt = 0; attempt < 100 && ! buffering->waitForNextAudioBlockReady (info, 100); ++attempt) {}
        buffer.clear();
        mixer->getNextAudioBlock (info);
        for (int i = 0; i < 512; ++i)
            sounding += buffer.getSample (0, i) > 0.4f ? 1 : 0;
    }
    EXPECT_GT (sounding, 3 * 4000) << "the stream did not loop";
    EXPECT_LE (mixer->slots[0].positionSeconds.load(), 4000.0 / rate + 1.0e-9);
}

TEST_F (AudioStackMixerTest, TheCallbackNeitherAllocatesFreesNorLocksWhileSlotsChange)
{
    if (! allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting needs the plain glibc allocator";

    const auto hit = writeFile (folder, "hit.wav", constant (3000, 0.5f));
    const auto loop = writeFile (folder, "loop.wav", sine (441.0, 2.0, rate, 0.4f));
    const auto pad = writeFile (folder, "pad.wav", sine (330.0, 3.0, rate, 0.3f));
    mixer->start();

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, audible { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 512);
        const AllocationWatch watch;
        const LockWatch lockWatch;
        while (running.load())
        {
            buffer.clear();
            mixer->getNextAudioBlock (juce::AudioSourceChannelInfo (&buffer, 0, 512));
            if (buffer.getMagnitude (0, 512) > 0.01f)
                audible.fetch_add (1);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    resetWatchedCounts();
    resetWatchedLocks();
    const juce::File files[] = { hit, loop, pad };
    for (int round = 0; round < 24; ++round)
    {
        for (int slot = 0; slot < 6; ++slot)
        {
            const int kind = (round + slot) % 3;
            mixer->setSlot (slot, files[kind], 0.8f, false, kind == 2 ? 0 : 1, kind == 1 ? 120.0 : 0.0, kind != 0,
                            kind == 0 ? 1 : 8, {}, 0);
        }
        if (round % 4 == 3)
            mixer->clearSlot (round % 6);
        mixer->setStackTempo (round % 2 == 0 ? 120.0 : 125.0);
        mixer->slots[1].muted = round % 3 == 0;
        mixer->slots[2].gain = round % 2 == 0 ? 0.5f : 1.0f;
        pumpFor (40);
        mixer->reap();
    }
    running.store (false);
    audio.join();

    EXPECT_EQ (watchedAllocations(), 0);
    EXPECT_EQ (watchedFrees(), 0);
    EXPECT_EQ (watchedBlockingLocks(), 0);
    EXPECT_GT (blocks.load(), 200);
    EXPECT_GT (audible.load(), 50);
}
} // namespace

TEST_F (AudioStackMixerTest, NoSlotsLeavesEvenTheFirstSlotSilent)
{
    // A FREE stream in slot 0 that would sound for seconds; the stack then has no slots.
    const auto file = writeFile (folder, "pad.wav", constant (44100 * 3, 0.5f));
    setAndWait (0, file, 1.0f, 0, 0.0, true);
    mixer->setSlotCount (1);
    mixer->start();
    EXPECT_GT (render (1000, 100).back(), 0.4f);

    mixer->setSlotCount (0);
    EXPECT_EQ (mixer->getSlotCount(), 1);
    // After the fade of the retired chain, nothing more; a new start brings nothing back.
    const auto fading = render (4000, 100);
    EXPECT_EQ (fading.back(), 0.0f);
    mixer->playing = false;
    mixer->start();
    for (float s : render (4000, 100))
        ASSERT_EQ (s, 0.0f);
}
