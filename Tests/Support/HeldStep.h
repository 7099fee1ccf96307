#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace velto::test
{
// A job's step, held once: the first job to reach it while armed waits there until released.
struct HeldStep
{
    void holdHere()
    {
        if (! armed.exchange (false))
            return;
        entered = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (! released.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        left = true;
    }
    // Lets it go and waits until it has left (a hook must not outlive the test's state).
    void release()
    {
        released = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (30);
        while (entered.load() && ! left.load() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    ~HeldStep() { release(); }
    std::atomic<bool> armed { true }, entered { false }, released { false }, left { false };
};

// A job held at one of the static hooks the app's jobs call (set here, cleared at the end).
struct HeldAtHook
{
    explicit HeldAtHook (std::function<void()>& h) : hook (h) { hook = [this] { step.holdHere(); }; }
    ~HeldAtHook()
    {
        step.release();
        hook = nullptr;
    }
    std::function<void()>& hook;
    HeldStep step;
};
} // namespace velto::test
