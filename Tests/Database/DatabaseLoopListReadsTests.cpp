// The loops and the one-shots, alone, with search words or with another condition, read the
// way each read finds them (a first page down the order's index, deeper pages, counts, ids and
// positions from their rows as sets, the flagged rows read beside the paths), hold exactly the
// rows the plain query gives, in a running process and a fresh one, whatever changed them.
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleRemoval.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

using namespace velto::test;

namespace
{
// Loop in a name in any case, in a folder only, near misses and a non-ASCII look-alike;
// snares among all of them.
std::vector<juce::String> mixedPaths (const juce::String& root, int count)
{
    const char* const names[] = { "kick_", "Snare LOOP ", "snareloop", "lo_op_snare_", "L\xc3\x96OP_", "Loopy pad ", "snare_" };
    std::vector<juce::String> paths;
    for (int i = 0; i < count; ++i)
        paths.push_back (root + (i % 9 == 0 ? "/Loops/" : "/Kit" + juce::String (i % 4) + "/") + names[i % 7] + juce::String (i) + ".wav");
    return paths;
}

// `count` rows of mixedPaths ("/lib", count) in m's library, every id divisible by `every` flagged a loop.
void fillMixed (DatabaseManager& m, int count, int every)
{
    ASSERT_EQ (m.insertSampleBatch (mixedPaths ("/lib", count)), count);
    ASSERT_TRUE (m.withWriterTransaction ([&]
    {
        for (int id = every; id <= count; id += every)
            m.setIsLoop (id, true);
        return true;
    }));
}

// The list by the plain query of its filter, every parameter bound as text (as the browser binds them).
std::vector<int> plainIds (RawDatabase& raw, const BrowserFilter& filter)
{
    const auto compiled = SampleQueryService::compileFilter (filter);
    sqlite3_stmt* statement = nullptr;
    std::vector<int> ids;
    if (sqlite3_prepare_v2 (raw.handle, ("SELECT ID FROM SAMPLES" + compiled.where + compiled.orderBy + ";").toRawUTF8(), -1, &statement, nullptr)
        != SQLITE_OK)
        return { -1 };
    for (size_t i = 0; i < compiled.params.size(); ++i)
        sqlite3_bind_text (statement, (int) i + 1, compiled.params[i].toRawUTF8(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step (statement) == SQLITE_ROW)
        ids.push_back (sqlite3_column_int (statement, 0));
    sqlite3_finalize (statement);
    return ids;
}

std::vector<int> idsOf (const SampleQueryService::BrowserPage& page)
{
    std::vector<int> ids;
    for (const auto& row : page.rows)
        ids.push_back (row.id);
    return ids;
}

std::vector<int> slice (const std::vector<int>& ids, size_t from, size_t count)
{
    from = std::min (from, ids.size());
    return { ids.begin() + (std::ptrdiff_t) from, ids.begin() + (std::ptrdiff_t) std::min (ids.size(), from + count) };
}

// Every read a browser makes of the list, against the plain query's rows.
void expectListAsPlain (DatabaseManager& m, RawDatabase& raw, const BrowserFilter& filter, const std::string& label)
{
    const auto expected = plainIds (raw, filter);
    ASSERT_FALSE (! expected.empty() && expected.front() == -1) << label;
    EXPECT_EQ (idsOf (m.queries.queryPage (filter, 7, 0, {})), slice (expected, 0, 7)) << label << ": first page";
    EXPECT_EQ (m.queries.countMatching (filter), (int) expected.size()) << label << ": count";
    EXPECT_EQ (idsOf (m.queries.queryPage (filter, 7, 9, {})), slice (expected, 9, 7)) << label << ": deeper page";
    EXPECT_EQ (m.queries.queryIds (filter, {}), expected) << label << ": ids";
    if (! expected.empty())
        EXPECT_EQ (m.queries.findRowIndex (filter, expected[expected.size() / 2], {}), (int) (expected.size() / 2)) << label << ": position";
}

using NamedList = std::pair<const char*, std::function<void (BrowserFilter&)>>;

// Each list, in the name order, against the plain query's rows after `step`.
void expectListsAsPlain (DatabaseManager& m, RawDatabase& raw, const std::vector<NamedList>& lists, const std::string& step)
{
    for (const auto& [name, set] : lists)
    {
        BrowserFilter filter;
        filter.useFts = true;
        filter.sortColumn = 3;
        set (filter);
        expectListAsPlain (m, raw, filter, std::string (name) + " after " + step);
    }
}
} // namespace

TEST (DatabaseLoopListReads, EveryReadIsThePlainQuerysAfterEveryKindOfChangeInARunningAndAFreshProcess)
{
    const auto file = freshDatabaseFile();
    DatabaseManager running (file);
    fillMixed (running, 140, 4);
    ASSERT_FALSE (HasFatalFailure());
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET CATEGORY = ID % 9, DUR_MS = (ID * 37) % 101;"));
    const auto id = [&] (const juce::String& path) { return running.getSampleIdByFilepath (path).value_or (-1); };

    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        { "the start", [] {} },
        { "an analysis flagging a loop and clearing one", [&]
          {
              ProcessedAudio flagged, cleared;
              flagged.id = 1;
              flagged.isLoop = 1;
              cleared.id = 8;
              cleared.isLoop = 0;
              for (auto* r : { &flagged, &cleared })
              {
                  r->durMs = 500;
                  r->category = 1;
              }
              EXPECT_TRUE (running.saveAnalysisBatch ({ flagged, cleared }));
          } },
        { "a rename into a loop name", [&] { EXPECT_TRUE (running.updateSamplePath (15, "snare_loop.wav", "/lib/Kit3/snare_loop.wav")); } },
        { "a rename out of a loop name", [&] { EXPECT_TRUE (running.updateSamplePath (id ("/lib/Kit2/snareloop2.wav"), "snare2.wav", "/lib/Kit2/snare2.wav")); } },
        { "an insert", [&] { EXPECT_EQ (running.insertSampleBatch ({ "/lib/Kit1/snare_LOOP_new.wav", "/lib/Kit1/snare_new.wav" }), 2); } },
        { "another process's flags", [&] { EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = 1 - IS_LOOP WHERE ID % 5 = 0;")); } },
        { "another process's flag cleared to nothing", [&] { EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = NULL WHERE ID % 11 = 1;")); } },
        { "another process's renames", [&] { EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET FILENAME = 'snare loop ' || ID || '.wav', FILEPATH = '/o/snare loop ' "
                                                                    "|| ID || '.wav', PARENT_DIR = '/o' WHERE ID % 6 = 0;")); } },
        { "another process's removals", [&] { EXPECT_TRUE (raw.exec ("DELETE FROM SAMPLES WHERE ID % 13 = 0;")); } },
    };

    struct List
    {
        const char* name;
        std::function<void (BrowserFilter&)> set;
    };
    const List lists[] = {
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops, \"snare\"", [] (BrowserFilter& f) { f.loopMode = 1; f.searchText = "snare"; } },
        { "one-shots, \"snare\"", [] (BrowserFilter& f) { f.loopMode = 2; f.searchText = "snare"; } },
        { "loops, category", [] (BrowserFilter& f) { f.loopMode = 1; f.categories = { 1 }; } },
        { "one-shots, \"snare\", category", [] (BrowserFilter& f) { f.loopMode = 2; f.searchText = "snare"; f.categories = { 2 }; } },
        { "\"snare\", category", [] (BrowserFilter& f) { f.searchText = "snare"; f.categories = { 1 }; } },
    };
    const std::pair<int, bool> orders[] = { { 3, true }, { 0, true }, { 4, false }, { 2, true } };

    for (const auto& step : steps)
    {
        step.change();
        // A fresh process: nothing of the library in memory, no paths kept on disk.
        DatabaseManager fresh (file);
        fresh.queries.keepPathsOnDisk ({});
        for (auto* m : { &running, &fresh })
            for (const auto& list : lists)
                for (const auto& [column, ascending] : orders)
                {
                    BrowserFilter filter;
                    filter.useFts = true;
                    filter.sortColumn = column;
                    filter.sortAscending = ascending;
                    list.set (filter);
                    expectListAsPlain (*m, raw, filter, std::string (m == &fresh ? "fresh, " : "running, ") + list.name + ", order "
                                                            + std::to_string (column) + " after " + step.name);
                }
    }
}

// What a fresh process reads for them: the first page of the loops or the one-shots alone
// reads no path and no flag (a few rows down the order's index); the count of a search among
// the loops or the one-shots is the size of a set, with no row read for a flag; the first page
// of a search among a small category is cut from a set, with no walk of the order's index.
TEST (DatabaseLoopListReads, AFreshProcessReadsNeitherPathsForAFirstPageNorRowsForASearchsCount)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        fillMixed (m, 300, 3);
    }
    ASSERT_FALSE (HasFatalFailure());
    RawDatabase raw (file);
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET CATEGORY = ID % 10;"));

    struct Case
    {
        const char* name;
        int loopMode;
        const char* search;
        bool category, page;
        const char* watched;   // no statement beginning so may run
        const char* unwanted;
    };
    const Case cases[] = {
        { "loops, first page", 1, "", false, true, "", "read every path" },
        { "one-shots, first page", 2, "", false, true, "", "read every path" },
        { "loops, \"snare\", count", 1, "snare", false, false, "SELECT COUNT(*) FROM SAMPLES WHERE", "tested rows by SQL" },
        { "one-shots, \"snare\", count", 2, "snare", false, false, "SELECT COUNT(*) FROM SAMPLES WHERE", "tested rows by SQL" },
        { "\"snare\", category, first page", 0, "snare", true, true, "SELECT ID,FILENAME", "walked the order's index" },
    };
    for (const auto& c : cases)
    {
        DatabaseManager m (file);
        m.queries.keepPathsOnDisk ({});
        struct Watch
        {
            const char* start;
            std::atomic<int> statements { 0 };
        } watch { c.watched };
        std::atomic<int> pathReads { 0 };
        m.queries.onPathsLoading = [&pathReads] { ++pathReads; };
        const auto trace = [] (unsigned, void* ctx, void* statement, void*)
        {
            auto& w = *static_cast<Watch*> (ctx);
            const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement));
            const juce::String text (sql != nullptr ? sql : "");
            if (*w.start != 0 && text.startsWith (w.start) && (text.contains ("WHERE") && ! text.contains ("WHERE ID IN")))
                ++w.statements;
            return 0;
        };
        for (auto& slot : m.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &watch);

        BrowserFilter filter;
        filter.useFts = true;
        filter.sortColumn = 3;
        filter.loopMode = c.loopMode;
        filter.searchText = c.search;
        if (c.category)
            filter.categories = { 4 };
        const auto expected = plainIds (raw, filter);
        if (c.page)
            EXPECT_EQ (idsOf (m.queries.queryPage (filter, 20, 0, {})), slice (expected, 0, 20)) << c.name;
        else
            EXPECT_EQ (m.queries.countMatching (filter), (int) expected.size()) << c.name;
        EXPECT_EQ (*c.search == 0 ? pathReads.load() : watch.statements.load(), 0) << c.name << ": " << c.unwanted;

        for (auto& slot : m.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
        m.queries.onPathsLoading = nullptr;
    }
}

