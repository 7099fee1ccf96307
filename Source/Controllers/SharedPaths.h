#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// A list of file paths handed on between threads as it is. A select-all's list is a million
// strings, and a copy or a free of it takes the message thread tens of milliseconds: it is
// built where it was read, shared from there, and freed by whichever holder lets go of it
// last, on a thread of its own when that holder is on the message thread.
// Any thread.
using SharedPaths = std::shared_ptr<const juce::StringArray>;

struct PathLists
{
    static SharedPaths share (juce::StringArray paths);

    // Shorter lists are freed where they are let go: that is over at once.
    static constexpr int freedAsideFrom = 1000;

    // Tests: called with each list as it is shared, and as it is freed, on the thread doing that.
    static inline std::function<void (const juce::StringArray&)> testHookShared, testHookFreed;
};
