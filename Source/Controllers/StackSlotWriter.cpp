/*
 * Keeps one waiting state per stack and writes it through at most one waiting job, so a burst of
 * changes ends in a single database write. post() stores the state in pending and queues a Job
 * only when that stack has none waiting; the job moves the state to writing, saves it, then clears
 * it. The maps and the queued set are guarded by the mutex in Shared, which is never held during a
 * database write. After stop() no more jobs are made: post() writes directly on the caller's
 * thread.
 */
#include "StackSlotWriter.h"

#include "Database/DatabaseManager.h"
#include "Platform/ThreadStopping.h"
#include "Platform/PoolJobs.h"

// One queued write of a stack: takes the stack's newest state when it runs. Dropped unrun
// (a queue emptied by "Remove ALL" or a quit), it lets the next post queue another.
class StackSlotWriter::Job
{
public:
    Job (StackSlotWriter& owner, int id) : database (owner.database), shared (owner.shared), stackId (id) {}

    ~Job()
    {
        // After run() has taken its state, the id in queued may belong to a newer job, so it must
        // stay.
        if (took)
            return;
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->queued.erase (stackId);
    }

    void run()
    {
        Write state;
        {
            std::lock_guard<std::mutex> lock (shared->mutex);
            shared->queued.erase (stackId);
            took = true;
            const auto it = shared->pending.find (stackId);
            if (it == shared->pending.end())
                return; // dropped: its stack or its library went
            state = std::move (it->second);
            shared->pending.erase (it);
            // Moving from pending to writing under one lock leaves no moment when unwrittenSlots()
            // finds the state in neither map.
            shared->writing[stackId] = state;
        }
        if (auto* hook = testHookBeforeWrite.load())
            hook();
        const bool written = database.writeIfLibrary (state.libraryGeneration, [&]
        { database.stacks.saveSlots (stackId, state.records); });
        ++(written ? shared->threadWrites : shared->droppedWrites);
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->writing.erase (stackId);
    }

private:
    DatabaseManager& database;
    const std::shared_ptr<Shared> shared;
    const int stackId;
    bool took = false;
};

StackSlotWriter::StackSlotWriter (DatabaseManager& db)
    : database (db)
{
}

StackSlotWriter::~StackSlotWriter()
{
    if (! stopped)
        stop (-1);
}

void StackSlotWriter::setQueue (Queue newQueue)
{
    queue = std::move (newQueue);
}

bool StackSlotWriter::stop (int limitMs)
{
    stopped = true;
    // Writes handed to a queue are not waited for here.
    if (ownThread == nullptr)
        return true;
    // Its thread takes its last job after the writes queued before it.
    if (ThreadStopping::endPoolThreads (*ownThread, limitMs))
    {
        ownThread.reset();
        return true;
    }
    juce::Logger::writeToLog ("The stack slot writer did not stop in time and was left to end on its own");
    auto* leaked = ownThread.release(); // deliberately leaked: its write still waits
    ThreadStopping::noteAbandoned ([leaked] { return leaked->getNumJobs() == 0; });
    return false;
}

void StackSlotWriter::post (int stackId, std::vector<StackSlotRecord> records)
{
    // The generation is read now, not in the job, so a wipe in between can be noticed.
    Write state { std::move (records), database.getLibraryGeneration() };
    if (stopped)
    {
        write (stackId, state);
        return;
    }
    bool queueJob = false;
    {
        std::lock_guard<std::mutex> lock (shared->mutex);
        shared->pending[stackId] = std::move (state);
        // Three posts for stack 7 before its job runs: the first insert returns true and queues,
        // the other two only replace pending[7], and the third state is written.
        queueJob = shared->queued.insert (stackId).second;
    }
    if (! queueJob)
        return; // the stack's waiting write takes this state
    // A std::function must be copyable, so the job is shared; ~Job runs when the last copy goes.
    auto job = std::make_shared<Job> (*this, stackId);
    auto run = [job] { job->run(); };
    // The mutex must be free by now: a queue that runs or drops the job inside this call makes Job
    // lock it.
    if (queue)
        return queue (std::move (run));
    if (ownThread == nullptr)
        ownThread = std::make_unique<juce::ThreadPool> (1);
    PoolJobs::add (*ownThread, std::move (run));
}

void StackSlotWriter::write (int stackId, const Write& state)
{
    const bool written = database.writeIfLibrary (state.libraryGeneration, [&]
    { database.stacks.saveSlots (stackId, state.records); });
    ++(written ? shared->threadWrites : shared->droppedWrites);
}

void StackSlotWriter::forget (int stackId)
{
    // The id stays in queued, so the waiting job finds nothing to write, or takes a state posted
    // since.
    std::lock_guard<std::mutex> lock (shared->mutex);
    shared->pending.erase (stackId);
}

void StackSlotWriter::discardPending()
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    shared->pending.clear();
}

std::optional<std::vector<StackSlotRecord>> StackSlotWriter::unwrittenSlots (int stackId) const
{
    // A wiped library's stack ids name the new library's stacks.
    const int library = database.getLibraryGeneration();
    std::lock_guard<std::mutex> lock (shared->mutex);
    // pending comes first because its state is newer than the one being written.
    for (const auto* writes : { &shared->pending, &shared->writing })
        if (const auto it = writes->find (stackId); it != writes->end() && it->second.libraryGeneration == library)
            return it->second.records;
    return std::nullopt;
}

bool StackSlotWriter::isPending() const
{
    std::lock_guard<std::mutex> lock (shared->mutex);
    return ! shared->pending.empty() || ! shared->writing.empty();
}
