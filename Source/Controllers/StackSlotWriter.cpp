#include "StackSlotWriter.h"

#include "Database/DatabaseManager.h"

StackSlotWriter::StackSlotWriter (DatabaseManager& db) : juce::Thread ("Stack slot writer"), database (db)
{
    startThread (juce::Thread::Priority::normal);
}

StackSlotWriter::~StackSlotWriter()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread (10000);
    // A state posted last is still the user's: written before the database may go.
    std::lock_guard<std::mutex> writing (writeMutex);
    std::lock_guard<std::mutex> lock (pendingMutex);
    if (pending.has_value())
        database.stacks.saveSlots (pending->stackId, pending->records);
    pending.reset();
}

void StackSlotWriter::post (int stackId, std::vector<StackSlotRecord> records)
{
    {
        std::lock_guard<std::mutex> lock (pendingMutex);
        pending = Write { stackId, std::move (records) };
    }
    wake.signal();
}

void StackSlotWriter::writeNow (int stackId, const std::vector<StackSlotRecord>& records)
{
    std::lock_guard<std::mutex> writing (writeMutex);
    {
        std::lock_guard<std::mutex> lock (pendingMutex);
        pending.reset();
    }
    database.stacks.saveSlots (stackId, records);
}

bool StackSlotWriter::isPending() const
{
    std::lock_guard<std::mutex> lock (pendingMutex);
    return pending.has_value();
}

void StackSlotWriter::run()
{
    while (! threadShouldExit())
    {
        wake.wait (-1);
        std::lock_guard<std::mutex> writing (writeMutex);
        std::optional<Write> write;
        {
            std::lock_guard<std::mutex> lock (pendingMutex);
            write.swap (pending);
        }
        if (! write.has_value())
            continue;
        database.stacks.saveSlots (write->stackId, write->records);
        ++threadWrites;
    }
}
