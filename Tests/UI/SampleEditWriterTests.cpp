// Loop-point saves: under a burst of commits for several samples, each
// sample ends with its last commit, whatever order the pool runs the jobs in; nothing is
// written after the owner shuts down.
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/HeldWriter.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/SampleEditWriter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velto::test;

namespace
{
std::string loopOf (const juce::File& file, int id)
{
    RawDatabase raw (file);
    return raw.value ("SELECT LOOP_START || '|' || LOOP_END FROM SAMPLES WHERE ID=" + std::to_string (id) + ";");
}
} // namespace

TEST (UISampleEditWriter, EachSampleKeepsItsNewestSaveUnderManyQuickSaves)
{
    const auto file = freshDatabaseFile();
    DatabaseManager database (file);
    database.insertSampleBatch ({ "/tmp/loops/a.wav", "/tmp/loops/b.wav", "/tmp/loops/c.wav" });
    const int ids[] = { *database.getSampleIdByFilepath ("/tmp/loops/a.wav"),
                        *database.getSampleIdByFilepath ("/tmp/loops/b.wav"),
                        *database.getSampleIdByFilepath ("/tmp/loops/c.wav") };
    TestPool pool { 2 };
    auto guard = BackgroundWorkGuard::create();
    SampleEditWriter saver (database, pool, guard);

    // 300 saves spread over three samples, interleaved; the last for each is i = 297..299.
    for (int i = 0; i < 300; ++i)
        saver.saveLoopPoints (ids[i % 3], i * 0.01, i * 0.01 + 1.0);
    ASSERT_TRUE (pumpUntil ([&] { return saver.pendingCount() == 0; }, 20000));
    pool.removeAllJobs (false, 5000);

    EXPECT_EQ (loopOf (file, ids[0]), "2.97|3.97");
    EXPECT_EQ (loopOf (file, ids[1]), "2.98|3.98");
    EXPECT_EQ (loopOf (file, ids[2]), "2.99|3.99");

    // Once the owner shuts down, a save does nothing.
    guard->beginShutdownAndWait (std::chrono::seconds (5));
    saver.saveLoopPoints (ids[0], 0.5, 0.75);
    ASSERT_TRUE (pumpUntil ([&] { return saver.pendingCount() == 0; }));
    EXPECT_EQ (loopOf (file, ids[0]), "2.97|3.97");
}

TEST (UISampleEditWriter, TheNewestTransientListLandsUnderABusyWriterAndTheRestAtFlush)
{
    const auto file = freshDatabaseFile();
    DatabaseManager database (file);
    database.insertSampleBatch ({ "/tmp/edits/a.wav", "/tmp/edits/b.wav" });
    const int a = *database.getSampleIdByFilepath ("/tmp/edits/a.wav");
    const int b = *database.getSampleIdByFilepath ("/tmp/edits/b.wav");
    TestPool pool { 4 };
    auto guard = BackgroundWorkGuard::create();
    SampleEditWriter saver (database, pool, guard);

    // The writer is busy (another write holds it) while the user edits quickly: each edit
    // replaces the whole list, and only the last may stand once the writer is free.
    std::atomic<bool> release { false }, holding { false };
    std::thread busy ([&]
    {
        database.withWriterTransaction ([&]
        {
            holding = true;
            while (! release.load())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            return true;
        });
    });
    while (! holding.load())
        std::this_thread::yield();
    for (int i = 1; i <= 6; ++i)
    {
        std::vector<double> list;
        for (int k = 0; k < i; ++k)
            list.push_back (0.125 * (k + 1)); // exact in binary
        saver.saveTransients (a, list, 0.3f, 1);
    }
    // The same list at another threshold is another row: it never replaces the first.
    saver.saveTransients (a, { 0.5 }, 0.6f, 1);
    release = true;
    busy.join();
    ASSERT_TRUE (pumpUntil ([&] { return saver.pendingCount() == 0; }, 20000));
    pool.removeAllJobs (false, 5000);

    const auto [positions, edited] = database.editStates.getTransients (a, 0.3f, 1);
    EXPECT_EQ (positions, std::vector<double> ({ 0.125, 0.25, 0.375, 0.5, 0.625, 0.75 }));
    EXPECT_TRUE (edited);
    EXPECT_EQ (database.editStates.getTransients (a, 0.6f, 1).first, std::vector<double> ({ 0.5 }));

    // After shutdown no job writes; the owner's flush then writes what waits.
    guard->beginShutdownAndWait (std::chrono::seconds (5));
    saver.saveTransients (b, { 0.25 }, 0.3f, 1);
    ASSERT_TRUE (pumpUntil ([&] { return saver.pendingCount() == 0; }));
    EXPECT_TRUE (database.editStates.getTransients (b, 0.3f, 1).first.empty());
    EXPECT_EQ (saver.flush(), 1);
    EXPECT_EQ (database.editStates.getTransients (b, 0.3f, 1).first, std::vector<double> ({ 0.25 }));
}

// Transients edited by hand and not written yet are found by a load's analysis for their
// threshold and mode only, until they are written; a list left for the flush is nobody's
// once the library is wiped. The lookup outlives the writer.
TEST (UISampleEditWriter, TransientsWaitingForTheirWriteAreFoundUntilWrittenOrWiped)
{
    DatabaseManager database (freshDatabaseFile());
    database.insertSampleBatch ({ "/tmp/waiting/a.wav" });
    const int a = *database.getSampleIdByFilepath ("/tmp/waiting/a.wav");
    TestPool pool { 1 };
    auto guard = BackgroundWorkGuard::create();
    auto saver = std::make_unique<SampleEditWriter> (database, pool, guard);
    const auto waiting = saver->waitingTransients();
    const std::vector<double> list { 0.1, 0.2 };

    {
        HeldWriter writer (database, std::chrono::seconds (10));
        saver->saveTransients (a, list, 0.5f, 0);
        EXPECT_EQ (waiting (a, 0.5f, 0).value_or (std::vector<double>()), list);
        EXPECT_FALSE (waiting (a, 0.6f, 0).has_value());
        EXPECT_FALSE (waiting (a, 0.5f, 1).has_value());
    }
    ASSERT_TRUE (pumpUntil ([&] { return ! waiting (a, 0.5f, 0).has_value(); }));
    EXPECT_EQ (database.editStates.getTransients (a, 0.5f, 0).first, list);

    guard->beginShutdownAndWait (std::chrono::seconds (5));
    saver->saveTransients (a, { 0.3 }, 0.5f, 0);
    pool.removeAllJobs (false, 5000);
    saver.reset();
    EXPECT_EQ (waiting (a, 0.5f, 0).value_or (std::vector<double>()), std::vector<double> { 0.3 });
    database.wipeAllData();
    EXPECT_FALSE (waiting (a, 0.5f, 0).has_value());
}
