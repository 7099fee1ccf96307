#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

// Watches how long the message thread goes without running its loop. A thread of its own
// posts a small message every few milliseconds and times how long it waits to be handled;
// every wait longer than the threshold is kept as a stall, with the named scope the
// message thread was in when the wait crossed the threshold and, when asked for, the
// message thread's stack at that moment.
//
// For tests and benchmarks: tests open a Scope around work they expect elsewhere and check
// that no stall names it; benchmarks report the longest stalls. start/stop on the message
// thread; the stall list may be read from any thread.
class MessageThreadWatchdog
{
public:
    struct Stall
    {
        double milliseconds = 0.0;
        juce::String scope; // empty when no scope was open
        juce::String stack; // one frame a line, when stacks were asked for
        // When the unanswered message was posted and when the scope and stack were taken,
        // on juce::Time::getMillisecondCounterHiRes's clock.
        double postedAtMs = 0.0, sampledAtMs = 0.0;
        // Of the stall, the time the message thread ran on a core and the time it was ready
        // but waited for one (the scheduler's), as the kernel counted them; the rest it was
        // blocked (a reply, a lock, a sleep). Below 0 when unknown.
        double onCpuMs = -1.0, queuedMs = -1.0;
        // When stacks were asked for: this process's other threads that were ready or running
        // when the stack was taken, and the stack again every few milliseconds after that
        // while the stall lasted.
        juce::StringArray othersRunnable, laterStacks;

        // One of this process's other threads that ran on a core while the stall lasted
        // (counted from the moment it crossed the threshold), as the kernel counted it.
        struct ThreadRan
        {
            juce::String name;
            int niceness = 0;
            double onCpuMs = 0.0, queuedMs = 0.0;
        };
        // Most time on a core first; empty where unknown.
        std::vector<ThreadRan> threadsRan;
        // Those by name and niceness, summed: "analysis x2 (nice 10) 21.0 ms, ...".
        juce::String threadsRanText() const;
    };

    explicit MessageThreadWatchdog (double thresholdMs = 50.0, bool captureStacks = false);
    ~MessageThreadWatchdog();

    void start();
    void stop();

    std::vector<Stall> getStalls() const;
    // Longest first.
    std::vector<Stall> longest (int count) const;
    double longestMilliseconds() const;
    void clear();

    // Names what the message thread is doing while it lives; nests. The name must outlive
    // the scope (a string literal).
    class Scope
    {
    public:
        explicit Scope (const char* name) noexcept;
        ~Scope();
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        const char* previous;
    };

    // The innermost open scope on the message thread, or nullptr.
    static const char* currentScope() noexcept;

private:
    struct Shared;
    class Pinger;

    std::shared_ptr<Shared> shared;
    std::unique_ptr<Pinger> pinger;
    double threshold;
    bool captureStacks;
};
