#pragma once

#include "Support/TestSupport.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

namespace velto::test
{
// Keeps every thread of a pool busy until released (or destroyed), so the jobs queued
// meanwhile wait: a window's list being counted, its blocks being read. The state is shared
// with the jobs, so a thread still leaving one never reads a freed object.
struct PoolHeld
{
    explicit PoolHeld (juce::ThreadPool& pool)
    {
        for (int i = 0; i < pool.getNumThreads(); ++i)
            pool.addJob ([s = state]
            {
                ++s->started;
                s->letGo.wait (30000);
            });
        pumpUntil ([&] { return state->started.load() == pool.getNumThreads(); });
    }
    ~PoolHeld() { release(); }
    void release() { state->letGo.signal(); }

    struct State
    {
        std::atomic<int> started { 0 };
        juce::WaitableEvent letGo { true };
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    JUCE_DECLARE_NON_COPYABLE (PoolHeld)
};
} // namespace velto::test