// The flagged rows one process kept on disk serve a later one only while no row's flag has
// changed since, by whatever writer (an analysis, another connection, an import, a removal,
// a process between the two); otherwise a fresh process reads the flags again and every
// list is the plain query's.
TEST (DatabaseLoopListReads, KeptFlagsServeAFreshProcessOnlyWhileNoFlagChanged)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        fillMixed (m, 140, 4);
    }
    ASSERT_FALSE (HasFatalFailure());
    RawDatabase raw (file);
    // Ids of rows with no "loop" in their path, flagged and not: a flag swapped between two of
    // them leaves both lists' sizes as they were.
    const auto plainFlagged = raw.value ("SELECT ID FROM SAMPLES WHERE IS_LOOP = 1 AND FILEPATH NOT LIKE '%loop%' ORDER BY ID LIMIT 1;");
    const auto plainUnflagged = raw.value ("SELECT ID FROM SAMPLES WHERE IS_LOOP = 0 AND FILEPATH NOT LIKE '%loop%' ORDER BY ID LIMIT 1;");
    ASSERT_FALSE (plainFlagged.empty() || plainUnflagged.empty());

    const auto analysed = [] (int id, bool loop)
    {
        ProcessedAudio r;
        r.id = id;
        r.isLoop = loop ? 1 : 0;
        r.durMs = 700;
        r.category = 3;
        return r;
    };
    struct Step
    {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        { "nothing", [] {} },
        { "an analysis in another process swapping two flags", [&]
          {
              DatabaseManager other (file);
              EXPECT_TRUE (other.saveAnalysisBatch ({ analysed (std::stoi (plainFlagged), false), analysed (std::stoi (plainUnflagged), true) }));
          } },
        { "another connection swapping them back", [&]
          {
              EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = 1 - IS_LOOP WHERE ID IN (" + plainFlagged + ", " + plainUnflagged + ");"));
          } },
        { "another connection clearing a flag to nothing", [&] { EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = NULL WHERE ID = 9;")); } },
        { "an import of many rows", [&]
          {
              DatabaseManager other (file);
              EXPECT_EQ (other.insertSampleBatch (mixedPaths ("/more", (int) DatabaseManager::bulkInsertPaths)), (int) DatabaseManager::bulkInsertPaths);
              EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = (ID % 3 = 0) WHERE IS_LOOP IS NULL AND ID > 140;"));
          } },
        { "a removal of many rows", [&]
          {
              DatabaseManager other (file);
              std::vector<int> ids;
              for (const auto& id : raw.column ("SELECT ID FROM SAMPLES WHERE ID % 3 <> 1 AND ID > 140;"))
                  ids.push_back (std::stoi (id));
              ASSERT_GE ((sqlite3_int64) ids.size(), SampleRemoval::setAsideFrom);
              EXPECT_TRUE (other.withWriterTransaction ([&]
              {
                  auto* writer = other.connection.writer.load();
                  return SampleRemoval::clearList (writer) && SampleRemoval::list (writer, ids, 0, ids.size())
                         && SampleRemoval::removeListed (writer) == (sqlite3_int64) ids.size();
              }));
          } },
        { "a removal of one row", [&] { DatabaseManager (file).removeSample (std::stoi (plainFlagged)); } },
        { "a flag changed and changed back", [&]
          {
              const auto flagged = raw.value ("SELECT MIN(ID) FROM SAMPLES WHERE IS_LOOP = 1;");
              EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = 0 WHERE ID = " + flagged + ";"));
              EXPECT_TRUE (raw.exec ("UPDATE SAMPLES SET IS_LOOP = 1 WHERE ID = " + flagged + ";"));
          } },
    };
    const std::vector<NamedList> lists = {
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops, \"snare\"", [] (BrowserFilter& f) { f.loopMode = 1; f.searchText = "snare"; } },
        { "one-shots, \"snare\"", [] (BrowserFilter& f) { f.loopMode = 2; f.searchText = "snare"; } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        {
            // A process keeps the flags as they are now (the window's warm-up does).
            DatabaseManager keeper (file);
            keeper.queries.readLoopFlags ({});
            ASSERT_TRUE (keeper.queries.saveLoopFlags ({}));
        }
        step.change();

        DatabaseManager fresh (file);
        std::atomic<int> flagReads { 0 };
        const auto trace = [] (unsigned, void* reads, void* statement, void*)
        {
            const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement));
            if (sql != nullptr && juce::String (sql).contains ("velto_collect_ids"))
                ++*static_cast<std::atomic<int>*> (reads);
            return 0;
        };
        for (auto& slot : fresh.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &flagReads);
        expectListsAsPlain (fresh, raw, lists, step.name);
        for (auto& slot : fresh.connection.readers)
            sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
        // With nothing changed the kept flags are read, not the flag's index.
        if (std::string (step.name) == "nothing")
            EXPECT_EQ (flagReads.load(), 0) << step.name;
        else
            EXPECT_GT (flagReads.load(), 0) << step.name;
    }
}

