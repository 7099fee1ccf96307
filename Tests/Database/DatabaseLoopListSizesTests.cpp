// The loops and the one-shots alone are counted from the sizes the library keeps, without a
// read of every path: the same numbers as the lists' own condition gives, whoever changed
// the rows and however, and for a library from before the sizes once they are counted.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

using namespace velto::test;

namespace
{
// The lists' condition as the browser's SQL has always spelled it.
const char* const loopsWhere = "IS_LOOP = 1 OR FILENAME LIKE '%loop%' OR FILEPATH LIKE '%loop%'";
const char* const oneShotsWhere = "IS_LOOP = 0 AND FILENAME NOT LIKE '%loop%' AND FILEPATH NOT LIKE '%loop%'";

BrowserFilter loopList (int mode)
{
    BrowserFilter f;
    f.useFts = true;
    f.loopMode = mode;
    return f;
}

// Each list counted as a fresh process counts it (nothing of the library in memory) against
// its condition's rows and the rows its list holds, and without a path read when `kept`.
void expectLoopCounts (DatabaseManager& m, bool kept, const std::string& step)
{
    RawDatabase raw (m.getDatabaseFile());
    for (const int mode : { 1, 2 })
    {
        const auto label = (mode == 1 ? "loops after " : "one-shots after ") + step;
        const auto expected = std::stoi (raw.value (std::string ("SELECT COUNT(*) FROM SAMPLES WHERE ") + (mode == 1 ? loopsWhere : oneShotsWhere) + ";"));
        m.queries.forgetCaches();
        std::atomic<int> pathReads { 0 };
        m.queries.onPathsLoading = [&pathReads] { ++pathReads; };
        EXPECT_EQ (m.queries.countMatching (loopList (mode)), expected) << label;
        if (kept)
            EXPECT_EQ (pathReads.load(), 0) << label;
        m.queries.onPathsLoading = nullptr;
        EXPECT_EQ ((int) m.queries.queryIds (loopList (mode), {}).size(), expected) << label;
    }
}

// Names with "loop" in every case, in a word, in the folder only, and near misses.
std::vector<juce::String> mixedPaths (const juce::String& root, int count)
{
    const char* const names[] = { "kick_", "Drum LOOP ", "drumloop", "lo_op_", "L\xc3\x96OP_", "Loopy pad " };
    std::vector<juce::String> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back (root + (i % 9 == 0 ? "/Loops/" : "/Kit/") + names[i % 6] + juce::String (i) + ".wav");
    return paths;
}

// A library of mixed names, every fourth flagged a loop.
void fillMixed (DatabaseManager& m)
{
    ASSERT_EQ (m.insertSampleBatch (mixedPaths ("/lib", 60)), 60);
    ASSERT_TRUE (m.withWriterTransaction ([&]
    {
        for (int id = 4; id <= 60; id += 4)
            m.setIsLoop (id, true);
        return true;
    }));
}
} // namespace

TEST (DatabaseLoopListSizes, CountsAreTheListsOwnAcrossEveryKindOfChange)
{
    DatabaseManager m (freshDatabaseFile());
    fillMixed (m);
    RawDatabase other (m.getDatabaseFile());
    const auto id = [&] (const juce::String& path) { return m.getSampleIdByFilepath (path).value_or (-1); };

    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        { "the start", [] {} },
        { "an insert", [&] { EXPECT_EQ (m.insertSampleBatch ({ "/lib/Kit/bass_LOOP_new.wav", "/lib/Kit/bass_new.wav" }), 2); } },
        { "an import's large batch", [&] { EXPECT_EQ (m.insertSampleBatch (mixedPaths ("/big", (int) DatabaseManager::bulkInsertPaths + 50)),
                                                      (int) DatabaseManager::bulkInsertPaths + 50); } },
        { "a loop flag set", [&] { m.setIsLoop (5, true); } },
        { "a loop flag cleared", [&] { m.setIsLoop (4, false); } },
        { "a flag set on a loop name", [&] { m.setIsLoop (2, true); } },
        { "a rename into a loop name", [&] { EXPECT_TRUE (m.updateSamplePath (7, "kick_loop.wav", "/lib/Kit/kick_loop.wav")); } },
        { "a rename out of a loop name", [&] { EXPECT_TRUE (m.updateSamplePath (id ("/lib/Kit/bass_LOOP_new.wav"), "bass.wav", "/lib/Kit/bass.wav")); } },
        { "a relink into a loop folder", [&] { EXPECT_TRUE (m.updateSamplePath (13, "kick_12.wav", "/lib/Loops/kick_12.wav")); } },
        { "a folder moved under a loop name", [&] { EXPECT_TRUE (m.moveFolderRows ("/lib/Kit", "/lib/Kit Loops")); } },
        { "a loop folder moved away", [&] { EXPECT_TRUE (m.moveFolderRows ("/lib/Loops", "/lib/Phrases")); } },
        { "an analysis batch flagging rows and clearing others, naming one twice, beside a failed one", [&]
          {
              std::vector<ProcessedAudio> batch;
              for (const auto& [row, loop] : std::vector<std::pair<int, bool>> { { 9, true }, { 8, false }, { 10, true }, { 3, true }, { 3, false },
                                                                                  { 14, true }, { 16, false } })
              {
                  ProcessedAudio r;
                  r.id = row;
                  r.isLoop = loop ? 1 : 0;
                  r.durMs = 300;
                  batch.push_back (r);
              }
              batch[5].failed = true;
              EXPECT_TRUE (m.saveAnalysisBatch (batch));
          } },
        { "another process's flag right after a batch", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET IS_LOOP = 1 WHERE ID = 11;")); } },
        { "a removal", [&] { m.removeSample (2); } },
        { "a folder removed", [&] { m.removeFolder ("/big/Loops"); } },
        { "another process's insert", [&] { EXPECT_TRUE (other.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, IS_LOOP) VALUES "
                                                                     "('LOOP_x.wav', '/o/LOOP_x.wav', '/o', 0), ('hit.wav', '/o/hit.wav', '/o', 1), "
                                                                     "('snap.wav', '/o/snap.wav', '/o', 0), ('odd.wav', '/o/odd.wav', '/o', NULL);")); } },
        { "another process's flags", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET IS_LOOP = 1 - IS_LOOP WHERE ID % 4 = 0;")); } },
        { "another process's flag cleared to nothing", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET IS_LOOP = NULL WHERE ID % 10 = 1;")); } },
        { "another process's renames", [&] { EXPECT_TRUE (other.exec ("UPDATE SAMPLES SET FILENAME = 'x' || ID || '.wav', FILEPATH = '/o/x' || ID || '.wav' "
                                                                      "WHERE ID % 5 = 0;")); } },
        { "another process's removals", [&] { EXPECT_TRUE (other.exec ("DELETE FROM SAMPLES WHERE ID % 7 = 0;")); } },
    };
    for (const auto& step : steps)
    {
        step.change();
        expectLoopCounts (m, true, step.name);
    }
}

