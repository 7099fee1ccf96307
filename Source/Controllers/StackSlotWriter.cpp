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
                std::optional<Write> write;
                {
                    std::lock_guard<std::mutex> lock (shared->pendingMutex);
                    write.swap (shared->pending);
                }
                if (write.has_value())
                {
                    if (auto* hook = testHookBeforeWrite.load())
                        hook();
                    const bool written = database.writeIfLibrary (write->libraryGeneration, [&]
                    { database.stacks.saveSlots (write->stackId, write->records); });
                    ++(written ? shared->threadWrites : shared->droppedWrites);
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
        shared->pending = Write { stackId, std::move (records), database.getLibraryGeneration() };
    }
    shared->wake.signal();
}

void StackSlotWriter::writeNow (int stackId, const std::vector<StackSlotRecord>& records)
{
    std::lock_guard<std::mutex> writing (shared->writeMutex);
    {
        std::lock_guard<std::mutex> lock (shared->pendingMutex);
        shared->pending.reset();
    }
    database.stacks.saveSlots (stackId, records);
}

void StackSlotWriter::discardPending()
{
    std::lock_guard<std::mutex> lock (shared->pendingMutex);
    shared->pending.reset();
}

bool StackSlotWriter::isPending() const
{
    std::lock_guard<std::mutex> lock (shared->pendingMutex);
    return shared->pending.has_value();
}
