// Browser filters checked against what they mean for the data, row by row: tempo, key and
// duration bounds, loops, recent history, variations, the reference window, NULL sort
// keys of older libraries, and search words against the SQL that defines them.
#include "Database/DatabaseManager.h"
#include "Database/SampleListIndex.h"
#include "Database/SamplePathFolders.h"
#include "Database/SamplePathIndex.h"
#include "DatabaseTestSupport.h"
#include "Support/ListOrders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

using namespace velto::test;

namespace
{
std::set<int> idSet (const std::vector<int>& ids)
{
    return { ids.begin(), ids.end() };
}

std::vector<int> galaxyIds (const std::vector<SampleQueryService::GalaxySnapshotRow>& points)
{
    std::vector<int> ids;
    for (const auto& p : points)
        ids.push_back (p.id);
    return ids;
}

std::vector<int> galaxyIdsByCompiledSql (DatabaseManager& m, const BrowserFilter& filter)
{
    auto f = filter;
    f.sortColumn = 0;
    std::set<int> inList;
    for (int id : idsByCompiledSql (m, f))
        inList.insert (id);
    RawDatabase raw (m.getDatabaseFile());
    std::vector<int> ids;
    for (const auto& text : raw.column ("SELECT ID FROM SAMPLES WHERE IS_LOOP=0 AND DUR_MS<3000 AND length(FEATURES_BLOB)=12;"))
        if (inList.count (std::stoi (text)) != 0)
            ids.push_back (std::stoi (text));
    return ids;
}

// Pages of 37, the id list, the count, every row's position and the list index all
// give `expected`.
void expectList (DatabaseManager& m, const BrowserFilter& filter, const std::vector<int>& expected, const std::string& label)
{
    const auto& q = m.queries;
    EXPECT_EQ (q.queryIds (filter, {}), expected) << label;
    EXPECT_EQ (q.countMatching (filter), (int) expected.size()) << label;

    std::vector<int> paged;
    for (int offset = 0;; offset += 37)
    {
        const auto page = q.queryPage (filter, 37, offset, {});
        for (const auto& row : page.rows)
            paged.push_back (row.id);
        if (page.rows.size() < 37)
            break;
    }
    EXPECT_EQ (paged, expected) << label;

    const SampleListIndex list (expected);
    for (size_t i = 0; i < expected.size(); i += 1 + expected.size() / 40)
    {
        EXPECT_EQ (q.findRowIndex (filter, expected[i], {}), (int) i) << label << " id " << expected[i];
        EXPECT_EQ (list.positionOf (expected[i]), (int) i) << label;
    }
    if (! expected.empty())
        EXPECT_EQ (q.findRowIndex (filter, expected.back(), {}), (int) expected.size() - 1) << label;
}

struct Attributes
{
    int id = 0, bpm = 0, key = -1, dur = 0, rating = 0;
    bool loop = false;
    juce::String path;
};

// Sixty samples whose tempo, key, duration, loop flag, name and folder cover every bound.
struct BoundsLibrary
{
    BoundsLibrary() : manager (freshDatabaseFile())
    {
        const int bpms[] = { 0, 99, 100, 150, 151, 199, 200, 250 };
        const int durations[] = { 0, 1, 1999, 2000, 10000, 10001 };
        std::vector<juce::String> paths;
        for (int i = 0; i < 60; ++i)
        {
            const juce::String folder = i % 11 == 0 ? "/m/Loops" : "/m/Kit";
            const juce::String name = i % 7 == 0 ? "drum_LOOP_" + juce::String (i) + ".wav" : "hit_" + juce::String (i) + ".wav";
            paths.push_back (folder + "/" + name);
        }
        EXPECT_EQ (manager.insertSampleBatch (paths), 60);

        EXPECT_TRUE (manager.withWriterTransaction ([&]
        {
            for (int i = 0; i < 60; ++i)
            {
                Attributes a;
                a.id = i + 1;
                a.bpm = bpms[i % 8];
                a.dur = durations[i % 6];
                a.key = i % 13 - 1;
                a.loop = i % 5 == 0;
                a.rating = i % 6;
                a.path = paths[(size_t) i];
                rows.push_back (a);
                if (! exec (manager, "UPDATE SAMPLES SET BPM_INT=" + juce::String (a.bpm) + ", DUR_MS=" + juce::String (a.dur)
                                         + ", KEY_INT=" + juce::String (a.key) + ", IS_LOOP=" + juce::String ((int) a.loop)
                                         + ", RATING=" + juce::String (a.rating) + " WHERE ID=" + juce::String (a.id) + ";"))
                    return false;
            }
            return true;
        }));
    }

    std::vector<int> where (const std::function<bool (const Attributes&)>& meaning) const
    {
        std::vector<int> ids;
        for (const auto& a : rows)
            if (meaning (a))
                ids.push_back (a.id);
        return ids;
    }

    DatabaseManager manager;
    std::vector<Attributes> rows;
};
} // namespace

TEST (DatabaseQueryMeaning, TempoKeyDurationLoopAndReferenceBounds)
{
    BoundsLibrary lib;
    struct Case
    {
        const char* label;
        std::function<void (BrowserFilter&)> set;
        std::function<bool (const Attributes&)> meaning;
    };
    const auto hasLoopText = [] (const Attributes& a) { return a.path.containsIgnoreCase ("loop"); };
    const Case cases[] = {
        { "tempo 100..150", [] (BrowserFilter& f) { f.bpmMin = 100; f.bpmMax = 150; }, [] (const Attributes& a) { return a.bpm >= 100 && a.bpm <= 150; } },
        { "tempo up to 120", [] (BrowserFilter& f) { f.bpmMax = 120; }, [] (const Attributes& a) { return a.bpm > 0 && a.bpm <= 120; } },
        { "tempo from 150", [] (BrowserFilter& f) { f.bpmMin = 150; }, [] (const Attributes& a) { return a.bpm >= 150; } },
        { "tempo from 150, max 200 open", [] (BrowserFilter& f) { f.bpmMin = 150; f.bpmMax = 200; }, [] (const Attributes& a) { return a.bpm >= 150; } },
        { "tempo full range", [] (BrowserFilter& f) { f.bpmMin = 0; f.bpmMax = 200; }, [] (const Attributes&) { return true; } },
        { "key 3", [] (BrowserFilter& f) { f.key = 3; }, [] (const Attributes& a) { return a.key == 3; } },
        { "key 0", [] (BrowserFilter& f) { f.key = 0; }, [] (const Attributes& a) { return a.key == 0; } },
        { "short", [] (BrowserFilter& f) { f.durationClass = 1; }, [] (const Attributes& a) { return a.dur > 0 && a.dur < 2000; } },
        { "medium", [] (BrowserFilter& f) { f.durationClass = 2; }, [] (const Attributes& a) { return a.dur >= 2000 && a.dur <= 10000; } },
        { "long", [] (BrowserFilter& f) { f.durationClass = 3; }, [] (const Attributes& a) { return a.dur > 10000; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; }, [&] (const Attributes& a) { return a.loop || hasLoopText (a); } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; }, [&] (const Attributes& a) { return ! a.loop && ! hasLoopText (a); } },
        { "rating 4", [] (BrowserFilter& f) { f.minRating = 4; }, [] (const Attributes& a) { return a.rating >= 4; } },
        // The window's lower end is clamped at 0, so samples without a tempo are inside it.
        { "reference 3 +- 5", [] (BrowserFilter& f) { f.matchReference = true; f.referenceBpm = 3; f.bpmTolerance = 5; },
          [] (const Attributes& a) { return a.bpm >= 0 && a.bpm <= 8; } },
        { "reference 150 +- 0 acts as 1", [] (BrowserFilter& f) { f.matchReference = true; f.referenceBpm = 150; f.bpmTolerance = 0; },
          [] (const Attributes& a) { return a.bpm >= 149 && a.bpm <= 151; } },
        { "reference key only", [] (BrowserFilter& f) { f.matchReference = true; f.referenceKey = 2; },
          [] (const Attributes& a) { return a.key == 2; } },
        { "reference off ignores its values", [] (BrowserFilter& f) { f.referenceBpm = 100; f.referenceKey = 2; },
          [] (const Attributes&) { return true; } },
    };

    // With the full-text table in use the loop condition tests paths in memory; without
    // it, in SQL. Both mean the same.
    for (const bool fts : { false, true })
        for (const auto& c : cases)
        {
            BrowserFilter f;
            f.useFts = fts;
            c.set (f);
            const auto expected = lib.where (c.meaning);
            ASSERT_FALSE (expected.empty()) << c.label;
            expectList (lib.manager, f, expected, c.label + std::string (fts ? " (fts)" : ""));
        }

    // The loop condition beside a search word and a narrowing filter.
    BrowserFilter f;
    f.useFts = true;
    f.searchText = "Kit";
    f.loopMode = 2;
    f.durationClass = 2;
    expectList (lib.manager, f, lib.where ([&] (const Attributes& a)
    {
        return a.path.startsWith ("/m/Kit/") && ! a.loop && ! hasLoopText (a) && a.dur >= 2000 && a.dur <= 10000;
    }), "one-shots in Kit, medium");
    f.loopMode = 1;
    expectList (lib.manager, f, lib.where ([&] (const Attributes& a)
    {
        return a.path.startsWith ("/m/Kit/") && (a.loop || hasLoopText (a)) && a.dur >= 2000 && a.dur <= 10000;
    }), "loops in Kit, medium");
}

