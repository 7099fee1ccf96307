#include "Audio/AuditionPool.h"
#include "Audio/AudioThreadAllocationCounter.h"
#include "Audio/AudioThreadLockCounter.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <thread>

using namespace velto::test;

// Reaches the pool's internals that tests need to set up and observe.
struct AuditionPoolTestAccess
{
    static bool isHeadCached (const AuditionPool& p, int id) { return p.isHeadCached (id); }

    // A synthetic head of constant value: cheaper than decoding a file per entry.
    static void storeConstantHead (AuditionPool& p, int id, float value, const juce::File& file)
    {
        AuditionPool::HeadCacheEntry e;
        auto head = std::make_shared<juce::AudioBuffer<float>> (2, AuditionPool::headFrames);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (head->getWritePointer (ch), value, AuditionPool::headFrames);
        e.head = std::move (head);
        e.sampleRate = e.sourceSampleRate = p.sampleRate.load();
        e.sourceChannels = 2;
        p.storeHeadEntry (id, file, std::move (e));
    }

    static size_t cacheSize (AuditionPool& p)
    {
        const juce::ScopedLock sl (p.headCacheLock);
        return p.headCache.size();
    }

    // Whether the voice's chain was handed to the audio side, which splices it in at its next block.
    static bool chainReady (AuditionPool& p, int voice)
    {
        const auto& v = p.voices[(size_t) voice];
        return v.publishedGeneration.load() == v.generation.load();
    }

    static int voiceSampleId (AuditionPool& p, int voice)
    {
        const juce::ScopedLock sl (p.voiceLock);
        return p.voices[(size_t) voice].sampleId;
    }

    static void setStartedMs (AuditionPool& p, int voice, juce::int64 ms)
    {
        const juce::ScopedLock sl (p.voiceLock);
        p.voices[(size_t) voice].startedMs = ms;
    }

    // Fade-outs sounding once the audio side has taken what was handed over, as it does at
    // the top of its next block (the tests drive the audio side on their own thread).
    static size_t fadingCount (AuditionPool& p)
    {
        p.takeRenderRole();
        p.applyPendingCommands();
        size_t count = 0;
        for (auto& f : p.fadingVoices)
            count += f.inUse ? 1u : 0u;
        p.releaseRenderRole();
        return count;
    }

    static size_t retiredCount (AuditionPool& p) { return (size_t) p.retiredFifo.getNumReady(); }

    static int fadeSamples (AuditionPool& p) { return p.fadeSamples.load(); }

    // The lock the threads that hand voices over (play, stopAll, a build publishing) take.
    static juce::CriticalSection& handOverLock (AuditionPool& p) { return p.voiceLock; }

    static bool buildsIdle (AuditionPool& p) { return p.buildPool->getNumJobs() == 0; }
    static bool prewarmIdle (AuditionPool& p) { return p.prewarmPool->getNumJobs() == 0; }
};

using Access = AuditionPoolTestAccess;

namespace
{
// A WAV reader that waits at a gate before opening, so a test can hold a build job
// inside its work while it calls stopAll.
class GatedWavFormat : public juce::WavAudioFormat
{
public:
    GatedWavFormat (juce::WaitableEvent& g, std::atomic<int>& e) : gate (g), entered (e) {}

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStream) override
    {
        entered.fetch_add (1);
        gate.wait (5000);
        return juce::WavAudioFormat::createReaderFor (in, deleteStream);
    }

private:
    juce::WaitableEvent& gate;
    std::atomic<int>& entered;
};

struct PoolFixture
{
    explicit PoolFixture (double rate = 44100.0, int block = 512) : blockSize (block)
    {
        formats.registerBasicFormats();
        pool.prepareToPlay (rate, block);
    }

