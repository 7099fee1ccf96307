// A category chip shows the count of its list as the rows are now, whoever changed them: the
// analysis of this window, another program on the same library, a removal.
#include "UI/SampleOpsWindowSupport.h"
#include "Analysis/ProcessedAudio.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/LibraryImport.h"
#include "Support/WriteWhenFree.h"

using namespace velto::test;

// Imports twelve files named as audio, then changes their categories in three ways and reads the
// count label after each change. The steps build on one another, so their order and the expected
// numbers belong together. After each step both chips are clicked on and off again, and the label
// must reach the step's count within five seconds without the window being reopened.
TEST (UIMainWindowValueCountGui, CategoryChipsCountTheRowsAsTheyAreAfterEveryChange)
{
    deleteLibraryDatabase();
    const auto base = makeTempFolder ("value-counts");
    touchAudioNamedFiles (base.getChildFile ("Kit"), 12, "hit");

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& db = main.getDatabase();
    importThroughSidebar (ui, base);
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.totalCount.load() == 12 && main.getCountLabelText().endsWith ("(12)"); }, 15000))
        << main.getCountLabelText();

    auto& panel = *main.getFileBrowser();
    ui.click (panel.tagStripToggle);
    juce::TextButton* kicks = nullptr;
    juce::TextButton* hats = nullptr;
    for (auto* chip : panel.categoryChips)
    {
        if (chip->getButtonText() == "kicks")
            kicks = chip;
        if (chip->getButtonText() == "hi-hats")
            hats = chip;
    }
    // Checked before the wait below, which dereferences the hi-hats chip.
    ASSERT_TRUE (kicks != nullptr && hats != nullptr);
    ASSERT_TRUE (ui.waitUntil ([&] { return panel.tagViewport.getViewArea().contains (hats->getBounds()); }, 3000));

    BrowserFilter all;
    all.useFts = true;
    const auto ids = db.queries.queryIds (all, {});
    // The steps index this list up to ids[6], so a short list has to end the test here.
    ASSERT_EQ (ids.size(), 12u);
    RawDatabase other (db.getDatabaseFile());

    struct Step
    {
        const char* name;
        std::function<void()> change;
        int kickCount, hatCount, rows;
    };
    // Writes results for a run of ids straight through the window's database object, so the
    // categories are fixed by the test and not by what an analysis would find.
    const auto analysed = [&] (size_t first, size_t count, int category)
    {
        std::vector<ProcessedAudio> results;
        for (size_t i = first; i < first + count; ++i)
        {
            ProcessedAudio r;
            r.id = ids[i];
            r.durMs = 900;
            r.category = (int8_t) category;
            results.push_back (r);
        }
        EXPECT_TRUE (db.saveAnalysisBatch (results));
    };
    // Rows 0-4 become kicks and 5-6 hi-hats, giving 5 and 2. Moving row 0 across gives 4 and 3;
    // removing row 1, still a kick, leaves 3 and 3 of 11 rows.
    const Step steps[] = {
        { "the analysis", [&] { analysed (0, 5, 1); analysed (5, 2, 3); }, 5, 2, 12 },
        { "another program's edit", [&] { EXPECT_TRUE (writeWhenFree (other, "UPDATE SAMPLES SET CATEGORY = 3 WHERE ID = " + std::to_string (ids[0]) + ";")); }, 4, 3, 12 },
        { "a removal", [&] { db.removeSample (ids[1]); }, 3, 3, 11 },
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.change();
        for (const auto& [chip, count] : { std::pair { kicks, step.kickCount }, std::pair { hats, step.hatCount } })
        {
            ui.click (*chip);
            const int total = browser.totalCount.load();
            EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == MainComponent::formatCountLabel (count, browser.totalCount.load()); }, 5000))
                << main.getCountLabelText() << " (" << total << ")";
            // The second click lifts the filter, and the wait for the full row count makes the
            // next chip start from the unfiltered list.
            ui.click (*chip);
            ASSERT_TRUE (ui.waitUntil ([&] { return ! chip->getToggleState() && browser.rowCount.load() == step.rows; }, 5000))
                << main.getCountLabelText();
        }
    }
}
