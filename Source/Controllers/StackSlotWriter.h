#pragma once

#include "Database/StackRepository.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class DatabaseManager;

// Writes a stack's slot rows on a thread of its own, newest wins per stack: a control that
// changes many times a second (a volume drag) posts each state, and only the newest one of
// each stack not yet written is written, so the message thread never waits for the
// database, and a post for another stack never replaces it. Writes made at once (writeNow)
// keep the order: they drop their stack's pending post and wait for one in flight.
// Owned by the StackController. post and writeNow on the message thread.
//
// Each post carries the library generation it was made in: a write the thread reaches
// after "Remove ALL" wiped that library is dropped, under the lock the wipe takes, so no
// slot of an old stack lands in the new library (whose stacks reuse the ids).
//
// Stopping: the thread writes what is pending and ends. A write that cannot finish (the
// database held by a stuck writer, a dead drive) cannot be woken, so stop (limitMs) lets
// that thread go instead of waiting for it or killing it; its state is shared with it, and
// the owner keeps the database alive (the let-go thread is counted by ThreadStopping).
class StackSlotWriter
{
public:
    explicit StackSlotWriter (DatabaseManager& database);
    // Stops without a limit unless stop() already ran: the thread is never killed.
    ~StackSlotWriter();

    void post (int stackId, std::vector<StackSlotRecord> records);
    void writeNow (int stackId, const std::vector<StackSlotRecord>& records);

    // Writes what is pending on the thread and waits for it to end, up to limitMs (-1: no
    // limit). False when it was let go. Later posts are written at once.
    bool stop (int limitMs);

    // Drops every posted state the thread has not taken yet (their library is going).
    void discardPending();

    // The newest state posted for the stack and not yet in the library (waiting, or being
    // written): what a read of its rows would not show yet.
    std::optional<std::vector<StackSlotRecord>> unwrittenSlots (int stackId) const;

    // Posted states not yet written or dropped, and writes made by the thread (tests).
    bool isPending() const;
    int getThreadWrites() const noexcept { return shared->threadWrites.load(); }
    // Writes the thread dropped because their library was wiped meanwhile (tests).
    int getDroppedWrites() const noexcept { return shared->droppedWrites.load(); }

    // Tests: called on the writer thread just before each of its writes.
    static inline std::atomic<void (*)()> testHookBeforeWrite { nullptr };

private:
    struct Write
    {
        int stackId = -1;
        std::vector<StackSlotRecord> records;
        int libraryGeneration = 0;
    };

    // What the thread uses besides the database; it outlives a let-go thread.
    struct Shared
    {
        // Held across every write, so a write made at once never lands before an older
        // post; posting takes only pendingMutex, so it never waits for a write.
        std::mutex writeMutex;
        mutable std::mutex pendingMutex;
        // By stack id; `writing` holds what the thread took until it is written.
        std::map<int, Write> pending, writing;
        juce::WaitableEvent wake;
        std::atomic<int> threadWrites { 0 };
        std::atomic<int> droppedWrites { 0 };
    };

    class WriterThread;

    DatabaseManager& database;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::unique_ptr<WriterThread> thread;
    bool stopped = false;
};
