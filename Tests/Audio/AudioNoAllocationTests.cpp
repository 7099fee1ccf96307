// Proves that the playback chain's audio-thread calls neither allocate nor free.
//
// The counter interposes the C allocation functions, which operator new, Rubber Band and
// soxr all end in, and counts only on the watched thread.
#include "Audio/AudioThreadAllocationCounter.h"
#include "Audio/ChainTestSupport.h"
#include "Audio/DirectionalReader.h"
#include "Audio/LockFreeTransportSource.h"
#include "Audio/PositionableResamplingSource.h"
#include "Audio/ResettableBufferingAudioSource.h"
#include "Audio/TimeStretchAudioSource.h"
#include "Support/AudioFixtures.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

namespace
{
// Counts heap calls (allocations and frees) on this thread for its lifetime.
struct ScopedAllocationCounter
{
    // The watch member is constructed before this body runs, so the counts are zeroed with the
    // watch already in place, and each new counter starts from zero.
    ScopedAllocationCounter() { velto::test::resetWatchedCounts(); }
    // Sums both kinds of call rather than netting them, so a block that is allocated and then
    // freed shows as 2 and cannot cancel out.
    long count() const { return velto::test::watchedAllocations() + velto::test::watchedFrees(); }
    velto::test::AllocationWatch watch;
};
} // namespace

namespace
{
constexpr double fileRate = 44100.0, deviceRate = 48000.0;
constexpr int blockSize = 512;

// The engine's chain over an in-memory file, prepared as the engine prepares it.
struct Chain
{
    Chain()
    {
        auto tone = velto::test::chord ({ 220.0, 330.0, 440.0 }, 3.0, fileRate);
        directional = new DirectionalReader (new velto::test::VectorReader ({ tone, tone }, fileRate));
        // Passing true hands the reader to readerSource, which deletes it; the raw pointer kept in
        // directional only borrows it, so that a test can flip its direction.
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (directional, true);
        buffering = std::make_unique<ResettableBufferingAudioSource> (readerSource.get(), thread, false, 32768, 2, true);
        stretch = std::make_unique<TimeStretchAudioSource> (buffering.get());
        stretch->sampleRate = fileRate;
        resampling = std::make_unique<PositionableResamplingSource> (stretch.get(), fileRate);
        transport.setSource (resampling.get());
        thread.startThread();

        // The ratio in force during prepareToPlay decides how much input the resampler makes room
        // for: at 4.0 a 512-frame block takes 2048 input frames. The playing ratio, 44100 / 48000
        // = 0.91875, needs only about 470, so it fits in what was prepared.
        resampling->resampler.setResamplingRatio (4.0);
        transport.prepareToPlay (blockSize, deviceRate);
        resampling->resampler.setResamplingRatio (fileRate / deviceRate);
        transport.start();
        // Sized here, ahead of any counter, so that play() can reuse it without touching the heap.
        block.setSize (2, blockSize);
    }

    ~Chain()
    {
        // Taken apart from the output end inwards, since each stage was given a raw pointer to the
        // one before it. The thread stops last because the buffering stage was built on it.
        transport.setSource (nullptr);
        resampling.reset();
        stretch.reset();
        buffering.reset();
        readerSource.reset();
        thread.stopThread (1000);
    }

    void set (int mode, double tempo, double transpose)
    {
        stretch->mode = mode;
        stretch->tempoRatio = tempo;
        stretch->transposeRatio = transpose;
    }

    void play (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            // Pulled as fast as the loop runs, with no pacing to real time: 24 blocks are 24 * 512
            // / 48000 = 0.256 s of sound.
            transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
            loudest = juce::jmax (loudest, block.getMagnitude (0, blockSize));
        }
    }

    // Peak over all channels and every block since construction; it is not cleared between steps.
    float loudest = 0.0f;

    juce::TimeSliceThread thread { "NoAllocationTest" };
    DirectionalReader* directional = nullptr;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<ResettableBufferingAudioSource> buffering;
    std::unique_ptr<TimeStretchAudioSource> stretch;
    std::unique_ptr<PositionableResamplingSource> resampling;
    LockFreeTransportSource transport;
    juce::AudioBuffer<float> block;
};
} // namespace

