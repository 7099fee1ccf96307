#pragma once

#include "Platform/BackgroundWorkGuard.h"
#include "Platform/DetachedThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

// A look at the file system (is this folder there, is that name taken) made on a thread of
// its own, never on the message thread: a sleeping disk or a share gone away holds the look,
// not the window. Each request gets a thread: these looks follow a user's action, not a
// stream of them. The answer comes back on the message thread through callAsync, only for
// the newest request of this object, and not once the guard is shutting down; a request with
// a limit is answered with its stand-in value when the look has not answered in time, and
// the look's own answer is then dropped.
// The thread holds the guard's token (none with a null guard), the look and this object's
// shared generation, nothing else: an answer must check on its own that its owner is still
// there (a SafePointer). Message thread only.
class OffThreadLook
{
public:
    template <typename Result>
    using Look = std::function<Result()>;
    template <typename Result>
    using Answer = std::function<void (Result)>;

    template <typename Result>
    void run (std::shared_ptr<BackgroundWorkGuard> guard, Look<Result> look, Answer<Result> answer)
    {
        start<Result> (std::move (guard), std::move (look), std::move (answer), -1, Result {});
    }

    template <typename Result>
    void runWithin (int limitMs, Result whenLate, std::shared_ptr<BackgroundWorkGuard> guard, Look<Result> look,
                    Answer<Result> answer)
    {
        start<Result> (std::move (guard), std::move (look), std::move (answer), limitMs, std::move (whenLate));
    }

    // Any answer still to come is dropped.
    void forget() { ++*generation; }

private:
    template <typename Result>
    void start (std::shared_ptr<BackgroundWorkGuard> guard, Look<Result> look, Answer<Result> answer, int limitMs,
                Result whenLate)
    {
        JUCE_ASSERT_MESSAGE_THREAD
        const int asked = ++*generation;
        // One answer per request, whichever of the look and the limit comes first; both
        // arrive on the message thread, which alone touches it.
        auto pending = std::make_shared<Answer<Result>> (std::move (answer));
        const auto deliver = [gen = generation, asked, guard, pending] (Result result)
        {
            if (*pending == nullptr || gen->load() != asked || (guard != nullptr && guard->isShuttingDown()))
                return;
            auto once = std::move (*pending);
            *pending = nullptr;
            once (std::move (result));
        };

        if (limitMs >= 0)
            juce::Timer::callAfterDelay (limitMs, [deliver, whenLate] { deliver (whenLate); });

        const bool launched = launchDetachedThread ([guard, look = std::move (look), deliver]() mutable
        {
            auto token = BackgroundWorkGuard::tryEnter (guard);
            if (guard != nullptr && ! token)
                return;
            Result result {};
            try
            {
                result = look();
            }
            catch (...)
            {
                return;
            }
            token.release();
            // Moved on, so that what the answer holds is let go on the message thread.
            juce::MessageManager::callAsync ([deliver = std::move (deliver), result = std::move (result)] { deliver (result); });
        });
        // Without a thread nothing is looked at; a request with a limit still gets its stand-in.
        juce::ignoreUnused (launched);
    }

    std::shared_ptr<std::atomic<int>> generation = std::make_shared<std::atomic<int>> (0);
};
