#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <vector>

class DatabaseManager;

// One change written to a long list of samples (their tags replaced, their rows removed):
// a commit per row made a million rows take the better part of a minute, and one
// transaction for all would keep every other write waiting for seconds. The rows go in id
// order (each transaction's pages stay together) in transactions of about `sliceMs` each,
// under the library check of DatabaseManager::writeIfLibrary; between transactions the
// writer is free for others and `shouldStop` is asked. Tags, and a tempo and key set by
// hand, go a run of rows per statement with the values' counts kept once per run
// (SampleBulkUpdate). A removal of many rows goes a run of rows per transaction with the
// delete triggers' work done once per run (SampleRemoval), without SAMPLES' indexes when
// most of the library goes. Runs on a worker; stateless.
class SampleBatchWrite
{
public:
    enum class Outcome
    {
        written,
        stopped,        // asked to stop, or "Remove ALL" came in between: the rows written so far stay
        failed          // a statement failed: that transaction's rows are as they were, earlier ones stay
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        std::vector<int> written; // the ids changed, in id order
    };

    using ShouldStop = std::function<bool()>;

    // TAGS set to `tags` on every listed row.
    static Result setTags (DatabaseManager& db, int library, std::vector<int> ids, const juce::String& tags,
                           const ShouldStop& shouldStop, std::atomic<int>* done = nullptr);
    // The manual tempo and key of every listed row (0 and -1 clear them), as tags are set.
    static Result setManualBpmKey (DatabaseManager& db, int library, std::vector<int> ids, int bpm, int key,
                                   const ShouldStop& shouldStop, std::atomic<int>* done = nullptr);
    // Every listed row removed; many rows at once as SampleRemoval does.
    static Result remove (DatabaseManager& db, int library, std::vector<int> ids, const ShouldStop& shouldStop,
                          std::atomic<int>* done = nullptr);

    static constexpr double sliceMs = 10.0;
    // Tags, tempo and key are set a run of rows at a time (the first run this long), each
    // transaction about this long.
    static constexpr size_t firstEditRows = 2000;
    static constexpr double editSliceMs = 100.0;
    // A removal of many rows goes a run of rows at a time (the first run this long), each
    // transaction about this long: each sets the delete triggers aside (a schema change
    // every connection reads again), and each takes its rows out of every index, where a
    // page shared by several runs is written again by each (at a million rows 150 ms runs
    // took half as long again as 500 ms ones, which were 5-15% slower than these). A stop
    // waits for the run in progress.
    static constexpr size_t firstBulkRows = 2000;
    static constexpr double bulkSliceMs = 1000.0;
};
