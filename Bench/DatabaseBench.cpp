// Library database at scale: enrolment rate and the browser's queries on a generated
// library (VELTO_BENCH_ROWS rows, default 1,000,000), each beside a plain indexed SELECT
// of the same rows as its baseline (counters baseline_ms and ratio).
#include "Controllers/StackController.h"
#include "Database/DatabaseManager.h"
#include "Database/SampleRowCodec.h"
#include "Database/SqliteStatement.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
using Clock = std::chrono::steady_clock;

int benchRows()
{
    return benchfixtures::envCount ("VELTO_BENCH_ROWS", 1000000, 1000);
}

juce::File benchFile()
{
    return AppPaths::tempFolder().getChildFile ("velto-bench").getChildFile ("bench.db");
}

void deleteBenchFiles()
{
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

// Enrols the generated paths in batches of 2000, as folder enrolment does, then fills the
// analysis columns with a spread of values.
void buildLibrary()
{
    if (library() != nullptr)
        return;

    deleteBenchFiles();
    benchFile().getParentDirectory().createDirectory();
    library() = std::make_unique<DatabaseManager> (benchFile());
    auto& db = *library();

    const char* words[] = { "kick", "snare", "hat", "pad", "bass", "vocal", "fx", "loop", "perc", "synth", "Riser", "Chord" };
    const int total = benchRows();
    std::vector<juce::String> batch;
    batch.reserve (2000);
    const auto start = Clock::now();
    for (int i = 0; i < total; ++i)
    {
        batch.push_back ("/home/user/Samples/Pack" + juce::String (i / 5000).paddedLeft ('0', 3) + "/Sub" + juce::String ((i / 250) % 20)
                         + "/" + words[(i * 7) % 12] + "_" + words[(i / 3) % 12] + "_" + juce::String (i) + ".wav");
        if ((int) batch.size() == 2000 || i == total - 1)
        {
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
    SqliteConnection::exec (db.connection.writer.load(), "PRAGMA optimize;");
}

template <typename Fn>
double millisecondsOf (Fn&& fn)
{
    const auto start = Clock::now();
    fn();
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Runs `query` under manual timing and `baseline` beside it; reports both and their ratio.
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

void BM_Enrolment (benchmark::State& state)
{
    for (auto _ : state)
        buildLibrary();
    state.counters["rows"] = benchRows();
    state.counters["rows_per_s"] = enrolmentRowsPerSecond;
}

BrowserFilter makeFilter (int sortColumn, bool ascending, int search)
{
    BrowserFilter f;
    f.sortColumn = sortColumn;
    f.sortAscending = ascending;
    f.shuffleSeed = sortColumn == 1 ? 987654321 : 0;
    if (search != 0)
    {
        f.searchText = "snare";
        f.useFts = search == 1;
    }
    return f;
}

const char* searchName (int search) { return search == 0 ? "none" : (search == 1 ? "fts" : "like"); }

void registerAll()
{
    benchmark::RegisterBenchmark ("Enrolment/batches_of_2000", BM_Enrolment)->Iterations (1)->Unit (benchmark::kMillisecond);

    struct Order { int column; bool ascending; };
    const Order orders[] = { { 0, true }, { 0, false }, { 1, true }, { 2, true }, { 2, false }, { 3, true }, { 3, false },
                             { 4, true }, { 4, false }, { 5, true }, { 6, true }, { 7, false }, { 8, true } };

    for (int search : { 0, 1, 2 })
        for (const auto& order : orders)
            for (bool deep : { false, true })
            {
                const auto name = juce::String ("Page/sort") + juce::String (order.column) + (order.ascending ? "_asc" : "_desc")
                                  + "/search_" + searchName (search) + (deep ? "/deep" : "/first");
                benchmark::RegisterBenchmark (name.toRawUTF8(), [=] (benchmark::State& state)
                {
                    buildLibrary();
                    auto& queries = library()->queries;
                    const auto filter = makeFilter (order.column, order.ascending, search);
                    const int offset = deep ? juce::jmax (0, queries.countMatching (filter) / 2) : 0;
                    std::vector<int> ids;
                    for (const auto& row : queries.queryPage (filter, 100, offset, {}).rows)
                        ids.push_back (row.id);
                    runWithBaseline (state, [&] { benchmark::DoNotOptimize (queries.queryPage (filter, 100, offset, {}).rows.size()); },
                                     [&] { selectRowsById (ids); });
                    state.counters["offset"] = offset;
                })->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
            }

    for (int search : { 0, 1, 2 })
        for (bool category : { false, true })
        {
            const auto name = juce::String ("Count/search_") + searchName (search) + (category ? "/category" : "/all");
            benchmark::RegisterBenchmark (name.toRawUTF8(), [=] (benchmark::State& state)
            {
                buildLibrary();
                auto filter = makeFilter (0, true, search);
                if (category)
                    filter.categories = { 1 };
                runWithBaseline (state, [&] { benchmark::DoNotOptimize (library()->queries.countMatching (filter)); },
                                 [&] { library()->connection.withReader ([] (sqlite3* h)
                                       {
                                           SqliteStatement q (h, "SELECT COUNT(*) FROM SAMPLES WHERE CATEGORY = 1;");
                                           return q.next() ? q.columnInt (0) : 0;
                                       }, 0); });
            })->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
        }

    for (const auto& order : orders)
        for (int search : { 0, 1 })
        {
            const auto name = juce::String ("FindRowIndex/sort") + juce::String (order.column) + (order.ascending ? "_asc" : "_desc")
                              + "/search_" + searchName (search);
            benchmark::RegisterBenchmark (name.toRawUTF8(), [=] (benchmark::State& state)
            {
                buildLibrary();
                auto& queries = library()->queries;
                const auto filter = makeFilter (order.column, order.ascending, search);
                const int offset = queries.countMatching (filter) / 2;
                const auto page = queries.queryPage (filter, 1, offset, {});
                const int id = page.rows.empty() ? 1 : page.rows.front().id;
                int found = -1;
                runWithBaseline (state, [&] { found = queries.findRowIndex (filter, id, {}); },
                                 [&] { selectRowsById ({ id }); });
                state.counters["correct"] = found == offset ? 1 : 0;
            })->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
        }

    for (int search : { 0, 1 })
    {
        const auto name = juce::String ("Galaxy/15000/search_") + searchName (search);
        benchmark::RegisterBenchmark (name.toRawUTF8(), [=] (benchmark::State& state)
        {
            buildLibrary();
            const auto filter = makeFilter (0, true, search);
            size_t points = 0;
            runWithBaseline (state, [&] { points = library()->queries.galaxySnapshot (filter, 15000, {}).size(); },
                             [&] { library()->connection.withReader ([] (sqlite3* h)
                                   {
                                       SqliteStatement q (h, "SELECT ID,CATEGORY,FEATURES_BLOB FROM SAMPLES WHERE ID <= 15000;");
                                       int n = 0;
                                       while (q.next())
                                           n += q.columnBytes (2) == 12 ? 1 : 0;
                                       return n;
                                   }, 0); });
            state.counters["points"] = (double) points;
        })->UseManualTime()->Iterations (3)->Unit (benchmark::kMillisecond);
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

// Registers before main runs the benchmarks.
struct Registration
{
    Registration()
    {
        registerAll();
        registerStackSlotPicks();
    }
} registration;
} // namespace
