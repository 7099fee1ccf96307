// The window's device callback: blocks reach the source without a lock or an allocation,
// and a source replaced while blocks run is released only once no block renders it.
#include "Audio/AudioThreadAllocationCounter.h"
#include "Audio/AudioThreadLockCounter.h"
#include "Audio/LockFreeSourcePlayer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace velto::test;

namespace
{
// Writes its mark into every block and counts blocks rendered after it was released.
struct MarkingSource : juce::AudioSource
{
    explicit MarkingSource (float m) : mark (m) {}
    void prepareToPlay (int, double) override { released = false; ++prepares; }
    void releaseResources() override { released = true; }
    void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override
    {
        // Counted instead of asserted, so the device thread carries on and the test judges the
        // total after the join.
        if (released.load())
            ++afterRelease;
        // A block long enough for a swap to land in the middle of it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds (50);
        // Spins instead of sleeping, so the block lasts at least 50 microseconds without handing
        // the thread to the scheduler.
        while (std::chrono::steady_clock::now() < until) {}
        for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
            juce::FloatVectorOperations::fill (info.buffer->getWritePointer (ch, info.startSample), mark, info.numSamples);
        ++blocks;
    }
    const float mark;
    // Starts out true, so a block rendered before the first prepareToPlay counts as a fault too.
    std::atomic<bool> released { true };
    std::atomic<int> prepares { 0 }, blocks { 0 }, afterRelease { 0 };
};
} // namespace

TEST (AudioLockFreeSourcePlayer, SwapsWhileBlocksRunReleaseOnlyWhenUnusedAndTheBlocksNeitherLockNorAllocate)
{
    LockFreeSourcePlayer player;
    MarkingSource a (0.25f), b (0.5f);
    player.prepareToPlay (48000.0, 256);

    std::atomic<bool> running { true };
    std::atomic<long> locks { 0 }, allocations { 0 }, blocks { 0 }, mixed { 0 };
    std::thread device ([&]
    {
        juce::AudioBuffer<float> buffer (2, 256);
        resetWatchedLocks();
        resetWatchedCounts();
        while (running.load())
        {
            {
                // The watches cover the callback alone: creating the buffer and checking the
                // samples stay outside the counts.
                const LockWatch lockWatch;
                const AllocationWatch allocationWatch;
                player.audioDeviceIOCallbackWithContext (nullptr, 0, buffer.getArrayOfWritePointers(), 2, 256, {});
            }
            const float first = buffer.getSample (0, 0);
            // Compares the first sample of one channel with the last of the other. A swap taking
            // effect inside the block would leave two different values, such as 0.25 and 0.5.
            mixed += buffer.getSample (1, 255) != first ? 1 : 0;
            ++blocks;
        }
        // Collected on the device thread once its loop ends. The test thread reads them only after
        // the join.
        locks = watchedBlockingLocks();
        allocations = watchedAllocations() + watchedFrees();
    });

    for (int i = 0; i < 300; ++i)
    {
        // Even steps set `a` and odd ones `b`, so each call changes the source, also after a null:
        // step 49 sets `b`, then null, and step 50 sets `a`.
        player.setSource (i % 2 == 0 ? static_cast<juce::AudioSource*> (&a) : &b);
        std::this_thread::sleep_for (std::chrono::microseconds (200));
        if (i % 50 == 49)
            player.setSource (nullptr);
    }
    // Step 299 already ended on null, so this repeats the request while the device still runs. It
    // must not add a prepare.
    player.setSource (nullptr);
    running = false;
    device.join();

    EXPECT_EQ (a.afterRelease.load() + b.afterRelease.load(), 0) << "a block rendered a released source";
    EXPECT_TRUE (a.released.load() && b.released.load());
    // Without blocks from both sources the zero counts above would prove nothing.
    EXPECT_GT (a.blocks.load(), 0);
    EXPECT_GT (b.blocks.load(), 0);
    // One prepare for each of the 300 swaps; setting null prepares nothing.
    EXPECT_EQ (a.prepares.load() + b.prepares.load(), 300);
    EXPECT_EQ (mixed.load(), 0) << "a block was not one source's from start to end";
    EXPECT_GT (blocks.load(), 0);
    if (lockCounterAvailable())
        EXPECT_EQ (locks.load(), 0);
    if (allocationCounterAvailable())
        EXPECT_EQ (allocations.load(), 0);
}
