// Browser filters run against a generated library: every query agrees on the list.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

#include <set>

using namespace velto::test;

namespace
{
// The library shared by the tests that call fixture(). The paths stay in insertion order, so
// expected counts can be worked out from them without asking the database.
struct FixtureLibrary
{
    std::unique_ptr<DatabaseManager> manager;
    std::vector<juce::String> paths; // index = id - 1
};

// Runs SQL straight on the manager's writer connection. The fixture calls it inside
// withWriterTransaction, so a false result can be passed back through the callback.
bool execWriter (DatabaseManager& manager, const juce::String& sql)
{
    return SqliteConnection::exec (manager.connection.writer.load(), sql.toRawUTF8());
}

// The function-local static is built by the first call and kept for the whole test run, so later
// tests see the same rows. A test that changes manager state, such as loading columns, has to undo
// it.
const FixtureLibrary& fixture()
{
    static FixtureLibrary library = []
    {
        FixtureLibrary lib;
        lib.manager = std::make_unique<DatabaseManager> (freshDatabaseFile());
        auto& m = *lib.manager;

        // Near misses are deliberate: "/S/Drums2" shares a text prefix with "/S/Drums", "/S/drums"
        // differs only in case, and "/S/a_b%c" holds both LIKE wildcards.
        const juce::StringArray folders { "/S/Drums", "/S/Drums/sub", "/S/Drums2", "/S/drums", "/S/a_b%c", "/S/Loops",
                                          "/S/Orchestra", "/S/x" };
        // The "#" is a placeholder for the row's index. The names mix wildcards, punctuation, a
        // search operator word and characters that take four bytes in UTF-8.
        const juce::StringArray names { "kick_#.wav", "Snare #.wav", "100%_kick#.wav", "hat-#.aif", "pad(#).wav",
                                        "bass!!!#.wav", juce::String::fromUTF8 ("\xf0\x9d\x84\x9e" "clef#.wav"),
                                        juce::String::fromUTF8 ("\xf0\x9f\x98\x80" "smile#.wav"), "loop_#_120bpm.wav",
                                        "OR_thing#.wav", "Kick #.wav" };
        // Folder and name cycle at different rates so that they mix. For i = 37 the folder is 37 %
        // 8 = 5 and the name is (37 / 3) % 11 = 1, giving "/S/Loops/Snare 37.wav". The index is
        // part of each name, so no two paths are equal and all 220 can be inserted.
        for (int i = 0; i < 220; ++i)
            lib.paths.push_back (folders[i % folders.size()] + "/" + names[(i / 3) % names.size()].replace ("#", juce::String (i)));
        EXPECT_EQ (m.insertSampleBatch (lib.paths), 220);

        // A fixed seed repeats the same draws from run to run. Expected counts for these columns
        // are still read back with SQL instead of being written down as numbers.
        juce::Random random (42);
        // Covers untagged rows, mixed case, both separators, a tag made of LIKE wildcards, and
        // "darker", which must not count as "dark".
        const juce::StringArray tagTexts { "", "dark", "Dark,punchy", "dark|wet", "drums", "50%_off", "darker" };
        // One transaction holds all the updates and inserts. The callback's result reaches
        // EXPECT_TRUE, so a failed statement shows up as a test failure.
        EXPECT_TRUE (m.withWriterTransaction ([&]
        {
            for (int id = 1; id <= 220; ++id)
            {
                const int durations[] = { 0, 500, 1500, 2500, 12000 };
                const int tempos[] = { 0, 90, 120, 140 };
                const int categories[] = { -1, 1, 2, 8 };
                // About two rows in three get a 12-byte blob; the others get 4 bytes, which the
                // galaxy test expects to be skipped.
                const bool goodBlob = random.nextInt (3) != 0;
                // Values are joined into the text, which works only while no tag text holds a
                // single quote. Ids 17, 34 and so on up to 204 share RANDOM_KEY 0, so shuffled
                // pages and row positions agree only if ties are ordered the same way in each
                // query.
                const juce::String sql = "UPDATE SAMPLES SET DUR_MS=" + juce::String (durations[random.nextInt (5)])
                    + ", BPM_INT=" + juce::String (tempos[random.nextInt (4)]) + ", KEY_INT=" + juce::String (random.nextInt (4) - 1)
                    + ", IS_FAV=" + juce::String (random.nextInt (2)) + ", RATING=" + juce::String (random.nextInt (6))
                    + ", CATEGORY=" + juce::String (categories[random.nextInt (4)]) + ", IS_LOOP=" + juce::String (random.nextInt (2))
                    + ", TAGS='" + tagTexts[random.nextInt (tagTexts.size())] + "'"
                    + ", FEATURES_BLOB=" + (goodBlob ? "x'0000DC430000803E6666663F'" : "x'0000DC43'")
                    + (id % 17 == 0 ? ", RANDOM_KEY=0" : "") // some equal shuffle keys
                    + " WHERE ID=" + juce::String (id) + ";";
                if (! execWriter (m, sql))
                    return false;
            }
            // Sample 3 appears twice in the history and is the source of two variation sets. A
            // filter that joined these tables carelessly would list rows twice, which
            // expectConsistent reports. Sample 5 is in both the basket and crate 1.
            return execWriter (m, "INSERT INTO BASKET (SAMPLE_ID, ADDED_AT) VALUES (5,1),(9,2),(40,3),(77,4);")
                && execWriter (m, "INSERT INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) VALUES (1,5,1),(1,6,1),(1,100,1),(2,7,1);")
                && execWriter (m, "INSERT INTO AUDITION_HISTORY (SAMPLE_ID, FILEPATH, HEARD_AT) VALUES (3,'',10),(4,'',20),(3,'',30),(60,'',5);")
                && execWriter (m, "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (1, 3, 100), (2, 3, 200);")
                && execWriter (m, "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES (1,10,1),(1,11,2),(2,12,1),(2,13,1);");
        }));
        return lib;
    }();
    return library;
}

// Checks that pages, id list, count and row positions describe the same list; gives the list.
std::vector<int> expectConsistent (const BrowserFilter& filter, const std::string& label)
{
    // The empty braces passed to the queries below are empty callbacks, meaning the query is not
    // to be cancelled.
    const auto& queries = fixture().manager->queries;
    const auto ids = queries.queryIds (filter, {});
    EXPECT_EQ ((int) ids.size(), queries.countMatching (filter)) << label;
    // A set drops duplicates, so a smaller set means that some id came back more than once.
    EXPECT_EQ (std::set<int> (ids.begin(), ids.end()).size(), ids.size()) << label << " repeats ids";

    std::vector<int> paged;
    // 23 does not divide 220, so the full list ends in a partial page: nine full pages cover 207
    // rows and the tenth holds 13. A list that is an exact multiple of 23 ends with an empty page
    // instead.
    for (int offset = 0;; offset += 23)
    {
        const auto page = queries.queryPage (filter, 23, offset, {});
        for (const auto& row : page.rows)
            paged.push_back (row.id);
        if (page.rows.size() < 23)
            break;
    }
    EXPECT_EQ (paged, ids) << label;

    // Samples about a dozen positions to keep the many combinations affordable. With 220 ids the
    // step is 1 + 18 = 19, so rows 0, 19, ... 209 are looked up.
    for (size_t i = 0; i < ids.size(); i += 1 + ids.size() / 12)
        EXPECT_EQ (queries.findRowIndex (filter, ids[i], {}), (int) i) << label << " id " << ids[i];
    // The stepping above usually misses the last row (219 of 220), so it is checked separately.
    // The guard is needed because back() on an empty vector is undefined.
    if (! ids.empty())
        EXPECT_EQ (queries.findRowIndex (filter, ids.back(), {}), (int) ids.size() - 1) << label;
    return ids;
}

int count (const BrowserFilter& filter)
{
    return fixture().manager->queries.countMatching (filter);
}

// Counts on the generated paths alone, giving an expected value that does not depend on the SQL
// under test.
int countPaths (const std::function<bool (const juce::String&)>& predicate)
{
    int n = 0;
    for (const auto& p : fixture().paths)
        n += predicate (p) ? 1 : 0;
    return n;
}
} // namespace

