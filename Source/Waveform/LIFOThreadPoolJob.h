#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>

// A pool job that does its work only while it is still the newest request: it captures
// the request counter's value when queued and, when the pool starts it, runs `work` only
// if the counter still holds that value. Stale jobs finish at once and are deleted by
// the pool. The work may poll shouldExit() to stop when the pool asks it to.
class LIFOThreadPoolJob : public juce::ThreadPoolJob
{
public:
    using Work = std::function<void (const LIFOThreadPoolJob&)>;

    LIFOThreadPoolJob (const juce::String& name, const std::atomic<int>* generationRef, int expectedGeneration, Work work)
        : juce::ThreadPoolJob (name), generationRef (generationRef), expectedGeneration (expectedGeneration),
          work (std::move (work))
    {
    }

    JobStatus runJob() override
    {
        if (generationRef != nullptr && generationRef->load() == expectedGeneration && work)
            work (*this);
        return jobHasFinished;
    }

    bool isCurrent() const noexcept { return generationRef != nullptr && generationRef->load() == expectedGeneration; }
    const std::atomic<int>* getGenerationRef() const noexcept { return generationRef; }
    int getExpectedGeneration() const noexcept { return expectedGeneration; }

private:
    const std::atomic<int>* generationRef = nullptr;
    int expectedGeneration = 0;
    Work work;

    JUCE_DECLARE_NON_COPYABLE (LIFOThreadPoolJob)
};