    // One device block, as the engine would ask for it: a cleared buffer the pool mixes into.
    juce::AudioBuffer<float> pump (int channels = 2, int samples = -1)
    {
        juce::AudioBuffer<float> out (channels, samples < 0 ? blockSize : samples);
        out.clear();
        pool.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, out.getNumSamples()));
        return out;
    }

    // Pumps blocks and appends channel 0 (and 1) until `frames` frames are collected.
    void collect (int frames, std::vector<float>& left, std::vector<float>& right)
    {
        while ((int) left.size() < frames)
        {
            auto b = pump();
            left.insert (left.end(), b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples());
            right.insert (right.end(), b.getReadPointer (1), b.getReadPointer (1) + b.getNumSamples());
        }
    }

    juce::File writeSine (const juce::String& name, double fileRate, double seconds, int channels = 1)
    {
        auto f = folder.getChildFile (name);
        std::vector<std::vector<float>> data;
        for (int ch = 0; ch < channels; ++ch)
            data.push_back (sine (440.0 * (ch + 1), seconds, fileRate, 0.5f));
        FixtureSpec spec;
        spec.sampleRate = fileRate;
        spec.channels = channels;
        spec.bitsPerSample = 24;
        EXPECT_TRUE (writeAudioFile (f, data, spec));
        return f;
    }

    bool cacheHead (int id, const juce::File& f)
    {
        pool.prewarmHeads ({ { id, f } }, formats);
        return pumpUntil ([&] { return Access::isHeadCached (pool, id); }, 5000);
    }

    juce::File folder = makeTempFolder ("audition");
    juce::AudioFormatManager formats;
    AuditionPool pool;
    int blockSize;
};

float peak (const juce::AudioBuffer<float>& b)
{
    float m = 0.0f;
    for (int ch = 0; ch < b.getNumChannels(); ++ch)
        m = juce::jmax (m, b.getMagnitude (ch, 0, b.getNumSamples()));
    return m;
}
} // namespace

TEST (AudioAuditionPool, CachedHeadSoundsInTheFirstBlock)
{
    PoolFixture fx;
    auto file = fx.writeSine ("a.wav", 44100.0, 1.0);
    ASSERT_TRUE (fx.cacheHead (7, file));

    fx.pool.play (7, file, fx.formats);
    EXPECT_TRUE (fx.pool.hasActiveVoices());
    // 0.5 sine faded in over the first 221 samples of the 512: well above silence.
    EXPECT_GT (peak (fx.pump()), 0.3f);
}

// A cached head sounds at once only while its file was seen lately. Seen longer ago, the
// voice waits for a build thread's open, so a file deleted since sounds nothing; a file
// found gone (by that open or a read-ahead's look) drops its head and the caller is told.
// Deleted within the window, the head alone sounds: no block of the file after it.
TEST (AudioAuditionPool, ACachedHeadSoundsAtOnceOnlyWhileItsFileWasSeenLately)
{
    struct Case
    {
        const char* what;
        bool aged, deleted, lookedAgain, atOnce;
    };
    const Case cases[] = {
        { "seen lately", false, false, false, true },
        { "seen lately, deleted since", false, true, false, true },
        { "seen long ago", true, false, false, false },
        { "seen long ago, deleted since", true, true, false, false },
        { "deleted, looked at again by a read-ahead", true, true, true, false },
    };
    const AuditionPool::RecentLookWindow window (1000);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        PoolFixture fx;
        auto file = fx.writeSine ("a.wav", 44100.0, 1.0);
        ASSERT_TRUE (fx.cacheHead (7, file));
        if (c.deleted)
            ASSERT_TRUE (file.deleteFile());
        if (c.aged)
            juce::Thread::sleep (1100);
        if (c.lookedAgain)
        {
            fx.pool.prewarmHeads ({ { 7, file } }, fx.formats);
            EXPECT_TRUE (pumpUntil ([&] { return ! fx.pool.hasCachedHead (7); }, 5000)) << "a head of a file gone was kept";
        }

        // Whether the play itself handed a sounding voice over, before its build could run.
        bool soundedAtOnce = ! c.atOnce;
        AuditionPool::benchHookStep = [&] (AuditionPool::Step step)
        {
            if (step == AuditionPool::Step::voiceHandedOver)
                soundedAtOnce = fx.pool.hasActiveVoices();
        };
        std::atomic<bool> unopened { false };
        fx.pool.play (7, file, fx.formats, [&] { unopened = true; });
        AuditionPool::benchHookStep = nullptr;
        EXPECT_EQ (soundedAtOnce, c.atOnce);
        if (c.atOnce)
            EXPECT_GT (peak (fx.pump()), 0.3f);
        if (! c.deleted)
        {
            ASSERT_TRUE (pumpUntil ([&] { return fx.pool.hasActiveVoices(); }, 5000));
            EXPECT_GT (peak (fx.pump()), 0.3f);
            ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));
            EXPECT_FALSE (unopened.load());
            EXPECT_TRUE (fx.pool.hasCachedHead (7));
            continue;
        }
        EXPECT_TRUE (pumpUntil ([&] { return unopened.load(); }, 5000)) << "the failed open was not told";
        ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));
        EXPECT_FALSE (fx.pool.hasCachedHead (7));
        // What sounds is the head at most: 4096 frames, then nothing.
        float after = 0.0f;
        for (int block = 0; block < 24; ++block)
        {
            const float p = peak (fx.pump());
            if (block * fx.blockSize >= AuditionPool::headFrames)
                after = juce::jmax (after, p);
            if (! c.atOnce)
                EXPECT_EQ (p, 0.0f) << block;
        }
        EXPECT_EQ (after, 0.0f);
        EXPECT_FALSE (fx.pool.hasActiveVoices());
    }
}

