#pragma once

#include "Database/SampleEditStateRepository.h"
#include "Platform/BackgroundWorkGuard.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DatabaseManager;

// The stored edits (selection, fades, gain) of samples a browse step is about to reach,
// read on a worker ahead of the step, so that the active sample's load finds them read
// instead of reading the library on the message thread at every step. One store per
// library file, shared by the window, which reads ahead, and the active-sample controller,
// which takes what was read and saves. Any thread. Every write of a sample's edits is made
// inside a Writing, which replaces what was read of that sample with what was written (or
// drops it, when nothing was): what is kept never holds less than the library, and a step
// back onto a sample just saved finds it read. Neither waits for the other: a read that a
// write of its sample began beside is not kept, so a save stuck behind a busy writer holds
// no read ahead back.
class EditStatesReadAhead
{
public:
    // Reads the edits of those samples on the pool, the work held by the guard; samples read
    // and not taken yet are not read again. The database must outlive the guard's work.
    static void read (juce::ThreadPool& pool, std::shared_ptr<BackgroundWorkGuard> guard, DatabaseManager& database,
                      std::vector<int> sampleIds);
    // The edits read ahead for the sample, taken out; none when none were read from this
    // library (a wipe gives its ids to other samples).
    static std::optional<SampleEditStateRepository::EditState> take (DatabaseManager& database, int sampleId);
    // Drops all that is kept of the library at that file: what one opening kept (its writes
    // too) is not another's, whose generations count from the same start.
    static void forget (DatabaseManager& database);

    class Writing
    {
    public:
        Writing (DatabaseManager& database, int sampleId);
        ~Writing();
        Writing (const Writing&) = delete;
        Writing& operator= (const Writing&) = delete;

        // Called once the edits are in that library's row: they are kept as read.
        void written (const SampleEditStateRepository::EditState& state, int libraryGeneration);

    private:
        std::shared_ptr<void> store;
        int sampleId;
        std::optional<std::pair<SampleEditStateRepository::EditState, int>> kept;
        juce::uint64 began = 0;
    };

    // The oldest reads go first beyond this: the rows a key has passed are not loaded.
    static constexpr size_t maxKept = 16;
    // Tests: called on the reading worker just before it reads; no write is made meanwhile.
    static inline std::function<void()> testHookBeforeRead;
    // Tests: how many samples' last write start is remembered for the reads under way.
    static size_t writesRemembered (DatabaseManager& database);
};
