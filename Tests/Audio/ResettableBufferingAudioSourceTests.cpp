/*
 * Tests a buffering source that reads ahead of playback through a ring, filled by a time-slice
 * thread. BufferedRamp builds the chain over a ramp whose sample values equal their file index, so
 * the first value of a block tells which position it came from. Two tests depart from the usual
 * wait-then-take path: one runs without the thread and fills the buffer by hand, the other takes
 * blocks without waiting while a hook holds the thread still.
 */
#include "Audio/ChainTestSupport.h"
#include "Audio/DirectionalReader.h"
#include "Audio/ResettableBufferingAudioSource.h"

#include <gtest/gtest.h>

#include <atomic>

using velto::test::VectorReader;

namespace
{
// Each index up to 199999 is below 2^24 and so exact in a float, which lets expectRun compare with
// ASSERT_EQ.
constexpr int fileLength = 200000;

struct BufferedRamp
{
    explicit BufferedRamp (bool startThread = true, bool prefill = true)
    {
        directional = new DirectionalReader (new VectorReader ({ velto::test::ramp (fileLength) }, 48000.0));
        // True hands the reader to the source, which deletes it, so the raw directional pointer is
        // valid only while readerSource lives.
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (directional, true);
        buffering = std::make_unique<ResettableBufferingAudioSource> (readerSource.get(), thread, false, 32768, 2,
                                                                       prefill);
        if (startThread)
            thread.startThread();
        buffering->prepareToPlay (512, 48000.0);
    }

    ~BufferedRamp()
    {
        // The buffering source uses both the thread and readerSource, so it goes before either of
        // them.
        buffering.reset();
        thread.stopThread (1000);
    }

    // Reads the next block after waiting for it; returns its left channel.
    std::vector<float> nextBlock (int n = 512)
    {
        juce::AudioBuffer<float> block (2, n);
        const juce::AudioSourceChannelInfo info (&block, 0, n);
        // Waits for the block itself, however slow the machine (a sanitizer build is many
        // times slower); the limit only keeps a broken build from hanging.
        bool ready = false;
        // 600 tries of 100 ms: a block that never comes fails after about a minute.
        for (int attempt = 0; attempt < 600 && ! ready; ++attempt)
            ready = buffering->waitForNextAudioBlockReady (info, 100);
        EXPECT_TRUE (ready);
        buffering->getNextAudioBlock (info);
        return { block.getReadPointer (0), block.getReadPointer (0) + n };
    }

    juce::TimeSliceThread thread { "BufferTest" };
    DirectionalReader* directional = nullptr;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<ResettableBufferingAudioSource> buffering;
};

// An ASSERT in a void helper leaves only the helper: a bad block reports its first wrong sample
// and the calling test goes on.
void expectRun (const std::vector<float>& block, float first, float step)
{
    for (size_t i = 0; i < block.size(); ++i)
        ASSERT_EQ (block[i], first + step * (float) i) << "at " << i;
}
} // namespace

TEST (AudioResettableBuffering, PlaysTheSourceInOrderAcrossTheRing)
{
    BufferedRamp chain;
    // 100 blocks of 512 wrap the 32768-sample ring.
    for (int b = 0; b < 100; ++b)
        expectRun (chain.nextBlock(), (float) (b * 512), 1.0f);
    EXPECT_EQ (chain.buffering->getNextReadPosition(), 100 * 512);
    EXPECT_EQ (chain.buffering->getTotalLength(), fileLength);
}

TEST (AudioResettableBuffering, SeekingGivesTheSamplesOfTheNewPosition)
{
    BufferedRamp chain;
    chain.nextBlock();
    // 150000 lies further ahead than the 32768-sample ring reaches, the next two targets go
    // backwards, and 199000 + 256 still ends inside the file.
    for (juce::int64 target : { 150000, 700, 0, 199000 })
    {
        chain.buffering->setNextReadPosition (target);
        expectRun (chain.nextBlock (256), (float) target, 1.0f);
        EXPECT_EQ (chain.buffering->getNextReadPosition(), target + 256);
    }
}

TEST (AudioResettableBuffering, ResetReadsAfreshInTheReadersNewDirection)
{
    BufferedRamp chain;
    chain.buffering->setNextReadPosition (1000);
    expectRun (chain.nextBlock(), 1000.0f, 1.0f);

    chain.directional->reverse = true;
    // Samples already buffered were read forwards. The reset drops them but keeps the position,
    // 1000 + 512 = 1512, so the next block starts at file sample 198487 and falls by one per
    // sample.
    chain.buffering->reset();
    EXPECT_EQ (chain.buffering->getNextReadPosition(), 1512);
    // Reversed position p is file sample L - 1 - p.
    expectRun (chain.nextBlock(), (float) (fileLength - 1 - 1512), -1.0f);
}

