// A click on the loops or one-shots chip shows the list's count while the window is still
// reading every sample path into memory (its first second at a million samples): the count
// does not wait for that read.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Support/HeldStep.h"
#include "Support/LibraryImport.h"
#include "Database/DatabaseTestSupport.h"

#include <thread>

using namespace velto::test;

namespace
{
// Kicks, drum loops, drum hits and a folder named for loops (no "loop" in the folder's own
// path: every file would be a loop), imported through the sidebar of a window opened on no
// library; then the tag strip opened,
// at whose end the chips sit. False when either did not come.
bool importWithChipsShown (WindowDriver& ui, const juce::String& folderName, int hits)
{
    const auto base = makeTempFolder (folderName);
    touchAudioNamedFiles (base.getChildFile ("Kit"), 9, "kick");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 4, "drum_loop");
    if (hits > 0)
        touchAudioNamedFiles (base.getChildFile ("Kit"), hits, "drum_hit");
    touchAudioNamedFiles (base.getChildFile ("Loops"), 2, "pad");

    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    importThroughSidebar (ui, base);
    const int total = 15 + hits;
    if (! ui.waitUntil ([&] { return browser.totalCount.load() == total && main.getCountLabelText().endsWith ("(" + juce::String (total) + ")"); },
                        15000))
        return false;
    auto& panel = *main.getFileBrowser();
    ui.click (panel.tagStripToggle);
    return ui.waitUntil ([&] { return panel.tagViewport.getViewArea().contains (panel.oneShotChip.getBounds()); }, 3000);
}

// A search for a word no path holds, on a thread of its own: it reads every path first.
std::thread readEveryPath (SampleQueryService& queries)
{
    return std::thread ([&queries]
    {
        BrowserFilter probe;
        probe.useFts = true;
        probe.searchText = "zq0probe0qz";
        queries.queryIds (probe, {});
    });
}
} // namespace

TEST (UIMainWindowLoopCountGui, LoopAndOneShotCountsShowWhileEveryPathIsStillBeingRead)
{
    deleteLibraryDatabase();
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& queries = main.getDatabase().queries;
    ASSERT_TRUE (importWithChipsShown (ui, "chip-counts", 0)) << main.getCountLabelText();
    auto& panel = *main.getFileBrowser();

    struct Case
    {
        const char* name;
        juce::Button& chip;
        int count;
    };
    const Case cases[] = { { "loops", panel.loopChip, 6 }, { "one-shots", panel.oneShotChip, 9 } };
    // No kept copy of the paths to stand in (a start after another program changed the
    // library): every path is read from the library.
    queries.keepPathsOnDisk ({});
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // The paths as a fresh process has them (none), and their read held half way.
        queries.forgetCaches();
        HeldAtHook held (queries.onPathsLoading);
        auto reading = readEveryPath (queries);
        EXPECT_TRUE (ui.waitUntil ([&] { return held.step.entered.load(); }, 5000));

        ui.click (c.chip);
        EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == MainComponent::formatCountLabel (c.count, 15); }, 5000))
            << main.getCountLabelText();

        held.step.release();
        reading.join();
        // The list's rows follow once the paths are in.
        EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == c.count && browser.cache.getRow (c.count - 1).has_value(); }, 5000));
    }
}

