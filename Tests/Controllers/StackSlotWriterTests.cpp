// The stack slot writer's thread: what it writes when asked to stop, and a stop while its
// write waits for a database another writer holds.
#include "Controllers/StackSlotWriter.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/ThreadStopping.h"

#include <thread>

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
std::vector<StackSlotRecord> slotAt (float volume)
{
    StackSlotRecord r;
    r.volume = volume;
    return { r };
}

juce::WaitableEvent writeEntered;
} // namespace

TEST (ControllersStackSlotWriter, AStopWritesWhatIsPendingAndLaterPostsAreWrittenAtOnce)
{
    DatabaseManager db (freshDatabaseFile());
    const int stack = db.stacks.create ("Stack 1", 120);
    ASSERT_GE (stack, 0);
    {
        StackSlotWriter writer (db);
        writer.post (stack, slotAt (0.25f));
        writer.post (stack, slotAt (0.5f));
        EXPECT_TRUE (writer.stop (-1));
        EXPECT_FALSE (writer.isPending());
        ASSERT_EQ (db.stacks.slots (stack).size(), 1u);
        EXPECT_FLOAT_EQ (db.stacks.slots (stack)[0].volume, 0.5f);

        writer.post (stack, slotAt (0.75f));
        EXPECT_FLOAT_EQ (db.stacks.slots (stack)[0].volume, 0.75f);
    }
    // Destroyed with a post still pending: written before the destructor returns.
    {
        StackSlotWriter writer (db);
        writer.post (stack, slotAt (0.125f));
    }
    EXPECT_FLOAT_EQ (db.stacks.slots (stack)[0].volume, 0.125f);
}

TEST (ControllersStackSlotWriter, AStopDoesNotWaitForAWriteBehindABusyDatabaseAndTheNewestStateLandsOnceItIsFree)
{
    DatabaseManager db (freshDatabaseFile());
    const int stack = db.stacks.create ("Stack 1", 120);
    ASSERT_GE (stack, 0);
    auto writer = std::make_unique<StackSlotWriter> (db);

    // Another writer holds the database until the test lets it go (or gives up waiting,
    // which a stop that waits for the slot write makes it do).
    juce::WaitableEvent writerHeld, writerFree;
    std::atomic<bool> writerGaveUp { false };
    std::thread busyWriter ([&]
                            {
                                const juce::ScopedLock sl (db.connection.writerLock);
                                writerHeld.signal();
                                writerGaveUp = ! writerFree.wait (20000);
                            });
    ASSERT_TRUE (writerHeld.wait (10000));

    writeEntered.reset();
    StackSlotWriter::testHookBeforeWrite = [] { writeEntered.signal(); };
    writer->post (stack, slotAt (0.3f));
    ASSERT_TRUE (writeEntered.wait (10000));
    StackSlotWriter::testHookBeforeWrite = nullptr;
    writer->post (stack, slotAt (0.7f));

    const int abandonedBefore = ThreadStopping::abandonedCount().load();
    EXPECT_FALSE (writer->stop (50)) << "the stop waited for the write";
    EXPECT_FALSE (writerGaveUp.load()) << "the stop waited for the database";
    EXPECT_GT (ThreadStopping::abandonedCount().load(), abandonedBefore);

    writerFree.signal();
    busyWriter.join();
    // Let go, not killed: it finishes its write and the newest post, then ends.
    ASSERT_TRUE (pumpUntil ([] { return ThreadStopping::allAbandonedWorkEnded(); }, 15000));
    EXPECT_EQ (writer->getThreadWrites(), 2);
    EXPECT_FLOAT_EQ (db.stacks.slots (stack)[0].volume, 0.7f);
    writer.reset();
}

// Behind a write in flight, the newest post of each stack waits: a post for another stack
// never replaces it, and what is not written yet is told for each stack.
TEST (ControllersStackSlotWriter, PostsOfTwoStacksBehindABusyDatabaseAreBothWritten)
{
    DatabaseManager db (freshDatabaseFile());
    const int first = db.stacks.create ("Stack 1", 120), second = db.stacks.create ("Stack 2", 120);
    ASSERT_GE (first, 0);
    ASSERT_GE (second, 0);
    StackSlotWriter writer (db);

    juce::WaitableEvent writerHeld, writerFree;
    std::thread busyWriter ([&]
                            {
                                const juce::ScopedLock sl (db.connection.writerLock);
                                writerHeld.signal();
                                writerFree.wait (20000);
                            });
    ASSERT_TRUE (writerHeld.wait (10000));
    writeEntered.reset();
    StackSlotWriter::testHookBeforeWrite = [] { writeEntered.signal(); };
    writer.post (first, slotAt (0.2f));
    ASSERT_TRUE (writeEntered.wait (10000));
    StackSlotWriter::testHookBeforeWrite = nullptr;
    writer.post (first, slotAt (0.4f));
    writer.post (second, slotAt (0.6f));

    const auto unwritten = [&] (int stack) { return writer.unwrittenSlots (stack).value_or (slotAt (-1.0f)).front().volume; };
    EXPECT_FLOAT_EQ (unwritten (first), 0.4f);
    EXPECT_FLOAT_EQ (unwritten (second), 0.6f);

    writerFree.signal();
    busyWriter.join();
    EXPECT_TRUE (writer.stop (-1));
    EXPECT_FLOAT_EQ (db.stacks.slots (first)[0].volume, 0.4f);
    EXPECT_FLOAT_EQ (db.stacks.slots (second)[0].volume, 0.6f);
    EXPECT_FALSE (writer.unwrittenSlots (first).has_value());
}
