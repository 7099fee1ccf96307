// The sample table's painting of one screen of rows from the row cache, with the mini
// waveforms already kept with the records and with every waveform drawn afresh; and the
// browser controller's time from applyFilter to the first block of a generated library.
// VELTO_BENCH_BROWSER_ROWS sets that library's size (default 20000).
#include "Analysis/ProcessedAudio.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "BenchFixtures.h"
#include "Platform/AppPaths.h"
#include "UI/IBrowserHost.h"
#include "UI/SampleTableListBox.h"
#include "UI/SampleTableModel.h"

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace
{
// Times two stages of showing samples: painting rows that are already in memory, and getting the
// first rows after a filter change. Both build a BenchBrowser, which owns a temporary database, a
// job pool and a controller using them. The paint case puts its own records into the controller's
// cache and calls the table model directly, cell by cell. The filter case goes through the
// database and pumps the message loop until the first block is cached.
struct NoHost : IBrowserHost
{
    bool isStartupLoadPendingForToken (int) const override { return false; }
    juce::ListBox* getSampleTable() override { return nullptr; }
};

int browserRows()
{
    return benchfixtures::envCount ("VELTO_BENCH_BROWSER_ROWS", 20000, 1);
}

struct BenchBrowser
{
    explicit BenchBrowser (int rows)
    {
        folder = AppPaths::tempFolder().getNonexistentChildFile ("bench-table", "");
        folder.createDirectory();
        database = std::make_unique<DatabaseManager> (folder.getChildFile ("velto.db"));

        std::vector<juce::String> paths;
        // 200 files to a pack, so 20000 rows make pack0 to pack99.
        for (int i = 0; i < rows; ++i)
            paths.push_back ("/library/pack" + juce::String (i / 200) + "/sample_" + juce::String (i) + ".wav");
        database->insertSampleBatch (paths);

        std::vector<ProcessedAudio> batch;
        // Analysis results are keyed by database id, so the ids are read back after the insert.
        for (const auto& info : database->getAllFilePaths (0, 0))
        {
            ProcessedAudio r;
            r.id = info.id;
            // Lengths run from 800 to 3799 ms; id 3001 gets 801.
            r.durMs = 800 + info.id % 3000;
            r.keyInt = info.id % 12;
            // The cast wraps at 256: for id 1, k = 20 gives 261, stored as 5.
            for (size_t k = 0; k < r.peaks.size(); ++k)
                r.peaks[k] = (uint8_t) (k * 13 + (size_t) info.id);
            batch.push_back (r);
        }
        database->saveAnalysisBatch (batch);
        controller = std::make_unique<SampleBrowserController> (host, *database, pool, guard);
    }

    // Background work is stopped first, with up to 5 s for the guard and 5 s for the pool. The
    // controller goes before the database it was given by reference, and the folder goes last,
    // once the database in it is closed.
    ~BenchBrowser()
    {
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 5000);
        controller.reset();
        database.reset();
        folder.deleteRecursively();
    }

    juce::File folder;
    NoHost host;
    std::unique_ptr<DatabaseManager> database;
    juce::ThreadPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    std::unique_ptr<SampleBrowserController> controller;
};

// Arg 0 keeps the thumbnails between passes, Arg 1 clears them before each one. The one-row
// library only satisfies the controller; the 100 painted records are made here.
void BM_PaintScreenOfRows (benchmark::State& state)
{
    const bool redrawWaveforms = state.range (0) != 0;
    BenchBrowser browser (1);
    auto& controller = *browser.controller;

    std::vector<SampleRecord> rows;
    for (int i = 0; i < 100; ++i)
    {
        SampleRecord r;
        r.id = i + 1;
        r.fileName = "sample_" + juce::String (i) + ".wav";
        r.parentDir = "/library/pack";
        r.durationMs = 1200;
        r.bpm = i % 2 == 0 ? 120 : 0;
        r.key = i % 12;
        r.hasPeaks = true;
        r.rating = i % 4;
        for (size_t k = 0; k < r.peaks.size(); ++k)
            r.peaks[k] = (uint8_t) ((k + (size_t) i) % 16);
        r.refreshDisplayStrings();
        rows.push_back (r);
    }
    controller.cache.reset (rows);
    // Set by hand, as no filter runs here to fill in the count.
    controller.rowCount = 100;

    SampleTableModel model (controller, nullptr, {});
    SampleTableListBox table ({}, &model);
    SampleTableModel::addColumns (table.getHeader(), {}, false);
    model.setListBox (&table);
    table.setSize (900, 600);

    constexpr int visibleRows = 20;
    juce::Image screen (juce::Image::ARGB, 900, visibleRows * SampleTableModel::rowHeight, true);
    // The table itself is never painted; its header supplies the order, ids and widths of the
    // visible columns.
    auto& header = table.getHeader();

    for (auto _ : state)
    {
        // The clearing is inside the timed loop, so Arg 1 includes these 20 cache visits.
        if (redrawWaveforms)
            for (int row = 0; row < visibleRows; ++row)
                controller.cache.visitRow (row, [] (SampleRecord& r) { r.rowThumbnail = {}; });

        juce::Graphics g (screen);
        for (int row = 0; row < visibleRows; ++row)
        {
            // Restores origin and clip after each row. Without it the shifts would add up, and row
            // 2 would land three row heights down instead of two.
            juce::Graphics::ScopedSaveState rowState (g);
            g.setOrigin (0, row * SampleTableModel::rowHeight);
            model.paintRowBackground (g, row, 900, SampleTableModel::rowHeight, row == 3);
            for (int i = 0; i < header.getNumColumns (true); ++i)
            {
                const auto cell = header.getColumnPosition (i);
                juce::Graphics::ScopedSaveState cellState (g);
                g.setOrigin (cell.getX(), 0);
                g.reduceClipRegion (0, 0, cell.getWidth(), SampleTableModel::rowHeight);
                model.paintCell (g, row, header.getColumnIdOfIndex (i, true), cell.getWidth(), SampleTableModel::rowHeight, row == 3);
            }
        }
        benchmark::DoNotOptimize (screen.getPixelAt (10, 10));
    }
    // Items are rows, so the reported rate is rows painted per second.
    state.SetItemsProcessed (state.iterations() * visibleRows);
}
BENCHMARK (BM_PaintScreenOfRows)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void BM_FilterToFirstBlock (benchmark::State& state)
{
    BenchBrowser browser (browserRows());
    auto& controller = *browser.controller;
    int search = 0;

    for (auto _ : state)
    {
        // Alternating texts so that every pass is a new list.
        controller.applyFilter (search++ % 2 == 0 ? "" : "sample");
        // A pass with no block after 10 s stops waiting and is still counted.
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        // Dispatching in 1 ms turns lets queued messages run on this thread while it waits. The
        // wait relies on applyFilter having dropped the previous block 0; one still cached would
        // end it at once.
        while (! controller.cache.isBlockCached (0) && juce::Time::getMillisecondCounter() < deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    }
    state.counters["rows"] = controller.totalMatches;
}
BENCHMARK (BM_FilterToFirstBlock)->Unit (benchmark::kMillisecond)->Iterations (10);
} // namespace