// The rows of the loops or one-shots chip, alone and with a search typed, in a window that
// has nothing of the library in memory yet (no paths, no flags, no columns): the rows the
// list's plain query gives, in its order.
TEST (UIMainWindowLoopCountGui, LoopAndOneShotRowsAreThePlainQuerysInAFreshWindow)
{
    deleteLibraryDatabase();
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& queries = main.getDatabase().queries;
    ASSERT_TRUE (importWithChipsShown (ui, "chip-rows", 3)) << main.getCountLabelText();
    auto& panel = *main.getFileBrowser();

    struct Case
    {
        const char* name;
        juce::Button& chip;
        int loopMode;
        const char* search;
        int count;
    };
    const Case cases[] = {
        { "loops", panel.loopChip, 1, "", 6 },
        { "one-shots", panel.oneShotChip, 2, "", 12 },
        { "one-shots, \"drum\"", panel.oneShotChip, 2, "drum", 3 },
        { "loops, \"drum\"", panel.loopChip, 1, "drum", 4 },
    };
    queries.keepPathsOnDisk ({});
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh process's memory of the library: none.
        queries.forgetCaches();
        if (browser.currentFilter.loopMode != c.loopMode)
            ui.click (c.chip);
        if (browser.currentFilter.searchText != c.search)
            ui.typeInto (panel.searchBox, c.search);
        const auto shown = [&]
        {
            std::vector<int> ids;
            for (int row = 0; row < browser.rowCount.load(); ++row)
                if (const auto record = browser.cache.getRow (row))
                    ids.push_back (record->id);
            return ids;
        };
        EXPECT_TRUE (ui.waitUntil ([&]
        {
            return browser.currentFilter.loopMode == c.loopMode && browser.currentFilter.searchText == c.search
                   && browser.rowCount.load() == c.count && (int) shown().size() == c.count;
        }, 5000)) << shown().size();

        // The plain query of the list the window shows.
        BrowserFilter plain = browser.currentFilter;
        plain.useFts = false;
        const auto compiled = SampleQueryService::compileFilter (plain);
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ (sqlite3_prepare_v2 (raw.handle, ("SELECT ID FROM SAMPLES" + compiled.where + compiled.orderBy + ";").toRawUTF8(), -1,
                                       &statement, nullptr), SQLITE_OK);
        for (size_t i = 0; i < compiled.params.size(); ++i)
            sqlite3_bind_text (statement, (int) i + 1, compiled.params[i].toRawUTF8(), -1, SQLITE_TRANSIENT);
        std::vector<int> expected;
        while (sqlite3_step (statement) == SQLITE_ROW)
            expected.push_back (sqlite3_column_int (statement, 0));
        sqlite3_finalize (statement);
        EXPECT_EQ (shown(), expected);
        EXPECT_EQ ((int) expected.size(), c.count);
    }
}

// While every path is still being read, each chip's count and first rows show as it is
// clicked: a list's id read waits for the paths, its first rows do not, and the id reads of
// the lists clicked before it, waiting on the pool's two threads, keep none of it waiting.
TEST (UIMainWindowLoopCountGui, LoopRowsShowWhileEveryPathIsStillBeingRead)
{
    deleteLibraryDatabase();
    // Not the first start's re-read of the list, at 5 s (a slow machine gets there): only
    // the chips' lists are read here.
    SampleOpsWindow::MigrationMarkedDone migrationDone;
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& queries = main.getDatabase().queries;
    ASSERT_TRUE (importWithChipsShown (ui, "chip-first-rows", 0)) << main.getCountLabelText();
    auto& panel = *main.getFileBrowser();

    // A fresh process: nothing of the library in memory, no paths kept on disk.
    queries.keepPathsOnDisk ({});
    queries.forgetAllAsAtOpen();
    HeldAtHook held (queries.onPathsLoading);
    auto reading = readEveryPath (queries);
    ASSERT_TRUE (ui.waitUntil ([&] { return held.step.entered.load(); }, 5000));

    std::atomic<int> idReads { 0 };
    browser.onReadingIds = [&idReads] { ++idReads; };
    struct Step
    {
        const char* name;
        juce::Button& chip;
        int loopMode, count;
    };
    // From the second on, the lists clicked before have their id reads waiting for the paths.
    const Step steps[] = { { "one-shots", panel.oneShotChip, 2, 9 },
                           { "loops", panel.loopChip, 1, 6 },
                           { "one-shots again", panel.oneShotChip, 2, 9 },
                           { "loops again", panel.loopChip, 1, 6 } };
    int clicked = 0;
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        ui.click (step.chip);
        const auto firstRowsShown = [&]
        {
            if (browser.currentFilter.loopMode != step.loopMode || browser.rowCount.load() != step.count
                || main.getCountLabelText() != MainComponent::formatCountLabel (step.count, 15))
                return false;
            for (int row = 0; row < step.count; ++row)
                if (! browser.cache.getRow (row).has_value())
                    return false;
            return true;
        };
        EXPECT_TRUE (ui.waitUntil (firstRowsShown, 5000)) << main.getCountLabelText() << " rows " << browser.rowCount.load() << " mode "
                                                          << browser.currentFilter.loopMode << " first " << browser.cache.getRow (0).has_value()
                                                          << " reads " << idReads.load();
        // Its id read has begun: it takes a pool thread until the paths are in.
        EXPECT_TRUE (ui.waitUntil ([&] { return idReads.load() > clicked; }, 5000)) << idReads.load();
        ++clicked;
        EXPECT_FALSE (held.step.left.load()); // the paths are still being read
    }

    held.step.release();
    reading.join();
    // The last list's ids follow once the paths are in.
    EXPECT_TRUE (ui.waitUntil ([&]
    {
        return browser.currentFilter.loopMode == 1 && browser.currentList != nullptr && browser.currentList->size() == 6;
    }, 5000));
    browser.onReadingIds = nullptr;
}
