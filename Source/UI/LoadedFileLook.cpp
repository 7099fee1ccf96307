/*
 * Answers whether a file exists through a detached worker and a single waiting slot. A call fills
 * the slot and starts a worker only if none runs; the worker empties the slot until nothing waits,
 * then ends. Slot and running flag share a mutex, while a generation number marks outdated
 * requests.
 */
#include "LoadedFileLook.h"

#include "Audio/AudioFileOpener.h"
#include "Platform/DetachedThread.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <mutex>
#include <optional>

// Held by shared pointer, so a worker stuck in a look can outlive its owner.
struct LoadedFileLook::Shared
{
    struct Request
    {
        juce::File file;
        std::shared_ptr<BackgroundWorkGuard> guard;
        Answer answer;
        int generation = 0;
    };

    std::mutex mutex;
    std::optional<Request> waiting;
    bool running = false;
    std::atomic<int> generation { 0 };
};

void LoadedFileLook::look (const juce::File& file, std::shared_ptr<BackgroundWorkGuard> guard, Answer answer)
{
    JUCE_ASSERT_MESSAGE_THREAD
    if (shared == nullptr)
        shared = std::make_shared<Shared>();

    const int generation = shared->generation.fetch_add (1) + 1;
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->waiting = Shared::Request { file, std::move (guard), std::move (answer), generation };
        if (shared->running)
            return;
        shared->running = true;
    }

    const bool launched = launchDetachedThread ([state = shared]
    {
        for (;;)
        {
            std::optional<Shared::Request> request;
            {
                std::lock_guard<std::mutex> lock (state->mutex);
                request.swap (state->waiting);
                if (! request.has_value())
                {
                    // Cleared under the lock that found the slot empty, so a request arriving now
                    // starts a new worker instead of being stranded.
                    state->running = false;
                    return;
                }
            }
            // A request already replaced is not looked at: only the newest is answered.
            if (request->generation != state->generation.load())
                continue;
            auto token = BackgroundWorkGuard::tryEnter (request->guard);
            if (! token)
                continue;

            const bool isThere = AudioFileOpener::isFileThere (request->file);
            juce::MessageManager::callAsync ([state, guard = request->guard, generation = request->generation,
                                              answer = std::move (request->answer), isThere]
            {
                // Checked again here because a newer request may have come during the look or
                // while this message was queued.
                if (guard->isShuttingDown() || state->generation.load() != generation || ! answer)
                    return;
                answer (isThere);
            });
        }
    });

    // Without a thread the request is dropped unanswered, and the next call may try again.
    if (! launched)
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->running = false;
        shared->waiting.reset();
    }
}