// A relinked or renamed sample keeps its id: its next play must not start from the head of
// the file it named before.
TEST (AudioAuditionPool, AHeadCachedForAnotherFileOfTheSameIdIsNotPlayed)
{
    PoolFixture fx;
    auto before = fx.writeSine ("before.wav", 44100.0, 1.0);
    ASSERT_TRUE (fx.cacheHead (7, before));

    // The file the sample names now: silence.
    auto after = fx.folder.getChildFile ("after.wav");
    FixtureSpec spec;
    spec.sampleRate = 44100.0;
    ASSERT_TRUE (writeAudioFile (after, { std::vector<float> (44100, 0.0f) }, spec));

    fx.pool.play (7, after, fx.formats);
    ASSERT_TRUE (pumpUntil ([&] { return fx.pool.hasActiveVoices(); }, 5000));
    for (int block = 0; block < 16; ++block)
        EXPECT_EQ (peak (fx.pump()), 0.0f) << block;
    // Its own head is cached now, and a later play of it is a hit.
    fx.pool.play (7, after, fx.formats);
    EXPECT_TRUE (fx.pool.hasActiveVoices());
}

TEST (AudioAuditionPool, ColdFileSoundsOnceItsHeadIsBuiltAndCachesIt)
{
    PoolFixture fx;
    auto file = fx.writeSine ("cold.wav", 44100.0, 1.0);
    fx.pool.play (3, file, fx.formats);

    ASSERT_TRUE (pumpUntil ([&] { return fx.pool.hasActiveVoices(); }, 5000));
    EXPECT_GT (peak (fx.pump()), 0.3f);
    EXPECT_TRUE (Access::isHeadCached (fx.pool, 3));
}

TEST (AudioAuditionPool, HeadSpliceIntoStreamIsContinuous)
{
    struct Case { double fileRate, poolRate; int block, channels; };
    // Blocks that do not divide 4096, so the splice falls inside a block.
    const Case cases[] = { { 44100.0, 44100.0, 441, 1 }, { 48000.0, 44100.0, 480, 2 },
                           { 44100.0, 48000.0, 500, 1 }, { 22050.0, 48000.0, 512, 2 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.fileRate) + " -> " + juce::String (c.poolRate));
        PoolFixture fx (c.poolRate, c.block);
        auto file = fx.writeSine ("s.wav", c.fileRate, 1.0, c.channels);
        ASSERT_TRUE (fx.cacheHead (1, file));
        fx.pool.play (1, file, fx.formats);
        // The block loop is driven by hand, so waiting here stands for a chain that
        // arrives while the head is playing.
        ASSERT_TRUE (pumpUntil ([&] { return Access::chainReady (fx.pool, 0); }, 5000));

        std::vector<float> left, right;
        fx.collect (8192, left, right);

        for (int ch = 0; ch < c.channels; ++ch)
        {
            const auto& out = ch == 0 ? left : right;
            const double w = 2.0 * juce::MathConstants<double>::pi * 440.0 * (ch + 1) / c.poolRate;
            // Largest step the sine itself takes between two frames.
            const double natural = 0.5 * w;
            const double splice = std::abs (out[4096] - out[4095]);
            // 10% over the signal's own slope covers interpolation error and 24-bit rounding.
            EXPECT_LE (splice, natural * 1.1) << "channel " << ch;

            // Around the splice the output follows the file's sine in phase: head and
            // stream sit at the same source position. Both run offset by the rounding of
            // the stream's whole-frame start (at most half a source frame). The stream's
            // resampler filter lags by up to about one frame when it upsamples: allow one
            // frame of phase plus rounding (a misplaced stream would be off by hundreds).
            const double exactStart = c.fileRate * 3840.0 / c.poolRate;
            const double shift = (std::round (exactStart) - exactStart) * c.poolRate / c.fileRate;
            const double tolerance = 0.5 * w + 0.002;
            for (int k = 3900; k < 4300; ++k)
                ASSERT_NEAR (out[(size_t) k], 0.5 * std::sin (w * (k + shift)), tolerance)
                    << "frame " << k << " channel " << ch;
        }
    }
}

