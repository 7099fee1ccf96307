// The clip-gain and marker texts on their way to the library: the newest text per sample
// and kind is what lands, it stays readable until written, and a shut-down owner leaves
// its texts for its own flush.
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/SampleTextWriteQueue.h"

#include <gtest/gtest.h>

using namespace velto::test;
using Kind = SampleTextWriteQueue::Kind;

namespace
{
struct Library
{
    Library()
    {
        database.insertSampleBatch ({ "/tmp/q/a.wav", "/tmp/q/b.wav" });
        a = *database.getSampleIdByFilepath ("/tmp/q/a.wav");
        b = *database.getSampleIdByFilepath ("/tmp/q/b.wav");
    }
    juce::String clipGain (int id) { return database.getSampleFullRecord (id)->clipGainJson; }
    juce::String markers (int id) { return database.getSampleFullRecord (id)->markersJson; }

    DatabaseManager database { freshDatabaseFile() };
    int a = 0, b = 0;
};
} // namespace

TEST (UISampleTextWriteQueue, TheNewestTextPerSampleAndKindLands)
{
    Library lib;
    TestPool pool { 2 };
    auto guard = BackgroundWorkGuard::create();
    SampleTextWriteQueue queue (lib.database, pool, guard);

    for (int i = 1; i <= 50; ++i)
        queue.queue (Kind::clipGain, lib.a, "{\"scalar\": " + juce::String (i) + "}");
    queue.queue (Kind::markers, lib.a, "[{\"t\": 1, \"name\": \"M1\"}]");
    queue.queue (Kind::clipGain, lib.b, "");

    ASSERT_TRUE (pumpUntil ([&] { return ! queue.pendingText (Kind::clipGain, lib.a).has_value()
                                         && ! queue.pendingText (Kind::markers, lib.a).has_value(); }));
    pool.removeAllJobs (false, 5000);
    EXPECT_EQ (lib.clipGain (lib.a), "{\"scalar\": 50}");
    EXPECT_EQ (lib.markers (lib.a), "[{\"t\": 1, \"name\": \"M1\"}]");
    EXPECT_EQ (lib.clipGain (lib.b), "");
    guard->beginShutdownAndWait (std::chrono::seconds (5));
}

TEST (UISampleTextWriteQueue, AfterShutdownTextsWaitForTheFlushOrAreDiscarded)
{
    Library lib;
    TestPool pool { 1 };
    auto guard = BackgroundWorkGuard::create();
    SampleTextWriteQueue queue (lib.database, pool, guard);
    guard->beginShutdownAndWait (std::chrono::seconds (5));

    queue.queue (Kind::clipGain, lib.a, "{\"scalar\": -6}");
    pool.removeAllJobs (false, 5000);
    // The job found the owner gone: the text waits, readable.
    EXPECT_EQ (queue.pendingText (Kind::clipGain, lib.a).value_or ("none"), "{\"scalar\": -6}");
    EXPECT_EQ (lib.clipGain (lib.a), "");
    EXPECT_EQ (queue.flush(), 1);
    EXPECT_EQ (lib.clipGain (lib.a), "{\"scalar\": -6}");
    EXPECT_FALSE (queue.pendingText (Kind::clipGain, lib.a).has_value());

    queue.queue (Kind::markers, lib.b, "[]");
    queue.discardAll();
    EXPECT_EQ (queue.flush(), 0);
    EXPECT_EQ (lib.markers (lib.b), "");
}

// A written text stays the sample's newest: rows read before its write hold an older one.
// Once the library is wiped its ids name other samples, and its texts are nobody's.
TEST (UISampleTextWriteQueue, AWrittenTextStaysTheNewestUntilTheLibraryIsWiped)
{
    Library lib;
    TestPool pool { 1 };
    auto guard = BackgroundWorkGuard::create();
    SampleTextWriteQueue queue (lib.database, pool, guard);

    queue.queue (Kind::clipGain, lib.a, "{\"scalar\": -6}");
    ASSERT_TRUE (pumpUntil ([&] { return ! queue.pendingText (Kind::clipGain, lib.a).has_value(); }));
    EXPECT_EQ (lib.clipGain (lib.a), "{\"scalar\": -6}");
    EXPECT_EQ (queue.newestText (Kind::clipGain, lib.a).value_or ("none"), "{\"scalar\": -6}");
    EXPECT_FALSE (queue.newestText (Kind::markers, lib.a).has_value());
    EXPECT_FALSE (queue.newestText (Kind::clipGain, lib.b).has_value());

    lib.database.wipeAllData();
    EXPECT_FALSE (queue.newestText (Kind::clipGain, lib.a).has_value());
    pool.removeAllJobs (false, 5000);
    guard->beginShutdownAndWait (std::chrono::seconds (5));
}