TEST (DatabaseQueryMeaning, RecentHistoryIsTheLatestDistinctSamples)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 620; ++i)
        paths.push_back ("/h/" + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 620);

    // Sample id s was last heard at lastHeard[s]; some were also heard earlier, which
    // must not count, and some never.
    std::map<int, int> lastHeard;
    std::vector<int> order;
    for (int id = 1; id <= 600; ++id)
        order.push_back (id);
    std::shuffle (order.begin(), order.end(), std::mt19937 (11));
    ASSERT_TRUE (m.withWriterTransaction ([&]
    {
        for (size_t i = 0; i < order.size(); ++i)
        {
            const int id = order[i], heard = 100000 + (int) i * 10;
            lastHeard[id] = heard;
            if (! exec (m, "INSERT INTO AUDITION_HISTORY (SAMPLE_ID, FILEPATH, HEARD_AT) VALUES (" + juce::String (id) + ", ''," + juce::String (heard) + ");"))
                return false;
            if (id % 9 == 0 && ! exec (m, "INSERT INTO AUDITION_HISTORY (SAMPLE_ID, FILEPATH, HEARD_AT) VALUES (" + juce::String (id) + ", '', 5);"))
                return false;
        }
        return true;
    }));

    const auto latest = [&] (size_t n)
    {
        std::vector<std::pair<int, int>> byTime;
        for (const auto& [id, heard] : lastHeard)
            byTime.emplace_back (heard, id);
        std::sort (byTime.rbegin(), byTime.rend());
        std::vector<int> ids;
        for (size_t i = 0; i < n; ++i)
            ids.push_back (byTime[i].second);
        std::sort (ids.begin(), ids.end());
        return ids;
    };

    BrowserFilter f;
    f.recent50 = true;
    expectList (m, f, latest (50), "recent 50");
    f.recent50 = false;
    f.recent500 = true;
    expectList (m, f, latest (500), "recent 500");
}

TEST (DatabaseQueryMeaning, VariationSetsSourcesMembersAndTheirOrder)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 1; i <= 30; ++i)
        paths.push_back ("/v/" + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 30);
    // Sets 1 and 2 come from sample 5 (set 2 is newer), set 3 from sample 9, set 4 has no
    // time; member 20 carries no generation index.
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (1, 5, 100), (2, 5, 200), (3, 9, 150);"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (4, 9, NULL);"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES "
                          "(1, 10, 1), (1, 11, 2), (2, 12, 1), (3, 13, 0), (3, 14, -3), (4, 15, -1), (3, 20, NULL);"));

    BrowserFilter f;
    f.variationSetId = 1;
    f.sortColumn = 8;
    expectList (m, f, { 5, 10, 11 }, "set 1");

    f = {};
    f.variationSourceId = 5;
    f.sortColumn = 8;
    // The source first (no generation), then generation 1 newest set first, then 2.
    expectList (m, f, { 5, 12, 10, 11 }, "source 5");

    f = {};
    f.variationsOnly = true;
    expectList (m, f, { 10, 11, 12, 13, 14, 15, 20 }, "members only");
    f.variationSetId = 3;
    f.sortColumn = 8;
    // A set overrides "members only": its source and its members.
    expectList (m, f, { 14, 20, 9, 13 }, "set 3 with members only");

    // The whole library in variation order: generation -3 first; then generation -1 with a
    // set time (20: its NULL index counts as -1), then everyone else by id (15's set has
    // no time, so it sits among them); then generation 0, 1 (newest set first), 2.
    f = {};
    f.sortColumn = 8;
    std::vector<int> expected { 14, 20 };
    for (int id = 1; id <= 30; ++id)
        if (id != 10 && id != 11 && id != 12 && id != 13 && id != 14 && id != 20)
            expected.push_back (id);
    for (int id : { 13, 12, 10, 11 })
        expected.push_back (id);
    expectList (m, f, expected, "library in variation order");
    EXPECT_EQ (m.queries.queryIds (f, {}), idsByCompiledSql (m, f));
}

TEST (DatabaseQueryMeaning, NullSortKeysOfOlderLibrariesKeepOnePlace)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 90; ++i)
        paths.push_back ("/n/" + juce::String (i % 4) + "/s" + juce::String (i % 17) + "_" + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 90);
    // Every sort column NULL on some rows, as libraries written before the columns existed
    // have them, and equal values elsewhere so the id tie-break matters.
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = CASE WHEN ID % 7 = 0 THEN NULL ELSE ID % 5 END, "
                          "BPM_INT = CASE WHEN ID % 6 = 0 THEN NULL ELSE ID % 3 END, "
                          "KEY_INT = CASE WHEN ID % 5 = 0 THEN NULL ELSE ID % 4 END, "
                          "IS_FAV = CASE WHEN ID % 8 = 0 THEN NULL ELSE ID % 2 END, "
                          "FILENAME = CASE WHEN ID % 9 = 0 THEN NULL ELSE FILENAME END, "
                          "PARENT_DIR = CASE WHEN ID % 10 = 0 THEN NULL ELSE PARENT_DIR END;"));

    for (int column = 0; column <= 7; ++column)
        for (bool ascending : { true, false })
        {
            if (column == 1 && ! ascending)
                continue;
            BrowserFilter f;
            f.sortColumn = column;
            f.sortAscending = ascending;
            f.shuffleSeed = 1 << 29;
            const auto expected = idsByCompiledSql (m, f);
            ASSERT_EQ (expected.size(), 90u);
            expectList (m, f, expected, "sort " + std::to_string (column) + (ascending ? " asc" : " desc"));

            // The same with a narrowing condition, so the counted rows are filtered too.
            f.minRating = 0;
            f.key = 1;
            expectList (m, f, idsByCompiledSql (m, f), "key 1, sort " + std::to_string (column));

            // And with nothing but a search word, whose rows the name order puts in place
            // from the ranks kept beside the paths (NULL names first).
            f.key = -1;
            f.useFts = true;
            f.searchText = "n/1";
            const auto searched = idsByCompiledSql (m, f);
            ASSERT_GT (searched.size(), 10u);
            expectList (m, f, searched, "search, sort " + std::to_string (column));
        }
}