TEST (AudioAuditionPool, TwentyFirstVoiceTakesOverTheOldestWhichFadesOut)
{
    struct Case { int oldest; };
    // -1: all voices started in the same millisecond, the lowest index is taken over.
    for (const auto& c : { Case { -1 }, Case { 5 } })
    {
        SCOPED_TRACE (c.oldest);
        PoolFixture fx;
        const auto missing = fx.folder.getChildFile ("gone.wav");
        for (int id = 0; id < 20; ++id)
            Access::storeConstantHead (fx.pool, id, 0.01f, missing);
        Access::storeConstantHead (fx.pool, 20, 0.05f, missing);
        for (int id = 0; id < 20; ++id)
            fx.pool.play (id, missing, fx.formats);
        for (int v = 0; v < 20; ++v)
            Access::setStartedMs (fx.pool, v, c.oldest == v ? 1000 : 2000);
        fx.pump();

        const int expected = c.oldest < 0 ? 0 : c.oldest;
        fx.pool.play (20, missing, fx.formats);
        EXPECT_EQ (Access::voiceSampleId (fx.pool, expected), 20);
        EXPECT_EQ (Access::fadingCount (fx.pool), 1u);
        EXPECT_TRUE (fx.pool.hasActiveVoices());

        // The new voice (0.05) fades in from silence while the old one (0.01) fades out
        // from full level.
        auto first = fx.pump();
        EXPECT_NEAR (first.getSample (0, 0), 0.2f, 1e-4f);
        const int fade = Access::fadeSamples (fx.pool);
        EXPECT_NEAR (first.getSample (0, fade / 2), 0.19f + 0.005f + 0.025f, 5e-4f);

        // The fade lasts exactly its 5 ms, within the first block.
        EXPECT_NEAR (first.getSample (0, fade + 1), 0.24f, 1e-4f);
        fx.pump();
        EXPECT_EQ (Access::fadingCount (fx.pool), 0u);
        EXPECT_GE (Access::retiredCount (fx.pool), 1u);
        EXPECT_NEAR (fx.pump().getSample (0, 100), 0.24f, 1e-4f);
        fx.pool.reap();
        EXPECT_EQ (Access::retiredCount (fx.pool), 0u);
    }
}

// A build publishing its chain, or the message thread in play, while the device asks for a
// block: the voices already sounding and the one handed over just before both sound in it.
TEST (AudioAuditionPool, VoicesSoundInABlockRenderedWhileAHandOverIsUnderWay)
{
    PoolFixture fx;
    const auto missing = fx.folder.getChildFile ("gone.wav");
    Access::storeConstantHead (fx.pool, 1, 0.01f, missing);
    Access::storeConstantHead (fx.pool, 2, 0.05f, missing);
    fx.pool.play (1, missing, fx.formats);
    fx.pump();
    fx.pool.play (2, missing, fx.formats);

    juce::WaitableEvent held, release;
    std::thread handOver ([&]
    {
        const juce::ScopedLock sl (Access::handOverLock (fx.pool));
        held.signal();
        release.wait (5000);
    });
    ASSERT_TRUE (held.wait (5000));
    const auto block = fx.pump();
    release.signal();
    handOver.join();

    // The first voice at its full 0.01 from the first frame; the second fades in over 5 ms,
    // then adds its 0.05 (float sums of constants: 1e-4 is far below either level).
    const int fade = Access::fadeSamples (fx.pool);
    EXPECT_NEAR (block.getSample (0, 0), 0.01f, 1e-4f);
    EXPECT_NEAR (block.getSample (0, fade + 1), 0.06f, 1e-4f);
    EXPECT_NEAR (block.getSample (1, block.getNumSamples() - 1), 0.06f, 1e-4f);
}

