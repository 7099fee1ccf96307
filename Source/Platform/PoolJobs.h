#pragma once

#include <juce_core/juce_core.h>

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
} // namespace PoolJobs