TEST (DatabaseQueryMeaning, SearchWordsMatchExactlyWhatTheirSqlMatches)
{
    // Once with names beyond ASCII (whose full-text words fold accents and case), once with
    // ASCII paths only, where a plain word is matched on the paths alone. Some rare ones lie
    // in folders of their own, for words across a folder and a name.
    const juce::StringArray ascii { "100%_real.wav", "a_b.wav", "aXb.wav", "Snare Top.wav", "snaretop.wav", "OR.wav", "Kafe_kick.wav",
                                    "Deep/Kick_9.wav", "100%_Kit/Hit 1.wav", "A_B/snare x.wav", "SNARE Top/top.wav" };
    auto beyondAscii = ascii;
    beyondAscii.addArray ({ juce::String::fromUTF8 ("caf\xc3\xa9 kick.wav"), juce::String::fromUTF8 ("CAF\xc3\x89.wav"),
                            juce::String::fromUTF8 ("\xe2\x84\xaaICK.wav"), juce::String::fromUTF8 ("Caf\xc3\xa9 Kits/\xc3\x89 Kick.wav") });
  for (const auto& rare : { beyondAscii, ascii })
  {
    SCOPED_TRACE (rare.size() == ascii.size() ? "ASCII paths" : "paths beyond ASCII");
    DatabaseManager m (freshDatabaseFile());
    // Many rows share "kick" (the set is tested row by row against the order's index),
    // few have the rarer words (the set is looked up by id).
    std::vector<juce::String> paths;
    for (const auto& name : rare)
        paths.push_back ("/s/Rare/" + name);
    for (int i = 0; i < 2600; ++i)
        paths.push_back (juce::String ("/s/") + (i % 3 == 0 ? "Drums" : "Perc") + "/" + (i % 5 == 0 ? "Kick_" : "hat_") + juce::String (i) + ".wav");
    ASSERT_GT (m.insertSampleBatch (paths), 2600);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = ID % 4000, KEY_INT = ID % 12, IS_FAV = ID % 2, BPM_INT = (ID % 9) * 20, "
                          "IS_LOOP = ID % 2, FEATURES_BLOB = x'0000DC430000803E6666663F';"));

    const char* words[] = { "kick", "KICK", "ick", "ki", "k", "caf", "caf\xc3\xa9", "cafe", "\xc3\xa9", "100%", "a_b", "_",
                            "rums/hat_1", "/S/", "snare top", "snare", "hat 12", "OR", "zzz", "loop", "#dark kick", "perc kick_1",
                            "rare/sn", "e/s", "/s/rare/", "/", "deep/k", "RaRe/DeEp/kick_9", "%_kit/h", "b/sn", "p/top", "p/t", "_b/",
                            "kits/\xc3\x89", "\xc3\xa9 kits/", "s/\xc3\xa9", "/s/Rare/Snare Top.wav", "are/snare top.wavx" };
    for (const char* text : words)
        for (int column : { 0, 2, 3, 8 })
            for (bool ascending : { true, false })
            {
                BrowserFilter f;
                f.searchText = juce::String::fromUTF8 (text);
                f.useFts = true;
                f.sortColumn = column;
                f.sortAscending = ascending;
                const auto label = std::string (text) + " / sort " + std::to_string (column) + (ascending ? " asc" : " desc");
                const auto expected = idsByCompiledSql (m, f);
                EXPECT_EQ (m.queries.queryIds (f, {}), expected) << label;
                EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << label;
                const auto firstPage = m.queries.queryPage (f, 100, 0, {});
                ASSERT_EQ (firstPage.rows.size(), std::min<size_t> (100, expected.size())) << label;
                for (size_t i = 0; i < firstPage.rows.size(); ++i)
                    EXPECT_EQ (firstPage.rows[i].id, expected[i]) << label;
                if (expected.size() > 300)
                    EXPECT_EQ (m.queries.findRowIndex (f, expected[300], {}), 300) << label;
                const auto points = idSet (galaxyIdsByCompiledSql (m, f));
                EXPECT_EQ (idSet (galaxyIds (m.queries.galaxySnapshot (f, 100000, {}))), points) << label;
                // A limit takes that many of the list's points (every row here has features).
                const auto few = idSet (galaxyIds (m.queries.galaxySnapshot (f, 40, {})));
                EXPECT_EQ (few.size(), std::min<size_t> (40, points.size())) << label;
                EXPECT_TRUE (std::includes (points.begin(), points.end(), few.begin(), few.end())) << label;
            }

    // Paths written afterwards are found at once, through this manager or any other
    // connection; renamed and removed ones are not.
    BrowserFilter f;
    f.searchText = "zebra";
    f.useFts = true;
    EXPECT_EQ (m.queries.countMatching (f), 0);
    ASSERT_EQ (m.insertSampleBatch ({ "/s/New/zebra one.wav" }), 1);
    EXPECT_EQ (m.queries.countMatching (f), 1);
    const int zebra = *m.getSampleIdByFilepath ("/s/New/zebra one.wav");
    ASSERT_TRUE (m.updateSamplePath (zebra, "horse.wav", "/s/New/horse.wav"));
    EXPECT_EQ (m.queries.countMatching (f), 0);
    {
        RawDatabase raw (m.getDatabaseFile());
        ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET FILENAME='zebra two.wav', FILEPATH='/s/New/zebra two.wav' WHERE ID=" + std::to_string (zebra) + ";"));
    }
    EXPECT_EQ (m.queries.countMatching (f), 1);
    m.removeSample (zebra);
    EXPECT_EQ (m.queries.countMatching (f), 0);

    // Over ASCII paths a plain word never needs the full-text index; beyond them it does
    // ("cafe" finds "Caf\u00e9").
    std::atomic<int> fullTextReads { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr && juce::String (sql).contains ("samples_fts MATCH"))
            ++*static_cast<std::atomic<int>*> (ctx);
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &fullTextReads);
    f.searchText = "kafe kick";
    EXPECT_EQ (m.queries.countMatching (f), 1);
    EXPECT_EQ (fullTextReads.load() == 0, rare.size() == ascii.size());
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), 0, nullptr, nullptr);
  }
}

TEST (DatabaseQueryMeaning, ListsAreTheSameWithoutTheSecondaryIndexesAndAfterTheirRebuild)
{
    // A large import runs without SAMPLES' secondary indexes: every list the browser reads
    // (with the order's own index forced, the reader connections' schema changed under
    // them) must be the one the indexes give.
    BoundsLibrary lib;
    auto& m = lib.manager;
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET FEATURES_BLOB = x'0000DC430000803E6666663F', IS_FAV = ID % 3;"));

    struct Listed
    {
        BrowserFilter filter;
        std::string label;
        std::vector<int> ids, galaxy;
    };
    std::vector<Listed> lists;
    for (int column = 0; column <= 8; ++column)
        for (bool ascending : { true, false })
            for (int narrowing = 0; narrowing < 3; ++narrowing)
            {
                if (column == 1 && ! ascending)
                    continue;
                Listed l;
                l.filter.sortColumn = column;
                l.filter.sortAscending = ascending;
                l.filter.shuffleSeed = 1 << 29;
                l.filter.useFts = true;
                if (narrowing == 1)
                {
                    l.filter.bpmMin = 100;
                    l.filter.bpmMax = 200;
                }
                if (narrowing == 2)
                    l.filter.searchText = "hit";
                l.label = "sort " + std::to_string (column) + (ascending ? " asc" : " desc") + " / " + std::to_string (narrowing);
                l.ids = idsByCompiledSql (m, l.filter);
                ASSERT_FALSE (l.ids.empty()) << l.label;
                l.galaxy = galaxyIds (m.queries.galaxySnapshot (l.filter, 100000, {}));
                EXPECT_EQ (idSet (l.galaxy), idSet (galaxyIdsByCompiledSql (m, l.filter))) << l.label;
                expectList (m, l.filter, l.ids, l.label + " (indexed)");
                lists.push_back (l);
            }

    ASSERT_TRUE (m.dropSampleIndexes());
    EXPECT_EQ (m.missingSampleIndexCount(), DatabaseManager::sampleIndexCount());
    RawDatabase raw (m.getDatabaseFile());
    // FILEPATH's uniqueness stays: re-enrolment still skips known paths.
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM sqlite_master WHERE type='index' AND tbl_name='SAMPLES';"), "1");
    EXPECT_EQ (m.insertSampleBatch ({ lib.rows.front().path }), 0);

    for (const auto& l : lists)
    {
        expectList (m, l.filter, l.ids, l.label + " (without indexes)");
        EXPECT_EQ (idSet (galaxyIds (m.queries.galaxySnapshot (l.filter, 100000, {}))), idSet (l.galaxy)) << l.label;
    }

    ASSERT_TRUE (m.createSampleIndexes());
    EXPECT_EQ (m.missingSampleIndexCount(), 0);
    for (const auto& l : lists)
        expectList (m, l.filter, l.ids, l.label + " (rebuilt)");
    EXPECT_EQ (raw.value ("PRAGMA integrity_check;"), "ok");

    // A reader that last read before the drop still knows the indexes: its first read
    // after it, walking a dropped index, must fall back to the planner too.
    BrowserFilter narrowed;
    narrowed.sortColumn = 3;
    narrowed.bpmMin = 100;
    narrowed.bpmMax = 200;
    const auto expected = idsByCompiledSql (m, narrowed);
    const auto expectedPoints = idSet (galaxyIds (m.queries.galaxySnapshot (narrowed, 100000, {})));
    for (int firstRead = 0; firstRead < 2; ++firstRead)
    {
        ASSERT_TRUE (m.createSampleIndexes());
        ASSERT_EQ (m.queries.countMatching (narrowed), (int) expected.size());
        ASSERT_TRUE (m.dropSampleIndexes());
        if (firstRead == 0)
        {
            EXPECT_EQ (idSet (galaxyIds (m.queries.galaxySnapshot (narrowed, 100000, {}))), expectedPoints);
        }
        else
        {
            const auto page = m.queries.queryPage (narrowed, 37, 0, {});
            ASSERT_EQ (page.rows.size(), std::min<size_t> (37, expected.size()));
            for (size_t i = 0; i < page.rows.size(); ++i)
                EXPECT_EQ (page.rows[i].id, expected[i]);
        }
    }
}

TEST (DatabaseQueryMeaning, CountsFollowEveryChangeFromEitherConnection)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 300; ++i)
        paths.push_back ("/c/" + juce::String (i % 3 == 0 ? "Loops" : "Kit") + "/" + (i % 4 == 0 ? "kick_" : "hat_") + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 300);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = ID % 4, RATING = ID % 6, IS_FAV = (ID % 3 = 0), IS_LOOP = (ID % 5 = 0), "
                          "TAGS = CASE WHEN ID % 2 = 0 THEN 'dark' ELSE '' END;"));

    // Narrowed lists whose counts are counted in SQL: a column, a rating, the favourites, a
    // column beside a search word, the one-shots (paths held in memory) and a tag.
    std::vector<std::pair<std::string, BrowserFilter>> filters;
    const auto add = [&] (const std::string& label, const std::function<void (BrowserFilter&)>& set)
    {
        BrowserFilter f;
        f.useFts = true;
        set (f);
        filters.emplace_back (label, f);
    };
    add ("category 1", [] (BrowserFilter& f) { f.categories = { 1 }; });
    add ("rating 3", [] (BrowserFilter& f) { f.minRating = 3; });
    add ("favourites", [] (BrowserFilter& f) { f.favouritesOnly = true; });
    add ("category 1 + kick", [] (BrowserFilter& f) { f.categories = { 1 }; f.searchText = "kick"; });
    add ("one-shots", [] (BrowserFilter& f) { f.loopMode = 2; });
    add ("tag dark", [] (BrowserFilter& f) { f.tags = { "dark" }; });

    // Every count, asked twice, against the rows its SQL selects now.
    const auto expectCounts = [&] (const std::string& step)
    {
        for (const auto& [label, f] : filters)
        {
            const auto expected = (int) idsByCompiledSql (m, f).size();
            EXPECT_EQ (m.queries.countMatching (f), expected) << label << " after " << step;
            EXPECT_EQ (m.queries.countMatching (f), expected) << label << " again after " << step;
        }
    };
    expectCounts ("the start");

    RawDatabase other (m.getDatabaseFile());
    const auto otherExec = [&] (const std::string& sql) { ASSERT_TRUE (other.exec (sql)) << sql; };

    ASSERT_EQ (m.insertSampleBatch ({ "/c/Kit/kick_new.wav", "/c/Kit/hat_new.wav" }), 2);
    const int added = *m.getSampleIdByFilepath ("/c/Kit/kick_new.wav");
    expectCounts ("an insert");
    m.setCategory (added, 1);
    expectCounts ("a category change");
    otherExec ("UPDATE SAMPLES SET CATEGORY = 1 WHERE ID = 2;");
    expectCounts ("a category change from another connection");
    m.setSampleRating (3, 5);
    expectCounts ("a rating change");
    otherExec ("UPDATE SAMPLES SET RATING = 0 WHERE ID = 5;");
    expectCounts ("a rating change from another connection");
    m.toggleFavourite (4, true);
    expectCounts ("a favourite");
    m.setIsLoop (6, true);
    expectCounts ("a loop flag");
    ASSERT_TRUE (m.updateSamplePath (added, "hat_renamed.wav", "/c/Kit/hat_renamed.wav"));
    expectCounts ("a rename");
    otherExec ("UPDATE SAMPLES SET FILENAME = 'kick_x.wav', FILEPATH = '/c/Loops/kick_x.wav' WHERE ID = 9;");
    expectCounts ("a rename from another connection");
    m.removeSample (5);
    expectCounts ("a removal");
    otherExec ("DELETE FROM SAMPLES WHERE ID = 13;");
    expectCounts ("a removal from another connection");
    otherExec ("INSERT INTO SAMPLES (FILENAME, FILEPATH, PARENT_DIR, CATEGORY, RATING, IS_FAV, TAGS) "
               "VALUES ('kick_other.wav', '/c/Kit/kick_other.wav', '/c/Kit', 1, 4, 1, 'dark');");
    expectCounts ("an insert from another connection");
}