// A library whose sizes cannot be trusted (one from before them, or one whose triggers were
// dropped or changed while rows changed): counted as before until the background count,
// exactly after it, whatever was written between the open and that count.
TEST (DatabaseLoopListSizes, ALibraryWithoutTrustedSizesIsCountedOnceInTheBackground)
{
    struct Case
    {
        const char* name;
        const char* damage;
    };
    const Case cases[] = {
        { "from before the sizes", "DROP TRIGGER loop_list_sizes_insert; DROP TRIGGER loop_list_sizes_delete; "
                                   "DROP TRIGGER loop_list_sizes_update; DROP TABLE LOOP_LIST_SIZES;" },
        { "without its update trigger", "DROP TRIGGER loop_list_sizes_update;" },
        { "with another insert trigger", "DROP TRIGGER loop_list_sizes_insert; CREATE TRIGGER loop_list_sizes_insert AFTER INSERT ON SAMPLES "
                                         "BEGIN SELECT 1; END;" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = freshDatabaseFile();
        {
            DatabaseManager m (file);
            fillMixed (m);
        }
        {
            RawDatabase raw (file);
            ASSERT_TRUE (raw.exec (c.damage));
            // What a program without the triggers writes meanwhile.
            ASSERT_TRUE (raw.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, IS_LOOP) VALUES ('a_loop.wav', '/p/a_loop.wav', '/p', 0), "
                                   "('b.wav', '/p/b.wav', '/p', 0); UPDATE SAMPLES SET IS_LOOP = 1 WHERE ID IN (1, 2); DELETE FROM SAMPLES WHERE ID = 3;"));
        }

        DatabaseManager m (file);
        expectLoopCounts (m, false, "the open");
        RawDatabase other (file);
        ASSERT_TRUE (other.exec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, IS_LOOP) VALUES ('c_LOOP.wav', '/p/c_LOOP.wav', '/p', 0), "
                                 "('d.wav', '/p/d.wav', '/p', 1), ('e.wav', '/p/e.wav', '/p', 0); UPDATE SAMPLES SET IS_LOOP = 0 WHERE ID = 6;"));
        expectLoopCounts (m, false, "writes before the count");

        // A count stopped before its end leaves the sizes unknown.
        EXPECT_FALSE (m.queries.countLoopListSizes ([] { return false; }));
        expectLoopCounts (m, false, "a stopped count");

        EXPECT_TRUE (m.queries.countLoopListSizes ({}));
        expectLoopCounts (m, true, "the count");
        ASSERT_TRUE (other.exec ("DELETE FROM SAMPLES WHERE FILENAME = 'c_LOOP.wav'; UPDATE SAMPLES SET FILEPATH = FILEPATH || '.loop' WHERE ID = 4;"));
        m.setIsLoop (5, true);
        expectLoopCounts (m, true, "writes after the count");
        EXPECT_TRUE (m.queries.countLoopListSizes ({})) << "nothing left to count";
    }
}
