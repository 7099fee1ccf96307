#pragma once

#include "Platform/ThreadStopping.h"

#include <juce_core/juce_core.h>

namespace velto::test
{
// A thread pool for fixtures. Its destructor waits for the jobs still running and then for
// its threads, and never kills one: JUCE's own gives them 5 s and then 500 ms and kills
// what is left, which on a busy machine ends the whole test process.
struct TestPool : juce::ThreadPool
{
    explicit TestPool (int threads) : juce::ThreadPool (threads) {}

    ~TestPool()
    {
        removeAllJobs (true, -1);
        ThreadStopping::endPoolThreads (*this, -1);
    }
};
} // namespace velto::test
