/*
 * Checks how a callable travels through PoolJobs::add: moved and not copied, run on the pool, and
 * freed there. A probe counts its copies and runs, and its shared payload records the thread that
 * destroys it, then signals the waiting test.
 */
#include "Platform/PoolJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace
{
// Counts its copies, and says on which thread the last of its kind went.
struct Probe
{
    std::atomic<int>* copies;
    std::shared_ptr<juce::WaitableEvent> gone;
    std::shared_ptr<std::thread::id> goneOn;

    struct Payload
    {
        Payload (std::shared_ptr<juce::WaitableEvent> g, std::shared_ptr<std::thread::id> on) : gone (std::move (g)), goneOn (std::move (on)) {}
        ~Payload()
        {
            *goneOn = std::this_thread::get_id();
            // Signalled after the thread id is stored, so a waiter that wakes can read it.
            gone->signal();
        }
        std::shared_ptr<juce::WaitableEvent> gone;
        std::shared_ptr<std::thread::id> goneOn;
    };
    std::shared_ptr<Payload> payload;
    std::atomic<int>* runs;

    Probe (std::atomic<int>& c, std::atomic<int>& r) : copies (&c), gone (std::make_shared<juce::WaitableEvent>()),
                                                         goneOn (std::make_shared<std::thread::id>()), runs (&r)
    {
        payload = std::make_shared<Payload> (gone, goneOn);
    }
    // Copying is counted, while the defaulted move is not and leaves the source without the
    // payload.
    Probe (const Probe& o) : copies (o.copies), gone (o.gone), goneOn (o.goneOn), payload (o.payload), runs (o.runs) { ++*copies; }
    Probe (Probe&&) = default;

    void operator()() { ++*runs; }
};
} // namespace

TEST (UIPlatformPoolJobs, ACallableIsMovedIntoItsJobAndWhatItHoldsIsFreedOnThePool)
{
    juce::ThreadPool pool (1);
    std::atomic<int> copies { 0 }, runs { 0 };
    Probe probe (copies, runs);
    // Taken before the move, which empties the probe's own pointers.
    auto gone = probe.gone;
    auto goneOn = probe.goneOn;
    {
        // Nothing of the payload may stay with the caller once the job is handed over.
        Probe handed (std::move (probe));
        PoolJobs::add (pool, std::move (handed));
    }
    ASSERT_TRUE (gone->wait (5000));
    EXPECT_EQ (copies.load(), 0);
    EXPECT_EQ (runs.load(), 1);
    // Had the caller kept a share of the payload, its last owner could have gone on this thread.
    EXPECT_NE (*goneOn, std::this_thread::get_id());
}

TEST (UIPlatformPoolJobs, AJobAskingToRunAgainRunsAgainAndAMoveOnlyCallableIsTaken)
{
    juce::ThreadPool pool (1);
    auto left = std::make_unique<int> (3);
    juce::WaitableEvent done;
    PoolJobs::add (pool, [left = std::move (left), &done]() mutable
                   {
                       // From 3, the first two runs leave 2 and 1 and ask for another; the third
                       // reaches 0 and signals. The count lives in the callable, so each run must
                       // use the same one.
                       if (--*left > 0)
                           return juce::ThreadPoolJob::jobNeedsRunningAgain;
                       done.signal();
                       return juce::ThreadPoolJob::jobHasFinished;
                   });
    ASSERT_TRUE (done.wait (5000));
}
