#pragma once

#include "LIFOThreadPoolJob.h"
#include "WaveformPeakCache.h"
#include "WaveformPeakPyramid.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class DatabaseManager;

// Answers the waveform editor's one question, "the peak pyramid of this sample", from
// four places in order of cost: the memory cache, the sample's peak file (".vhpk" in the
// peak folder), its database blob, and finally a decode of the audio file, which fills
// all three stores. Every request supersedes the earlier ones: a generation counter and
// newest-wins pool jobs make sure only the latest request decodes and delivers.
//
// Owned by the main window for the whole run, with a pool of its own that it drains
// before destroying the manager. requestPyramid, invalidate and clearAll run on the
// message thread; the decode, deletion and eviction jobs on the pool, each under the
// owner's BackgroundWorkGuard (nothing starts once it shuts down); callbacks arrive on
// the message thread.
class WaveformPeakManager
{
public:
    using Callback = std::function<void (juce::int64 sampleId, std::shared_ptr<const WaveformPeakPyramid>)>;

    static constexpr juce::int64 baseSamplesPerPeak = 32;
    static constexpr juce::int64 databaseBudgetBytes = 2147483648LL;

    WaveformPeakManager (DatabaseManager& db, juce::AudioFormatManager& formatManager, juce::ThreadPool& pool,
                         std::shared_ptr<BackgroundWorkGuard> guard, juce::File cacheDir, int maxEntries,
                         juce::int64 maxBytes);
    ~WaveformPeakManager();

    // A memory hit calls back before returning; otherwise a decode job is queued (older
    // queued ones are removed) and the callback comes later on the message thread, once,
    // unless a newer request or an invalidation supersedes this one.
    void requestPyramid (juce::int64 sampleId, const juce::File& audioFile, Callback callback);

    // Reads into the memory cache the peak files of samples about to be asked for (the rows
    // next to the one a held key has reached), so that their requests are answered before
    // they return. Only what is on disk already: nothing is decoded. A newer call replaces
    // what is left of this one; never delivers anything.
    void prefetchPeakFiles (std::vector<juce::int64> sampleIds);

    // Forgets every stored pyramid of the sample: memory and the peak file's name at once,
    // the file's data and the blob by a pool job (until it has run, decodes skip both).
    // Supersedes running requests and never waits for a write in flight.
    void invalidate (juce::int64 sampleId);

    // Forgets everything: memory, every peak file (the folder is set aside at once and
    // deleted on the pool); supersedes running requests. For the library wipe, whose new
    // database has no blobs.
    void clearAll();

    // Queues the deletion of what an earlier run set aside but did not get to delete before
    // it quit (see clearAll and invalidate). Once, at start.
    void removeLeftoversOfEarlierRuns();

    juce::String fileCachePathForId (juce::int64 sampleId) const;
    // The path written, or empty when nothing was.
    juce::String saveToFileCache (juce::int64 sampleId, const WaveformPeakPyramid& pyramid) const;
    void saveToWarmCache (juce::int64 sampleId, const WaveformPeakPyramid& pyramid);

    WaveformPeakCache& getCache() noexcept { return cache; }
    const juce::File& getCacheFolder() const noexcept { return cacheDir; }
    int getGeneration() const noexcept { return generation.load(); }

    // Where requests were answered, for tests and diagnostics.
    struct Stats
    {
        std::atomic<int> memoryHits { 0 }, fileHits { 0 }, blobHits { 0 }, decodes { 0 }, decodeFailures { 0 };
        std::atomic<int> deliveries { 0 };
    };
    const Stats& getStats() const noexcept { return stats; }

    // Test hook: runs on the pool thread as a finished decode starts writing its blob and
    // peak file (after it has delivered). Set before requests are made.
    std::function<void (juce::int64 sampleId)> onWriteStarting;

private:
    // libraryGeneration: the library of the request; once it is wiped nothing is stored.
    void decodeWorker (const LIFOThreadPoolJob& job, juce::int64 sampleId, const juce::File& file, int g,
                       const Callback& callback, int libraryGeneration);
    void deliver (const Callback& callback, juce::int64 sampleId, std::shared_ptr<const WaveformPeakPyramid> pyramid);
    bool isDeletionPending (juce::int64 sampleId) const;
    void removeQueuedDecodes();

    DatabaseManager& db;
    juce::AudioFormatManager& formatManager;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    WaveformPeakCache cache;
    juce::File cacheDir;
    std::atomic<int> generation { 0 };
    std::atomic<int> prefetchGeneration { 0 };
    // Raised (under storeMutex) by each forgetting call: a prefetch that read a file before
    // it stores nothing after it.
    std::atomic<int> forgetCount { 0 };
    // An eviction is queued or running; shared with the job, which may outlive the manager.
    std::shared_ptr<std::atomic<bool>> evictRunning = std::make_shared<std::atomic<bool>> (false);
    int retiredCount = 0; // message thread

    // Held briefly, by invalidations and by a job publishing its result; the writes of the
    // blob and the file happen outside it, and a write an invalidation finds in flight is
    // undone by its job when it ends.
    std::mutex storeMutex;
    std::multiset<juce::int64> writesInFlight; // under storeMutex
    std::set<juce::int64> staleWrites;         // under storeMutex
    // File and blob deletions not yet run. Shared with their jobs: a job taken off the queue
    // unrun ("Remove ALL" empties the pool) takes its mark with it, or no later decode of that
    // id would ever store its peaks again.
    struct PendingDeletions
    {
        std::mutex mutex;
        std::multiset<juce::int64> ids;
    };
    std::shared_ptr<PendingDeletions> pendingDeletions = std::make_shared<PendingDeletions>();

    Stats stats;

    JUCE_DECLARE_NON_COPYABLE (WaveformPeakManager)
};
