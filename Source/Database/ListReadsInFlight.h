#pragma once

#include <chrono>
#include <functional>

// The list reads under way (a page, a search word's rows) on each query service, so that
// background work that can wait (the warm-up's reads of every row) waits for them before it
// starts a step: on a machine of two cores it would otherwise take half of each from the
// list the user is waiting for. Any thread.
class ListReadsInFlight
{
public:
    // Counts one read of `service` for as long as it lives.
    class Scope
    {
    public:
        explicit Scope (const void* service);
        ~Scope();
        Scope (const Scope&) = delete;
        Scope& operator= (const Scope&) = delete;

    private:
        const void* service;
    };

    // Waits until no read of `service` is under way, for at most `atMost`, and no longer
    // once shouldContinue says stop (asked every few milliseconds). True when none is.
    static bool waitForNone (const void* service, std::chrono::milliseconds atMost, const std::function<bool()>& shouldContinue);
};
