#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

// The one shared state that background work reporting to the main window holds.
// Jobs capture the shared pointer by value, so the state outlives the window:
//   auto token = guard->tryEnter();      // raised before the job is launched
//   if (! token) return;                 // shutting down: do nothing
//   ... work; hand back through callAsync, checking isShuttingDown() there too.
// The owner sets the shutting-down flag, then waits for the count to reach zero.
class BackgroundWorkGuard
{
public:
    // Keeps the in-flight count raised while it lives. Empty when shutting down.
    class Token
    {
    public:
        Token() = default;
        Token (Token&& other) noexcept : state (std::move (other.state)) {}
        Token& operator= (Token&& other) noexcept
        {
            if (this != &other) { release(); state = std::move (other.state); }
            return *this;
        }
        Token (const Token&) = delete;
        Token& operator= (const Token&) = delete;
        ~Token() { release(); }

        explicit operator bool() const noexcept { return state != nullptr; }
        void release()
        {
            if (state != nullptr)
                state->inFlight.fetch_sub (1, std::memory_order_acq_rel);
            state.reset();
        }

    private:
        friend class BackgroundWorkGuard;
        explicit Token (std::shared_ptr<BackgroundWorkGuard> s) : state (std::move (s)) {}
        std::shared_ptr<BackgroundWorkGuard> state;
    };

    static std::shared_ptr<BackgroundWorkGuard> create() { return std::make_shared<BackgroundWorkGuard>(); }

    // Raises the count, then checks the flag, so a waiting owner never misses a job. Each side
    // stores then loads what the other stores: only sequential consistency keeps both from
    // missing the other (the owner seeing no job while the job sees no shutdown).
    static Token tryEnter (const std::shared_ptr<BackgroundWorkGuard>& guard)
    {
        if (guard == nullptr)
            return {};
        guard->inFlight.fetch_add (1, std::memory_order_seq_cst);
        if (guard->shuttingDown.load (std::memory_order_seq_cst))
        {
            guard->inFlight.fetch_sub (1, std::memory_order_acq_rel);
            return {};
        }
        return Token (guard);
    }

    bool isShuttingDown() const noexcept { return shuttingDown.load (std::memory_order_acquire); }
    int getInFlight() const noexcept { return inFlight.load (std::memory_order_acquire); }

    // Sets the flag and waits (polling, bounded) for running jobs; true when they all ended.
    bool beginShutdownAndWait (std::chrono::milliseconds limit)
    {
        shuttingDown.store (true, std::memory_order_seq_cst);
        const auto end = std::chrono::steady_clock::now() + limit;
        while (inFlight.load (std::memory_order_seq_cst) > 0)
        {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }

    std::atomic<int> inFlight { 0 };
    std::atomic<bool> shuttingDown { false };
};
