#include "WorkerPriority.h"
#include "Platform/PoolJobs.h"

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#if JUCE_LINUX
 #include <cerrno>
 #include <pthread.h>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace WorkerPriority
{
namespace
{
void apply (std::optional<Level> level, const char* name) noexcept
{
    // The analysis calls this for every file: once per thread is enough.
    thread_local const char* namedAs = nullptr;
    thread_local int loweredTo = -1000;
    if (name != nullptr && name != namedAs)
    {
        nameCurrentThread (name);
        namedAs = name;
    }
   #if JUCE_LINUX
    if (level.has_value())
    {
        // Relative to the main thread, so a program started with nice keeps its workers below it.
        const int target = nicenessOf (*level);
        if (target > loweredTo)
        {
            if (currentThreadNiceness() < target)
                ::setpriority (PRIO_PROCESS, (id_t) currentThreadId(), target);
            loweredTo = target;
        }
    }
   #else
    juce::ignoreUnused (level);
   #endif
}

void onEveryThread (juce::ThreadPool& pool, std::optional<Level> level, const char* name)
{
    struct Arrivals
    {
        std::mutex mutex;
        std::condition_variable changed;
        int count = 0;
    };
    const int threads = pool.getNumThreads();
    auto arrivals = std::make_shared<Arrivals>();
    for (int i = 0; i < threads; ++i)
        PoolJobs::add (pool, [arrivals, threads, level, name]
                             {
                                 apply (level, name);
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
}
} // namespace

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

int nicenessOf (Level level) noexcept
{
    return juce::jmin (19, mainThreadNiceness() + (level == Level::library ? librarySteps : windowSteps));
}

void nameCurrentThread (const char* name) noexcept
{
    if (name == nullptr)
        return;
   #if JUCE_LINUX
    char kept[16] = {};
    std::strncpy (kept, name, sizeof (kept) - 1);
    ::pthread_setname_np (::pthread_self(), kept);
   #endif
}

void lowerCurrentThread (Level level, const char* name) noexcept
{
    apply (level, name);
}

void lowerPoolThreads (juce::ThreadPool& pool, Level level, const char* name)
{
    onEveryThread (pool, level, name);
}

void namePoolThreads (juce::ThreadPool& pool, const char* name)
{
    onEveryThread (pool, std::nullopt, name);
}
} // namespace WorkerPriority