// The rows whose path names a loop come to a fresh process with the paths an earlier one kept:
// its loops and one-shots, alone, searched, or narrowed by a category, a tag or a folder, are
// the plain query's whatever changed the paths in between (a rename into or out of a loop name
// by this program or another, an enrolment, a removal, a copy of the library changed apart),
// and only an unchanged library spares it the read of every path.
TEST (DatabaseLoopListReads, KeptPathsGiveAFreshProcessTheLoopNamedRowsOnlyAsTheyAre)
{
    const auto file = freshDatabaseFile();
    {
        DatabaseManager m (file);
        fillMixed (m, 140, 4);
    }
    ASSERT_FALSE (HasFatalFailure());
    // No connection stays open across the steps: one step puts the library file back from a copy.
    const auto exec = [&file] (const std::string& sql) { EXPECT_TRUE (RawDatabase (file).exec (sql)) << sql; };
    exec ("UPDATE SAMPLES SET CATEGORY = ID % 5, TAGS = CASE WHEN ID % 3 = 0 THEN 'wet dark' ELSE 'dry' END;");
    // The first row not flagged a loop whose path is like `like`, other than `besides`.
    const auto plainRow = [&file] (const char* like, const std::string& besides = "0")
    {
        return RawDatabase (file).value (std::string ("SELECT ID FROM SAMPLES WHERE IS_LOOP = 0 AND FILEPATH LIKE '") + like + "' AND ID <> "
                                         + besides + " ORDER BY ID LIMIT 1;");
    };
    const auto renameTo = [&file] (const std::string& id, const juce::String& path)
    {
        DatabaseManager m (file);
        EXPECT_TRUE (m.updateSamplePath (std::stoi (id), juce::File (path).getFileName(), path)) << path;
    };
    const auto keep = [&file]
    {
        // What the window's warm-up does after its first paint.
        DatabaseManager keeper (file);
        ASSERT_TRUE (keeper.queries.readPaths ({}));
        ASSERT_TRUE (keeper.queries.savePaths ({}));
        keeper.queries.readLoopFlags ({});
        keeper.queries.saveLoopFlags ({});
    };

    struct Step
    {
        const char* name;
        std::function<void()> change;
        bool readsEveryPath;
    };
    const Step steps[] = {
        { "nothing", [] {}, false },
        { "a rename into a loop name", [&] { renameTo (plainRow ("/lib/Kit%/snare_%"), "/lib/Kit1/snare_loop_a.wav"); }, true },
        { "a rename out of a loop name", [&] { renameTo (plainRow ("%Snare LOOP %"), "/lib/Kit2/snare_b.wav"); }, true },
        { "an enrolment", [&] { EXPECT_EQ (DatabaseManager (file).insertSampleBatch ({ "/lib/Kit3/snare_loop_new.wav", "/lib/Kit3/snare_c.wav" }), 2); }, true },
        { "a removal", [&] { DatabaseManager (file).removeSample (std::stoi (plainRow ("%snareloop%"))); }, true },
        { "another program's rename into a loop name", [&]
          {
              const auto id = plainRow ("/lib/Kit%/kick_%");
              exec ("UPDATE SAMPLES SET FILENAME = 'kick_loop_d.wav', FILEPATH = '/lib/Kit0/kick_loop_d.wav' WHERE ID = " + id + ";");
          }, true },
        // Put back from a copy taken before the last kept paths, then renamed on its own as the
        // other copy was: the same full-text steps, another row named a loop.
        { "a copy of the library changed apart", [&]
          {
              juce::MemoryBlock before;
              ASSERT_TRUE (file.loadFileAsData (before));
              const auto first = plainRow ("/lib/Kit%/snare_%");
              renameTo (first, "/lib/Kit1/snare_loop_e.wav");
              keep();
              // Over the file's own bytes, as a restore by copying over it does.
              ASSERT_TRUE (file.replaceWithData (before.getData(), before.getSize()));
              renameTo (plainRow ("/lib/Kit%/snare_%", first), "/lib/Kit1/snare_loop_e.wav");
          }, true },
        { "nothing again", [] {}, false },
    };
    const std::vector<NamedList> lists = {
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops, \"snare\"", [] (BrowserFilter& f) { f.loopMode = 1; f.searchText = "snare"; } },
        { "one-shots, \"snare\"", [] (BrowserFilter& f) { f.loopMode = 2; f.searchText = "snare"; } },
        { "\"snare loop\"", [] (BrowserFilter& f) { f.searchText = "snare loop"; } },
        { "loops, category", [] (BrowserFilter& f) { f.loopMode = 1; f.categories = { 2 }; } },
        { "one-shots, tag", [] (BrowserFilter& f) { f.loopMode = 2; f.tags = { "wet" }; } },
        { "loops, \"snare\", folder", [] (BrowserFilter& f) { f.loopMode = 1; f.searchText = "snare"; f.folderScope = "/lib/Kit1"; } },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        keep();
        step.change();

        DatabaseManager fresh (file);
        RawDatabase raw (file);
        std::atomic<int> reads { 0 };
        fresh.queries.onPathsLoading = [&reads] { ++reads; };
        expectListsAsPlain (fresh, raw, lists, step.name);
        fresh.queries.onPathsLoading = nullptr;
        EXPECT_EQ (reads.load(), step.readsEveryPath ? 1 : 0);
    }
}
