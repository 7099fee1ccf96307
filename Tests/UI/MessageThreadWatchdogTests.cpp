#include "UI/MessageThreadWatchdog.h"

#include "Platform/WorkerPriority.h"
#include "Support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

using velto::test::pumpFor;
using velto::test::pumpUntil;

namespace
{
void busyFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
    }
}
} // namespace

TEST (UIMessageThreadWatchdog, RecordsABlockedLoopWithItsScopeAndIgnoresShortWork)
{
    // A threshold far above the short steps: a loaded machine can hold a running thread
    // back for tens of milliseconds, which must not read as a stall of 5 ms of work.
    MessageThreadWatchdog watchdog (250.0, true);
    watchdog.start();
    pumpFor (30);

    // Short steps with the loop running between them: none is a stall.
    for (int i = 0; i < 10; ++i)
    {
        busyFor (5);
        pumpFor (5);
    }
    EXPECT_TRUE (watchdog.getStalls().empty());

    {
        MessageThreadWatchdog::Scope scope ("outer");
        MessageThreadWatchdog::Scope inner ("blocking step");
        busyFor (600);
    }
    EXPECT_EQ (MessageThreadWatchdog::currentScope(), nullptr);
    ASSERT_TRUE (pumpUntil ([&] { return ! watchdog.getStalls().empty(); }, 3000));

    const auto top = watchdog.longest (5);
    ASSERT_EQ (top.size(), 1u);
    // The ping was posted up to a tick before the block began and ran a little after it;
    // on a loaded machine the pinger itself can be held back before it posts.
    EXPECT_GE (top.front().milliseconds, 550.0);
    EXPECT_EQ (top.front().scope, "blocking step");
    // Frames of the message thread at the time (names only where the binary exports them).
    EXPECT_GE (juce::StringArray::fromLines (top.front().stack).size(), 3);
    watchdog.stop();
}

// A stall names this process's other threads that ran during it, with their niceness and
// time on a core: a lowered worker busy all through is listed, a thread asleep all through
// is not.
TEST (UIMessageThreadWatchdog, AStallNamesTheThreadsThatRanMeanwhileWithTheirNiceness)
{
    MessageThreadWatchdog watchdog (100.0, true);
    watchdog.start();
    pumpFor (30);

    std::atomic<bool> stop { false };
    std::thread busy ([&]
                      {
                          WorkerPriority::lowerCurrentThread (WorkerPriority::Level::library, "busy worker");
                          while (! stop.load())
                          {
                          }
                      });
    juce::WaitableEvent wake;
    std::thread asleep ([&]
                        {
                            WorkerPriority::nameCurrentThread ("asleep worker");
                            wake.wait (10000);
                        });
    busyFor (600);
    ASSERT_TRUE (pumpUntil ([&] { return ! watchdog.getStalls().empty(); }, 3000));
    stop = true;
    wake.signal();
    busy.join();
    asleep.join();
    watchdog.stop();

    const auto stall = watchdog.longest (1).front();
    const auto ran = [&] (const juce::String& name)
    {
        for (const auto& t : stall.threadsRan)
            if (t.name == name)
                return std::optional<MessageThreadWatchdog::Stall::ThreadRan> (t);
        return std::optional<MessageThreadWatchdog::Stall::ThreadRan> {};
    };
    const auto worker = ran ("busy worker");
    ASSERT_TRUE (worker.has_value()) << stall.threadsRanText();
    EXPECT_EQ (worker->niceness, WorkerPriority::nicenessOf (WorkerPriority::Level::library));
    // It spun through the 500 ms after the threshold; on a loaded machine a lowered thread gets
    // far less than all of them, but not none.
    EXPECT_GT (worker->onCpuMs, 10.0);
    EXPECT_LE (worker->onCpuMs, stall.milliseconds);
    EXPECT_FALSE (ran ("asleep worker").has_value()) << stall.threadsRanText();
    EXPECT_TRUE (stall.threadsRanText().contains ("busy worker (nice " + juce::String (worker->niceness) + ")"))
        << stall.threadsRanText();
}
