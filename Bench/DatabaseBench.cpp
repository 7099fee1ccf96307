// The library database at scale (VELTO_BENCH_ROWS rows, default 1,000,000): enrolment
// rate, and every browser query in every order and both directions, with and without a
// search text, the way the browser runs them: the first page from its own query, the
// count, then the list's ids read once (list_build_ms) and deep pages and row positions
// cut from that list. Each is timed VELTO_BENCH_RUNS times (default 200) and reported as
// p50 and p99 beside the p99 of a plain SELECT by primary key of the same page's rows
// (baseline_p99_ms); the ratios are p99 against that baseline.
// VELTO_BENCH_DB names a library file to keep: generated on the first run, reused after.
#include "Controllers/StackController.h"
#include "Database/DatabaseManager.h"
#include "Database/ListReadsInFlight.h"
#include "Database/SampleListIndex.h"
#include "Database/SamplePathIndexFile.h"
#include "Database/SampleRowCodec.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

int benchRows()
{
    return benchfixtures::envCount ("VELTO_BENCH_ROWS", 1000000, 1000);
}

int benchRuns()
{
    return benchfixtures::envCount ("VELTO_BENCH_RUNS", 200, 10);
}

const char* keptLibrary()
{
    return std::getenv ("VELTO_BENCH_DB");
}

juce::File benchFile()
{
    if (const char* kept = keptLibrary())
        return juce::File (kept);
    return AppPaths::tempFolder().getChildFile ("velto-bench").getChildFile ("bench.db");
}

void deleteBenchFiles()
{
    if (keptLibrary() == nullptr)
        benchFile().getParentDirectory().deleteRecursively();
}

// The generated library lives until exit; its files go with it.
struct LibraryHolder
{
    ~LibraryHolder()
    {
        manager.reset();
        deleteBenchFiles();
    }
    std::unique_ptr<DatabaseManager> manager;
};

std::unique_ptr<DatabaseManager>& library()
{
    static LibraryHolder holder;
    return holder.manager;
}

double enrolmentRowsPerSecond = 0;

// Enrols the generated paths in path order, in the large batches a big folder gets, then
// fills the analysis columns with a spread of values.
void buildLibrary()
{
    if (library() != nullptr)
        return;

    deleteBenchFiles();
    benchFile().getParentDirectory().createDirectory();
    library() = std::make_unique<DatabaseManager> (benchFile());
    auto& db = *library();
    if (keptLibrary() != nullptr && db.getTotalCount() > 0)
        return;

    const char* words[] = { "kick", "snare", "hat", "pad", "bass", "vocal", "fx", "loop", "perc", "synth", "Riser", "Chord" };
    const int total = benchRows();
    std::vector<juce::String> batch;
    batch.reserve (20000);
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i)
    {
        batch.push_back ("/home/user/Samples/Pack" + juce::String (i / 5000).paddedLeft ('0', 3) + "/Sub" + juce::String ((i / 250) % 20)
                         + "/" + words[(i * 7) % 12] + "_" + words[(i / 3) % 12] + "_" + juce::String (i) + ".wav");
        if ((int) batch.size() == 20000 || i == total - 1)
        {
            std::sort (batch.begin(), batch.end());
            db.insertSampleBatch (batch);
            batch.clear();
        }
    }
    enrolmentRowsPerSecond = total / std::chrono::duration<double> (Clock::now() - start).count();

    SqliteConnection::exec (db.connection.writer.load(),
        "UPDATE SAMPLES SET DUR_MS = abs(random() % 20000), BPM_INT = (abs(random()) % 5) * 30, KEY_INT = abs(random() % 13) - 1, "
        "CATEGORY = abs(random() % 19) - 1, IS_LOOP = abs(random() % 2), IS_FAV = (abs(random() % 10) = 0), RATING = abs(random() % 6), "
        "FEATURES_BLOB = CASE WHEN abs(random() % 10) = 0 THEN NULL ELSE randomblob(12) END, "
        "PEAKS_BLOB = randomblob(50), TAGS = CASE abs(random() % 4) WHEN 0 THEN 'dark punchy' WHEN 1 THEN 'wet' ELSE '' END;");
    // A few variation sets, so the variation order has members to merge in.
    SqliteConnection::exec (db.connection.writer.load(),
        "INSERT INTO VARIATION_SETS (ID, SOURCE_SAMPLE_ID, CREATED_AT) VALUES (1, 10, 100), (2, 20, 200);");
    SqliteConnection::exec (db.connection.writer.load(),
        "INSERT INTO VARIATION_MEMBERS (SET_ID, SAMPLE_ID, GENERATION_INDEX) VALUES (1, 500, 1), (1, 501, 2), (2, 900, 1);");
    SqliteConnection::exec (db.connection.writer.load(), "PRAGMA optimize;");
}

double msSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

template <typename Fn>
double millisecondsOf (Fn&& fn)
{
    const auto start = Clock::now();
    fn();
    return msSince (start);
}

double percentile (std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort (values.begin(), values.end());
    const auto index = (size_t) std::min<double> ((double) values.size() - 1, std::ceil (p * (double) values.size()) - 1);
    return values[index];
}

// Times the query and its baseline once per iteration; the ratio of their means.
template <typename Query, typename Baseline>
void runWithBaseline (benchmark::State& state, Query&& query, Baseline&& baseline)
{
    double queryMs = 0, baselineMs = 0;
    int runs = 0;
    for (auto _ : state)
    {
        const double q = millisecondsOf (query);
        baselineMs += millisecondsOf (baseline);
        queryMs += q;
        ++runs;
        state.SetIterationTime (q / 1000.0);
    }
    state.counters["query_ms"] = queryMs / runs;
    state.counters["baseline_ms"] = baselineMs / runs;
    state.counters["ratio"] = baselineMs > 0 ? queryMs / baselineMs : 0;
}