TEST (DatabaseQuery, DefaultFilterCompiles)
{
    // The constant condition lets further clauses be appended uniformly as " AND ...", whichever
    // of them comes first.
    const auto compiled = SampleQueryService::compileFilter ({});
    EXPECT_EQ (compiled.where, " WHERE 1=1");
    EXPECT_EQ (compiled.orderBy, " ORDER BY ID ASC");
    EXPECT_TRUE (compiled.params.empty());
}

TEST (DatabaseQuery, EveryFilterAndOrderAgrees)
{
    std::vector<std::pair<std::string, BrowserFilter>> filters;
    // Starts from a fresh default filter on each call, so no setting leaks from one case into the
    // next.
    const auto add = [&] (const std::string& label, auto&& change)
    {
        BrowserFilter f;
        change (f);
        filters.emplace_back (label, f);
    };
    add ("default", [] (BrowserFilter&) {});
    add ("search kick fts", [] (BrowserFilter& f) { f.searchText = "kick"; f.useFts = true; });
    add ("search kick like", [] (BrowserFilter& f) { f.searchText = "Kick"; });
    add ("search tag", [] (BrowserFilter& f) { f.searchText = "#Dark snare"; f.useFts = true; });
    add ("categories", [] (BrowserFilter& f) { f.categories = { 1, 2 }; });
    add ("tags", [] (BrowserFilter& f) { f.tags = { "dark" }; });
    add ("tempo range", [] (BrowserFilter& f) { f.bpmMin = 100; f.bpmMax = 150; });
    add ("tempo max", [] (BrowserFilter& f) { f.bpmMax = 120; });
    add ("key", [] (BrowserFilter& f) { f.key = 1; });
    add ("short", [] (BrowserFilter& f) { f.durationClass = 1; });
    add ("long", [] (BrowserFilter& f) { f.durationClass = 3; });
    add ("loops", [] (BrowserFilter& f) { f.loopMode = 1; });
    add ("one-shots", [] (BrowserFilter& f) { f.loopMode = 2; });
    // One folder is given without a trailing slash and one with it; both spellings have to work.
    add ("excluded", [] (BrowserFilter& f) { f.excludedFolders.add ("/S/Drums"); f.excludedFolders.add ("/S/x/"); });
    add ("scope", [] (BrowserFilter& f) { f.folderScope = "/S/Drums"; });
    add ("rating", [] (BrowserFilter& f) { f.minRating = 3; });
    add ("favourites", [] (BrowserFilter& f) { f.favouritesOnly = true; });
    add ("basket", [] (BrowserFilter& f) { f.basketOnly = true; });
    add ("crate", [] (BrowserFilter& f) { f.crateId = 1; });
    add ("recent", [] (BrowserFilter& f) { f.recent50 = true; });
    add ("variation set", [] (BrowserFilter& f) { f.variationSetId = 1; });
    add ("variation source", [] (BrowserFilter& f) { f.variationSourceId = 3; });
    add ("variations only", [] (BrowserFilter& f) { f.variationsOnly = true; });
    add ("reference", [] (BrowserFilter& f) { f.matchReference = true; f.referenceBpm = 118; f.referenceKey = 2; });
    add ("combined", [] (BrowserFilter& f) { f.searchText = "wav"; f.useFts = true; f.categories = { 8, -1 }; f.minRating = 1; });
    // Matches no row, which takes the empty list through paging, counting and comparison.
    add ("nothing", [] (BrowserFilter& f) { f.searchText = "zzzz-nothing"; });

    std::vector<std::pair<int, int>> orders; // sort column, seed
    // Column 1 is the shuffle order and depends on a seed, so it is left out here and added below
    // once per seed.
    for (int column = 0; column <= 9; ++column)
        if (column != 1)
            orders.push_back ({ column, 0 });
    // Includes zero, a negative and the largest int, the kinds of seed for which the pivot falls
    // back to 0, beside seeds that rotate the order.
    for (int seed : { 0, 12345, 1 << 30, -5, 2147483647, 7 })
        orders.push_back ({ 1, seed });

    // Then again from the columns in memory: the same lists as SQL read.
    auto& queries = fixture().manager->queries;
    // Holds the lists of the SQL pass in visiting order: 26 filters times 24 orders (9 columns in
    // two directions plus 6 shuffles), 624 in all. The second pass finds its counterpart by
    // position, so both passes must loop identically.
    std::vector<std::vector<int>> bySql;
    for (bool columns : { false, true })
    {
        if (columns)
            ASSERT_TRUE (queries.warmColumns ({}));
        size_t k = 0;
        for (auto& [label, filter] : filters)
            for (auto [column, seed] : orders)
                for (bool ascending : { true, false })
                {
                    // Shuffle runs once per seed, without a descending variant. Skipping before k
                    // is advanced keeps k in step with the stored lists.
                    if (column == 1 && ! ascending)
                        continue;
                    // The filter is a reference into the vector, so these fields keep their last
                    // values. All three are set again for each combination, which keeps the second
                    // pass independent of the first.
                    filter.sortColumn = column;
                    filter.shuffleSeed = seed;
                    filter.sortAscending = ascending;
                    const auto name = label + " / sort " + std::to_string (column) + (ascending ? " asc" : " desc") + " seed "
                                      + std::to_string (seed) + (columns ? " (columns)" : "");
                    const auto ids = expectConsistent (filter, name);
                    if (! columns)
                        bySql.push_back (ids);
                    else
                        EXPECT_EQ (ids, bySql[k]) << name;
                    ++k;
                }
    }
    // The columns must still be loaded after the second pass; otherwise that pass might merely
    // have compared SQL with SQL.
    EXPECT_GT (queries.columnsMemory(), 0u);
    queries.forgetCaches(); // the other tests read by SQL
}

