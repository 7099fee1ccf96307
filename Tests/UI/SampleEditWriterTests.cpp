// Loop-point saves: under a burst of commits for several samples, each
// sample ends with its last commit, whatever order the pool runs the jobs in; nothing is
// written after the owner shuts down.
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestSupport.h"
#include "UI/SampleEditWriter.h"

#include <gtest/gtest.h>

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
    juce::ThreadPool pool { 2 };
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
