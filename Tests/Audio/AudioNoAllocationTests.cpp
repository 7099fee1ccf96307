// Proves that the playback chain's audio-thread calls neither allocate nor free.
//
// This file replaces the global operator new and delete so that every C++ allocation,
// aligned ones included, goes through the C allocator, where the shared counter
// (AudioThreadAllocationCounter) sees it; Rubber Band and soxr allocate with malloc and
// posix_memalign directly, which the counter sees too. Only calls made on a thread that is
// being watched count, so the rest of the test binary is unaffected.
#include "Audio/AudioThreadAllocationCounter.h"
#include "Audio/ChainTestSupport.h"
#include "Audio/DirectionalReader.h"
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

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
#define VELTO_REPLACE_NEW 1
#else
#define VELTO_REPLACE_NEW 0
#endif

#if VELTO_REPLACE_NEW
namespace
{
void* allocate (std::size_t size, std::size_t alignment = 0) noexcept
{
    if (size == 0)
        size = 1;
    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);
    void* p = nullptr;
    return posix_memalign (&p, alignment, size) == 0 ? p : nullptr;
}

void* allocateOrThrow (std::size_t size, std::size_t alignment = 0)
{
    if (auto* p = allocate (size, alignment))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocateOrThrow (size); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, (std::size_t) a); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free (p); }
#endif

namespace
{
// Counts heap calls (allocations and frees) on this thread for its lifetime.
struct ScopedAllocationCounter
{
    ScopedAllocationCounter() { velto::test::resetWatchedCounts(); }
    long count() const { return velto::test::watchedAllocations() + velto::test::watchedFrees(); }
    velto::test::AllocationWatch watch;
};

bool countingAvailable() { return VELTO_REPLACE_NEW && velto::test::allocationCounterAvailable(); }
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
        readerSource = std::make_unique<juce::AudioFormatReaderSource> (directional, true);
        buffering = std::make_unique<ResettableBufferingAudioSource> (readerSource.get(), thread, false, 32768, 2, true);
        stretch = std::make_unique<TimeStretchAudioSource> (buffering.get());
        stretch->sampleRate = fileRate;
        resampling = std::make_unique<PositionableResamplingSource> (stretch.get(), fileRate);
        transport.setSource (resampling.get(), 0, nullptr, 0.0, 2);
        thread.startThread();

        resampling->resampler.setResamplingRatio (4.0);
        transport.prepareToPlay (blockSize, deviceRate);
        resampling->resampler.setResamplingRatio (fileRate / deviceRate);
        transport.start();
        block.setSize (2, blockSize);
    }

    ~Chain()
    {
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
            transport.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, blockSize));
    }

    juce::TimeSliceThread thread { "NoAllocationTest" };
    DirectionalReader* directional = nullptr;
    std::unique_ptr<juce::AudioFormatReaderSource> readerSource;
    std::unique_ptr<ResettableBufferingAudioSource> buffering;
    std::unique_ptr<TimeStretchAudioSource> stretch;
    std::unique_ptr<PositionableResamplingSource> resampling;
    juce::AudioTransportSource transport;
    juce::AudioBuffer<float> block;
};
} // namespace

TEST (AudioNoAllocation, CounterSeesAllocationsOnlyOnTheFlaggedThread)
{
    if (! countingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    std::atomic<bool> go { false }, done { false };
    std::thread other ([&]
                       {
                           while (! go)
                               std::this_thread::yield();
                           std::vector<int> notCounted (100);
                           done = true;
                       });
    {
        ScopedAllocationCounter counter;
        void* volatile raw = std::malloc (16); // volatile: the pairs must not be optimised away
        std::free (raw);
        int* volatile object = new int (3);
        delete object;
        go = true;
        while (! done)
            std::this_thread::yield();
        EXPECT_EQ (counter.count(), 4); // two calls each for malloc/free and new/delete
    }
    other.join();
}

TEST (AudioNoAllocation, PlaybackChainAudioCallsNeitherAllocateNorFree)
{
    if (! countingAvailable())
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
    for (const auto& step : steps)
    {
        chain.set (step.mode, step.tempo, step.transpose);
        if (step.seek)
            chain.transport.setNextReadPosition (20000);
        if (step.reverse)
        {
            chain.directional->reverse = ! chain.directional->reverse;
            chain.buffering->reset();
        }
        ScopedAllocationCounter counter;
        chain.play (24);
        total += counter.count();
    }
    EXPECT_EQ (total, 0);
    EXPECT_GT (chain.block.getMagnitude (0, blockSize), 0.0f); // it did play
}

TEST (AudioNoAllocation, StretcherRatioChangesOnTheAudioThreadDoNotAllocate)
{
    if (! countingAvailable())
        GTEST_SKIP() << "allocation counting is off under sanitizers";
    TimeStretcher stretcher;
    ASSERT_TRUE (stretcher.configure (deviceRate, 2, 32768));
    juce::AudioBuffer<float> in (2, 32768), out (2, blockSize);
    in.clear();
    juce::Random random (7);

    ScopedAllocationCounter counter;
    for (int change = 0; change < 60; ++change)
    {
        // Anywhere within two octaves either way, and tempo from half to double.
        stretcher.setTransposeFactor (std::pow (2.0, random.nextDouble() * 4.0 - 2.0));
        stretcher.setTempoRatio (std::pow (2.0, random.nextDouble() * 2.0 - 1.0));
        if (change % 10 == 0)
            stretcher.reset();
        for (int b = 0; b < 3; ++b)
        {
            const int n = stretcher.inputFramesFor (blockSize);
            stretcher.process (in.getArrayOfReadPointers(), n, out.getArrayOfWritePointers(), blockSize);
        }
    }
    EXPECT_EQ (counter.count(), 0);
}
