#include "StackSlotWriter.h"

#include "Database/DatabaseManager.h"
#include "Platform/ThreadStopping.h"

class StackSlotWriter::WriterThread : public juce::Thread
{
public:
    WriterThread (DatabaseManager& db, std::shared_ptr<Shared> s)
        : juce::Thread ("Stack slot writer"), database (db), shared (std::move (s))
    {
    }

    void run() override
    {
        for (;;)
        {
            shared->wake.wait (-1);
            // Read after the wake: the stop's wake follows its flag, so the last round
            // still writes what was posted before the stop.
            const bool last = threadShouldExit();
            {
                std::lock_guard<std::mutex> writing (shared->writeMutex);
                std::map<int, Write> writes;
                {
                    std::lock_guard<std::mutex> lock (shared->pendingMutex);
                    writes.swap (shared->pending);
                    shared->writing = writes;
                }
                for (const auto& [stackId, write] : writes)
                {
                    if (auto* hook = testHookBeforeWrite.load())
                        hook();
                    const bool written = database.writeIfLibrary (write.libraryGeneration, [&]
                    { database.stacks.saveSlots (stackId, write.records); });
                    ++(written ? shared->threadWrites : shared->droppedWrites);
                    std::lock_guard<std::mutex> lock (shared->pendingMutex);
                    shared->writing.erase (stackId);
                }
            }
            if (last)
                return;
        }
    }

private:
    DatabaseManager& database;
    const std::shared_ptr<Shared> shared;
};

StackSlotWriter::StackSlotWriter (DatabaseManager& db)
    : database (db), thread (std::make_unique<WriterThread> (db, shared))
{
    thread->startThread (juce::Thread::Priority::normal);
}

StackSlotWriter::~StackSlotWriter()
{
    if (! stopped)
        stop (-1);
}

bool StackSlotWriter::stop (int limitMs)
{
    stopped = true;
    if (thread == nullptr)
        return true;
    thread->signalThreadShouldExit();
    shared->wake.signal();
    return ThreadStopping::stopOrAbandon (thread, limitMs);
}

void StackSlotWriter::post (int stackId, std::vector<StackSlotRecord> records)
{
    if (stopped)
    {
        writeNow (stackId, records);
        return;
    }
    {
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        shared->pending[stackId] = Write { stackId, std::move (records), database.getLibraryGeneration() };
    }
    shared->wake.signal();
}

void StackSlotWriter::writeNow (int stackId, const std::vector<StackSlotRecord>& records)
{
    std::lock_guard<std::mutex> writing (shared->writeMutex);
    {
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        shared->pending.erase (stackId);
    }
    database.stacks.saveSlots (stackId, records);
}

void StackSlotWriter::discardPending()
{
    std::lock_guard<std::mutex> lock (shared->pendingMutex);
    shared->pending.clear();
}

std::optional<std::vector<StackSlotRecord>> StackSlotWriter::unwrittenSlots (int stackId) const
{
    // A wiped library's stack ids name the new library's stacks.
    const int library = database.getLibraryGeneration();
    std::lock_guard<std::mutex> lock (shared->pendingMutex);
    for (const auto* writes : { &shared->pending, &shared->writing })
        if (const auto it = writes->find (stackId); it != writes->end() && it->second.libraryGeneration == library)
            return it->second.records;
    return std::nullopt;
}

bool StackSlotWriter::isPending() const
{
    std::lock_guard<std::mutex> lock (shared->pendingMutex);
    return ! shared->pending.empty();
}
