/*
 * Defines the C allocation functions inside the test program, so calls to them arrive here, are
 * counted if the calling thread is watched, and go on to glibc's __libc_ functions. The watched
 * flag belongs to one thread but the totals are shared, so a test can reset them, run code under
 * an AllocationWatch on another thread and read the result after joining it.
 */
#include "AudioThreadAllocationCounter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #define VELTO_COUNT_ALLOCATIONS 1
#else
 #define VELTO_COUNT_ALLOCATIONS 0
#endif

namespace
{
thread_local bool isWatched = false;
std::atomic<long> allocations { 0 };
std::atomic<long> frees { 0 };

inline void noteAllocation() noexcept
{
    // Relaxed order is enough: the counter only has to add up and publishes no other data.
    if (isWatched)
        allocations.fetch_add (1, std::memory_order_relaxed);
}

inline void noteFree (void* p) noexcept
{
    // free (nullptr) releases nothing and is not counted.
    if (isWatched && p != nullptr)
        frees.fetch_add (1, std::memory_order_relaxed);
}
} // namespace

#if VELTO_COUNT_ALLOCATIONS
extern "C"
{
// Entry points that bypass the functions below; calling malloc from its own replacement would
// recurse without end.
void* __libc_malloc (size_t);
void __libc_free (void*);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);

void* malloc (size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc (size);
}

void free (void* p) noexcept
{
    noteFree (p);
    __libc_free (p);
}

void* calloc (size_t n, size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** out, size_t alignment, size_t size) noexcept
{
    noteAllocation();
    void* p = __libc_memalign (alignment, size);
    // Failure is told by the return value, and *out is then left untouched.
    if (p == nullptr)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace velto::test
{
bool allocationCounterAvailable() { return VELTO_COUNT_ALLOCATIONS != 0; }

// A flag, not a depth: when watches nest on one thread, the inner one's end stops the counting.
AllocationWatch::AllocationWatch() { isWatched = true; }
AllocationWatch::~AllocationWatch() { isWatched = false; }

long watchedAllocations() { return allocations.load(); }
long watchedFrees() { return frees.load(); }

void resetWatchedCounts()
{
    allocations.store (0);
    frees.store (0);
}
} // namespace velto::test