// A voice shares its head with the cache: the cache dropping it, or taking another head for
// the same sample, neither frees nor changes what the voice plays.
TEST (AudioAuditionPool, AVoiceKeepsItsHeadWhenTheCacheLetsItGo)
{
    for (bool forget : { true, false })
    {
        SCOPED_TRACE (forget ? "cache forgotten" : "another head stored");
        PoolFixture fx;
        const auto file = fx.writeSine ("tone.wav", 44100.0, 1.0);
        Access::storeConstantHead (fx.pool, 5, 0.2f, file);
        fx.pool.play (5, file, fx.formats);
        if (forget)
            fx.pool.forgetCachedHeads();
        else
            Access::storeConstantHead (fx.pool, 5, 0.7f, file);
        fx.pool.reap();

        // Past its 5 ms fade-in the head is its constant 0.2 up to its last frame (float
        // products of a constant: 1e-5 is far below any other level).
        const int fade = Access::fadeSamples (fx.pool);
        std::vector<float> left, right;
        fx.collect (AuditionPool::headFrames, left, right);
        for (int i = fade + 1; i < AuditionPool::headFrames; ++i)
            ASSERT_NEAR (left[(size_t) i], 0.2f, 1e-5f) << "frame " << i;
        fx.pool.stopAll();
        fx.pool.reap();
    }
}

TEST (AudioAuditionPool, HeadCacheEvictsLeastRecentlyUsedAtThe513th)
{
    enum class Touch { none, store, play };
    for (auto touch : { Touch::none, Touch::store, Touch::play })
    {
        PoolFixture fx;
        // A file that is there: a play's build that found it gone would drop its head.
        const auto file = fx.writeSine ("tone.wav", 44100.0, 0.2);
        for (int id = 0; id < AuditionPool::maxCachedHeads; ++id)
            Access::storeConstantHead (fx.pool, id, 0.1f, file);
        if (touch == Touch::store)
            Access::storeConstantHead (fx.pool, 0, 0.1f, file);
        if (touch == Touch::play)
            fx.pool.play (0, file, fx.formats);

        Access::storeConstantHead (fx.pool, 512, 0.1f, file);
        const int evicted = touch == Touch::none ? 0 : 1;
        EXPECT_EQ (Access::cacheSize (fx.pool), 512u);
        EXPECT_FALSE (Access::isHeadCached (fx.pool, evicted));
        for (int id : { 0, 1, 2, 511, 512 })
            if (id != evicted)
                EXPECT_TRUE (Access::isHeadCached (fx.pool, id)) << id;
    }
}

TEST (AudioAuditionPool, NoSoundAfterStopAllEvenWhenABuildFinishesLater)
{
    for (bool cached : { false, true })
    {
        SCOPED_TRACE (cached ? "chain build" : "full build");
        juce::WaitableEvent gate (true);
        std::atomic<int> entered { 0 };
        PoolFixture fx;
        auto file = fx.writeSine ("late.wav", 44100.0, 1.0);
        juce::AudioFormatManager gated;
        gated.registerFormat (new GatedWavFormat (gate, entered), true);
        if (cached)
            Access::storeConstantHead (fx.pool, 9, 0.2f, file);

        fx.pool.play (9, file, gated);
        ASSERT_TRUE (pumpUntil ([&] { return entered.load() > 0; }, 5000));
        fx.pool.stopAll();
        EXPECT_FALSE (fx.pool.hasActiveVoices());
        gate.signal();
        ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));

        for (int i = 0; i < 20; ++i)
            ASSERT_EQ (peak (fx.pump()), 0.0f) << "block " << i;
        EXPECT_FALSE (fx.pool.hasActiveVoices());
    }
}

// A library wiped while a head is read: the ids name other files afterwards, so the head
// read for the old file is not kept, neither by a prewarm nor by a play's build.
TEST (AudioAuditionPool, AHeadReadWhileTheCacheIsForgottenIsNotKept)
{
    for (bool prewarm : { true, false })
    {
        SCOPED_TRACE (prewarm ? "prewarm" : "play");
        juce::WaitableEvent gate (true);
        std::atomic<int> entered { 0 };
        PoolFixture fx;
        auto file = fx.writeSine ("old.wav", 44100.0, 1.0);
        Access::storeConstantHead (fx.pool, 4, 0.2f, file);
        juce::AudioFormatManager gated;
        gated.registerFormat (new GatedWavFormat (gate, entered), true);

        if (prewarm)
            fx.pool.prewarmHeads ({ { 3, file } }, gated);
        else
            fx.pool.play (3, file, gated);
        ASSERT_TRUE (pumpUntil ([&] { return entered.load() > 0; }, 5000));
        fx.pool.forgetCachedHeads();
        EXPECT_EQ (fx.pool.getCachedHeadCount(), 0);
        gate.signal();
        ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool) && Access::prewarmIdle (fx.pool); }, 5000));
        EXPECT_FALSE (Access::isHeadCached (fx.pool, 3));
        EXPECT_EQ (fx.pool.getCachedHeadCount(), 0);
        fx.pool.stopAll();
    }
}

