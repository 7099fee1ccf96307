#pragma once

// Counts heap allocations and frees made by threads that are being watched, so a test can
// prove a piece of real-time code neither allocates nor frees. Works by standing in for
// the C allocator of glibc; under sanitizers (which own the allocator) it is unavailable.
namespace velto::test
{
bool allocationCounterAvailable();

// Watches the calling thread while it lives.
struct AllocationWatch
{
    AllocationWatch();
    ~AllocationWatch();
};

long watchedAllocations();
long watchedFrees();
void resetWatchedCounts();
} // namespace velto::test
