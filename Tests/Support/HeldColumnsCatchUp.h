#pragma once

#include "Database/BrowserFilter.h"
#include "Database/SampleQueryService.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <thread>

namespace velto::test
{
// Another thread's read of a list that brings the in-memory columns up to date after
// `commit`, held inside that catch-up with the columns locked for writing: what a large
// library's busy reader does to everyone else. Only the first catch-up is held, whichever
// thread makes it (the window's own reads may reach it before the test's); the hold ends
// at release(), at destruction, or after 15 s (a bound for a run whose reads do wait).
class HeldColumnsCatchUp
{
public:
    template <typename Commit>
    HeldColumnsCatchUp (SampleQueryService& q, Commit&& commit) : queries (q)
    {
        queries.onColumnsCatchingUp = [this]
        {
            if (juce::MessageManager::existsAndIsCurrentThread() || heldOnce.exchange (true))
                return;
            holding = true;
            entered.signal();
            released.wait (15000);
            holding = false;
        };
        commit();
        otherRead = std::thread ([this] { queries.countMatching (BrowserFilter(), {}); });
        held = entered.wait (10000);
    }

    ~HeldColumnsCatchUp() { release(); }

    // Whether the other read reached the catch-up and holds it (false if it never came).
    bool isHeld() const noexcept { return held; }
    // Whether it is holding the columns still.
    bool stillHolding() const noexcept { return holding.load(); }

    void release()
    {
        released.signal();
        if (otherRead.joinable())
            otherRead.join();
        queries.onColumnsCatchingUp = nullptr;
    }

private:
    SampleQueryService& queries;
    juce::WaitableEvent entered, released { true };
    std::atomic<bool> holding { false }, heldOnce { false };
    bool held = false;
    std::thread otherRead;
};
} // namespace velto::test
