#pragma once

#include <juce_core/juce_core.h>

#include <atomic>

// How far a long library edit running in the background has got (a folder renamed, a long
// selection tagged or removed), for the window to show while it runs. Made on the message
// thread with what the edit does; the worker counts `done`. `finished` is set when the job
// that holds an Ends is gone, however it ends (done, stopped by a quit or a wipe, failed, or
// dropped from its queue unrun). Shared by both.
struct LongEditProgress
{
    LongEditProgress (juce::String verbToShow, int rowsInAll) : verb (std::move (verbToShow)), total (rowsInAll) {}

    // "Tagging 120,000 of 1,000,000 samples…", or the verb alone when nothing is counted.
    juce::String text() const
    {
        const auto ellipsis = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
        if (total <= 0)
            return verb + ellipsis;
        const auto grouped = [] (int n)
        {
            auto digits = juce::String (n);
            for (int at = digits.length() - 3; at > 0; at -= 3)
                digits = digits.substring (0, at) + "," + digits.substring (at);
            return digits;
        };
        return verb + " " + grouped (juce::jmin (done.load(), total)) + " of " + grouped (total) + (total == 1 ? " sample" : " samples")
               + ellipsis;
    }
    // 0..1, or -1 when nothing is counted.
    double fraction() const { return total > 0 ? juce::jlimit (0.0, 1.0, (double) done.load() / (double) total) : -1.0; }

    const juce::String verb;
    const int total;
    std::atomic<int> done { 0 };
    std::atomic<bool> finished { false };

    // Held by the job (through a shared_ptr its copies share): sets `finished` when it goes.
    struct Ends
    {
        explicit Ends (std::shared_ptr<LongEditProgress> p) : progress (std::move (p)) {}
        ~Ends()
        {
            if (progress != nullptr)
                progress->finished = true;
        }
        Ends (const Ends&) = delete;
        Ends& operator= (const Ends&) = delete;
        std::shared_ptr<LongEditProgress> progress;
    };
};
