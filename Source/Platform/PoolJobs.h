#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <type_traits>
#include <utility>

// JUCE's ThreadPool::addJob (std::function) copies the function on the caller's thread, twice:
// every capture is copied (a million ids, a map's dots) and freed there again, and the
// caller's copy can outlive the job's, so what a job drops to have it freed on the pool
// (an hour's peaks) is freed on the caller's thread instead. These jobs own their callable,
// moved in once; it is destroyed with the job, on the pool thread once the job has run.
namespace PoolJobs
{
template <typename Fn>
class MovedJob final : public juce::ThreadPoolJob
{
public:
    explicit MovedJob (Fn&& f) : juce::ThreadPoolJob ("lambda"), fn (std::move (f)) {}

    JobStatus runJob() override
    {
        if constexpr (std::is_same_v<std::invoke_result_t<Fn&>, JobStatus>)
            return fn();
        else
        {
            fn();
            return jobHasFinished;
        }
    }

private:
    Fn fn;
};

// Runs fn on the pool; fn may return a JobStatus (to run again) or nothing.
template <typename Fn>
void add (juce::ThreadPool& pool, Fn&& fn)
{
    pool.addJob (new MovedJob<std::decay_t<Fn>> (std::decay_t<Fn> (std::forward<Fn> (fn))), true);
}

// A mark queued behind every job now on a one-thread pool: the event is signalled once the
// pool has passed it, run or taken off the queue unrun (a reset or a quit empties it), so a
// waiter never waits on jobs that will not come.
inline std::shared_ptr<juce::WaitableEvent> passedQueue (juce::ThreadPool& pool)
{
    auto passed = std::make_shared<juce::WaitableEvent> (true);
    std::shared_ptr<void> mark (nullptr, [passed] (void*) { passed->signal(); });
    add (pool, [mark = std::move (mark)]() mutable { mark.reset(); });
    return passed;
}

// Waits for a passedQueue event in short slices: true once it is signalled, false as soon
// as stopped() says to give up.
template <typename Stopped>
bool waitForPassed (juce::WaitableEvent& passed, Stopped&& stopped)
{
    while (! passed.wait (20))
        if (stopped())
            return false;
    return true;
}
} // namespace PoolJobs
