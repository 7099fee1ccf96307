#pragma once

#include "Support/HeldStep.h"

#include <string>

namespace velto::test
{
// Holds the first look at one file (stat, lstat, access, in any of their forms) that a plain
// thread of the program makes (neither the message thread nor a juce::Thread, as a pool's
// job runs on), as a stalled drive would hold it: from construction until step.release().
// The stand-ins of MessageThreadFileLooks.cpp call holdIfWatched.
class HeldFileLook
{
public:
    explicit HeldFileLook (std::string path);
    // Releases the look, waits until it has left, and watches no more.
    ~HeldFileLook();

    HeldStep step;

    // Called by the stand-ins; not for tests.
    static void holdIfWatched (const char* path) noexcept;

private:
    std::string watched;
};
} // namespace velto::test