TEST (DatabaseQuery, FilterResultsMatchTheData)
{
    // Spot checks against the generated paths and the SQL of the data itself.
    BrowserFilter f;
    EXPECT_EQ (count (f), 220);

    f.categories = { 1, 2 };
    // Reads the same file apart from the manager's query code. It returns text, hence the
    // to_string on the counts.
    RawDatabase raw (fixture().manager->getDatabaseFile());
    EXPECT_EQ (std::to_string (count (f)), raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE CATEGORY IN (1,2);"));

    f = {};
    f.tags = { "dark" }; // "darker" is another tag; "Dark,punchy" and "dark|wet" hold it
    EXPECT_EQ (std::to_string (count (f)),
               raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS IN ('dark','Dark,punchy','dark|wet');"));
    f.tags = { "50%_off" };
    EXPECT_EQ (std::to_string (count (f)), raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE TAGS = '50%_off';"));
    // With "%" left as a wildcard this would match "50%_off"; taken literally it is no row's tag.
    f.tags = { "5%" };
    EXPECT_EQ (count (f), 0);
    f.tags = { "" }; // the empty tag matches untagged rows and doubled separators, as it always did
    // Padding an untagged row gives two spaces in a row, which the pattern finds. "dark|wet"
    // becomes " dark wet " and does not match.
    EXPECT_EQ (std::to_string (count (f)),
               raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE (' ' || REPLACE(REPLACE(LOWER(TAGS), ',', ' '), '|', ' ') || ' ') LIKE '%  %';"));
    EXPECT_GT (count (f), 0);

    f = {};
    // Two conditions at once must narrow the result: only basket samples that are also in category
    // 1 count.
    f.basketOnly = true;
    f.categories = { 1 };
    EXPECT_EQ (std::to_string (count (f)), raw.value ("SELECT COUNT(*) FROM BASKET JOIN SAMPLES ON ID = SAMPLE_ID WHERE CATEGORY = 1;"));
}

TEST (DatabaseQuery, FolderPrefixesAreExactAndCaseSensitive)
{
    // The added slash stops "/S/Drums" from matching "/S/Drums2/...". The inner lambda copies the
    // folder, so it stays valid after the outer one returns.
    const auto under = [] (const juce::String& folder) { return [folder] (const juce::String& p) { return p.startsWith (folder + "/"); }; };
    const int drums = countPaths (under ("/S/Drums"));
    const int drums2 = countPaths (under ("/S/Drums2"));
    // Without files in the look-alike folders, the exact counts below would prove nothing.
    ASSERT_GT (drums2, 0);
    ASSERT_GT (countPaths (under ("/S/drums")), 0);

    BrowserFilter f;
    f.folderScope = "/S/Drums";
    EXPECT_EQ (count (f), drums); // includes /S/Drums/sub and names starting with astral characters
    f.folderScope = "/S/Drums/";
    EXPECT_EQ (count (f), drums);
    f.folderScope = "/S/Drums2";
    EXPECT_EQ (count (f), drums2);

    f = {};
    f.excludedFolders.add ("/S/Drums");
    // "/S/Drums" and its sub folder hold 28 files each, so 220 - 56 = 164 remain.
    EXPECT_EQ (count (f), 220 - drums); // "/S/Drums2" and "/S/drums" stay
    f.excludedFolders.add ("/S/a_b%c");
    // Exclusions add up: another 27 files go, leaving 137.
    EXPECT_EQ (count (f), 220 - drums - countPaths (under ("/S/a_b%c")));

    f = {};
    f.excludedFolders.add ("/S/a_b"); // not a prefix of a folder: hides nothing
    EXPECT_EQ (count (f), 220);

    const auto astral = juce::String::fromUTF8 ("\xf0\x9f\x98\x80");
    // Confirms that such a name really lies directly in "/S/Drums" (i = 56 makes one), so the
    // scope counts above do cover it.
    EXPECT_GT (countPaths ([&] (const juce::String& p) { return p.startsWith ("/S/Drums/" + astral); }), 0);
}

TEST (DatabaseQuery, SearchTextIsNeverSyntax)
{
    const auto containsIgnoringCase = [] (const juce::String& word)
    {
        return countPaths ([&] (const juce::String& p) { return p.containsIgnoreCase (word); });
    };

    // The two texts differ where quotes are dropped from the search: "sn'are" has to find "snare".
    // For "_", a wildcard reading would match all 220 paths, while the literal count is lower.
    struct Case { const char* text; const char* word; }; // word: what the paths must contain
    for (const auto& c : { Case { "100%", "100%" }, Case { "_", "_" }, Case { "OR", "OR" }, Case { "\"snare\"", "snare" },
                           Case { "sn'are", "snare" }, Case { "bass!!!", "bass!!!" }, Case { "!!!", "!!!" },
                           Case { "pad(1", "pad(1" }, Case { "hat-", "hat-" }, Case { "Drums2", "Drums2" } })
    {
        for (bool fts : { true, false })
        {
            BrowserFilter f;
            f.searchText = juce::String::fromUTF8 (c.text);
            f.useFts = fts;
            // Words match paths literally; the full-text table may add rows whose words start alike.
            if (fts)
                EXPECT_GE (count (f), containsIgnoringCase (c.word)) << c.text;
            else
                EXPECT_EQ (count (f), containsIgnoringCase (c.word)) << c.text;
            // Guards against a case that passes merely because both counts are zero.
            EXPECT_GT (count (f), 0) << c.text;
        }
    }

    // Pure syntax words return normally: with the full-text table they add no clause.
    for (const char* text : { "*", "-(", "\"", "NEAR(", "a OR b", "x AND y", "^", "{}", ":", "\\", "~", "#", "%%", "* OR *" })
        for (bool fts : { true, false })
        {
            BrowserFilter f;
            f.searchText = text;
            f.useFts = fts;
            const auto ids = fixture().manager->queries.queryIds (f, {});
            EXPECT_EQ ((int) ids.size(), count (f)) << text;
            // Texts such as "*" or "-(" have nothing left once these characters are removed, so
            // the whole library must match. "#" and "%%" do leave something, so for them only the
            // agreement of ids and count is checked.
            if (fts && juce::String (text).removeCharacters ("\"'()+-*^{}:~\\ ").isEmpty())
                EXPECT_EQ (count (f), 220) << text;
        }

    // Some texts are commands rather than words: "loops" becomes a condition on IS_LOOP, and text
    // starting with "Similar to:" adds no condition here.
    BrowserFilter loops;
    loops.searchText = "loops";
    const auto compiled = SampleQueryService::compileFilter (loops);
    EXPECT_TRUE (compiled.where.contains (" AND IS_LOOP = 1"));
    loops.searchText = "Similar to: kick";
    EXPECT_EQ (SampleQueryService::compileFilter (loops).where, " WHERE 1=1");
}

TEST (DatabaseQuery, CompiledValuesAreBoundNotSpliced)
{
    BrowserFilter f;
    f.searchText = "#Dark kick";
    f.minRating = 9;
    f.matchReference = true;
    f.referenceBpm = 3;
    f.bpmTolerance = 0;
    f.excludedFolders.add ("/it's; DROP TABLE SAMPLES;--");
    // Parameters are identified by position below, so reordering the clauses in compileFilter
    // moves these indices.
    const auto c = SampleQueryService::compileFilter (f);
    EXPECT_FALSE (c.where.contains ("DROP"));
    // Case is ignored because the tag is lowercased on its way into the parameters.
    EXPECT_FALSE (c.where.containsIgnoreCase ("dark"));
    EXPECT_EQ (c.params.size(), (size_t) (2 + 1 + 2 + 1 + 2));
    EXPECT_EQ (c.params[2], "% dark %");
    // The rating of 9 is clamped to 5, the highest rating.
    EXPECT_EQ (c.params[5], "5");
    EXPECT_EQ (c.params[6], "2"); // tolerance 0 acts as 1
    // With a tolerance of 1, the reference tempo of 3 gives the range 3 - 1 = 2 to 3 + 1 = 4.
    EXPECT_EQ (c.params[7], "4");
    // Running the filter finds nothing, as no generated tempo lies between 2 and 4. The next line
    // then shows that the table still has all its rows.
    EXPECT_EQ (count (f), 0);
    EXPECT_EQ (count ({}), 220);
}

TEST (DatabaseQuery, ShuffleRotatesAtThePivot)
{
    // An ordinary seed is its own pivot; zero, negative seeds and the largest int give 0, which
    // leaves the order unrotated.
    EXPECT_EQ (SampleQueryService::shufflePivot (12345), 12345);
    for (int seed : { 0, -7, 2147483647 })
        EXPECT_EQ (SampleQueryService::shufflePivot (seed), 0);

    const auto& queries = fixture().manager->queries;
    BrowserFilter f;
    f.sortColumn = 1;
    const auto plain = queries.queryIds (f, {});
    f.shuffleSeed = 1 << 30;
    const auto rotated = queries.queryIds (f, {});
    ASSERT_EQ (plain.size(), rotated.size());
    // The pivot must fall inside the range of keys, or the comparison below would only match the
    // plain order with itself.
    EXPECT_NE (plain, rotated);
    // A rotation of the plain order.
    const auto pos = std::find (plain.begin(), plain.end(), rotated.front()) - plain.begin();
    // Cuts the plain order where the rotated one starts and moves the front part to the end: a, b,
    // c, d starting at c becomes c, d, a, b.
    std::vector<int> expected (plain.begin() + pos, plain.end());
    expected.insert (expected.end(), plain.begin(), plain.begin() + pos);
    EXPECT_EQ (rotated, expected);
}

TEST (DatabaseQuery, PagesLimitsAndCancellation)
{
    const auto& queries = fixture().manager->queries;
    BrowserFilter f;
    // Out-of-range arguments are adjusted, not refused: a limit of 0 still gives one row and a
    // negative offset starts at the first. An offset past the end gives an empty page.
    EXPECT_EQ (queries.queryPage (f, 0, 0, {}).rows.size(), 1u);
    EXPECT_EQ (queries.queryPage (f, 5, -10, {}).rows.front().id, 1);
    EXPECT_TRUE (queries.queryPage (f, 10, 1000, {}).rows.empty());

    EXPECT_TRUE (queries.queryPage (f, 100, 0, [] { return false; }).rows.empty());
    EXPECT_TRUE (queries.queryIds (f, [] { return false; }).empty());
    int asked = 0;
    // A callback returning false stops the reading but keeps the rows read so far: 31 approvals
    // are one before the query and 30 for rows, and the next ask ends it.
    EXPECT_EQ (queries.queryPage (f, 100, 0, [&] { return ++asked <= 31; }).rows.size(), 30u); // the first ask is before the query
    asked = 0;
    EXPECT_EQ (queries.queryIds (f, [&] { return ++asked <= 31; }).size(), 30u);
    EXPECT_EQ (queries.findRowIndex (f, -1, {}), -1);
    f.sortColumn = 1;
    // The shuffle order is checked separately for an unknown id, which must give -1 there too.
    EXPECT_EQ (queries.findRowIndex (f, 99999, {}), -1);
}

TEST (DatabaseQuery, GalaxySkipsBadBlobsAndHonoursTheLimit)
{
    const auto& queries = fixture().manager->queries;
    RawDatabase raw (fixture().manager->getDatabaseFile());
    // Even with a default filter the snapshot holds only non-loops shorter than 3000 ms with a
    // full 12-byte blob. Samples of duration 0 are included.
    const auto expected = raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE IS_LOOP=0 AND DUR_MS<3000 AND length(FEATURES_BLOB)=12;");
    const auto points = queries.galaxySnapshot ({}, 15000, {});
    EXPECT_EQ (std::to_string (points.size()), expected);
    // Has to be fatal, since front() below is undefined on an empty vector.
    ASSERT_FALSE (points.empty());
    // All the good blobs hold the same bytes, so it does not matter which sample comes first.
    EXPECT_FLOAT_EQ (points.front().features[0], 440.0f);
    EXPECT_FLOAT_EQ (points.front().features[2], 0.9f);
    EXPECT_LE (queries.galaxySnapshot ({}, 3, {}).size(), 3u);
    EXPECT_LE (queries.galaxySnapshot ({}, 0, {}).size(), 1u);
    EXPECT_TRUE (queries.galaxySnapshot ({}, 100, [] { return false; }).empty());
}

TEST (DatabaseQuery, NoDatabaseGivesEmptyAnswers)
{
    // A plain file stands where the database's parent folder should be, so the database cannot be
    // created. The manager must still construct and answer with empty lists, 0 and -1.
    auto blocker = makeTempFolder ("db").getChildFile ("file");
    blocker.replaceWithText ("x");
    DatabaseManager manager (blocker.getChildFile ("velto.db"));
    BrowserFilter f;
    EXPECT_TRUE (manager.queries.queryPage (f, 10, 0, {}).rows.empty());
    EXPECT_TRUE (manager.queries.queryIds (f, {}).empty());
    EXPECT_EQ (manager.queries.countMatching (f), 0);
    EXPECT_EQ (manager.queries.findRowIndex (f, 1, {}), -1);
    EXPECT_TRUE (manager.queries.galaxySnapshot (f, 10, {}).empty());
}

TEST (DatabaseQuery, TagFilterReadsOnlyTheTaggedRows)
{
    // A tag's count reads ranges of the tagged rows' index, not every row nor every tagged row.
    for (const auto& filter : { [] { BrowserFilter f; f.tags = { "dark" }; return f; }(),
                                [] { BrowserFilter f; f.searchText = "#dark"; f.useFts = true; return f; }() })
    {
        const auto compiled = SampleQueryService::compileFilter (filter);
        // A single parameter in both cases shows that "#dark" in the search box compiles to one
        // tag condition, just like the tag filter.
        ASSERT_EQ (compiled.params.size(), 1u);
        // The bound value is written in as a literal so that the plan can be prepared without
        // binding anything.
        const auto sql = ("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM SAMPLES" + compiled.where).replace ("?", "'" + compiled.params[0] + "'");

        sqlite3* handle = nullptr;
        ASSERT_EQ (sqlite3_open_v2 (fixture().manager->getDatabaseFile().getFullPathName().toRawUTF8(), &handle, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* plan = nullptr;
        ASSERT_EQ (sqlite3_prepare_v2 (handle, sql.toRawUTF8(), -1, &plan, nullptr), SQLITE_OK) << sqlite3_errmsg (handle);
        std::string details;
        // Column 3 of EXPLAIN QUERY PLAN is the readable detail text, one row per step of the
        // plan.
        while (sqlite3_step (plan) == SQLITE_ROW)
            details += reinterpret_cast<const char*> (sqlite3_column_text (plan, 3)) + std::string ("\n");
        // The statement is finalized before its connection is closed, and both happen before the
        // checks, so a failed check leaves nothing open.
        sqlite3_finalize (plan);
        sqlite3_close_v2 (handle);
        // SEARCH means seeking within the index and SCAN means walking all of it; COVERING means
        // the table itself is not read. The text is SQLite's own wording, so another SQLite
        // version may phrase it differently.
        EXPECT_NE (details.find ("SEARCH SAMPLES USING COVERING INDEX idx_tags (TAGS=?)"), std::string::npos) << details;
        EXPECT_EQ (details.find ("SCAN SAMPLES"), std::string::npos) << details;
    }
}