// Another process's commit seen first by a reader together with commits of this process:
// between two of ours, after our last one, and while our writer is busy. The counts and
// lists that follow are what SQL selects, whether they come from cached counts or from the
// columns in memory, and whatever our commits changed (rows, or the audition history only).
TEST (DatabaseQueryMeaning, AnotherProcessWriteAmongOurCommitsIsAlwaysSeen)
{
    struct Case
    {
        const char* name;
        bool columns, ownEditsRows, otherLast, writerBusy;
    };
    const Case cases[] = {
        { "between, counts cached, audition commits", false, false, false, false },
        { "between, columns, row edits", true, true, false, false },
        { "between, columns, audition commits", true, false, false, false },
        { "after our last, counts cached", false, false, true, false },
        { "after our last, columns", true, true, true, false },
        { "after our last, columns, writer busy", true, true, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DatabaseManager m (freshDatabaseFile());
        std::vector<juce::String> paths;
        for (int i = 0; i < 300; ++i)
            paths.push_back ("/o/" + juce::String (i % 5) + "/hit_" + juce::String (i) + ".wav");
        ASSERT_EQ (m.insertSampleBatch (paths), 300);
        ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = ID % 4, RATING = ID % 6;"));
        if (c.columns)
            ASSERT_TRUE (m.queries.warmColumns ({}));

        BrowserFilter f;
        f.useFts = true;
        f.categories = { 1 };
        f.sortColumn = 4;
        const auto expectSql = [&] (const std::string& step)
        {
            const auto expected = idsByCompiledSql (m, f);
            EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << step;
            EXPECT_EQ (m.queries.queryIds (f, {}), expected) << step;
        };
        expectSql ("the start");
        EXPECT_EQ (m.queries.columnsMemory() > 0, c.columns);

        int own = 0;
        const auto ourCommit = [&]
        {
            ++own;
            if (c.ownEditsRows)
                m.setSampleRating (100 + own, 5);
            else
                m.auditionHistory.record (100 + own, "/o/0/hit_0.wav");
        };
        RawDatabase other (m.getDatabaseFile());
        ourCommit();
        ASSERT_TRUE (other.exec ("UPDATE SAMPLES SET CATEGORY = 1 WHERE ID % 10 = 3;"));
        if (! c.otherLast)
            ourCommit();

        if (c.writerBusy)
        {
            // A write of ours holds the writer while the list is read.
            std::promise<void> holding, release;
            std::thread writer ([&]
            {
                const juce::ScopedLock sl (m.connection.writerLock);
                holding.set_value();
                release.get_future().wait();
            });
            holding.get_future().wait();
            expectSql ("reading while the writer is busy");
            release.set_value();
            writer.join();
        }
        expectSql ("another process wrote");
        expectSql ("asked again");
    }
}

// One commit of another process drops the columns once: not again when another reader of
// this process first sees the file it changed, nor when our writer sees it at our next
// commit. The columns read again after it answer the lists and take our commits in.
TEST (DatabaseQueryMeaning, AnotherProcessWriteDropsTheColumnsOnce)
{
    const std::vector<std::string> seenAgainBy { "the other readers", "our next commit", "both" };
    for (const auto& again : seenAgainBy)
    {
        SCOPED_TRACE (again);
        DatabaseManager m (freshDatabaseFile());
        std::vector<juce::String> paths;
        for (int i = 0; i < 300; ++i)
            paths.push_back ("/o/" + juce::String (i % 5) + "/hit_" + juce::String (i) + ".wav");
        ASSERT_EQ (m.insertSampleBatch (paths), 300);
        ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = ID % 4, RATING = ID % 6;"));
        ASSERT_TRUE (m.queries.warmColumns ({}));

        BrowserFilter f;
        f.useFts = true;
        f.categories = { 1 };
        f.sortColumn = 4;
        const auto expectSql = [&] (const std::string& step)
        {
            const auto expected = idsByCompiledSql (m, f);
            EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << step;
            EXPECT_EQ (m.queries.queryIds (f, {}), expected) << step;
        };
        // Reads on the given reader: the ones before it are held meanwhile.
        const auto onReader = [&] (size_t slot, const std::string& step)
        {
            std::promise<void> holding, release;
            std::thread holder ([&]
            {
                std::vector<std::unique_ptr<juce::ScopedLock>> held;
                for (size_t k = 0; k < slot; ++k)
                    held.push_back (std::make_unique<juce::ScopedLock> (m.connection.readers[k].lock));
                holding.set_value();
                release.get_future().wait();
            });
            holding.get_future().wait();
            expectSql (step + " on reader " + std::to_string (slot));
            release.set_value();
            holder.join();
        };
        for (size_t slot = 0; slot < m.connection.readers.size(); ++slot)
            onReader (slot, "before");

        {
            RawDatabase other (m.getDatabaseFile());
            ASSERT_TRUE (other.exec ("UPDATE SAMPLES SET CATEGORY = 1 WHERE ID % 10 = 3;"));
        }
        onReader (0, "another process wrote");
        ASSERT_TRUE (m.queries.columnsWanted()) << "another process's write did not drop the columns";
        ASSERT_TRUE (m.queries.warmColumns ({}));
        ASSERT_FALSE (m.queries.columnsWanted());

        const int served = m.queries.listsServedFromColumns();
        if (again != "our next commit")
            for (size_t slot = 1; slot < m.connection.readers.size(); ++slot)
                onReader (slot, "read again");
        if (again != "the other readers")
            m.setSampleRating (7, 5);
        onReader (0, "read again");
        EXPECT_FALSE (m.queries.columnsWanted()) << "the same write dropped the columns again";
        EXPECT_GT (m.queries.listsServedFromColumns(), served) << "the columns read again answered nothing";
        EXPECT_GT (m.queries.columnsMemory(), 0u);
    }
}

TEST (DatabaseQueryMeaning, CountsOutliveCommitsThatCannotChangeThem)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 400; ++i)
        paths.push_back ("/h/" + juce::String (i % 4) + "/" + (i % 3 == 0 ? "loop_" : "hit_") + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 400);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = ID % 5, TAGS = CASE WHEN ID % 2 = 0 THEN 'dark' ELSE '' END;"));
    for (int id : { 3, 4, 5 })
        m.basket.add (id);

    // Counts the COUNT statements any handle runs.
    std::atomic<int> counted { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr
            && juce::String (sql).startsWith ("SELECT COUNT(*) FROM SAMPLES WHERE"))
            ++*static_cast<std::atomic<int>*> (ctx);
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &counted);
    sqlite3_trace_v2 (m.connection.writer.load(), SQLITE_TRACE_STMT, trace, &counted);
    // Every list counted by SQL: the counts the library keeps would answer the category and
    // the tag lists without a COUNT at all.
    m.queries.trustValueCounts (false);

    const auto filterOf = [] (const std::function<void (BrowserFilter&)>& set)
    {
        BrowserFilter f;
        f.useFts = true;
        set (f);
        return f;
    };
    const auto category = filterOf ([] (BrowserFilter& f) { f.categories = { 2 }; });
    const auto tagged = filterOf ([] (BrowserFilter& f) { f.tags = { "dark" }; });
    // Loops alone are counted from their rows in memory, never by a COUNT; with another
    // condition, by SQL over that condition's rows.
    const auto loops = filterOf ([] (BrowserFilter& f) { f.loopMode = 1; });
    const auto categoryLoops = filterOf ([] (BrowserFilter& f) { f.loopMode = 1; f.categories = { 2 }; });
    const auto basket = filterOf ([] (BrowserFilter& f) { f.basketOnly = true; });
    const auto recent = filterOf ([] (BrowserFilter& f) { f.recent50 = true; });

    // Each step: what it commits, and whether each list's count may be kept over it.
    struct Step
    {
        const char* name;
        std::function<void()> commit;
        std::set<const BrowserFilter*> recounted;
    };
    const std::vector<Step> steps {
        { "an audition", [&] { m.auditionHistory.record (7, paths[6]); }, { &recent } },
        { "a cover-art row", [&] { m.coverArt.upsert ({ "/h/1", "", "", 0, 1, false, true }); }, {} },
        { "a category change", [&] { m.setCategory (10, 2); }, { &category, &tagged, &categoryLoops, &basket, &recent } },
        { "a basket addition", [&] { m.basket.add (11); }, { &category, &tagged, &categoryLoops, &basket, &recent } },
        { "the history cleared", [&] { m.auditionHistory.clear(); }, { &recent } },
        { "the basket emptied at once", [&] { ASSERT_TRUE (exec (m, "DELETE FROM BASKET;")); },
          { &category, &tagged, &categoryLoops, &basket, &recent } },
    };

    const std::vector<const BrowserFilter*> filters { &category, &tagged, &loops, &categoryLoops, &basket, &recent };
    for (const auto* f : filters)
        m.queries.countMatching (*f);
    for (const auto& step : steps)
    {
        step.commit();
        for (size_t i = 0; i < filters.size(); ++i)
        {
            const auto* f = filters[i];
            const int before = counted.load();
            EXPECT_EQ (m.queries.countMatching (*f), (int) idsByCompiledSql (m, *f).size()) << step.name << ", list " << i;
            EXPECT_EQ (counted.load() - before, step.recounted.count (f) != 0 ? 1 : 0) << step.name << ", list " << i;
        }
    }
}