TEST (AudioAuditionPool, PrewarmCachesInOrderAndAPlayCancelsTheRest)
{
    juce::WaitableEvent gate (true);
    std::atomic<int> entered { 0 };
    PoolFixture fx;
    auto a = fx.writeSine ("pa.wav", 44100.0, 0.2);
    auto b = fx.writeSine ("pb.wav", 44100.0, 0.2);
    juce::AudioFormatManager gated;
    gated.registerFormat (new GatedWavFormat (gate, entered), true);

    // Negative and already cached identifiers are skipped.
    Access::storeConstantHead (fx.pool, 3, 0.1f, a);
    fx.pool.prewarmHeads ({ { -1, a }, { 3, a }, { 1, a }, { 2, b } }, gated);
    ASSERT_TRUE (pumpUntil ([&] { return entered.load() == 1; }, 5000));

    // The job is inside the first item; a play cancels everything after it.
    fx.pool.play (-1, a, fx.formats);
    gate.signal();
    ASSERT_TRUE (pumpUntil ([&] { return Access::isHeadCached (fx.pool, 1); }, 5000));
    fx.pool.stopAll();
    pumpFor (100);
    EXPECT_EQ (entered.load(), 1);
    EXPECT_FALSE (Access::isHeadCached (fx.pool, 2));

    // An uncancelled list is cached in full.
    fx.pool.prewarmHeads ({ { 1, a }, { 2, b } }, fx.formats);
    EXPECT_TRUE (pumpUntil ([&] { return Access::isHeadCached (fx.pool, 2); }, 5000));
}

TEST (AudioAuditionPool, StopAllSilencesAFadeOutAtOnce)
{
    PoolFixture fx;
    const auto missing = fx.folder.getChildFile ("gone.wav");
    for (int id = 0; id < 21; ++id)
        Access::storeConstantHead (fx.pool, id, 0.05f, missing);
    for (int id = 0; id < 21; ++id)
        fx.pool.play (id, missing, fx.formats);
    ASSERT_EQ (Access::fadingCount (fx.pool), 1u);

    fx.pool.stopAll();
    EXPECT_EQ (Access::fadingCount (fx.pool), 0u);
    EXPECT_EQ (peak (fx.pump()), 0.0f);
}

TEST (AudioAuditionPool, BlocksTooLargeOrWithTooManyChannelsGetNothing)
{
    PoolFixture fx;
    Access::storeConstantHead (fx.pool, 1, 0.3f, fx.folder.getChildFile ("gone.wav"));
    fx.pool.play (1, fx.folder.getChildFile ("gone.wav"), fx.formats);

    EXPECT_EQ (peak (fx.pump (2, AuditionPool::maxBlockSamples + 1)), 0.0f);
    EXPECT_EQ (peak (fx.pump (9, 512)), 0.0f);
    EXPECT_GT (peak (fx.pump (2, 512)), 0.1f);
}

TEST (AudioAuditionPool, RateChangeEmptiesTheHeadCache)
{
    PoolFixture fx;
    auto file = fx.writeSine ("r.wav", 44100.0, 0.5);
    ASSERT_TRUE (fx.cacheHead (4, file));

    fx.pool.prepareToPlay (48000.0, 512);
    EXPECT_FALSE (Access::isHeadCached (fx.pool, 4));
    EXPECT_EQ (Access::fadeSamples (fx.pool), 240);
    // Without a head the voice waits for its build instead of sounding at once.
    fx.pool.play (4, file, fx.formats);
    ASSERT_TRUE (pumpUntil ([&] { return fx.pool.hasActiveVoices(); }, 5000));
    EXPECT_TRUE (Access::isHeadCached (fx.pool, 4));
}

TEST (AudioAuditionPool, ShortFileEndsAfterItsHeadAndOneChainBlock)
{
    PoolFixture fx;
    auto file = fx.folder.getChildFile ("short.wav");
    ASSERT_TRUE (writeMono (file, sine (440.0, 1000.0 / 44100.0, 44100.0, 0.5f)));
    ASSERT_TRUE (fx.cacheHead (2, file));
    fx.pool.play (2, file, fx.formats);
    ASSERT_TRUE (pumpUntil ([&] { return Access::chainReady (fx.pool, 0); }, 5000));

    // 4096 head frames are 8 blocks of 512; the ninth block is served by the chain.
    for (int i = 0; i < 8; ++i)
    {
        fx.pump();
        EXPECT_TRUE (fx.pool.hasActiveVoices()) << "block " << i;
    }
    fx.pump();
    EXPECT_FALSE (fx.pool.hasActiveVoices());
}

