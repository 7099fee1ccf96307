#include "WorkerPriority.h"
#include "Platform/PoolJobs.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#if JUCE_LINUX
 #include <cerrno>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace WorkerPriority
{
int currentThreadId() noexcept
{
   #if JUCE_LINUX
    return (int) ::syscall (SYS_gettid);
   #else
    return 0;
   #endif
}

int threadNiceness (int threadId) noexcept
{
   #if JUCE_LINUX
    // Per thread on Linux: PRIO_PROCESS with a thread id names that one thread.
    errno = 0;
    const int nice = ::getpriority (PRIO_PROCESS, (id_t) threadId);
    return errno == 0 ? nice : 0;
   #else
    juce::ignoreUnused (threadId);
    return 0;
   #endif
}

int currentThreadNiceness() noexcept
{
    return threadNiceness (currentThreadId());
}

int mainThreadNiceness() noexcept
{
   #if JUCE_LINUX
    return threadNiceness ((int) ::getpid());
   #else
    return 0;
   #endif
}

void lowerCurrentThread() noexcept
{
   #if JUCE_LINUX
    // Relative to the main thread, so a program started with nice keeps its workers below it.
    const int target = juce::jmin (19, mainThreadNiceness() + backgroundSteps);
    if (currentThreadNiceness() < target)
        ::setpriority (PRIO_PROCESS, (id_t) currentThreadId(), target);
   #endif
}

void lowerPoolThreads (juce::ThreadPool& pool)
{
   #if JUCE_LINUX
    struct Arrivals
    {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    const int threads = pool.getNumThreads();
    auto arrivals = std::make_shared<Arrivals>();
    for (int i = 0; i < threads; ++i)
        PoolJobs::add (pool, [arrivals, threads]
                             {
                                 lowerCurrentThread();
                                 std::unique_lock<std::mutex> lock (arrivals->mutex);
                                 ++arrivals->count;
                                 arrivals->changed.notify_all();
                                 // Held so that no thread takes two of these. A pool being emptied
                                 // has removed the rest, and a thread that never started must not
                                 // hold the others for good.
                                 auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
                                 const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds (2);
                                 while (arrivals->count < threads && std::chrono::steady_clock::now() < giveUp
                                        && (job == nullptr || ! job->shouldExit()))
                                     arrivals->changed.wait_for (lock, std::chrono::milliseconds (5));
                             });
   #else
    juce::ignoreUnused (pool);
   #endif
}
} // namespace WorkerPriority
