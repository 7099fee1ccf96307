#pragma once

// Counts blocking lock calls (pthread mutexes, which std::mutex and juce::CriticalSection
// end in, and read-write locks) made by threads that are being watched, and how long the
// longest of them waited for another thread, so a test can prove a piece of real-time code
// never waits on a lock. Try-locks are not counted. Works by standing in for glibc's lock
// functions; under sanitizers (which stand in for them themselves) it is unavailable.
namespace velto::test
{
bool lockCounterAvailable();

// Watches the calling thread while it lives.
struct LockWatch
{
    LockWatch();
    ~LockWatch();
};

long watchedBlockingLocks();
// Blocking lock calls that found the lock taken, and the longest such wait.
long watchedContendedLocks();
double longestWatchedWaitMs();
void resetWatchedLocks();
} // namespace velto::test