// The plain indexed SELECT of given rows: full records by primary key.
void selectRowsById (const std::vector<int>& ids)
{
    if (ids.empty())
        return;
    juce::String marks;
    for (size_t i = 0; i < ids.size(); ++i)
        marks << (i == 0 ? "?" : ",?");
    library()->connection.withReader ([&] (sqlite3* handle)
    {
        SqliteStatement query (handle, juce::String ("SELECT ") + kFullSampleColumns + " FROM SAMPLES WHERE ID IN (" + marks + ");");
        for (size_t i = 0; i < ids.size(); ++i)
            query.bindInt ((int) i + 1, ids[i]);
        std::vector<SampleRecord> rows;
        while (query.next())
            rows.push_back (SampleRowCodec::unpackFullSampleRow (query.get()));
        benchmark::DoNotOptimize (rows.data());
        return 0;
    }, 0);
}

std::vector<int> idsOf (const SampleQueryService::BrowserPage& page)
{
    std::vector<int> ids;
    for (const auto& row : page.rows)
        ids.push_back (row.id);
    return ids;
}

// Reads every path once, as the window holds them after its first paint.
void holdPaths (SampleQueryService& queries)
{
    queries.readPaths ({});
}

// A commit to SAMPLES: whatever was read of a list before it is stale after it.
void touchLibrary (DatabaseManager& db)
{
    SqliteConnection::exec (db.connection.writer.load(), "UPDATE SAMPLES SET RATING = RATING WHERE ID = 1;");
}

// A page of 100 rows from a random depth of the list.
int randomDepth (const std::vector<int>& ids, std::mt19937& random)
{
    return ids.size() > 100 ? (int) (random() % (unsigned) (ids.size() - 100)) : 0;
}

// One page of 100 rows of the list, timed.
std::vector<int> timedPage (SampleQueryService& queries, const BrowserFilter& filter, int offset, std::vector<double>& times)
{
    std::vector<int> pageIds;
    times.push_back (millisecondsOf ([&] { pageIds = idsOf (queries.queryPage (filter, 100, offset, {})); }));
    return pageIds;
}

// A random member's position, timed as the first read of its list after a commit; true
// when the position found is the member's.
bool timedRandomPosition (DatabaseManager& db, const BrowserFilter& filter, const std::vector<int>& ids,
                          std::mt19937& random, std::vector<double>& times)
{
    touchLibrary (db);
    const size_t at = random() % ids.size();
    int found = -1;
    times.push_back (millisecondsOf ([&] { found = db.queries.findRowIndex (filter, ids[at], {}); }));
    return found == (int) at;
}

// What every list timing reports beside its own reads: its size, the positions and the
// plain SELECT baseline.
void listCounters (benchmark::State& state, const std::vector<int>& ids, const std::vector<double>& position,
                   const std::vector<double>& baseline)
{
    state.counters["matches"] = (double) ids.size();
    state.counters["position_p50_ms"] = percentile (position, 0.5);
    state.counters["position_p99_ms"] = percentile (position, 0.99);
    state.counters["baseline_p50_ms"] = percentile (baseline, 0.5);
    state.counters["baseline_p99_ms"] = percentile (baseline, 0.99);
}

void BM_Enrolment (benchmark::State& state)
{
    for (auto _ : state)
        buildLibrary();
    state.counters["rows"] = benchRows();
    state.counters["rows_per_s"] = enrolmentRowsPerSecond;
}

BrowserFilter makeFilter (int sortColumn, bool ascending, const juce::String& search)
{
    BrowserFilter f;
    f.sortColumn = sortColumn;
    f.sortAscending = ascending;
    f.shuffleSeed = sortColumn == 1 ? 987654321 : 0;
    f.searchText = search;
    f.useFts = true;
    return f;
}

// The browser's queries for one list: first page, count, list build, deep pages, row
// positions, and the baseline beside them.
void runBrowserList (benchmark::State& state, const BrowserFilter& filter)
{
    buildLibrary();
    auto& queries = library()->queries;
    const int runs = benchRuns();
    std::mt19937 random (12345);

    std::vector<double> first, count, deep, position, baseline;
    double listBuildMs = 0, countFirstMs = 0;
    int matches = 0, listSize = 0;
    bool agrees = true;

    for (auto _ : state)
    {
        // The count job's order: count first, then the list's ids once.
        countFirstMs = millisecondsOf ([&] { matches = queries.countMatching (filter); });
        std::shared_ptr<const SampleListIndex> list;
        listBuildMs = millisecondsOf ([&] { list = std::make_shared<const SampleListIndex> (queries.queryIds (filter, {})); });
        listSize = list->size();

        const auto firstIds = idsOf (queries.queryPage (filter, 100, 0, {}));
        agrees = agrees && firstIds == list->slice (0, 100) && listSize == matches;

        for (int run = 0; run < runs; ++run)
        {
            first.push_back (millisecondsOf ([&] { benchmark::DoNotOptimize (queries.queryPage (filter, 100, 0, {}).rows.size()); }));
            count.push_back (millisecondsOf ([&] { benchmark::DoNotOptimize (queries.countMatching (filter)); }));

            const int offset = listSize > 100 ? (int) (random() % (unsigned) (listSize - 100)) : 0;
            std::vector<int> pageIds;
            deep.push_back (millisecondsOf ([&]
            {
                const auto page = queries.fetchRecords (list->slice (offset, 100), {});
                pageIds = idsOf (page);
            }));
            baseline.push_back (millisecondsOf ([&] { selectRowsById (pageIds); }));

            const int id = listSize > 0 ? list->getIds()[(size_t) (random() % (unsigned) listSize)] : 1;
            int found = -1;
            position.push_back (millisecondsOf ([&] { found = list->positionOf (id); }));
            agrees = agrees && (listSize == 0 || list->getIds()[(size_t) found] == id);
        }
        state.SetIterationTime (percentile (first, 0.99) / 1000.0);
    }

    const double base = percentile (baseline, 0.99);
    state.counters["matches"] = matches;
    state.counters["list_build_ms"] = listBuildMs;
    state.counters["first_p50_ms"] = percentile (first, 0.5);
    state.counters["first_p99_ms"] = percentile (first, 0.99);
    state.counters["deep_p99_ms"] = percentile (deep, 0.99);
    state.counters["count_p99_ms"] = percentile (count, 0.99);
    // Medians beside the p99s: on a loaded machine the p99 of anything, the baseline
    // included, is mostly the scheduler.
    state.counters["count_first_ms"] = countFirstMs;
    state.counters["count_p50_ms"] = percentile (count, 0.5);
    state.counters["deep_p50_ms"] = percentile (deep, 0.5);
    state.counters["baseline_p50_ms"] = percentile (baseline, 0.5);
    state.counters["position_p99_ms"] = percentile (position, 0.99);
    state.counters["baseline_p99_ms"] = base;
    state.counters["first_ratio"] = base > 0 ? percentile (first, 0.99) / base : 0;
    state.counters["deep_ratio"] = base > 0 ? percentile (deep, 0.99) / base : 0;
    state.counters["count_ratio"] = base > 0 ? percentile (count, 0.99) / base : 0;
    state.counters["agrees"] = agrees ? 1 : 0;
}

