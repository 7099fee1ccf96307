/*
 * Builds a sample table that runs without the application window: a small database, a browser
 * controller, a table model and the list box that draws from it. The harness is itself the
 * controller's host and hands it the table. A test fills the controller's row cache through
 * setRows, acts on the model or table, then reads the vectors, counters and flags that the hooks
 * write to or answer from. Members are built in declaration order, each later one using earlier
 * ones, and background work is stopped before they are destroyed.
 */
#pragma once

#include "Controllers/SampleBrowserController.h"
#include "Support/BrowserFixtureLibrary.h"
#include "Support/TestPool.h"
#include "UI/IBrowserHost.h"
#include "UI/SampleTableListBox.h"
#include "UI/SampleTableModel.h"

#include <chrono>

namespace velto::test
{
// A sample table wired to a browser controller over a small real library; the model's
// hooks record what they were asked to do. Rows are put straight into the row cache.
struct SampleTableHarness : IBrowserHost
{
    bool isStartupLoadPendingForToken (int) const override { return false; }
    juce::ListBox* getSampleTable() override { return &table; }

    SampleTableHarness()
    {
        std::vector<juce::String> paths;
        for (int i = 0; i < 8; ++i)
            paths.push_back ("/lib/Pack/sample_" + juce::String (i) + ".wav");
        lib.database.insertSampleBatch (paths);
        // Ids are looked up by path after the insert, so ids[i] belongs to paths[i]. The
        // dereference needs the path to be in the database.
        for (int i = 0; i < 8; ++i)
            ids.push_back (*lib.database.getSampleIdByFilepath (paths[(size_t) i]));

        SampleTableModel::addColumns (table.getHeader(), {}, true);
        SampleTableModel::configureTable (table);
        // Model and table refer to each other. The table received the model when it was
        // constructed; the model can be given the table only once both exist.
        model.setListBox (&table);
        table.setSize (900, 600);
    }

    ~SampleTableHarness() override
    {
        // Shutting the guard down comes before emptying the pool, and both happen in the
        // destructor body, while the controller and database are still alive. Each wait is limited
        // to five seconds.
        guard->beginShutdownAndWait (std::chrono::seconds (5));
        pool.removeAllJobs (true, 5000);
    }

    // Needs i from 0 to 7, since ids holds eight entries and is indexed unchecked.
    SampleRecord record (int i) const
    {
        SampleRecord r;
        r.id = ids[(size_t) i];
        r.fileName = "sample_" + juce::String (i) + ".wav";
        r.filePath = "/lib/Pack/" + r.fileName;
        r.parentDir = "/lib/Pack";
        r.durationMs = 1500;
        r.bpm = 120;
        r.key = 0;
        r.hasPeaks = true;
        for (size_t k = 0; k < r.peaks.size(); ++k)
            r.peaks[k] = 15;
        // Comes last so that the display strings are refreshed from the finished fields.
        r.refreshDisplayStrings();
        return r;
    }

    // Caches `records` at rows 0.. and shows `shown` rows (uncached beyond the records).
    void setRows (const std::vector<SampleRecord>& records, int shown = -1)
    {
        controller.cache.reset (records);
        controller.rowCount = shown < 0 ? (int) records.size() : shown;
        // The list box learns of a new row count only when told to update its content, so this
        // follows the cache and the count.
        table.updateContent();
    }

    SampleTableModel::Hooks makeHooks()
    {
        SampleTableModel::Hooks h;
        h.loadSelectedFile = [this] (int row, bool play) { loads.emplace_back (row, play); };
        h.loadedSampleId = [this] { return loadedId; };
        h.isEnginePlaying = [this] { return enginePlaying; };
        h.isSounding = [this] { return enginePlaying || auditionActive; };
        h.stopEngine = [this] { ++stops; };
        h.showContextMenu = [this] (int row) { menus.push_back (row); };
        h.toggleFavourite = [this] (int id, bool fav) { favourites.emplace_back (id, fav); };
        h.hasCreateVariationController = [this] { return hasVariationController; };
        h.createVariation = [this] (int id) { variations.push_back (id); };
        h.openSetVariationDialog = [this] (int setId, int sourceId) { setDialogs.emplace_back (setId, sourceId); return setReadable; };
        h.getCoverArt = [this] (const juce::String&) { return cover; };
        h.getSearchText = [] { return juce::String(); };
        h.requestRefilter = [this] { ++refilters; };
        h.onBasketCountChanged = [this] (int n) { basketCounts.push_back (n); };
        return h;
    }

    BrowserFixtureLibrary lib { 0 };
    std::vector<int> ids;
    TestPool pool { 2 };
    std::shared_ptr<BackgroundWorkGuard> guard = BackgroundWorkGuard::create();
    SampleBrowserController controller { *this, lib.database, pool, guard };

    std::vector<std::pair<int, bool>> loads, favourites;
    std::vector<std::pair<int, int>> setDialogs;
    std::vector<int> menus, variations, basketCounts;
    int stops = 0, refilters = 0, loadedId = -1;
    bool enginePlaying = false, auditionActive = false, hasVariationController = true, setReadable = true;
    juce::Image cover;

    // makeHooks runs here, before the table exists. The hooks capture the harness and read its
    // fields when called, so a test can change loadedId or enginePlaying at any time.
    SampleTableModel model { controller, &lib.database.basket, makeHooks() };
    SampleTableListBox table { {}, &model };
};
} // namespace velto::test