TEST (DatabaseQueryMeaning, AStoppedCountGivesNothingAndIsNotKept)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 20000; ++i)
        paths.push_back ("/t/" + juce::String (i / 500) + "/" + (i % 7 == 0 ? "snare_" : "kick_") + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 20000);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET TAGS = CASE WHEN ID % 3 = 0 THEN 'dark' ELSE '' END;"));

    // A count that reads every row (no index serves a tag; not the tag's count the library
    // keeps), and a search before the paths are in memory: both stop once asked a second
    // time, and count in full afterwards.
    m.queries.trustValueCounts (false);
    BrowserFilter tagged;
    tagged.useFts = true;
    tagged.tags = { "dark" };
    BrowserFilter searched;
    searched.useFts = true;
    searched.searchText = "snare";
    for (const auto& f : { tagged, searched })
    {
        const auto expected = (int) idsByCompiledSql (m, f).size();
        ASSERT_GT (expected, 0);
        int asked = 0;
        EXPECT_EQ (m.queries.countMatching (f, [&] { return ++asked < 2; }), 0) << f.searchText;
        EXPECT_GE (asked, 2);
        EXPECT_EQ (m.queries.countMatching (f), expected) << f.searchText;
        EXPECT_EQ (m.queries.countMatching (f, [] { return false; }), 0) << f.searchText;
    }
}

TEST (DatabaseQueryMeaning, PathMatchesAreWholeAcrossTheSlicesReadTogether)
{
    // Enough paths to be read in several slices, given out of folder order, in folders of a
    // few hundred (some held whole by a word, some with a folder below them); a path without
    // a folder and one without a name. Matches at the first and last path, on both sides of
    // every slice border, in folders, in names and across the two.
    const int n = 450001;
    std::vector<std::string> paths ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const int folder = i / 300;
        const auto folderPath = folder % 50 == 7 ? "/P/Kick" + std::to_string (folder) + "/"
                                                 : "/p/d" + std::to_string (folder) + (folder % 3 == 0 ? "/Sub/" : "/");
        paths[(size_t) i] = folderPath + (i % 7 == 0 ? "Kick" : "hat") + std::to_string (i) + ".wav";
    }
    paths[5] = "kick5 no folder.wav";
    paths[(size_t) n - 2] = "/p/no name/";
    // A word in a folder and in a name of it: each path found once.
    paths[7] = "/p/Zebra/zebra 7.wav";
    paths[8] = "/p/Zebra/hat8.wav";
    SamplePathSnapshotBuilder builder;
    for (int k = 0; k < n; ++k)
    {
        const int i = (int) ((long long) k * 7919 % n);
        builder.add (n - i, paths[(size_t) i].data(), paths[(size_t) i].size());
    }
    const auto snapshot = builder.finish();
    ASSERT_NE (snapshot, nullptr);
    EXPECT_TRUE (snapshot->plainAscii);
    const auto* folders = SamplePathFolders::of (*snapshot);
    ASSERT_NE (folders, nullptr);
    EXPECT_LT (folders->starts.size(), 2000u);

    // Needles of one byte, two, and longer than the 16 bytes tested at once.
    std::vector<std::string> needles { "kick", "/p/", "kick0.", "hat450000.", "zzz", "wav", "7.w", "k", "9", "ki", "/p/d1499/kick449995.wav",
                                       "/p/d1499/kick449995.wavx", "/", "p/d1", "d12/h", "/sub/kick", "sub/", "b/k", "kick57/kick", "kick57/",
                                       "/kick", "d1/sub/h", "1/sub/h", "no name/", "e/", "5 no", "p/k", "kick5", "zebra", "a/z" };
    for (int border = 1; border < 4; ++border)
        for (int i : { border * n / 4 - 1, border * n / 4, border * n / 4 + 1, border * n / 3, border * n / 2 - 1 })
            if (i > 0 && i < n)
                needles.push_back ("t" + std::to_string (i) + ".");
    for (auto& path : paths)
        path = SamplePathIndex::asciiLower (juce::String (path));
    for (const auto& needle : needles)
    {
        std::vector<int> expected;
        for (int i = 0; i < n; ++i)
            if (paths[(size_t) i].find (needle) != std::string::npos)
                expected.push_back (n - i);
        std::sort (expected.begin(), expected.end());
        EXPECT_EQ (snapshot->idsContaining (needle, {}), expected) << needle;
    }
}

