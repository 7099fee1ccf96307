/*
 * Opens audio files on a pool thread, then builds thumbnails from the readers on the message
 * thread, leaving the cache's own thread to read the audio. Each new batch replaces the last: a
 * generation number makes older jobs and their posted results give up. Replaced thumbnails are
 * emptied on a detached thread, since that can wait for a read in progress. The destructor and the
 * quit wait for that thread, because the thumbnails use the cache.
 */
#include "UI/ThumbnailWarmer.h"

#include "Platform/DetachedThread.h"
#include "Platform/RegularFileInputStream.h"
#include "Platform/PoolJobs.h"
#include "Platform/ThreadStopping.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

// Shared with the freeing thread, so it outlives the warmer if the quit gives up waiting. The
// mutex guards the other members. running stays true from the launch until the queue is found
// empty, which keeps it to one freeing thread at a time.
struct ThumbnailWarmer::Freeing
{
    std::mutex mutex;
    std::condition_variable idle;
    Thumbnails queue;
    bool running = false;
    bool letGo = false; // by the quit: nothing waits for it any more
};

ThumbnailWarmer::ThumbnailWarmer (juce::AudioFormatManager& f, juce::AudioThumbnailCache& c, juce::ThreadPool& p,
                                  std::shared_ptr<BackgroundWorkGuard> g)
    : formats (f), cache (c), pool (p), guard (std::move (g)), freeing (std::make_shared<Freeing>())
{
    shared->owner = this;
}

ThumbnailWarmer::~ThumbnailWarmer()
{
    // Results already posted to the message thread find no owner and are dropped.
    shared->owner = nullptr;
    clear();
    // The cache they are read through goes after this window part: they are freed first,
    // unless the quit let go of them (and kept the cache for them).
    std::unique_lock<std::mutex> lock (freeing->mutex);
    if (! freeing->letGo)
        freeing->idle.wait (lock, [this] { return ! freeing->running; });
}

void ThumbnailWarmer::clear()
{
    // Raised even when there are no thumbnails yet, as a job may still be opening files for them.
    ++shared->generation;
    if (! thumbnails.empty())
        letGoOf (std::exchange (thumbnails, {}));
}

// True when all thumbnails were emptied within the limit; a negative limit counts as 0. After
// false the caller must keep the cache alive, as the freeing thread still uses it.
bool ThumbnailWarmer::letGoForQuit (int limitMs)
{
    JUCE_ASSERT_MESSAGE_THREAD
    clear();
    std::unique_lock<std::mutex> lock (freeing->mutex);
    if (freeing->idle.wait_for (lock, std::chrono::milliseconds (juce::jmax (0, limitMs)), [this] { return ! freeing->running; }))
        return true;
    // Set under the lock so that the destructor, which tests it, does not wait without limit.
    freeing->letGo = true;
    lock.unlock();
    juce::Logger::writeToLog ("A waveform thumbnail was still being read at quit: the thumbnail cache stays for it");
    // The check holds the shared state rather than this, so it still works after the warmer is
    // gone.
    ThreadStopping::noteAbandoned ([state = freeing]
                                   {
                                       const std::lock_guard<std::mutex> held (state->mutex);
                                       return ! state->running;
                                   });
    return false;
}

void ThumbnailWarmer::letGoOf (Thumbnails list)
{
    {
        const std::lock_guard<std::mutex> lock (freeing->mutex);
        for (auto& thumbnail : list)
            freeing->queue.push_back (std::move (thumbnail));
        // The running thread looks at the queue under this mutex before it stops, so it will pick
        // up what was just added.
        if (freeing->running)
            return;
        freeing->running = true;
    }
    // If no thread can be started the work is done here. Otherwise running would stay true and the
    // destructor would wait forever.
    if (! launchDetachedThread ([state = freeing] { freeQueued (state); }))
        freeQueued (freeing);
}

void ThumbnailWarmer::freeQueued (const std::shared_ptr<Freeing>& state)
{
    for (;;)
    {
        Thumbnails batch;
        {
            const std::lock_guard<std::mutex> lock (state->mutex);
            if (state->queue.empty())
            {
                // Cleared under the same lock that saw the empty queue, so nothing can be queued
                // in between and left behind.
                state->running = false;
                state->idle.notify_all();
                return;
            }
            // Takes the whole queue at once, so the lock is not held while clear() waits for a
            // read.
            batch.swap (state->queue);
        }
        // Each lets go of its reader here, once the cache's thread is out of it. The emptied
        // objects are change broadcasters: they go on the message thread, after any change
        // message they posted.
        for (auto& thumbnail : batch)
            thumbnail->clear();
        auto emptied = std::make_shared<Thumbnails> (std::move (batch));
        juce::MessageManager::callAsync ([emptied] {});
    }
}

void ThumbnailWarmer::warm (std::vector<juce::String> paths)
{
    clear();
    if (paths.empty())
        return;

    // Taken after clear() raised it. If this batch has 5 and another warm() makes it 6, this job
    // stops before its next file.
    const int generation = shared->generation.load();
    // Captures the shared state and copies of the hooks, not this, because the warmer can be
    // destroyed while the job runs. The format manager is held by plain pointer and must outlive
    // the job.
    PoolJobs::add (pool, [state = shared, guard = guard, formats = &formats, hook = beforeOpenTestHook,
                          wrap = openedReaderTestHook, generation, paths = std::move (paths)]
                         {
                             auto token = BackgroundWorkGuard::tryEnter (guard);
                             if (! token)
                                 return;

                             // callAsync needs a copyable function and the readers are move-only,
                             // so they travel behind a shared pointer.
                             auto opened = std::make_shared<std::vector<Opened>>();
                             for (const auto& path : paths)
                             {
                                 if (guard->isShuttingDown() || state->generation.load() != generation)
                                     return;
                                 if (hook)
                                     hook (path);
                                 RegularFileInputSource source { juce::File (path) };
                                 std::unique_ptr<juce::InputStream> stream (source.createInputStream());
                                 if (stream == nullptr)
                                     continue;
                                 if (auto* reader = formats->createReaderFor (std::move (stream)))
                                 {
                                     if (wrap)
                                         reader = wrap (reader);
                                     // The hash is the key the cache files the thumbnail under.
                                     // Files that gave no stream or no reader are left out.
                                     opened->push_back ({ source.hashCode(), std::unique_ptr<juce::AudioFormatReader> (reader) });
                                 }
                             }

                             juce::MessageManager::callAsync ([state, guard, generation, opened]
                                                              {
                                                                  // Checked again because a new batch, a shutdown or
                                                                  // the warmer's end can come between posting and
                                                                  // running. Returning drops the readers with the
                                                                  // lambda.
                                                                  if (guard->isShuttingDown() || state->owner == nullptr
                                                                      || state->generation.load() != generation)
                                                                      return;
                                                                  state->owner->adopt (*opened);
                                                              });
                         });
}

void ThumbnailWarmer::adopt (std::vector<Opened>& opened)
{
    for (auto& item : opened)
    {
        // Given an open reader, the thumbnail reads nothing here: a cached one is taken as it
        // is, anything else is read by the cache's own thread.
        auto thumbnail = std::make_unique<juce::AudioThumbnail> (512, formats, cache);
        // The thumbnail takes ownership of the reader, hence release().
        thumbnail->setReader (item.reader.release(), item.hash);
        // Kept alive because destroying a thumbnail ends its reading on the cache's thread before
        // the waveform is complete.
        thumbnails.push_back (std::move (thumbnail));
    }
    opened.clear();
}