TEST (AudioAuditionPool, FilesNoFormatCanReadNeverSound)
{
    PoolFixture fx;
    auto text = fx.folder.getChildFile ("notes.wav");
    ASSERT_TRUE (writeNonAudio (text));
    auto truncated = fx.folder.getChildFile ("cut.wav");
    ASSERT_TRUE (writeTruncatedWav (truncated, 0.05));

    fx.pool.play (1, text, fx.formats);
    ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));
    EXPECT_FALSE (fx.pool.hasActiveVoices());
    EXPECT_FALSE (Access::isHeadCached (fx.pool, 1));

    // Nor does a directory or a missing file under a negative id: the build's open fails
    // and says so.
    for (const auto& notAFile : { fx.folder, fx.folder.getChildFile ("missing.wav") })
    {
        std::atomic<bool> unopened { false };
        fx.pool.play (-1, notAFile, fx.formats, [&] { unopened = true; });
        EXPECT_TRUE (pumpUntil ([&] { return unopened.load(); }, 5000)) << notAFile.getFileName();
        ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));
        EXPECT_FALSE (fx.pool.hasActiveVoices());
    }

    // A truncated file plays what it holds.
    fx.pool.play (2, truncated, fx.formats);
    ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));
    EXPECT_TRUE (fx.pool.hasActiveVoices());
    EXPECT_GT (peak (fx.pump()), 0.0f);
}

