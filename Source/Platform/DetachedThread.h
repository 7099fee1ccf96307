#pragma once

#include <functional>
#include <thread>

// Runs a short-lived job on a thread of its own. Used in place of juce::Thread::launch,
// whose self-deleting thread in JUCE 7 can free its start lock while the launching
// thread is still releasing it. Returns false when no thread could be started.
inline bool launchDetachedThread (std::function<void()> job)
{
    try
    {
        std::thread (std::move (job)).detach();
        return true;
    }
    catch (...)
    {
        return false;
    }
}