// Lists answered from the columns in memory, as the window has them once its warm-up after
// the first paint ran, or by SQL alone (as before that warm-up).
void useColumns (bool on)
{
    auto& queries = library()->queries;
    if (on == (queries.columnsMemory() > 0))
        return;
    if (on)
    {
        queries.warmColumns ({});
        return;
    }
    queries.forgetCaches();
    holdPaths (queries); // the paths again, as the window holds them
}

// A search text seen for the first time: its words are matched, then the first page.
void runNewSearchFirstPage (benchmark::State& state, bool columns)
{
    buildLibrary();
    auto& queries = library()->queries;
    if (columns)
    {
        // No word matched yet: the caches go, the paths and columns are read again.
        queries.forgetCaches();
        holdPaths (queries);
        queries.warmColumns ({});
    }
    // The paths in memory, as the window holds them after its first paint.
    holdPaths (queries);
    // Each word new each time (more words than the matches kept); each matches about a
    // sixth of the library. Beside the plain SELECT of each page's rows.
    const char* words[] = { "snare", "kick", "pad", "bass", "vocal", "perc", "synth", "chord", "riser", "hat" };
    std::vector<double> times, baseline;
    for (auto _ : state)
        for (int round = 0; round < 5; ++round)
            for (const char* word : words)
            {
                const auto filter = makeFilter (3, true, word);
                std::vector<int> ids;
                times.push_back (millisecondsOf ([&] { ids = idsOf (queries.queryPage (filter, 100, 0, {})); }));
                baseline.push_back (millisecondsOf ([&] { selectRowsById (ids); }));
            }
    state.counters["p50_ms"] = percentile (times, 0.5);
    state.counters["p99_ms"] = percentile (times, 0.99);
    state.counters["max_ms"] = percentile (times, 1.0);
    state.counters["baseline_p99_ms"] = percentile (baseline, 0.99);
    if (columns)
        useColumns (false); // the cases after it read by SQL
}

