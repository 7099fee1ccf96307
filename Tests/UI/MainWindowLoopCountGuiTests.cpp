// A click on the loops or one-shots chip shows the list's count while the window is still
// reading every sample path into memory (its first second at a million samples), and its
// first rows too: neither waits for that read.
#include "UI/SampleOpsWindowSupport.h"
#include "Database/DatabaseManager.h"
#include "Support/HeldStep.h"
#include "Support/LibraryImport.h"
#include "Database/DatabaseTestSupport.h"

#include <thread>

using namespace velto::test;

TEST (UIMainWindowLoopCountGui, LoopAndOneShotCountsShowWhileEveryPathIsStillBeingRead)
{
    deleteLibraryDatabase();
    // (No "loop" in the folder's own path: every file would be a loop.)
    const auto base = makeTempFolder ("chip-counts");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 9, "kick");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 4, "drum_loop");
    touchAudioNamedFiles (base.getChildFile ("Loops"), 2, "pad");

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& queries = main.getDatabase().queries;
    importThroughSidebar (ui, base);
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.totalCount.load() == 15 && main.getCountLabelText().endsWith ("(15)"); }, 15000))
        << main.getCountLabelText();

    // The chips sit at the end of the tag strip: opened, it shows them all.
    auto& panel = *main.getFileBrowser();
    ui.click (panel.tagStripToggle);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.tagViewport.getViewArea().contains (panel.oneShotChip.getBounds()); }, 3000));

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
        std::thread reading ([&queries]
        {
            BrowserFilter probe;
            probe.useFts = true;
            probe.searchText = "zq0probe0qz";
            queries.queryIds (probe, {});
        });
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

// The rows of the loops or one-shots chip show while every path is still being read, and
// they are the rows the list's plain query gives, in its order.
TEST (UIMainWindowLoopCountGui, LoopAndOneShotRowsShowWhileEveryPathIsStillBeingRead)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("chip-rows");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 9, "kick");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 4, "drum_loop");
    touchAudioNamedFiles (base.getChildFile ("Loops"), 2, "pad");

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& queries = main.getDatabase().queries;
    importThroughSidebar (ui, base);
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.totalCount.load() == 15 && main.getCountLabelText().endsWith ("(15)"); }, 15000))
        << main.getCountLabelText();

    auto& panel = *main.getFileBrowser();
    ui.click (panel.tagStripToggle);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.tagViewport.getViewArea().contains (panel.oneShotChip.getBounds()); }, 3000));

    struct Case
    {
        const char* name;
        juce::Button& chip;
        int count;
    };
    const Case cases[] = { { "loops", panel.loopChip, 6 }, { "one-shots", panel.oneShotChip, 9 } };
    queries.keepPathsOnDisk ({});
    RawDatabase raw (main.getDatabase().getDatabaseFile());
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        queries.forgetCaches();
        HeldAtHook held (queries.onPathsLoading);
        std::thread reading ([&queries]
        {
            BrowserFilter probe;
            probe.useFts = true;
            probe.searchText = "zq0probe0qz";
            queries.queryIds (probe, {});
        });
        EXPECT_TRUE (ui.waitUntil ([&] { return held.step.entered.load(); }, 5000));

        ui.click (c.chip);
        const auto shown = [&]
        {
            std::vector<int> ids;
            for (int row = 0; row < c.count; ++row)
                if (const auto record = browser.cache.getRow (row))
                    ids.push_back (record->id);
            return ids;
        };
        EXPECT_TRUE (ui.waitUntil ([&] { return browser.currentFilter.loopMode == (c.count == 6 ? 1 : 2) && (int) shown().size() == c.count; }, 5000))
            << shown().size();
        EXPECT_TRUE (held.step.entered.load() && ! held.step.released.load());

        // The plain query of the list the window shows.
        const auto compiled = SampleQueryService::compileFilter (browser.currentFilter);
        std::vector<int> expected;
        for (const auto& id : raw.column ("SELECT ID FROM SAMPLES" + compiled.where.toStdString() + compiled.orderBy.toStdString() + ";"))
            expected.push_back (std::stoi (id));
        EXPECT_TRUE (compiled.params.empty());
        EXPECT_EQ (shown(), expected);

        held.step.release();
        reading.join();
    }
}
