/*
 * Defines the blocking pthread lock functions for mutexes and read-write locks, so calls to them
 * arrive here before glibc's. An unwatched thread passes straight through; a watched one goes by
 * way of watchedLock, which counts the call and times it only if the lock could not be had at
 * once. The flag is per thread and the totals are shared, so another thread can read them.
 */
#include "AudioThreadLockCounter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <pthread.h>

#if defined(__GLIBC__) && ! defined(__SANITIZE_ADDRESS__) && ! defined(__SANITIZE_THREAD__)
 #define VELTO_COUNT_LOCKS 1
#else
 #define VELTO_COUNT_LOCKS 0
#endif

namespace
{
thread_local bool isWatched = false;
std::atomic<long> blockingLocks { 0 }, contendedLocks { 0 };
std::atomic<long long> longestWaitNs { 0 };

// Locks first by trying, so that a wait is told from a lock that was free.
template <typename Try, typename Lock>
int watchedLock (Try tryLock, Lock lock)
{
    blockingLocks.fetch_add (1, std::memory_order_relaxed);
    if (tryLock() == 0)
        return 0;
    contendedLocks.fetch_add (1, std::memory_order_relaxed);
    const auto started = std::chrono::steady_clock::now();
    // This call's result is what the caller gets; the failed try only marks the lock as contended.
    const int result = lock();
    const long long waited = std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - started).count();
    // Keeps the maximum without a lock: a failed exchange reloads longest, and the loop ends once
    // waited is stored or no longer larger. With 500 stored and 800 and 700 racing, 800 remains.
    for (auto longest = longestWaitNs.load(); waited > longest && ! longestWaitNs.compare_exchange_weak (longest, waited);)
    {
    }
    return result;
}
} // namespace

#if VELTO_COUNT_LOCKS
namespace
{
// glibc's own functions, looked up past this stand-in.
template <typename Function>
Function real (std::atomic<Function>& slot, const char* name) noexcept
{
    // Threads racing on an empty slot each look the name up and store the same address, so no lock
    // is needed.
    auto f = slot.load (std::memory_order_acquire);
    if (f == nullptr)
    {
        // RTLD_NEXT searches the objects loaded after this one; an ordinary lookup could return
        // the function below and recurse.
        f = reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
        slot.store (f, std::memory_order_release);
    }
    return f;
}

using MutexLock = int (*) (pthread_mutex_t*);
using RwLock = int (*) (pthread_rwlock_t*);
// Constant-initialised to null, so a lock taken while other statics are still being constructed
// finds a usable slot.
std::atomic<MutexLock> realMutexLock { nullptr };
std::atomic<RwLock> realReadLock { nullptr }, realWriteLock { nullptr };
} // namespace

extern "C"
{
int pthread_mutex_lock (pthread_mutex_t* m) noexcept
{
    const auto lock = real (realMutexLock, "pthread_mutex_lock");
    if (! isWatched)
        return lock (m);
    // The try function is not replaced here, so this attempt is not itself counted.
    return watchedLock ([m] { return pthread_mutex_trylock (m); }, [m, lock] { return lock (m); });
}

int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
{
    const auto lock = real (realReadLock, "pthread_rwlock_rdlock");
    if (! isWatched)
        return lock (l);
    return watchedLock ([l] { return pthread_rwlock_tryrdlock (l); }, [l, lock] { return lock (l); });
}

int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
{
    const auto lock = real (realWriteLock, "pthread_rwlock_wrlock");
    if (! isWatched)
        return lock (l);
    return watchedLock ([l] { return pthread_rwlock_trywrlock (l); }, [l, lock] { return lock (l); });
}
}
#endif

namespace velto::test
{
bool lockCounterAvailable() { return VELTO_COUNT_LOCKS != 0; }

LockWatch::LockWatch() { isWatched = true; }
LockWatch::~LockWatch() { isWatched = false; }

long watchedBlockingLocks() { return blockingLocks.load(); }
long watchedContendedLocks() { return contendedLocks.load(); }
// Nanoseconds to milliseconds: 2500000 gives 2.5.
double longestWatchedWaitMs() { return (double) longestWaitNs.load() * 1.0e-6; }

void resetWatchedLocks()
{
    blockingLocks.store (0);
    contendedLocks.store (0);
    longestWaitNs.store (0);
}
} // namespace velto::test
