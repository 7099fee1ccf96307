// A sampling profile of the message thread for the window benchmarks: a thread of its own
// takes the message thread's stack every millisecond while that thread is running or ready
// to, weighted by the time the kernel counted it on a core since the last sample. Tells what
// the message thread's own work inside a stall was made of, where the watchdog sees only its
// first moment. Linux only; elsewhere it records nothing.
//
// start/stop on the message thread (it takes that thread as the one to watch); samples may
// be read once stopped.
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class MessageThreadSampler
{
public:
    struct Sample
    {
        double atMs = 0.0;    // on juce::Time::getMillisecondCounterHiRes's clock
        double onCpuMs = 0.0; // the message thread's time on a core since the sample before
        std::vector<void*> frames;
    };

    MessageThreadSampler();
    ~MessageThreadSampler();

    void start();
    void stop();

    const std::vector<Sample>& getSamples() const noexcept { return samples; }

    // The samples taken from `fromMs` to `toMs`, grouped by their innermost `depth` frames of
    // this program (library frames are skipped), heaviest first: "12.3 ms  a < b < c" lines.
    juce::StringArray heaviest (double fromMs, double toMs, int depth, int lines) const;

private:
    void run();

    std::vector<Sample> samples;
    std::thread thread;
    std::atomic<bool> stopping { false };
    long messageTid = 0;
    unsigned long messageThread = 0;
};
