#pragma once

#include "Platform/BackgroundWorkGuard.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DatabaseManager;

// Writes the active sample's loop points and hand-edited transients on pool jobs. Each
// edit kind of each sample keeps its own sequence: only its newest write runs, an older
// one that starts late does nothing, and other samples' writes or browser activity never
// drop it. Jobs hold the owner's BackgroundWorkGuard and skip once it shuts down; the
// edits they leave wait for flush, which the owner's shutdown calls.
// Owned by the main window; the save calls and flush on the message thread, the bodies on
// the pool (or in flush). The shared state outlives the owner while jobs hold it.
// An edit of a library that has since been wiped is dropped, never written.
class SampleEditWriter
{
public:
    SampleEditWriter (DatabaseManager& database, juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard);

    void saveLoopPoints (int sampleId, double startSeconds, double endSeconds);
    // The list replaces the one stored for this threshold and mode, marked as edited.
    void saveTransients (int sampleId, const std::vector<double>& positions, float threshold, int mode);
    // The hand-edited transients of a sample (threshold, mode) not written yet, if any, from a
    // function any thread may call, also once this writer has gone.
    std::function<std::optional<std::vector<double>> (int sampleId, float threshold, int mode)> waitingTransients() const;
    // Writes queued and not yet run or skipped.
    int pendingCount() const;
    // Writes every edit no job has written yet, on the calling thread; returns how many.
    int flush();

private:
    void write (const juce::String& key, const juce::String& jobName, std::function<void (DatabaseManager&)> body,
                std::optional<std::vector<double>> transients = std::nullopt);
    static juce::String transientsKey (int sampleId, float threshold, int mode);

    struct Edit
    {
        juce::uint64 sequence = 0;
        std::function<void (DatabaseManager&)> body;
        // The library it was made in: after "Remove ALL" its sample id names another sample.
        int libraryGeneration = 0;
        std::optional<std::vector<double>> transients; // what a transient edit writes
    };

    struct Shared
    {
        // Held across the newest-check and the write, so an older write never lands after a
        // newer one. The map has its own lock, so a save never waits for a busy database.
        std::mutex writeMutex;
        mutable std::mutex mutex;
        std::map<juce::String, Edit> newest; // edit key (kind, sample, ...) -> newest edit not yet written
        juce::uint64 nextSequence = 0;
        int pending = 0;
    };

    // Writes the newest edit of the key if its sequence is still `sequence` (0: any); the
    // caller holds writeMutex. True when it wrote.
    static bool writeNewest (Shared&, DatabaseManager&, const juce::String& key, juce::uint64 sequence);

    DatabaseManager& database;
    juce::ThreadPool& pool;
    std::shared_ptr<BackgroundWorkGuard> guard;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
};
