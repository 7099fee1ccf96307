#pragma once

#include <juce_core/juce_core.h>

#include "Platform/PoolJobs.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Stops threads and pools without ever killing a thread. JUCE's stopThread (timeout) and a
// pool's destructor kill a thread still running past their wait, which ends the process
// (the killed thread unwinds through code that cannot be unwound). Here a thread that does
// not end within the wait (it sits in a read on a dead mount, say) is let go instead: its
// object is leaked, so the thread never runs on freed memory, and the count of abandoned
// threads goes up, so the owner knows to keep alive whatever it lent that thread.
namespace ThreadStopping
{
// Threads and pools let go of since the process started.
inline std::atomic<int>& abandonedCount() noexcept
{
    static std::atomic<int> count { 0 };
    return count;
}

// One wait shared by several stops: each gets what is left of it, so a slow one does not
// add to the next.
class Deadline
{
public:
    // limitMs -1: no limit.
    explicit Deadline (int limitMs)
        : unlimited (limitMs < 0), end (juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, limitMs))
    {
    }

    // What is left: -1 without a limit, otherwise at least 1 ms (a stop that is already
    // done still gets its quick check).
    int remaining() const
    {
        if (unlimited)
            return -1;
        const auto now = juce::Time::getMillisecondCounter();
        return now >= end ? 1 : (int) (end - now);
    }

private:
    bool unlimited;
    juce::uint32 end;
};

namespace detail
{
inline std::mutex& abandonedChecksMutex()
{
    static std::mutex m;
    return m;
}

inline std::vector<std::function<bool()>>& abandonedChecks()
{
    static std::vector<std::function<bool()>> checks;
    return checks;
}
} // namespace detail

// Counts one thread or pool let go of; `hasEnded` (may be empty) tells later whether its
// work has ended, and may only look at what was leaked with that work.
inline void noteAbandoned (std::function<bool()> hasEnded)
{
    ++abandonedCount();
    const std::lock_guard<std::mutex> lock (detail::abandonedChecksMutex());
    detail::abandonedChecks().push_back (std::move (hasEnded));
}

// True once every thread and pool let go of so far has left the work it was stuck in.
inline bool allAbandonedWorkEnded()
{
    const std::lock_guard<std::mutex> lock (detail::abandonedChecksMutex());
    for (auto& check : detail::abandonedChecks())
        if (check != nullptr && ! check())
            return false;
    return true;
}

// Asks the thread to exit, wakes it and waits up to limitMs (-1: no limit). True when it
// ended (the object is then deleted); false when it was let go.
template <typename ThreadType>
bool stopOrAbandon (std::unique_ptr<ThreadType>& thread, int limitMs)
{
    if (thread == nullptr)
        return true;
    thread->signalThreadShouldExit();
    thread->notify();
    if (! thread->isThreadRunning() || thread->waitForThreadToExit (limitMs))
    {
        thread.reset();
        return true;
    }
    juce::Logger::writeToLog ("A background thread did not stop in time and was left to end on its own");
    auto* leaked = thread.release(); // deliberately leaked: see above
    noteAbandoned ([leaked] { return ! leaked->isThreadRunning(); });
    return false;
}

// For a thread object that others still name (a time-slice thread its clients are
// registered with): asks and waits like stopOrAbandon but leaves the object where it is.
// When this returns false its owner must stay allocated, with the thread, for good.
inline bool stopOrLetGo (juce::Thread& thread, int limitMs)
{
    thread.signalThreadShouldExit();
    thread.notify();
    if (! thread.isThreadRunning() || thread.waitForThreadToExit (limitMs))
        return true;
    juce::Logger::writeToLog ("A background thread did not stop in time and was left to end on its own");
    noteAbandoned ([&thread] { return ! thread.isThreadRunning(); });
    return false;
}

// JUCE's pool destructor asks its threads to end and kills any still running 500 ms
// later, which a busy machine can exceed even for an idle thread. This ends them first:
// each thread runs one last job that asks its own thread to end, so it takes no other,
// and is then waited for (limitMs -1: no limit); the destructor finds them all ended. For
// a pool whose jobs are done and that gets no new ones. False when a thread did not get
// to its last job or did not end in time: the pool must then be let go, not destroyed.
inline bool endPoolThreads (juce::ThreadPool& pool, int limitMs)
{
    struct Found
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<juce::Thread*> threads;
    };
    const int count = pool.getNumThreads();
    auto found = std::make_shared<Found>();
    for (int i = 0; i < count; ++i)
        PoolJobs::add (pool, [found]
                             {
                                 auto* thread = juce::Thread::getCurrentThread();
                                 thread->signalThreadShouldExit();
                                 const std::lock_guard<std::mutex> lock (found->mutex);
                                 found->threads.push_back (thread);
                                 found->changed.notify_all();
                             });

    const Deadline deadline (limitMs);
    std::vector<juce::Thread*> threads;
    {
        std::unique_lock<std::mutex> lock (found->mutex);
        const auto all = [&] { return (int) found->threads.size() == count; };
        if (limitMs < 0)
            found->changed.wait (lock, all);
        else
            found->changed.wait_for (lock, std::chrono::milliseconds (deadline.remaining()), all);
        threads = found->threads;
    }
    if ((int) threads.size() != count)
        return false;
    for (auto* thread : threads)
        if (! thread->waitForThreadToExit (deadline.remaining()))
            return false;
    return true;
}

// Removes queued jobs, interrupts running ones and waits up to limitMs for them, then ends
// the pool's threads. A pool whose jobs or threads do not all end is let go, as
// stopOrAbandon does with a thread.
inline bool drainOrAbandon (std::unique_ptr<juce::ThreadPool>& pool, int limitMs)
{
    if (pool == nullptr)
        return true;
    const Deadline deadline (limitMs);
    // Idle threads end within moments; they keep that long even when the jobs used up the wait.
    const auto threadsLimit = [&] { return limitMs < 0 ? -1 : juce::jmax (deadline.remaining(), 500); };
    if (pool->removeAllJobs (true, limitMs) && endPoolThreads (*pool, threadsLimit()))
    {
        pool.reset();
        return true;
    }
    juce::Logger::writeToLog ("A thread pool did not drain in time and was left to end on its own");
    auto* leaked = pool.release(); // deliberately leaked
    noteAbandoned ([leaked] { return leaked->getNumJobs() == 0; });
    return false;
}

// For a std::thread whose last step signals `ended`: waits up to limitMs (-1: no limit) and
// joins it; one still running then is detached and counted, and its owner keeps alive what
// that thread still touches. `hasEnded` is for allAbandonedWorkEnded: only an owner that
// stays allocated with the thread can give one.
inline bool joinOrAbandon (std::thread& thread, juce::WaitableEvent& ended, int limitMs,
                           std::function<bool()> hasEnded = {})
{
    if (! thread.joinable())
        return true;
    if (ended.wait (limitMs))
    {
        thread.join();
        return true;
    }
    juce::Logger::writeToLog ("A background thread did not stop in time and was left to end on its own");
    thread.detach();
    noteAbandoned (std::move (hasEnded));
    return false;
}
} // namespace ThreadStopping
