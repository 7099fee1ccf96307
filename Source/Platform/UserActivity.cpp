/*
 * Keeps the time of the latest input in one atomic, which workers poll between short sleeps.
 * Relaxed order is enough, as no other data is published with it.
 */
#include "UserActivity.h"

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

namespace UserActivity
{
namespace
{
using Clock = std::chrono::steady_clock;

// Of the last input event, on the steady clock; far in the past before any.
std::atomic<Clock::rep> lastInput { std::numeric_limits<Clock::rep>::min() / 2 };

Clock::rep now() noexcept
{
    return Clock::now().time_since_epoch().count();
}

Clock::rep holdOffTicks() noexcept
{
    return std::chrono::duration_cast<Clock::duration> (std::chrono::milliseconds (holdOffMs)).count();
}
} // namespace

void noteInput() noexcept
{
    lastInput.store (now(), std::memory_order_relaxed);
}

bool isRecent() noexcept
{
    // Before any input the stored time is half the lowest value, so the subtraction gives a huge
    // age instead of overflowing.
    return now() - lastInput.load (std::memory_order_relaxed) < holdOffTicks();
}

bool holdOff (const std::function<bool()>& shouldStop, int maxMs)
{
    if (! isRecent())
        return false;
    const auto giveUp = Clock::now() + std::chrono::milliseconds (maxMs);
    // New input prolongs the wait, but giveUp stays fixed from the start.
    while (isRecent() && Clock::now() < giveUp && ! (shouldStop && shouldStop()))
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return true;
}
} // namespace UserActivity
