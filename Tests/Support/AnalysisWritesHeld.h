#pragma once

#include "Analysis/AnalysisCoordinator.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace velto::test
{
// Holds the analysis writer before each batch write for as long as it lives, so rows keep
// what a test wrote into them and the analysis is still running at every check, however
// fast the machine analyses.
struct AnalysisWritesHeld
{
    AnalysisWritesHeld()
    {
        held() = true;
        AnalysisCoordinator::testHookBeforeBatchWrite = []
        {
            while (held().load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        };
    }
    ~AnalysisWritesHeld()
    {
        held() = false;
        AnalysisCoordinator::testHookBeforeBatchWrite = nullptr;
    }
    AnalysisWritesHeld (const AnalysisWritesHeld&) = delete;
    AnalysisWritesHeld& operator= (const AnalysisWritesHeld&) = delete;

private:
    // Outlives every window: a writer thread still in the hook reads it after the test.
    static std::atomic<bool>& held()
    {
        static std::atomic<bool> flag { false };
        return flag;
    }
};
} // namespace velto::test
