#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class DatabaseManager;

// Writes the active sample's loop points on pool jobs named "save-loop". Each sample keeps
// its own counter: only its newest write runs, an older one that starts late does nothing,
// and other samples' writes or browser activity never drop it. Jobs hold the owner's
// BackgroundWorkGuard and skip once it shuts down.
// Owned by the main window; write on the message thread, the body on the pool.
class SampleEditWriter
{
public:
    SampleEditWriter (DatabaseManager& database, juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard);

    void saveLoopPoints (int sampleId, double startSeconds, double endSeconds);
    // Writes queued and not yet run or skipped.
    int pendingCount() const;

private:
    void write (int sampleId, const juce::String& jobName, std::function<void (DatabaseManager&)> body);

    struct Shared
    {
        // Held across the newest-check and the write, so an older write never lands after a newer one.
        mutable std::mutex mutex;
        std::map<int, juce::uint64> newest; // sample id -> sequence
        juce::uint64 nextSequence = 0;
        int pending = 0;
    };

    DatabaseManager& database;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