TEST (AudioResettableBuffering, AMissIsSilentAndDoesNotAdvance)
{
    BufferedRamp chain (false, false); // no background thread: nothing gets buffered by itself
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // A leftover value in the block shows that a miss writes silence over it instead of leaving
    // the block alone.
    block.setSample (0, 0, 7.0f);
    const juce::AudioSourceChannelInfo info (&block, 0, 512);

    chain.buffering->getNextAudioBlock (info);
    EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (chain.buffering->getNextReadPosition(), 0);
    EXPECT_FALSE (chain.buffering->waitForNextAudioBlockReady (info, 50));

    // One chunk by hand covers the block.
    EXPECT_TRUE (chain.buffering->readNextBufferChunk());
    EXPECT_TRUE (chain.buffering->waitForNextAudioBlockReady (info, 50));
    chain.buffering->getNextAudioBlock (info);
    EXPECT_EQ (block.getSample (0, 511), 511.0f);
    EXPECT_EQ (chain.buffering->getNextReadPosition(), 512);
}

TEST (AudioResettableBuffering, LoopingSourcesReportPositionsWithinTheirLength)
{
    BufferedRamp chain;
    chain.buffering->setLooping (true);
    EXPECT_TRUE (chain.buffering->isLooping());
    // 200010 wraps to 200010 - 200000 = 10.
    chain.buffering->setNextReadPosition (fileLength + 10);
    EXPECT_EQ (chain.buffering->getNextReadPosition(), 10);
}

namespace
{
// Holds the reading thread at one bookkeeping step until released.
struct BookkeepingStall
{
    // The step to stall at; -1 means none is armed.
    static inline std::atomic<int> point { -1 };
    // The first event resets itself once a wait has seen it. The second stays signalled until
    // reset, so the thread gets through even if the release comes before its wait.
    static inline juce::WaitableEvent stalled { false }, released { true };

    static void hook (ResettableBufferingAudioSource::Bookkeeping at)
    {
        // Only the reading thread (a juce::Thread) stalls; the test's own calls pass.
        if ((int) at != point.load() || juce::Thread::getCurrentThread() == nullptr)
            return;
        // Disarming first makes this a single stall: later passes through the same step run on.
        point = -1;
        stalled.signal();
        released.wait (-1);
    }

    explicit BookkeepingStall (ResettableBufferingAudioSource::Bookkeeping at)
    {
        // The events are static and outlive each stall, so signals left from the previous round
        // are cleared before the step is armed.
        stalled.reset();
        released.reset();
        point = (int) at;
        ResettableBufferingAudioSource::testHookInBookkeeping = &BookkeepingStall::hook;
    }

    ~BookkeepingStall()
    {
        point = -1;
        released.signal();
        ResettableBufferingAudioSource::testHookInBookkeeping = nullptr;
    }
};
} // namespace

TEST (AudioResettableBuffering, BufferedBlocksPlayWhileTheReadingThreadStallsInItsBookkeeping)
{
    using Bookkeeping = ResettableBufferingAudioSource::Bookkeeping;
    for (auto at : { Bookkeeping::chunkStart, Bookkeeping::rangePublish })
    {
        BufferedRamp chain; // prepared: a quarter second is buffered
        // Declared after the chain, so it is destroyed first: the thread is let go before
        // ~BufferedRamp has to stop it, also when the ASSERT below returns early.
        const BookkeepingStall stall (at);
        ASSERT_TRUE (BookkeepingStall::stalled.wait (60000)) << "the reading thread never got there";

        // As the audio thread does: no wait, just the next block, each time.
        juce::AudioBuffer<float> block (2, 512);
        // Eight blocks take 4096 samples, fewer than the 12000 of a quarter second at 48 kHz, so
        // the buffer cannot run dry during the stall.
        for (int b = 0; b < 8; ++b)
        {
            block.clear();
            chain.buffering->getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
            const auto* left = block.getReadPointer (0);
            expectRun ({ left, left + 512 }, (float) (b * 512), 1.0f);
        }
        EXPECT_EQ (chain.buffering->getNextReadPosition(), 8 * 512) << (int) at;
    }
}
