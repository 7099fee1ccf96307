// Proves that the playback chain's audio-thread calls neither allocate nor free.
//
// This file replaces the global operator new and delete, and interposes the C allocation
// functions (Rubber Band and soxr allocate with malloc and posix_memalign, not new). All of
// them forward to glibc and count only while the flag is set on the calling thread, so the
// rest of the test binary, and other threads of this test, are unaffected.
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || ! defined(__GLIBC__)
#define VELTO_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VELTO_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef VELTO_COUNT_ALLOCATIONS
#define VELTO_COUNT_ALLOCATIONS 1
#endif

namespace
{
thread_local bool countingOnThisThread = false;
std::atomic<long> heapCalls { 0 };

inline void noteHeapCall() noexcept
{
    if (countingOnThisThread)
        heapCalls.fetch_add (1, std::memory_order_relaxed);
}

// Counts heap calls on this thread for its lifetime.
struct ScopedAllocationCounter
{
    ScopedAllocationCounter() { heapCalls = 0; countingOnThisThread = true; }
    ~ScopedAllocationCounter() { countingOnThisThread = false; }
    long count() const { return heapCalls.load(); }
};
} // namespace

#if VELTO_COUNT_ALLOCATIONS
extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);

void* malloc (size_t size) { noteHeapCall(); return __libc_malloc (size); }
void* calloc (size_t count, size_t size) { noteHeapCall(); return __libc_calloc (count, size); }
void* realloc (void* p, size_t size) { noteHeapCall(); return __libc_realloc (p, size); }
void free (void* p) { if (p != nullptr) noteHeapCall(); __libc_free (p); }
void* memalign (size_t alignment, size_t size) { noteHeapCall(); return __libc_memalign (alignment, size); }
void* aligned_alloc (size_t alignment, size_t size) { noteHeapCall(); return __libc_memalign (alignment, size); }
int posix_memalign (void** out, size_t alignment, size_t size)
{
    noteHeapCall();
    *out = __libc_memalign (alignment, size);
    return *out != nullptr ? 0 : ENOMEM;
}
}

namespace
{
void* allocate (std::size_t size, std::size_t alignment = 0)
{
    noteHeapCall();
    if (size == 0)
        size = 1;
    return alignment > alignof (std::max_align_t) ? __libc_memalign (alignment, size) : __libc_malloc (size);
}

void release (void* p) noexcept
{
    if (p != nullptr)
        noteHeapCall();
    __libc_free (p);
}
} // namespace

void* operator new (std::size_t size) { if (auto* p = allocate (size)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t size) { if (auto* p = allocate (size)) return p; throw std::bad_alloc(); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocate (size); }
void* operator new (std::size_t size, std::align_val_t a) { if (auto* p = allocate (size, (std::size_t) a)) return p; throw std::bad_alloc(); }
void* operator new[] (std::size_t size, std::align_val_t a) { if (auto* p = allocate (size, (std::size_t) a)) return p; throw std::bad_alloc(); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate (size, (std::size_t) a); }
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { release (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { release (p); }
#endif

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
#if ! VELTO_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#endif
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
        std::free (std::malloc (16));
        delete new int (3);
        go = true;
        while (! done)
            std::this_thread::yield();
        EXPECT_EQ (counter.count(), 4); // two calls each for malloc/free and new/delete
    }
    other.join();
}

TEST (AudioNoAllocation, PlaybackChainAudioCallsNeitherAllocateNorFree)
{
#if ! VELTO_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#endif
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
#if ! VELTO_COUNT_ALLOCATIONS
    GTEST_SKIP() << "allocation counting is off under sanitizers";
#endif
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
