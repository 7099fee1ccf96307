#pragma once

#include "Database/StackRepository.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

class DatabaseManager;

// Writes a stack's slot rows on a thread of its own, newest wins: a control that changes
// many times a second (a volume drag) posts each state, and only the newest one not yet
// written is written, so the message thread never waits for the database. Writes made at
// once (writeNow) keep the order: they drop a pending post and wait for one in flight.
// Owned by the StackController; the destructor writes what is pending and stops the
// thread, before the database it borrows goes. post and writeNow on the message thread.
class StackSlotWriter : private juce::Thread
{
public:
    explicit StackSlotWriter (DatabaseManager& database);
    ~StackSlotWriter() override;

    void post (int stackId, std::vector<StackSlotRecord> records);
    void writeNow (int stackId, const std::vector<StackSlotRecord>& records);

    // Posted states not yet written or dropped, and writes made by the thread (tests).
    bool isPending() const;
    int getThreadWrites() const noexcept { return threadWrites.load(); }

private:
    struct Write
    {
        int stackId = -1;
        std::vector<StackSlotRecord> records;
    };

    void run() override;

    DatabaseManager& database;
    // Held across every write, so a write made at once never lands before an older post;
    // posting takes only pendingMutex, so it never waits for a write.
    std::mutex writeMutex;
    mutable std::mutex pendingMutex;
    std::optional<Write> pending;
    juce::WaitableEvent wake;
    std::atomic<int> threadWrites { 0 };
};