// A list read before its id list exists, at any depth: pages, positions, ids and counts of
// every order (ties and NULL keys included) are what the compiled SQL with OFFSET gives,
// for lists large enough to be walked by id and small enough to be looked up, and again
// after edits that change keys, names, rows and membership. The filter's own conditions
// are read once per library state, not once per page.
TEST (DatabaseQueryMeaning, DeepPagesAndPositionsOfANewListAreTheOffsetAnswer)
{
    const auto file = freshDatabaseFile();
    DatabaseManager m (file);
    std::vector<juce::String> paths;
    for (int i = 0; i < 4800; ++i)
        paths.push_back ("/d/" + juce::String (i / 800) + "/" + (i % 4 == 0 ? "loop_" : "hit_") + juce::String (i % 800) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 4800);
    // Equal values everywhere (the ID tie-break decides), NULLs on every sort key, equal
    // shuffle keys, and every name in six folders.
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = CASE WHEN ID % 7 = 0 THEN NULL ELSE ID % 5 END, "
                          "BPM_INT = CASE WHEN ID % 6 = 0 THEN NULL ELSE (ID % 4) * 40 END, "
                          "KEY_INT = CASE WHEN ID % 11 = 0 THEN NULL ELSE ID % 4 END, "
                          "IS_FAV = CASE WHEN ID % 8 = 0 THEN NULL ELSE ID % 2 END, "
                          "CATEGORY = ID % 3, IS_LOOP = (ID % 9 = 0), "
                          "TAGS = CASE WHEN ID % 5 < 2 THEN 'dark' ELSE '' END, "
                          "RANDOM_KEY = CASE WHEN ID % 13 = 0 THEN 777 ELSE RANDOM_KEY END, "
                          "PARENT_DIR = CASE WHEN ID % 97 = 0 THEN NULL ELSE PARENT_DIR END;"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (1, 3, 100);"));
    ASSERT_TRUE (exec (m, "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES (1,10,1),(1,4000,2);"));
    // The name ranks come from the paths held in memory, as after the first search.
    {
        BrowserFilter warm;
        warm.useFts = true;
        warm.searchText = "zzqq";
        m.queries.queryIds (warm, {});
    }

    // Counts the statements that test a filter's own condition (its category) on the rows
    // (not on the counts of each category the library keeps).
    std::atomic<int> conditionReads { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr
            && juce::String (sql).contains ("CATEGORY IN") && juce::String (sql).contains ("FROM SAMPLES"))
            ++*static_cast<std::atomic<int>*> (ctx);
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &conditionReads);

    const std::vector<NamedFilter> filters {
        { "none", [] (BrowserFilter&) {} },
        { "category (a third)", [] (BrowserFilter& f) { f.categories = { 1 }; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "dark" }; } },
        { "tempo", [] (BrowserFilter& f) { f.bpmMin = 40; f.bpmMax = 120; } },
        { "key (few)", [] (BrowserFilter& f) { f.key = 2; f.categories = { 0 }; } },
        { "folder", [] (BrowserFilter& f) { f.folderScope = "/d/3"; } },
        { "search and category", [] (BrowserFilter& f) { f.searchText = "hit"; f.categories = { 2 }; } },
    };

    const auto checkAll = [&] (const std::string& when)
    {
        forEveryOrder (filters, when, [&] (const BrowserFilter& f, const std::string& order)
        {
            const auto label = order + " seed " + std::to_string (f.shuffleSeed);
            const auto expected = idsByCompiledSql (m, f);
            const int n = (int) expected.size();

            // Deep pages first, before anything else of the list is read; in the shuffle also
            // across its turn, where the rows below the pivot begin.
            std::vector<int> offsets { n / 2, n - 1, 1, n - 40, n / 3 + 7, n + 5 };
            if (f.sortColumn == 1)
            {
                const auto pivot = SampleQueryService::shufflePivot (f.shuffleSeed);
                std::set<int> atOrAbove;
                for (const auto& id : RawDatabase (file).column ("SELECT ID FROM SAMPLES WHERE RANDOM_KEY >= " + std::to_string (pivot) + ";"))
                    atOrAbove.insert (std::stoi (id));
                const int turn = (int) (std::find_if (expected.begin(), expected.end(), [&] (int id) { return atOrAbove.count (id) == 0; })
                                        - expected.begin());
                for (int offset : { turn - 10, turn - 1, turn, turn + 1 })
                    offsets.push_back (std::max (offset, 1));
            }
            for (int offset : offsets)
            {
                if (offset < 0)
                    continue;
                std::vector<int> page;
                for (const auto& row : m.queries.queryPage (f, 50, offset, {}).rows)
                    page.push_back (row.id);
                const auto from = std::min (expected.begin() + std::min (offset, n), expected.end());
                const std::vector<int> slice (from, std::min (from + 50, expected.end()));
                EXPECT_EQ (page, slice) << label << " at " << offset;
            }
            expectPositionsAndIds (m, f, expected, label);
            EXPECT_EQ (m.queries.countMatching (f), n) << label;
        });
    };
    checkAll ("first");

    // Many deep pages and positions of one list read its condition once.
    BrowserFilter category;
    category.useFts = true;
    category.sortColumn = 4;
    category.categories = { 1 };
    m.queries.queryPage (category, 50, 50, {});
    const int before = conditionReads.load();
    for (int offset = 100; offset < 1500; offset += 100)
    {
        m.queries.queryPage (category, 50, offset, {});
        m.queries.findRowIndex (category, offset + 1, {});
    }
    EXPECT_EQ (conditionReads.load() - before, 0) << "the set read by the first page serves the others";
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = 3 WHERE ID = 5;"));
    for (int offset = 100; offset < 1500; offset += 100)
        m.queries.queryPage (category, 50, offset, {});
    EXPECT_EQ (conditionReads.load() - before, 1) << "one read after the edit";

    // Edits of keys, names, membership and rows: nothing read before them answers after.
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET BPM_INT = 80, KEY_INT = 2, DUR_MS = NULL WHERE ID % 10 = 3;"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 1, TAGS = 'dark' WHERE ID % 17 = 4;"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET FILENAME = 'aaa_renamed.wav' WHERE ID IN (4500, 12, 2222);"));
    ASSERT_TRUE (exec (m, "DELETE FROM SAMPLES WHERE ID % 29 = 1;"));
    ASSERT_EQ (m.insertSampleBatch ({ "/d/3/loop_new_1.wav", "/d/1/hit_new_2.wav", "/d/3/aaa_0.wav" }), 3);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 1, BPM_INT = 100 WHERE ID > 4800;"));
    checkAll ("after edits");

    // The integer orders read into memory once a list misses them (the window reads them in
    // the background): pages and positions from the lists' rows, carried over commits that
    // move rows across the runs the orders are cut into, tie their keys, add and delete rows;
    // read again after another process's write.
    int orderReads = 0;
    m.queries.onOrderKeysWanted = [&]
    {
        ++orderReads;
        m.queries.readOrderKeys ({});
    };
    const int servedBefore = m.queries.listsServedFromOrderKeys();
    checkAll ("order keys");
    EXPECT_EQ (orderReads, 5) << "each integer order is read once";
    EXPECT_GT (m.queries.listsServedFromOrderKeys(), servedBefore + 500) << "the integer orders did not answer";
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = 4 - IFNULL(DUR_MS, 0), RANDOM_KEY = RANDOM_KEY / 3, KEY_INT = NULL, "
                          "BPM_INT = 0, IS_FAV = 1 - IFNULL(IS_FAV, 1) WHERE ID % 10 = 1;"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = 2, BPM_INT = 80, KEY_INT = 3, IS_FAV = 1, RANDOM_KEY = 777 WHERE ID % 23 = 2;"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET DUR_MS = NULL, KEY_INT = NULL WHERE ID IN (30, 31, 4700);"));
    ASSERT_TRUE (exec (m, "DELETE FROM SAMPLES WHERE ID % 37 = 3;"));
    ASSERT_EQ (m.insertSampleBatch ({ "/d/4/loop_keyed_1.wav", "/d/2/hit_keyed_2.wav" }), 2);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 1, DUR_MS = 0, BPM_INT = 120, KEY_INT = 0, IS_FAV = 0, RANDOM_KEY = 1 WHERE ID > 4803;"));
    checkAll ("order keys carried over edits");
    EXPECT_EQ (orderReads, 5) << "the orders were read again, not carried";
    {
        RawDatabase other (file);
        ASSERT_TRUE (other.exec ("UPDATE SAMPLES SET DUR_MS = 3, RANDOM_KEY = 5, BPM_INT = 40 WHERE ID % 9 = 5;"));
    }
    checkAll ("order keys after another process wrote");
    EXPECT_EQ (orderReads, 10) << "another process's write was carried";
    m.queries.onOrderKeysWanted = nullptr;

    // While the columns hold their values and no order yet: counts and lists in id order
    // from them, the other orders by SQL; and after an edit made meanwhile, all by SQL.
    {
        std::promise<void> valuesIn, checked;
        auto checkedFuture = checked.get_future();
        auto valuesInFuture = valuesIn.get_future();
        auto warm = std::async (std::launch::async, [&]
        {
            return m.queries.warmColumns ({}, [&]
            {
                valuesIn.set_value();
                checkedFuture.wait();
            });
        });
        const bool held = valuesInFuture.wait_for (std::chrono::seconds (30)) == std::future_status::ready;
        EXPECT_TRUE (held) << "the values were never in";
        if (held)
        {
            EXPECT_FALSE (m.queries.columnsWhole());
            const int served = m.queries.listsServedFromColumns();
            checkAll ("values only");
            EXPECT_GT (m.queries.listsServedFromColumns(), served) << "nothing came from the values";
            EXPECT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 1, DUR_MS = 4, FILENAME = 'aab.wav' WHERE ID % 19 = 6;"));
            checkAll ("values only, after an edit");
        }
        checked.set_value();
        EXPECT_TRUE (warm.get());
        EXPECT_TRUE (m.queries.columnsWhole());
        checkAll ("values and orders read before an edit");
    }

    // The same from the columns in memory, which read no list's condition.
    ASSERT_TRUE (m.queries.warmColumns ({}));
    EXPECT_GT (m.queries.columnsMemory(), 0u);
    checkAll ("columns");
    const auto readsOfTheCondition = [&]
    {
        const int at = conditionReads.load();
        for (int column : { 1, 2, 4, 6 })
        {
            category.sortColumn = column;
            for (int offset : { 700, 1100, 20 })
            {
                m.queries.queryPage (category, 50, offset, {});
                m.queries.findRowIndex (category, offset + 1, {});
            }
            m.queries.countMatching (category);
        }
        return conditionReads.load() - at;
    };
    EXPECT_EQ (readsOfTheCondition(), 0);

    // Kept current through edits of keys, names and rows, inserts and deletes.
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET BPM_INT = 40, KEY_INT = NULL, IS_FAV = 1 WHERE ID % 10 = 7;"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 0, TAGS = 'dark,new' WHERE ID % 13 = 5;"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET FILENAME = 'zzz_last.wav', PARENT_DIR = '/a' WHERE ID IN (7, 1500, 3001);"));
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET FILENAME = '', RANDOM_KEY = 777, DUR_MS = 2 WHERE ID IN (8, 2000);"));
    ASSERT_TRUE (exec (m, "DELETE FROM SAMPLES WHERE ID % 31 = 2;"));
    ASSERT_EQ (m.insertSampleBatch ({ "/d/2/loop_more_1.wav", "/d/0/hit_more_2.wav", "/d/5/Aaa_0.wav" }), 3);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 1, IS_LOOP = 1 WHERE ID > 4803;"));
    checkAll ("columns after edits");
    EXPECT_EQ (readsOfTheCondition(), 0) << "the edits were read into the columns";

    // One row at a time, each edit moving it in some order or list, read between them.
    const std::vector<const char*> singleEdits {
        "UPDATE SAMPLES SET FILENAME = 'a_first.wav', PARENT_DIR = '/z' WHERE ID = 100;",
        "UPDATE SAMPLES SET DUR_MS = 1, BPM_INT = 200, KEY_INT = 0, IS_FAV = 0, RANDOM_KEY = 5 WHERE ID = 101;",
        "UPDATE SAMPLES SET CATEGORY = 1, TAGS = 'dark', IS_LOOP = 1 WHERE ID = 102;",
        "UPDATE SAMPLES SET CATEGORY = 2, TAGS = 'light' WHERE ID = 103;",
        "DELETE FROM SAMPLES WHERE ID = 104;",
    };
    for (const auto* edit : singleEdits)
    {
        ASSERT_TRUE (exec (m, edit));
        for (const auto& filter : { filters[0], filters[1], filters[4] })
            for (int column : { 1, 2, 3, 4, 5, 6, 7 })
            {
                BrowserFilter f;
                f.useFts = true;
                f.sortColumn = column;
                f.shuffleSeed = 1 << 29;
                filter.set (f);
                const auto expected = idsByCompiledSql (m, f);
                const auto label = std::string (edit) + ", " + filter.name + ", sort " + std::to_string (column);
                EXPECT_EQ (m.queries.queryIds (f, {}), expected) << label;
                EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << label;
                for (int id : { 100, 101, 102, 103, 104 })
                {
                    const auto at = std::find (expected.begin(), expected.end(), id);
                    EXPECT_EQ (m.queries.findRowIndex (f, id, {}), at == expected.end() ? -1 : (int) (at - expected.begin())) << label << " id " << id;
                }
            }
    }
    EXPECT_EQ (readsOfTheCondition(), 0) << "each edit was read into the columns";
    EXPECT_GT (m.queries.columnsMemory(), 0u);

    // Another process's commit is not among this one's changed rows: the lists go back to
    // SQL until the columns are read again.
    {
        sqlite3* other = nullptr;
        ASSERT_EQ (sqlite3_open_v2 (file.getFullPathName().toRawUTF8(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ (sqlite3_exec (other, "UPDATE SAMPLES SET CATEGORY = 1, BPM_INT = 60, FILENAME = 'b.wav' WHERE ID % 9 = 4;",
                                 nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close (other);
    }
    checkAll ("after another process wrote");
    EXPECT_EQ (m.queries.columnsMemory(), 0u);
    ASSERT_TRUE (m.queries.warmColumns ({}));
    checkAll ("columns read again");
    EXPECT_EQ (readsOfTheCondition(), 0);

    // A library without some order's index (a large import drops them until its end): those
    // orders are sorted in memory instead.
    ASSERT_TRUE (exec (m, "DROP INDEX idx_sort_name; DROP INDEX idx_pack_sort; DROP INDEX idx_dur;"));
    m.queries.forgetCaches();
    ASSERT_TRUE (m.queries.warmColumns ({}));
    checkAll ("columns, some orders sorted in memory");
    EXPECT_EQ (readsOfTheCondition(), 0);
}

// A read of the columns stopped once their values are in (the window closing, the library
// wiped) leaves no half of them behind, and columns dropped before it are still wanted.
TEST (DatabaseQueryMeaning, AColumnsReadStoppedAfterItsValuesLeavesNothingHalfRead)
{
    DatabaseManager m (freshDatabaseFile());
    std::vector<juce::String> paths;
    for (int i = 0; i < 500; ++i)
        paths.push_back ("/s/" + juce::String (i % 7) + "/hit_" + juce::String ((i * 37) % 500) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 500);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = ID % 3, DUR_MS = ID % 11;"));
    ASSERT_TRUE (m.queries.warmColumns ({}));

    BrowserFilter f;
    f.useFts = true;
    f.categories = { 1 };
    f.sortColumn = 3;
    {
        RawDatabase other (m.getDatabaseFile());
        ASSERT_TRUE (other.exec ("UPDATE SAMPLES SET CATEGORY = 1 WHERE ID % 10 = 2;"));
    }
    EXPECT_EQ (m.queries.queryIds (f, {}), idsByCompiledSql (m, f));
    ASSERT_TRUE (m.queries.columnsWanted()) << "another process's write did not drop the columns";

    std::atomic<bool> stop { false };
    EXPECT_FALSE (m.queries.warmColumns ([&] { return ! stop.load(); }, [&] { stop = true; }));
    EXPECT_TRUE (stop.load()) << "the values never came in";
    EXPECT_EQ (m.queries.columnsMemory(), 0u) << "half-read columns were left";
    EXPECT_FALSE (m.queries.columnsWhole());
    EXPECT_TRUE (m.queries.columnsWanted()) << "the stopped read forgot they are to be read again";
    for (int column : { 0, 3, 4 })
    {
        f.sortColumn = column;
        const auto expected = idsByCompiledSql (m, f);
        EXPECT_EQ (m.queries.queryIds (f, {}), expected) << "sort " << column;
        EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << "sort " << column;
    }

    ASSERT_TRUE (m.queries.warmColumns ({}));
    EXPECT_FALSE (m.queries.columnsWanted());
    EXPECT_TRUE (m.queries.columnsWhole());
}

// A list read by SQL before a commit is carried over it: its rows (and the loop flag's rows
// loop and one-shot lists are made from) are brought up to date by testing only the rows the
// commit changed, never by reading the list again; pages, positions and counts stay what the
// compiled SQL gives. A commit of very many rows, or another process's, has the list read again.
TEST (DatabaseQueryMeaning, ListsReadBeforeACommitAreCarriedOverItByTheRowsItChanged)
{
    const auto file = freshDatabaseFile();
    DatabaseManager m (file);
    std::vector<juce::String> paths;
    // Lists too long to be read whole in their order (more than 2,000 rows and 1/32 of all).
    for (int i = 0; i < 8000; ++i)
        paths.push_back ("/c/" + juce::String (i / 500) + "/" + (i % 5 == 0 ? "Loop_" : "hit_") + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), 8000);
    ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = ID % 3, IS_LOOP = (ID % 4 = 0), BPM_INT = (ID % 3) * 60, "
                          "TAGS = CASE WHEN ID % 2 = 0 THEN 'dark' ELSE '' END;"));
    {
        BrowserFilter warm; // the paths in memory, as after the first paint
        warm.useFts = true;
        warm.searchText = "zzqq";
        m.queries.queryIds (warm, {});
    }

    // Statements that read a list's rows whole: its set, the loop flag's rows, or a count.
    std::atomic<int> wholeReads { 0 };
    const auto trace = [] (unsigned, void* ctx, void* statement, void*)
    {
        if (const char* sql = sqlite3_sql (static_cast<sqlite3_stmt*> (statement)); sql != nullptr
            && (juce::String (sql).startsWith ("SELECT ID FROM SAMPLES WHERE") || juce::String (sql).startsWith ("SELECT COUNT(*) FROM SAMPLES WHERE")))
            ++*static_cast<std::atomic<int>*> (ctx);
        return 0;
    };
    for (auto& slot : m.connection.readers)
        sqlite3_trace_v2 (slot.handle.load(), SQLITE_TRACE_STMT, trace, &wholeReads);

    const std::vector<NamedFilter> lists {
        { "category", [] (BrowserFilter& f) { f.categories = { 1 }; } },
        { "one-shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "dark" }; } },
        { "tempo", [] (BrowserFilter& f) { f.bpmMin = 100; f.bpmMax = 150; } },
        { "loops with a tag", [] (BrowserFilter& f) { f.loopMode = 1; f.tags = { "dark" }; } },
    };
    // Each commit, and whether a list read before it is read whole again after it.
    struct Commit
    {
        const char* name;
        std::function<void()> make;
        bool readAgain;
    };
    const std::vector<Commit> commits {
        { "a rating elsewhere", [&] { ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET RATING = 4 WHERE ID = 7;")); }, false },
        { "rows moved into and out of every list",
          [&] { ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = (CATEGORY + 1) % 3, IS_LOOP = 1 - IS_LOOP, BPM_INT = 120 - BPM_INT, "
                                       "TAGS = CASE TAGS WHEN '' THEN 'dark' ELSE '' END WHERE ID IN (10, 11, 12, 13, 7999);")); }, false },
        { "a row deleted", [&] { ASSERT_TRUE (exec (m, "DELETE FROM SAMPLES WHERE ID IN (14, 1500);")); }, false },
        { "rows added", [&] { ASSERT_EQ (m.insertSampleBatch ({ "/c/9/loop_new.wav", "/c/9/hit_new.wav" }), 2);
                              ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET CATEGORY = 1, BPM_INT = 120, TAGS = 'dark' WHERE ID > 8000;")); }, false },
        { "a name that now holds a loop", [&] { ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET FILENAME = 'my_loop_22.wav', FILEPATH = '/c/0/my_loop_22.wav' WHERE ID = 22;")); }, false },
        { "very many rows", [&] { ASSERT_TRUE (exec (m, "UPDATE SAMPLES SET IS_LOOP = 1 - IS_LOOP, CATEGORY = (CATEGORY + 2) % 3 WHERE ID > 400;")); }, true },
        { "another process", [&]
          {
              RawDatabase other (file);
              ASSERT_TRUE (other.exec ("UPDATE SAMPLES SET IS_LOOP = 1 - IS_LOOP, CATEGORY = 1, TAGS = 'dark' WHERE ID IN (30, 31);"));
          }, true },
    };

    // The shuffle and length orders are read into memory once a list misses them, as the
    // window does in the background, and carried over commits as the lists are.
    m.queries.onOrderKeysWanted = [&] { m.queries.readOrderKeys ({}); };

    // Every list in the id, name, shuffle and length orders: pages at three depths, three
    // positions and the count; the reads whole among them.
    const std::vector<int> columns { 0, 3, 1, 4 };
    const auto checkAll = [&] (const std::string& when)
    {
        std::vector<std::pair<BrowserFilter, std::vector<int>>> expected;
        for (const auto& list : lists)
            for (int column : columns)
            {
                BrowserFilter f;
                f.useFts = true;
                f.sortColumn = column;
                f.shuffleSeed = 1 << 30;
                list.set (f);
                expected.emplace_back (f, idsByCompiledSql (m, f));
            }
        const int before = wholeReads.load();
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const auto& [f, ids] = expected[i];
            const auto label = when + ", " + lists[i / columns.size()].name + ", sort " + std::to_string (f.sortColumn);
            const int n = (int) ids.size();
            for (int offset : { n / 2, 1, n - 30 })
            {
                std::vector<int> page;
                for (const auto& row : m.queries.queryPage (f, 50, std::max (offset, 0), {}).rows)
                    page.push_back (row.id);
                const auto from = ids.begin() + std::clamp (offset, 0, n);
                EXPECT_EQ (page, std::vector<int> (from, std::min (from + 50, ids.end()))) << label << " at " << offset;
            }
            for (int at : { 0, n / 3, n - 1 })
                if (at >= 0 && at < n)
                    EXPECT_EQ (m.queries.findRowIndex (f, ids[(size_t) at], {}), at) << label;
            EXPECT_EQ (m.queries.countMatching (f), n) << label;
        }
        return wholeReads.load() - before;
    };

    EXPECT_GT (checkAll ("first"), 0);
    const int servedByKeys = m.queries.listsServedFromOrderKeys();
    EXPECT_GT (servedByKeys, 0) << "the shuffle and length orders were not read";
    for (const auto& commit : commits)
    {
        commit.make();
        const int reads = checkAll (std::string ("after ") + commit.name);
        if (commit.readAgain)
            EXPECT_GT (reads, 0) << commit.name;
        else
            EXPECT_EQ (reads, 0) << commit.name << ": lists read whole again";
    }
    EXPECT_GT (m.queries.listsServedFromOrderKeys(), servedByKeys + 400) << "the orders were not carried";
}

// A tempo or key set by hand is the one the table shows, so every list goes by it: the tempo
// and key filters, the reference window, the tempo and key orders and the counts, read by SQL,
// by the in-memory columns and from the kept value counts, and again after an edit by hand.
TEST (DatabaseQueryMeaning, TempoAndKeySetByHandAreTheOnesListsGoBy)
{
    DatabaseManager m (freshDatabaseFile());
    constexpr int rows = 48;
    std::vector<juce::String> paths;
    for (int i = 1; i <= rows; ++i)
        paths.push_back ("/h/Kit/hit_" + juce::String (i) + ".wav");
    ASSERT_EQ (m.insertSampleBatch (paths), rows);

    // Detected values with NULLs and zeros among them; a tempo set by hand on every fifth row
    // (far from the detected one, or on a row without one), a key on every fourth.
    struct Row
    {
        int id;
        std::optional<int> bpm, key;
        int manualBpm = 0, manualKey = -1;
        std::optional<int> tempo() const { return manualBpm > 0 ? std::optional<int> (manualBpm) : bpm; }
        std::optional<int> tonic() const { return manualKey >= 0 ? std::optional<int> (manualKey) : key; }
    };
    std::vector<Row> lib;
    const int detected[] = { 0, 90, 120, 140, 175 };
    const int byHand[] = { 95, 121, 60, 199 };
    for (int id = 1; id <= rows; ++id)
    {
        Row r { id, {}, {} };
        if (id % 9 != 0)
            r.bpm = detected[id % 5];
        if (id % 10 != 7)
            r.key = id % 13 - 1;
        if (id % 5 == 0)
            r.manualBpm = byHand[(id / 5) % 4];
        if (id % 4 == 1)
            r.manualKey = (id * 5) % 12;
        lib.push_back (r);
    }
    const auto sqlOf = [] (const std::optional<int>& v) { return v ? juce::String (*v) : juce::String ("NULL"); };
    ASSERT_TRUE (m.withWriterTransaction ([&]
    {
        for (const auto& r : lib)
            if (! exec (m, "UPDATE SAMPLES SET BPM_INT=" + sqlOf (r.bpm) + ", KEY_INT=" + sqlOf (r.key) + ", DUR_MS=500 WHERE ID=" + juce::String (r.id) + ";"))
                return false;
        return true;
    }));
    for (const auto& r : lib)
        if (r.manualBpm > 0 || r.manualKey >= 0)
            m.setManualBpmKey ({ r.id }, r.manualBpm, r.manualKey);

    struct Case
    {
        const char* label;
        std::function<void (BrowserFilter&)> set;
        std::function<bool (const Row&)> meaning; // empty: every row
        int sortColumn = 0;                        // 5 key, 6 tempo: the order to expect
    };
    const auto within = [] (const std::optional<int>& v, int lo, int hi) { return v && *v >= lo && *v <= hi; };
    const Case cases[] = {
        { "tempo 85..100", [] (BrowserFilter& f) { f.bpmMin = 85; f.bpmMax = 100; }, [&] (const Row& r) { return within (r.tempo(), 85, 100); } },
        { "tempo from 190", [] (BrowserFilter& f) { f.bpmMin = 190; }, [&] (const Row& r) { return within (r.tempo(), 190, 1000); } },
        { "tempo up to 70", [] (BrowserFilter& f) { f.bpmMax = 70; }, [&] (const Row& r) { return within (r.tempo(), 1, 70); } },
        { "key 5", [] (BrowserFilter& f) { f.key = 5; }, [] (const Row& r) { return r.tonic() == 5; } },
        { "key 0", [] (BrowserFilter& f) { f.key = 0; }, [] (const Row& r) { return r.tonic() == 0; } },
        { "reference 121 +- 1", [] (BrowserFilter& f) { f.matchReference = true; f.referenceBpm = 121; f.bpmTolerance = 1; },
          [&] (const Row& r) { return within (r.tempo(), 120, 122); } },
        { "reference key 10", [] (BrowserFilter& f) { f.matchReference = true; f.referenceKey = 10; }, [] (const Row& r) { return r.tonic() == 10; } },
        { "tempo order up", [] (BrowserFilter& f) { f.sortColumn = 6; }, {}, 6 },
        { "tempo order down", [] (BrowserFilter& f) { f.sortColumn = 6; f.sortAscending = false; }, {}, 6 },
        { "key order up", [] (BrowserFilter& f) { f.sortColumn = 5; }, {}, 5 },
        { "key order down, tempo from 100", [] (BrowserFilter& f) { f.sortColumn = 5; f.sortAscending = false; f.bpmMin = 100; },
          [&] (const Row& r) { return within (r.tempo(), 100, 1000); }, 5 },
    };

    const auto expectedOf = [&] (const Case& c, const BrowserFilter& f)
    {
        std::vector<const Row*> in;
        for (const auto& r : lib)
            if (! c.meaning || c.meaning (r))
                in.push_back (&r);
        if (c.sortColumn != 0)
        {
            // NULL first, then by value, equal values by id; down is the exact reverse.
            std::stable_sort (in.begin(), in.end(), [&] (const Row* a, const Row* b)
            {
                const auto x = c.sortColumn == 6 ? a->tempo() : a->tonic();
                const auto y = c.sortColumn == 6 ? b->tempo() : b->tonic();
                return x.value_or (std::numeric_limits<int>::min()) < y.value_or (std::numeric_limits<int>::min());
            });
            if (! f.sortAscending)
                std::reverse (in.begin(), in.end());
        }
        std::vector<int> ids;
        for (const auto* r : in)
            ids.push_back (r->id);
        return ids;
    };
    const auto checkAll = [&] (const std::string& when)
    {
        for (const auto& c : cases)
        {
            BrowserFilter f;
            f.useFts = true;
            c.set (f);
            const auto expected = expectedOf (c, f);
            const auto label = when + ", " + c.label;
            ASSERT_FALSE (expected.empty()) << label;
            expectList (m, f, expected, label);
            // The count a fresh process gives, from the kept value counts where they serve it
            // and by the list's own SQL where they are set aside.
            for (const bool kept : { true, false })
            {
                m.queries.forgetCaches();
                m.queries.trustValueCounts (kept);
                EXPECT_EQ (m.queries.countMatching (f), (int) expected.size()) << label << (kept ? " (kept counts)" : " (SQL)");
            }
            m.queries.trustValueCounts (true);
        }
    };

    checkAll ("by SQL");
    ASSERT_TRUE (m.queries.warmColumns ({}));
    checkAll ("by the columns");

    // Edits by hand, on the rows the columns hold: a tempo set, one cleared, a key set on a
    // row without one.
    const auto edit = [&] (int id, int manualBpm, int manualKey)
    {
        auto& r = lib[(size_t) id - 1];
        r.manualBpm = manualBpm;
        r.manualKey = manualKey;
        m.setManualBpmKey ({ id }, manualBpm, manualKey);
    };
    edit (2, 88, -1);
    edit (5, 0, -1);
    edit (7, 0, 5);
    checkAll ("after edits by hand");
}