TEST (AudioNoAllocation, CounterSeesAllocationsOnlyOnTheFlaggedThread)
{
    if (! velto::test::allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    std::atomic<bool> go { false }, done { false };
    std::thread other ([&]
                       {
                           // Starting a std::thread may itself allocate, so the thread is started
                           // before the counter exists and waits here; its vector is then
                           // allocated while the main thread is being counted.
                           while (! go)
                               std::this_thread::yield();
                           std::vector<int> notCounted (100);
                           done = true;
                       });
    {
        ScopedAllocationCounter counter;
        // volatile keeps the optimiser from eliding the pairs
        void* volatile raw = std::malloc (16);
        std::free (raw);
        int* volatile boxed = new int (3);
        delete boxed;
        go = true;
        // Keeps the counter alive until the other thread has made its allocation; leaving earlier
        // would prove nothing about it.
        while (! done)
            std::this_thread::yield();
        EXPECT_EQ (counter.count(), 4); // two calls each for malloc/free and new/delete
    }
    other.join();
}

TEST (AudioNoAllocation, PlaybackChainAudioCallsNeitherAllocateNorFree)
{
    if (! velto::test::allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    Chain chain;
    long total = 0;
    // Each step: control-thread changes (not counted), then audio blocks (counted).
    const struct
    {
        int mode;
        double tempo, transpose;
        bool seek, reverse;
    } steps[] = {
        { 1, 1.25, 1.0, false, false }, { 1, 0.6, 1.0, false, false }, { 2, 1.0, 1.5, false, false },
        { 2, 1.0, 0.7, true, false },   { 0, 1.0, 1.0, false, false },  { 1, 1.7, 1.0, false, false },
        { 2, 1.0, 2.0, false, true },   { 1, 1.0, 1.0, false, false },  { 1, 0.8, 1.0, true, false },
    };
    // One chain runs through all the steps, so each also tests the change from the settings before
    // it.
    for (const auto& step : steps)
    {
        chain.set (step.mode, step.tempo, step.transpose);
        if (step.seek)
            chain.transport.setNextReadPosition (20000);
        if (step.reverse)
        {
            // This toggles, so the steps after the reversing one also play reversed. The flip
            // comes before the reset so that whatever is read after the reset uses the new
            // direction.
            chain.directional->reverse = ! chain.directional->reverse;
            chain.buffering->reset();
        }
        // Made afresh in each step, after the changes above; it restarts from zero, which is why
        // total adds up the counts.
        ScopedAllocationCounter counter;
        chain.play (24);
        total += counter.count();
    }
    EXPECT_EQ (total, 0);
    EXPECT_GT (chain.loudest, 0.0f); // it did play (a loaded machine may leave some blocks unbuffered)
}

TEST (AudioNoAllocation, StretcherRatioChangesOnTheAudioThreadDoNotAllocate)
{
    if (! velto::test::allocationCounterAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    TimeStretcher stretcher;
    ASSERT_TRUE (stretcher.configure (deviceRate, 2, 32768));
    juce::AudioBuffer<float> in (2, 32768), out (2, blockSize);
    in.clear();
    // A fixed seed gives the same sequence of ratios on every run.
    juce::Random random (7);

    // Created only after configure() and the buffers have done their allocating.
    ScopedAllocationCounter counter;
    for (int change = 0; change < 60; ++change)
    {
        // Anywhere within two octaves either way, and tempo from half to double.
        stretcher.setTransposeFactor (std::pow (2.0, random.nextDouble() * 4.0 - 2.0));
        // nextDouble() is in [0, 1), so 0.75 gives 2^0.5, about 1.41, and 0 gives 0.5.
        stretcher.setTempoRatio (std::pow (2.0, random.nextDouble() * 2.0 - 1.0));
        if (change % 10 == 0)
            stretcher.reset();
        for (int b = 0; b < 3; ++b)
        {
            // The input needed depends on the ratios just set, so it is asked for before each
            // block; n must not exceed the 32768 frames that in holds. The same silence is fed
            // every time, as only heap calls are checked here.
            const int n = stretcher.inputFramesFor (blockSize);
            stretcher.process (in.getArrayOfReadPointers(), n, out.getArrayOfWritePointers(), blockSize);
        }
    }
    EXPECT_EQ (counter.count(), 0);
}