TEST (AudioAuditionPool, AudioThreadNeitherAllocatesFreesNorLocksOverManyAuditions)
{
    if (! allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting needs the plain glibc allocator";

    PoolFixture fx;
    std::vector<juce::File> files;
    for (int i = 0; i < 6; ++i)
        files.push_back (fx.writeSine ("f" + juce::String (i) + ".wav", i % 2 == 0 ? 44100.0 : 48000.0,
                                       0.3 + 0.1 * i, 1 + i % 2));

    std::atomic<bool> running { true };
    std::atomic<long> audibleBlocks { 0 };
    std::atomic<long> blocks { 0 };
    std::thread audio ([&]
    {
        juce::AudioBuffer<float> out (2, 512);
        const AllocationWatch watch;
        const LockWatch lockWatch;
        while (running.load())
        {
            out.clear();
            fx.pool.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, 512));
            if (out.getMagnitude (0, 0, 512) > 0.0f)
                audibleBlocks.fetch_add (1);
            blocks.fetch_add (1);
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }
    });
    std::thread reaper ([&]
    {
        while (running.load())
        {
            fx.pool.reap();
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    resetWatchedCounts();
    resetWatchedLocks();
    juce::Random rng (42);
    int nextId = 100;
    for (int i = 0; i < 150; ++i)
    {
        const int pick = rng.nextInt ((int) files.size());
        // Mostly the same few ids (cache hits), sometimes a fresh id (a full build).
        const int id = rng.nextInt (4) == 0 ? nextId++ : pick;
        fx.pool.play (id, files[(size_t) pick], fx.formats);
        if (i % 10 == 0)
            fx.pool.prewarmHeads ({ { nextId + 1, files[0] }, { pick, files[(size_t) pick] } }, fx.formats);
        if (i % 37 == 0)
            fx.pool.stopAll();
        std::this_thread::sleep_for (std::chrono::milliseconds (rng.nextInt (12)));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    running.store (false);
    audio.join();
    reaper.join();

    EXPECT_EQ (watchedAllocations(), 0);
    EXPECT_EQ (watchedFrees(), 0);
    EXPECT_EQ (watchedBlockingLocks(), 0);
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (audibleBlocks.load(), 10);
}

TEST (AudioAllocationCounter, CountsOnlyWatchedThreads)
{
    if (! allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting needs the plain glibc allocator";

    resetWatchedCounts();
    auto unwatched = std::make_unique<std::vector<int>> (100);
    unwatched.reset();
    EXPECT_EQ (watchedAllocations(), 0);
    {
        const AllocationWatch watch;
        juce::AudioBuffer<float> buffer (2, 64);
        buffer.setSize (2, 4096);
    }
    EXPECT_GE (watchedAllocations(), 2);
    EXPECT_GE (watchedFrees(), 1);
}

TEST (AudioAuditionPool, WithoutADeviceEveryVoiceEndsAsTheAudioThreadWouldEndIt)
{
    // The device went away: nothing calls the audio side any more, only the reaper runs.
    PoolFixture fx;
    fx.pool.releaseResources();
    const auto file = fx.writeSine ("tone.wav", 44100.0, 0.3);
    ASSERT_TRUE (fx.cacheHead (1, file));

    // Twenty-one plays as keys step through rows: each sounds its head at once, only the
    // last one's chain is built, and the last takes over the oldest voice, which fades out.
    const auto started = juce::Time::currentTimeMillis();
    for (int i = 0; i <= AuditionPool::numVoices; ++i)
        fx.pool.play (1, file, fx.formats);
    EXPECT_TRUE (fx.pool.hasActiveVoices());
    EXPECT_EQ (Access::fadingCount (fx.pool), 1u);
    fx.pool.reap();
    EXPECT_EQ (Access::fadingCount (fx.pool), 0u) << "a fade-out lasts 5 ms";
    ASSERT_TRUE (pumpUntil ([&] { return Access::chainReady (fx.pool, 0); }, 5000));

    // The voices without a chain end once their heads have passed, the last one once the
    // file's length has: nothing is left sounding.
    ASSERT_TRUE (pumpUntil ([&]
                            {
                                fx.pool.reap();
                                return ! fx.pool.hasActiveVoices();
                            },
                            10000));
    EXPECT_GE (juce::Time::currentTimeMillis() - started, 300) << "the last voice ended before its length";
    EXPECT_EQ (Access::retiredCount (fx.pool), 0u) << "the reaper freed what was let go";
}

// A device that stalled (prepared, but no more blocks) lets the queue to the audio side
// fill. A play or a stop then never waits for room; once the device is back, what sounds
// is what was asked last, and the audio side neither allocates, frees nor locks to get there.
TEST (AudioAuditionPool, AFullQueueToAStalledDeviceHoldsNoPlayOrStopAndTheLastAskedIsHeard)
{
    PoolFixture fx;
    const auto file = fx.writeSine ("tone.wav", 44100.0, 1.0);
    ASSERT_TRUE (fx.cacheHead (1, file));

    double longestMs = 0.0;
    const auto timed = [&] (const std::function<void()>& call)
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        call();
        longestMs = juce::jmax (longestMs, juce::Time::getMillisecondCounterHiRes() - before);
    };
    // Each play hands over a start, and its build a chain: well past the queue's room.
    for (int i = 0; i < 300; ++i)
        timed ([&] { fx.pool.play (1, file, fx.formats); });
    timed ([&] { fx.pool.stopAll(); });
    EXPECT_FALSE (fx.pool.hasActiveVoices());
    timed ([&] { fx.pool.play (1, file, fx.formats); });
    // Far below a scheduler's hiccup, far above a hand-over (microseconds).
    EXPECT_LT (longestMs, 50.0) << "a play or stop waited for room in the queue";
    ASSERT_TRUE (pumpUntil ([&] { return Access::buildsIdle (fx.pool); }, 5000));

    // The device comes back. What was queued before the stop is not heard, not even for a
    // block; the reaper then hands over what waited, and the last play sounds.
    resetWatchedCounts();
    resetWatchedLocks();
    juce::AudioBuffer<float> out (2, fx.blockSize);
    // One block as the device asks for it, into memory made beforehand.
    const auto block = [&]
    {
        const AllocationWatch watch;
        const LockWatch lockWatch;
        out.clear();
        fx.pool.getNextAudioBlock (juce::AudioSourceChannelInfo (&out, 0, out.getNumSamples()));
        return peak (out);
    };
    float before = 0.0f, after = 0.0f;
    std::thread audio ([&]
    {
        for (int i = 0; i < 4; ++i)
            before = juce::jmax (before, block());
    });
    audio.join();
    // Chains let go of wait for room in the retire queue, which each reap empties.
    for (int i = 0; i < 8 && after == 0.0f; ++i)
    {
        fx.pool.reap();
        std::thread audioAgain ([&] { after = block(); });
        audioAgain.join();
    }
    EXPECT_EQ (before, 0.0f) << "a play from before the stop sounded";
    // The 0.5 sine's head, faded in over its first 221 samples: well above silence.
    EXPECT_GT (after, 0.3f) << "the last play did not sound";
    EXPECT_TRUE (fx.pool.hasActiveVoices());
    if (allocationCounterAvailable())
    {
        EXPECT_EQ (watchedAllocations(), 0);
        EXPECT_EQ (watchedFrees(), 0);
    }
    if (lockCounterAvailable())
        EXPECT_EQ (watchedBlockingLocks(), 0);
}
