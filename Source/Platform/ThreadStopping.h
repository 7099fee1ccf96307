#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <thread>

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
    ++abandonedCount();
    thread.release(); // deliberately leaked: see above
    return false;
}

// Removes queued jobs, interrupts running ones and waits up to limitMs for them. A pool
// whose jobs do not all end is let go, as stopOrAbandon does with a thread.
inline bool drainOrAbandon (std::unique_ptr<juce::ThreadPool>& pool, int limitMs)
{
    if (pool == nullptr)
        return true;
    if (pool->removeAllJobs (true, limitMs))
    {
        pool.reset();
        return true;
    }
    juce::Logger::writeToLog ("A thread pool did not drain in time and was left to end on its own");
    ++abandonedCount();
    pool.release(); // deliberately leaked
    return false;
}

// For a std::thread whose last step signals `ended`: waits up to limitMs (-1: no limit) and
// joins it; one still running then is detached and counted, and its owner keeps alive what
// that thread still touches.
inline bool joinOrAbandon (std::thread& thread, juce::WaitableEvent& ended, int limitMs)
{
    if (! thread.joinable())
        return true;
    if (ended.wait (limitMs))
    {
        thread.join();
        return true;
    }
    juce::Logger::writeToLog ("A background thread did not stop in time and was left to end on its own");
    ++abandonedCount();
    thread.detach();
    return false;
}
} // namespace ThreadStopping
