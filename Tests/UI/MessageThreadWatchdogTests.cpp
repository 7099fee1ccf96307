#include "UI/MessageThreadWatchdog.h"

#include "Support/TestSupport.h"

#include <gtest/gtest.h>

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
