// Edits queued for a sample, then "Remove ALL": the new library's samples reuse the old
// ids, so an edit still waiting when the library is wiped must never be written to them,
// whichever writer held it and whether a job or the quit's flush gets to it.
#include "Controllers/StackSlotWriter.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/TestPool.h"
#include "Support/TestSupport.h"
#include "UI/SampleEditWriter.h"
#include "UI/SampleTextWriteQueue.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
std::string valueOf (const juce::File& file, const std::string& sql)
{
    RawDatabase raw (file);
    return raw.value (sql);
}
} // namespace

TEST (UIEditWritesAcrossLibraryWipe, AnEditLeftForTheFlushIsDroppedOnceItsLibraryIsWiped)
{
    // One row per writer with edits that wait for the owner's flush: the clip-gain and
    // marker texts, and the loop points and transients.
    enum class Edit { clipGain, markers, loopPoints, transients };
    const std::vector<std::pair<Edit, const char*>> edits { { Edit::clipGain, "clip gain" },
                                                            { Edit::markers, "markers" },
                                                            { Edit::loopPoints, "loop points" },
                                                            { Edit::transients, "transients" } };
    for (const auto& [edit, name] : edits)
    {
        SCOPED_TRACE (name);
        const auto file = freshDatabaseFile();
        DatabaseManager database (file);
        database.insertSampleBatch ({ "/tmp/old/kick.wav" });
        const int oldId = *database.getSampleIdByFilepath ("/tmp/old/kick.wav");

        // The owner is shutting down, so the jobs leave every edit for the flush.
        TestPool pool { 1 };
        auto guard = BackgroundWorkGuard::create();
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        SampleTextWriteQueue texts (database, pool, guard);
        SampleEditWriter editWriter (database, pool, guard);
        switch (edit)
        {
            case Edit::clipGain:   texts.queue (SampleTextWriteQueue::Kind::clipGain, oldId, "{\"scalar\": -6}"); break;
            case Edit::markers:    texts.queue (SampleTextWriteQueue::Kind::markers, oldId, "[{\"t\": 1}]"); break;
            case Edit::loopPoints: editWriter.saveLoopPoints (oldId, 0.25, 0.75); break;
            case Edit::transients: editWriter.saveTransients (oldId, { 0.1, 0.2 }, 0.5f, 0); break;
        }
        pool.removeAllJobs (false, 5000);

        database.wipeAllData();
        database.insertSampleBatch ({ "/tmp/new/pad.wav" });
        const int newId = *database.getSampleIdByFilepath ("/tmp/new/pad.wav");
        ASSERT_EQ (newId, oldId) << "the fixture needs the new library to reuse the id";

        EXPECT_EQ (texts.flush() + editWriter.flush(), 0);
        const auto row = " FROM SAMPLES WHERE ID=" + std::to_string (newId) + ";";
        EXPECT_EQ (valueOf (file, "SELECT COALESCE(CLIP_GAIN_JSON, '') || COALESCE(MARKERS_JSON, '')" + row), "");
        EXPECT_EQ (valueOf (file, "SELECT LOOP_START || '|' || LOOP_END" + row), "-1.0|-1.0");
        EXPECT_EQ (valueOf (file, "SELECT COUNT(*) FROM TRANSIENTS;"), "0");
    }
}