void registerAll()
{
    benchmark::RegisterBenchmark ("Enrolment/path_order_batches_of_20000", BM_Enrolment)->Iterations (1)->Unit (benchmark::kMillisecond);

    for (const char* search : { "", "snare" })
        for (int column = 0; column <= 8; ++column)
            for (bool ascending : { true, false })
            {
                const auto name = juce::String ("Browser/sort") + juce::String (column) + (ascending ? "_asc" : "_desc")
                                  + "/search_" + (*search == 0 ? "none" : search);
                const auto filter = makeFilter (column, ascending, search);
                benchmark::RegisterBenchmark (name.toRawUTF8(), [filter] (benchmark::State& state) { runBrowserList (state, filter); })
                    ->UseManualTime()
                    ->Iterations (1)
                    ->Unit (benchmark::kMillisecond);
            }

    for (bool columns : { false, true })
        benchmark::RegisterBenchmark (columns ? "Browser/new_search_first_page/columns" : "Browser/new_search_first_page",
                                      [columns] (benchmark::State& state) { runNewSearchFirstPage (state, columns); })
            ->Iterations (1)->Unit (benchmark::kMillisecond);

    // The usual narrowing filters, in the name order and the shuffle.
    struct Narrowing
    {
        const char* name;
        std::function<void (BrowserFilter&)> set;
    };
    const Narrowing narrowings[] = {
        { "category", [] (BrowserFilter& f) { f.categories = { 1 }; } },
        { "key", [] (BrowserFilter& f) { f.key = 5; } },
        { "short", [] (BrowserFilter& f) { f.durationClass = 1; } },
        { "tempo_120_150", [] (BrowserFilter& f) { f.bpmMin = 120; f.bpmMax = 150; } },
        { "one_shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "favourites", [] (BrowserFilter& f) { f.favouritesOnly = true; } },
        { "category_and_search", [] (BrowserFilter& f) { f.categories = { 1 }; f.searchText = "snare"; } },
    };
    for (const auto& narrowing : narrowings)
        for (int column : { 3, 1 })
        {
            auto filter = makeFilter (column, true, {});
            narrowing.set (filter);
            const auto name = juce::String ("Browser/filter_") + narrowing.name + "/sort" + juce::String (column) + "_asc";
            benchmark::RegisterBenchmark (name.toRawUTF8(), [filter] (benchmark::State& state) { runBrowserList (state, filter); })
                ->UseManualTime()
                ->Iterations (1)
                ->Unit (benchmark::kMillisecond);
        }

    for (const char* search : { "", "snare" })
    {
        const auto name = juce::String ("Galaxy/15000/search_") + (*search == 0 ? "none" : search);
        benchmark::RegisterBenchmark (name.toRawUTF8(), [search] (benchmark::State& state)
        {
            buildLibrary();
            const auto filter = makeFilter (0, true, search);
            std::vector<double> times, baseline;
            size_t points = 0;
            for (auto _ : state)
                for (int run = 0; run < 20; ++run)
                {
                    times.push_back (millisecondsOf ([&] { points = library()->queries.galaxySnapshot (filter, 15000, {}).size(); }));
                    baseline.push_back (millisecondsOf ([&]
                    {
                        library()->connection.withReader ([] (sqlite3* h)
                        {
                            SqliteStatement q (h, "SELECT ID,CATEGORY,FEATURES_BLOB FROM SAMPLES WHERE ID <= 15000;");
                            int n = 0;
                            while (q.next())
                                n += q.columnBytes (2) == 12 ? 1 : 0;
                            return n;
                        }, 0);
                    }));
                }
            state.counters["points"] = (double) points;
            state.counters["p50_ms"] = percentile (times, 0.5);
            state.counters["baseline_p50_ms"] = percentile (baseline, 0.5);
            state.counters["p99_ms"] = percentile (times, 0.99);
            state.counters["baseline_p99_ms"] = percentile (baseline, 0.99);
            state.counters["ratio"] = percentile (times, 0.99) / std::max (1e-9, percentile (baseline, 0.99));
        })->Iterations (1)->Unit (benchmark::kMillisecond);
    }
}

// One stack slot's random pick: the shuffled single-row query with the slot's filter and
// an inactive folder left out, a fresh seed each time, beside one row read by id.
void registerStackSlotPicks()
{
    struct Pick { const char* name; std::set<int> categories; std::set<juce::String> tags; };
    const Pick picks[] = { { "StackSlot/random_pick/no_filter", {}, {} },
                           { "StackSlot/random_pick/category", { 1 }, {} },
                           { "StackSlot/random_pick/category_and_tag", { 1 }, { "wet" } } };
    for (const auto& pick : picks)
        benchmark::RegisterBenchmark (pick.name, [pick] (benchmark::State& state)
        {
            buildLibrary();
            SlotFilter filter;
            filter.categories = pick.categories;
            filter.tags = pick.tags;
            const juce::StringArray inactive { "/home/user/Samples/Pack001" };
            int found = 0, id = 1;
            runWithBaseline (state, [&]
                             {
                                 const auto query = StackController::randomPickQuery (filter, inactive, true);
                                 const auto page = library()->queries.queryPage (query, 1, 0, {});
                                 found += page.rows.empty() ? 0 : 1;
                                 id = page.rows.empty() ? id : page.rows.front().id;
                             },
                             [&] { selectRowsById ({ id }); });
            state.counters["found"] = found;
        })->UseManualTime()->Iterations (50)->Unit (benchmark::kMillisecond);
}

// The columns' warm-up (run after the window's first paint) and what they hold.
void BM_ColumnsWarmUp (benchmark::State& state)
{
    buildLibrary();
    useColumns (false);
    auto& queries = library()->queries;
    double warm = 0, valuesIn = 0;
    for (auto _ : state)
    {
        // The values serve counts and lists in id order before the orders are in.
        const auto start = std::chrono::steady_clock::now();
        warm = millisecondsOf ([&]
        {
            queries.warmColumns ({}, [&] { valuesIn = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count(); });
        });
    }
    state.counters["values_in_ms"] = valuesIn;
    state.counters["warm_up_ms"] = warm;
    state.counters["memory_mb"] = (double) queries.columnsMemory() / (1024.0 * 1024.0);
}

// What a list costs before its id list exists, at any depth, beside the plain SELECT of
// the same rows by primary key: pages read from the query itself at random offsets, and
// row positions of random members. Each is timed as the first read of its list: a commit
// to SAMPLES before it makes whatever was read of the list before stale. A second page of
// the same list (deep_again) reads what the first left. The paths are held, as the window
// has them after its first paint, and so are the integer orders after a first deep read.
void runBeforeList (benchmark::State& state, const BrowserFilter& filter, bool columns)
{
    buildLibrary();
    useColumns (columns);
    auto& db = *library();
    auto& queries = db.queries;
    const int runs = std::max (10, benchRuns() / 4);
    std::mt19937 random (777);
    holdPaths (queries);
    const auto ids = queries.queryIds (filter, {});
    // An integer order a list read by SQL misses is read once in the background (the
    // window's job): here at once after the first such read, which is not timed.
    queries.onOrderKeysWanted = [] {};
    // After a commit, so that the read is the list's first and not the ids just read.
    touchLibrary (db);
    if (ids.size() > 200)
        queries.queryPage (filter, 100, (int) ids.size() / 2, {});
    const double orderRead = millisecondsOf ([&] { queries.readOrderKeys ({}); });
    std::vector<double> deep, again, position, baseline;
    bool agrees = true;
    const int servedBefore = queries.listsServedFromOrderKeys();
    for (auto _ : state)
        for (int run = 0; run < runs && ! ids.empty(); ++run)
        {
            const auto pageAt = [&] (std::vector<double>& times)
            {
                const int offset = randomDepth (ids, random);
                const auto pageIds = timedPage (queries, filter, offset, times);
                agrees = agrees && ! pageIds.empty() && pageIds.front() == ids[(size_t) offset];
                return pageIds;
            };
            touchLibrary (db);
            const auto pageIds = pageAt (deep);
            baseline.push_back (millisecondsOf ([&] { selectRowsById (pageIds); }));
            pageAt (again);

            agrees = timedRandomPosition (db, filter, ids, random, position) && agrees;
        }
    const double base = percentile (baseline, 0.99);
    listCounters (state, ids, position, baseline);
    state.counters["deep_p50_ms"] = percentile (deep, 0.5);
    state.counters["deep_p99_ms"] = percentile (deep, 0.99);
    state.counters["deep_again_p50_ms"] = percentile (again, 0.5);
    state.counters["deep_again_p99_ms"] = percentile (again, 0.99);
    state.counters["deep_ratio"] = base > 0 ? percentile (deep, 0.99) / base : 0;
    state.counters["agrees"] = agrees ? 1 : 0;
    state.counters["order_read_ms"] = orderRead;
    state.counters["from_order_keys"] = queries.listsServedFromOrderKeys() - servedBefore;
    queries.onOrderKeysWanted = nullptr;
}

// The first count of a narrowed list, brand new (nothing of any list known) and after an
// audition (whose history row is a commit), for every kind of filter, beside the plain
// SELECT of its first page's rows.
void runCountAfterAudition (benchmark::State& state, const BrowserFilter& filter, bool columns)
{
    buildLibrary();
    useColumns (columns);
    auto& db = *library();
    const int runs = std::max (10, benchRuns() / 4);
    int matches = 0;
    std::vector<double> first, baseline;
    double cold = 0;
    std::vector<int> firstIds;
    std::vector<double> brandNew;
    for (auto _ : state)
    {
        // The list's first read of all: its count.
        cold = millisecondsOf ([&] { matches = db.queries.countMatching (filter); });
        firstIds = idsOf (db.queries.queryPage (filter, 100, 0, {}));
        // Again as a brand-new list each time: nothing of any list is known.
        for (int run = 0; run < runs; ++run)
        {
            db.queries.forgetListCaches();
            int again = 0;
            brandNew.push_back (millisecondsOf ([&] { again = db.queries.countMatching (filter); }));
            if (again != matches)
                state.SkipWithError ("a brand-new list counted otherwise");
            baseline.push_back (millisecondsOf ([&] { selectRowsById (firstIds); }));
        }
        for (int run = 0; run < runs; ++run)
        {
            db.auditionHistory.record (1 + run, "/home/user/Samples/Pack000/Sub0/x.wav");
            first.push_back (millisecondsOf ([&] { benchmark::DoNotOptimize (db.queries.countMatching (filter)); }));
            baseline.push_back (millisecondsOf ([&] { selectRowsById (firstIds); }));
        }
    }
    const double base = percentile (baseline, 0.99);
    state.counters["matches"] = matches;
    state.counters["first_count_ms"] = cold;
    state.counters["new_list_count_p50_ms"] = percentile (brandNew, 0.5);
    state.counters["new_list_count_p99_ms"] = percentile (brandNew, 0.99);
    state.counters["after_audition_p50_ms"] = percentile (first, 0.5);
    state.counters["after_audition_p99_ms"] = percentile (first, 0.99);
    state.counters["baseline_p99_ms"] = base;
    state.counters["ratio"] = base > 0 ? percentile (first, 0.99) / base : 0;
}

// The first search of a fresh process: its path warm-up (which the window runs right after
// its first paint) and then the search itself, beside the plain SELECT of its rows. The
// warm-up reads the paths kept by an earlier process; read_all_ms is the read of every path
// from the library that a process without them does instead.
void runFirstSearchOfAProcess (benchmark::State& state, bool columns)
{
    buildLibrary();
    auto& queries = library()->queries;
    double warmUp = 0, search = 0, base = 0, readAll = 0;
    int reads = 0;
    for (auto _ : state)
    {
        queries.forgetCaches();
        queries.keepPathsOnDisk ({});
        readAll = millisecondsOf ([&] { holdPaths (queries); });
        queries.keepPathsOnDisk (SamplePathIndexFile::forLibrary (benchFile()));
        queries.savePaths ({});

        queries.forgetCaches();
        queries.onPathsLoading = [&reads] { ++reads; };
        warmUp = millisecondsOf ([&]
        {
            holdPaths (queries);
            if (columns)
                queries.warmColumns ({});
        });
        queries.onPathsLoading = nullptr;
        std::vector<int> ids;
        search = millisecondsOf ([&] { ids = idsOf (queries.queryPage (makeFilter (3, true, "riser"), 100, 0, {})); });
        base = millisecondsOf ([&] { selectRowsById (ids); });
    }
    state.counters["read_all_ms"] = readAll;
    state.counters["warm_up_ms"] = warmUp;
    state.counters["warm_up_reads_all"] = reads;
    state.counters["first_search_ms"] = search;
    state.counters["baseline_ms"] = base;
}

// The first page of a search among a narrowed list in any order, as the window reads it
// after a commit (nothing of the list known: no count, no row set), the paths and loop
// flags held as after the window's warm-up, the columns not in yet; with the integer orders
// read into memory (the window's background read once a list missed them) or not. Beside
// the plain SELECT of the same rows by primary key.
void runSearchAmongFirstPage (benchmark::State& state, const BrowserFilter& filter, bool ordersHeld)
{
    buildLibrary();
    useColumns (false);
    auto& db = *library();
    auto& queries = db.queries;
    const int runs = std::max (10, benchRuns() / 4);
    holdPaths (queries);
    queries.readLoopFlags ({});
    const auto expected = idsOf (queries.queryPage (filter, 100, 0, {}));
    const auto ids = queries.queryIds (filter, {});
    bool agrees = expected == std::vector<int> (ids.begin(), ids.begin() + (std::ptrdiff_t) std::min<size_t> (100, ids.size()));
    if (ordersHeld)
    {
        queries.onOrderKeysWanted = [] {};
        if (ids.size() > 200)
            queries.queryPage (filter, 100, (int) ids.size() / 2, {});
        queries.readOrderKeys ({});
    }
    std::vector<double> first, baseline;
    for (auto _ : state)
        for (int run = 0; run < runs; ++run)
        {
            touchLibrary (db);
            std::vector<int> pageIds;
            first.push_back (millisecondsOf ([&] { pageIds = idsOf (queries.queryPage (filter, 100, 0, {})); }));
            agrees = agrees && pageIds == expected;
            baseline.push_back (millisecondsOf ([&] { selectRowsById (pageIds); }));
        }
    queries.onOrderKeysWanted = nullptr;
    const double base = percentile (baseline, 0.99);
    state.counters["matches"] = (double) ids.size();
    state.counters["first_p50_ms"] = percentile (first, 0.5);
    state.counters["first_p99_ms"] = percentile (first, 0.99);
    state.counters["baseline_p50_ms"] = percentile (baseline, 0.5);
    state.counters["baseline_p99_ms"] = base;
    state.counters["ratio"] = base > 0 ? percentile (first, 0.99) / base : 0;
    state.counters["agrees"] = agrees ? 1 : 0;
}

// The first count (or first page) of a list in a fresh process, asked right after its first
// paint: the library opened anew (no list, path or column of it known; the paths an earlier
// process kept on disk), its first page read as the window reads it, the window's warm-up
// after the first paint (every path, the loop flags, then the columns) started on a thread of its own, and
// the count or page asked at once, while that warm-up runs (waiting for the list reads before
// its later steps, as the window's does). Beside the plain SELECT of the
// list's first page's rows. reads_all counts the runs that read every path from the library.
void runFirstCountOfAProcess (benchmark::State& state, const BrowserFilter& filter, bool page)
{
    buildLibrary();
    // A library from before the loop lists' kept sizes or the values' counts has them counted
    // once, by an earlier process's warm-up; the paths were kept by one too.
    library()->queries.countLoopListSizes ({});
    library()->queries.countValueCounts ({});
    const int runs = std::max (10, benchRuns() / 10);
    const int expected = library()->queries.countMatching (filter);
    const auto firstIds = idsOf (library()->queries.queryPage (filter, 100, 0, {}));
    holdPaths (library()->queries);
    library()->queries.savePaths ({});
    library()->queries.readLoopFlags ({});
    library()->queries.saveLoopFlags ({});
    std::vector<double> first, baseline;
    bool agrees = true;
    std::atomic<int> readsAll { 0 };
    for (auto _ : state)
        for (int run = 0; run < runs; ++run)
        {
            library().reset();
            library() = std::make_unique<DatabaseManager> (benchFile());
            auto& queries = library()->queries;
            queries.onPathsLoading = [&readsAll] { ++readsAll; };
            queries.queryPage (makeFilter (3, true, {}), 100, 0, {});

            std::atomic<bool> stop { false };
            std::thread warmUp ([&queries, &stop]
            {
                const auto keepGoing = [&stop] { return ! stop.load(); };
                queries.readPaths (keepGoing);
                ListReadsInFlight::waitForNone (&queries, std::chrono::milliseconds (250), keepGoing);
                queries.readLoopFlags (keepGoing);
                queries.saveLoopFlags (keepGoing);
                ListReadsInFlight::waitForNone (&queries, std::chrono::milliseconds (250), keepGoing);
                queries.warmColumns (keepGoing);
            });
            if (page)
            {
                std::vector<int> ids;
                first.push_back (millisecondsOf ([&] { ids = idsOf (queries.queryPage (filter, 100, 0, {})); }));
                agrees = agrees && ids == firstIds;
            }
            else
            {
                int counted = -1;
                first.push_back (millisecondsOf ([&] { counted = queries.countMatching (filter); }));
                agrees = agrees && counted == expected;
            }
            stop = true;
            warmUp.join();
            queries.onPathsLoading = nullptr;
            baseline.push_back (millisecondsOf ([&] { selectRowsById (firstIds); }));
        }
    const double base = percentile (baseline, 0.99);
    const juce::String what = page ? "first_page" : "first_count";
    state.counters["matches"] = expected;
    state.counters[(what + "_p50_ms").toStdString()] = percentile (first, 0.5);
    state.counters[(what + "_p99_ms").toStdString()] = percentile (first, 0.99);
    state.counters["baseline_p50_ms"] = percentile (baseline, 0.5);
    state.counters["baseline_p99_ms"] = base;
    state.counters["ratio"] = base > 0 ? percentile (first, 0.99) / base : 0;
    state.counters["agrees"] = agrees ? 1 : 0;
    state.counters["reads_all"] = readsAll.load();
}

// A library from before the loop lists' kept sizes and the values' counts, opened by this
// program: what the open puts in (the triggers, ms) beside an open of a library that has them,
// and the counts of every row the window's warm-up makes once after it (in the background).
void BM_LoopListSizesOfAnOlderLibrary (benchmark::State& state)
{
    buildLibrary();
    double openOlder = 0, openCurrent = 0, counting = 0, countingValues = 0;
    bool agrees = true;
    for (auto _ : state)
    {
        auto* writer = library()->connection.writer.load();
        for (const char* sql : { "DROP TRIGGER IF EXISTS loop_list_sizes_insert;", "DROP TRIGGER IF EXISTS loop_list_sizes_delete;",
                                 "DROP TRIGGER IF EXISTS loop_list_sizes_update;", "DROP TABLE IF EXISTS LOOP_LIST_SIZES;",
                                 "DROP TRIGGER IF EXISTS value_counts_insert;", "DROP TRIGGER IF EXISTS value_counts_delete;",
                                 "DROP TRIGGER IF EXISTS value_counts_update;", "DROP TABLE IF EXISTS VALUE_COUNTS_STATE;" })
            SqliteConnection::exec (writer, sql);
        library().reset();
        openOlder = millisecondsOf ([] { library() = std::make_unique<DatabaseManager> (benchFile()); });
        counting = millisecondsOf ([] { library()->queries.countLoopListSizes ({}); });
        countingValues = millisecondsOf ([] { library()->queries.countValueCounts ({}); });
        library().reset();
        openCurrent = millisecondsOf ([] { library() = std::make_unique<DatabaseManager> (benchFile()); });
        for (int mode : { 1, 2 })
        {
            BrowserFilter alone;
            alone.loopMode = mode;
            const int kept = library()->queries.countMatching (alone);
            // The same rows by the list's own condition: a folder no row is in left out.
            alone.excludedFolders = { "/nowhere/at/all" };
            agrees = agrees && kept == library()->queries.countMatching (alone);
        }
        BrowserFilter tagged;
        tagged.tags = { "wet" };
        const int kept = library()->queries.countMatching (tagged);
        tagged.excludedFolders = { "/nowhere/at/all" };
        agrees = agrees && kept == library()->queries.countMatching (tagged);
    }
    state.counters["open_older_ms"] = openOlder;
    state.counters["open_current_ms"] = openCurrent;
    state.counters["count_once_ms"] = counting;
    state.counters["value_counts_once_ms"] = countingValues;
    state.counters["agrees"] = agrees ? 1 : 0;
}

void registerBeforeListAndFirstCounts()
{
    struct Kind
    {
        const char* name;
        std::function<void (BrowserFilter&)> set;
    };
    const Kind kinds[] = {
        { "none", [] (BrowserFilter&) {} },
        { "category", [] (BrowserFilter& f) { f.categories = { 1 }; } },
        { "one_shots", [] (BrowserFilter& f) { f.loopMode = 2; } },
        { "loops", [] (BrowserFilter& f) { f.loopMode = 1; } },
        { "tag", [] (BrowserFilter& f) { f.tags = { "wet" }; } },
        { "tempo_120_150", [] (BrowserFilter& f) { f.bpmMin = 120; f.bpmMax = 150; } },
        { "key", [] (BrowserFilter& f) { f.key = 5; } },
        { "folder", [] (BrowserFilter& f) { f.folderScope = "/home/user/Samples/Pack100"; } },
        { "search", [] (BrowserFilter& f) { f.searchText = "snare"; } },
    };
    // By SQL alone first, then from the columns (".../columns"), so each is set up once.
    for (bool columns : { false, true })
        for (const auto& kind : kinds)
        {
            const juce::String suffix = columns ? "/columns" : "";
            for (int column : { 3, 1, 4, 0, 5, 6, 7 })
            {
                auto filter = makeFilter (column, true, {});
                kind.set (filter);
                const auto name = juce::String ("BeforeList/") + kind.name + "/sort" + juce::String (column) + suffix;
                benchmark::RegisterBenchmark (name.toRawUTF8(), [filter, columns] (benchmark::State& state) { runBeforeList (state, filter, columns); })
                    ->Iterations (1)->Unit (benchmark::kMillisecond);
            }
            if (std::string (kind.name) == "none")
                continue;
            auto filter = makeFilter (3, true, {});
            kind.set (filter);
            const auto name = juce::String ("CountAfterAudition/") + kind.name + suffix;
            benchmark::RegisterBenchmark (name.toRawUTF8(), [filter, columns] (benchmark::State& state) { runCountAfterAudition (state, filter, columns); })
                ->Iterations (1)->Unit (benchmark::kMillisecond);
        }
    // A search among other filters too, and the first page of the lists that need the paths.
    std::vector<Kind> firstOfAProcess (std::begin (kinds) + 1, std::end (kinds));
    firstOfAProcess.push_back ({ "search_category", [] (BrowserFilter& f) { f.searchText = "snare"; f.categories = { 1 }; } });
    firstOfAProcess.push_back ({ "search_loops", [] (BrowserFilter& f) { f.searchText = "snare"; f.loopMode = 1; } });
    firstOfAProcess.push_back ({ "search_one_shots", [] (BrowserFilter& f) { f.searchText = "snare"; f.loopMode = 2; } });
    firstOfAProcess.push_back ({ "search_tag", [] (BrowserFilter& f) { f.searchText = "snare"; f.tags = { "wet" }; } });
    firstOfAProcess.push_back ({ "search_tempo_120_150", [] (BrowserFilter& f) { f.searchText = "snare"; f.bpmMin = 120; f.bpmMax = 150; } });
    firstOfAProcess.push_back ({ "search_key", [] (BrowserFilter& f) { f.searchText = "snare"; f.key = 5; } });
    firstOfAProcess.push_back ({ "search_folder", [] (BrowserFilter& f) { f.searchText = "snare"; f.folderScope = "/home/user/Samples/Pack100"; } });
    for (const auto& kind : firstOfAProcess)
        for (bool page : { false, true })
        {
            const juce::String kindName (kind.name);
            if (page && ! kindName.startsWith ("search") && kindName != "loops" && kindName != "one_shots")
                continue;
            auto filter = makeFilter (3, true, {});
            kind.set (filter);
            const auto name = juce::String (page ? "FirstPageOfAProcess/" : "FirstCountOfAProcess/") + kind.name;
            benchmark::RegisterBenchmark (name.toRawUTF8(), [filter, page] (benchmark::State& state) { runFirstCountOfAProcess (state, filter, page); })
                ->Iterations (1)->Unit (benchmark::kMillisecond);
        }
    // The same searches among other filters in the other orders, later in a process.
    for (const auto& kind : firstOfAProcess)
    {
        const juce::String kindName (kind.name);
        if (! kindName.startsWith ("search_") || kindName == "search_folder")
            continue;
        for (bool ordersHeld : { false, true })
            for (int column : { 1, 2, 4, 5, 6, 7 })
                for (bool ascending : { true, false })
                {
                    if ((column == 1 || column == 2) && ! ascending)
                        continue;
                    auto filter = makeFilter (column, ascending, {});
                    kind.set (filter);
                    const auto name = "SearchAmong/" + kindName.fromFirstOccurrenceOf ("search_", false, false) + "/sort" + juce::String (column)
                                      + (ascending ? "_asc" : "_desc") + (ordersHeld ? "/orders_held" : "");
                    benchmark::RegisterBenchmark (name.toRawUTF8(), [filter, ordersHeld] (benchmark::State& state)
                                                  { runSearchAmongFirstPage (state, filter, ordersHeld); })
                        ->Iterations (1)->Unit (benchmark::kMillisecond);
                }
    }
    benchmark::RegisterBenchmark ("Columns/warm_up", BM_ColumnsWarmUp)->Iterations (1)->Unit (benchmark::kMillisecond);
    benchmark::RegisterBenchmark ("LoopListSizes/older_library", BM_LoopListSizesOfAnOlderLibrary)->Iterations (1)->Unit (benchmark::kMillisecond);

    // Every order inside one folder of 5,000 rows: first page, count, deep pages, positions.
    for (int column = 0; column <= 8; ++column)
        for (bool ascending : { true, false })
        {
            auto filter = makeFilter (column, ascending, {});
            filter.folderScope = "/home/user/Samples/Pack100";
            const auto name = juce::String ("Folder5000/sort") + juce::String (column) + (ascending ? "_asc" : "_desc");
            benchmark::RegisterBenchmark (name.toRawUTF8(), [filter] (benchmark::State& state) { runBrowserList (state, filter); })
                ->UseManualTime()->Iterations (1)->Unit (benchmark::kMillisecond);
        }

    for (bool columns : { false, true })
        benchmark::RegisterBenchmark (columns ? "Browser/first_search_of_a_process/columns" : "Browser/first_search_of_a_process",
                                      [columns] (benchmark::State& state) { runFirstSearchOfAProcess (state, columns); })
            ->Iterations (1)->Unit (benchmark::kMillisecond);
}

// A crate of 5,000 samples spread over the whole library (one in 200), made once.
constexpr int benchCrate = 9001;

void ensureBenchCrate()
{
    auto* writer = library()->connection.writer.load();
    SqliteStatement made (writer, "SELECT COUNT(*) FROM CRATE_MEMBERS WHERE CRATE_ID = 9001;");
    if (made.next() && made.columnInt (0) > 0)
        return;
    SqliteConnection::exec (writer, "INSERT OR IGNORE INTO CRATES (ID, NAME, KIND, CREATED_AT) VALUES (9001, 'bench 5000', 0, 0);");
    SqliteConnection::exec (writer, "INSERT OR IGNORE INTO CRATE_MEMBERS (CRATE_ID, SAMPLE_ID, ADDED_AT) "
                                    "SELECT 9001, ID, 0 FROM SAMPLES WHERE ID % 200 = 7 LIMIT 5000;");
}

// One order of a scope of 5,000 rows (a folder, a crate), read as the window reads a list
// whose id list is not built yet, each read the first of its list after a commit to
// SAMPLES: the first page, a page at a random depth and a random member's position, beside
// the plain SELECT of the same page's rows by primary key. The list was counted once before
// (the window counts a list before it pages it).
void runScopeOrder (benchmark::State& state, const BrowserFilter& filter, bool columns)
{
    buildLibrary();
    if (filter.crateId == benchCrate)
        ensureBenchCrate();
    useColumns (columns);
    auto& db = *library();
    auto& queries = db.queries;
    const int runs = std::max (10, benchRuns() / 4);
    std::mt19937 random (4242);
    holdPaths (queries);
    const auto ids = queries.queryIds (filter, {});
    const int counted = queries.countMatching (filter);
    // What a process reads once (the library's size, columns brought up to date) is not
    // what a list's first read after a commit costs: one page before the timed runs.
    queries.queryPage (filter, 100, 0, {});
    std::vector<double> first, deep, position, baseline;
    bool agrees = counted == (int) ids.size();
    for (auto _ : state)
        for (int run = 0; run < runs && ! ids.empty(); ++run)
        {
            const auto pageAt = [&] (std::vector<double>& times, int offset)
            {
                touchLibrary (db);
                const auto pageIds = timedPage (queries, filter, offset, times);
                const auto from = ids.begin() + offset;
                agrees = agrees && pageIds == std::vector<int> (from, std::min (ids.end(), from + 100));
                return pageIds;
            };
            const auto firstIds = pageAt (first, 0);
            baseline.push_back (millisecondsOf ([&] { selectRowsById (firstIds); }));
            pageAt (deep, randomDepth (ids, random));

            agrees = timedRandomPosition (db, filter, ids, random, position) && agrees;
        }
    const double base = percentile (baseline, 0.99);
    listCounters (state, ids, position, baseline);
    state.counters["first_p50_ms"] = percentile (first, 0.5);
    state.counters["first_p99_ms"] = percentile (first, 0.99);
    state.counters["deep_p50_ms"] = percentile (deep, 0.5);
    state.counters["deep_p99_ms"] = percentile (deep, 0.99);
    state.counters["worst_ratio"] = base > 0 ? std::max ({ percentile (first, 0.99), percentile (deep, 0.99), percentile (position, 0.99) }) / base : 0;
    state.counters["agrees"] = agrees ? 1 : 0;
}

// Every order the browser offers (the shuffle has one direction) inside a folder and a
// crate of 5,000 rows, with and without a search text, by SQL alone and from the columns.
void registerScopeOrders()
{
    for (bool columns : { false, true })
        for (const char* scope : { "folder", "crate" })
            for (const char* search : { "", "snare" })
                for (int column = 0; column <= 8; ++column)
                    for (bool ascending : { true, false })
                    {
                        if (column == 1 && ! ascending)
                            continue;
                        auto filter = makeFilter (column, ascending, search);
                        if (std::string (scope) == "folder")
                            filter.folderScope = "/home/user/Samples/Pack100";
                        else
                            filter.crateId = benchCrate;
                        const auto name = juce::String ("Scope5000/") + scope + "/sort" + juce::String (column)
                                          + (ascending ? "_asc" : "_desc") + "/search_" + (*search == 0 ? "none" : search)
                                          + (columns ? "/columns" : "");
                        benchmark::RegisterBenchmark (name.toRawUTF8(), [filter, columns] (benchmark::State& state)
                                                      { runScopeOrder (state, filter, columns); })
                            ->Iterations (1)->Unit (benchmark::kMillisecond);
                    }
}

// Registers before main runs the benchmarks.
struct Registration
{
    Registration()
    {
        registerAll();
        registerStackSlotPicks();
        registerBeforeListAndFirstCounts();
        registerScopeOrders();
    }
} registration;
} // namespace
