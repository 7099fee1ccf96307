#pragma once

#include "Database/StackRepository.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

class DatabaseManager;

// Writes a stack's slot rows off the message thread, newest wins per stack: every change
// posts the stack's whole state, and while that stack's write waits its turn a newer post
// replaces what it will write, so a control that changes many times a second (a volume
// drag) costs one write, and a post for another stack never replaces it. The message
// thread never waits for the database.
//
// The writes run on a queue: the window's ordered queue of edits (setQueue), so that they
// land in order with the stack's other writes (a new stack before its slots, a delete after
// them); without one, on a thread of its own. Either runs one job at a time. A write for a
// stack the library no longer holds writes nothing (StackRepository::saveSlots).
//
// Each post carries the library generation it was made in: a write reached after "Remove
// ALL" wiped that library is dropped, under the lock the wipe takes, so no slot of an old
// stack lands in the new library (whose stacks reuse the ids).
//
// Stopping (its own thread): the thread writes what is pending and ends. A write that
// cannot finish (the database held by a stuck writer, a dead drive) cannot be woken, so
// stop (limitMs) lets that thread go instead of waiting for it or killing it; its state is
// shared with it, and the owner keeps the database alive (the let-go pool is counted by
// ThreadStopping). Owned by the StackController; post, forget and setQueue on the message
// thread.
class StackSlotWriter
{
public:
    using Queue = std::function<void (std::function<void()> job)>;

    explicit StackSlotWriter (DatabaseManager& database);
    // Stops without a limit unless stop() already ran: the thread is never killed.
    ~StackSlotWriter();

    // The queue the writes go through from now on; empty: the writer's own thread.
    void setQueue (Queue queue);

    void post (int stackId, std::vector<StackSlotRecord> records);

    // The stack is being deleted: a state of it still waiting is dropped (one being
    // written lands first, as the delete is queued after it).
    void forget (int stackId);

    // Writes what is pending on its own thread and waits for it to end, up to limitMs
    // (-1: no limit). False when it was let go. Later posts are written at once.
    bool stop (int limitMs);

    // Drops every posted state not taken yet (their library is going).
    void discardPending();

    // The newest state posted for the stack and not yet in the library (waiting, or being
    // written): what a read of its rows would not show yet.
    std::optional<std::vector<StackSlotRecord>> unwrittenSlots (int stackId) const;

    // Posted states not yet written or dropped, and writes made (tests).
    bool isPending() const;
    int getThreadWrites() const noexcept { return shared->threadWrites.load(); }
    // Writes dropped because their library was wiped meanwhile (tests).
    int getDroppedWrites() const noexcept { return shared->droppedWrites.load(); }

    // Tests: called on the writing thread just before each of its writes.
    static inline std::atomic<void (*)()> testHookBeforeWrite { nullptr };

private:
    struct Write
    {
        std::vector<StackSlotRecord> records;
        int libraryGeneration = 0;
    };

    // What the jobs use besides the database; it outlives a let-go thread.
    struct Shared
    {
        mutable std::mutex mutex;
        // By stack id: the newest state waiting, and what a job took until it is written.
        std::map<int, Write> pending, writing;
        // Stacks with a job queued that has not taken its state yet.
        std::set<int> queued;
        std::atomic<int> threadWrites { 0 };
        std::atomic<int> droppedWrites { 0 };
    };

    class Job;

    void write (int stackId, const Write& state);

    DatabaseManager& database;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    // Made at the first write without a queue.
    std::unique_ptr<juce::ThreadPool> ownThread;
    Queue queue;
    bool stopped = false;
};
