// The window over a large library while the analysis and the RMS back-fill run: the table
// fills at start, deep rows load, a header sorts and a search answers without waiting for
// either.
#include "Audio/RmsBackfillJob.h"
#include "Platform/AppPaths.h"
#include "Support/AnalysisWritesHeld.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

using namespace velto::test;

namespace
{
constexpr int libraryRows = 20000;
// Bounds the waits while the analysis and the back-fill keep every core busy: the window's
// heartbeat (which runs the search's debounce) then comes late, the more so in a
// sanitizer build. A wait ends at its event, long before this.
constexpr int busyLimitMs = 120000;

juce::String nameFor (int i)
{
    static const char* kinds[] = { "kick", "snare", "hat" };
    return juce::String (kinds[i % 3]) + "_" + juce::String (i).paddedLeft ('0', 5) + ".wav";
}

// Every row is a real one-second file (hard links of three clips), unanalysed and without
// a stored level, so both the analysis and the back-fill have work for every row.
void writeLibrary (const juce::File& folder)
{
    folder.createDirectory();
    std::vector<juce::File> clips;
    for (int bpm : { 90, 120, 140 })
    {
        FixtureSpec spec;
        spec.sampleRate = 22050.0;
        clips.push_back (folder.getSiblingFile ("clip" + juce::String (bpm) + ".wav"));
        ASSERT_TRUE (writeMono (clips.back(), clickTrain (bpm, 1.0, spec.sampleRate), spec));
    }

    std::vector<juce::String> paths;
    for (int i = 0; i < libraryRows; ++i)
    {
        const auto file = folder.getChildFile (nameFor (i));
        ASSERT_EQ (::link (clips[(size_t) i % 3].getFullPathName().toRawUTF8(), file.getFullPathName().toRawUTF8()), 0);
        paths.push_back (file.getFullPathName());
    }

    DatabaseManager database (AppPaths::databaseFile());
    database.folders.create ({ folder.getFullPathName() });
    ASSERT_EQ (database.insertSampleBatch (paths), libraryRows);
}
} // namespace

TEST (UILargeLibraryGui, TableFillsAndSearchAnswersWhileAnalysisAndBackfillRun)
{
    writeLibrary (makeTempFolder ("large").getChildFile ("Pack"));

    // Held from before the window opens: the start-up analysis of three distinct clips can
    // otherwise write every row before the hold is in place, and is over by the first check.
    std::optional<AnalysisWritesHeld> held;
    held.emplace();
    WindowDriver ui;
    struct ReleaseFirst
    {
        std::optional<AnalysisWritesHeld>& held;
        ~ReleaseFirst() { held.reset(); }
    } const releaseBeforeTheWindowCloses { held };
    auto& main = ui.main();
    auto* browser = main.getBrowserController();
    auto* table = main.getSampleTableListBox();
    ASSERT_NE (table, nullptr);

    // Start-up: the whole library counted and its first page painted by one query.
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->rowCount.load() == libraryRows && main.haveRowsBeenPainted(); },
                               busyLimitMs));
    EXPECT_EQ (main.getStartupBrowseCount(), 1);
    EXPECT_FALSE (main.isEmptyTableOverlayShown());
    // Nor is a second reading of the same list waiting (the tempo slider's first notice).
    EXPECT_EQ (browser->searchDebounceTicks, -1);

    // A start takes up every unanalysed file by itself.
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getAnalysisStatus().running; }, busyLimitMs));
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getRmsBackfill() != nullptr; }, busyLimitMs));
    const auto bothRunning = [&]
    {
        return main.getAnalysisStatus().running && main.getRmsBackfill() != nullptr && main.getRmsBackfill()->isThreadRunning();
    };
    ASSERT_TRUE (bothRunning());

    // The last rows of the library load while both run, cut from the list's ids.
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->currentList != nullptr; }, busyLimitMs));
    ui.click (*table, juce::Point<int> (table->getWidth() / 2, table->getHeaderHeight() + table->getRowHeight() / 2));
    ASSERT_TRUE (ui.key (juce::KeyPress::endKey));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->cache.hasRow (libraryRows - 1); }, busyLimitMs));
    EXPECT_EQ (browser->cache.getRow (libraryRows - 1)->id, browser->currentList->getIds().back());
    EXPECT_TRUE (bothRunning());

    // The name header sorts the whole list, up and then down, and the far end of the
    // sorted list pages in too.
    auto& header = table->getHeader();
    const auto clickNameHeader = [&]
    {
        const auto cell = header.getColumnPosition (header.getIndexOfColumnId (3, true));
        ui.click (header, cell.getCentre());
        // The view stays where it was (at the far end): Home brings the first rows in.
        ASSERT_TRUE (ui.key (juce::KeyPress::homeKey));
    };
    const auto firstRowIs = [&] (const juce::String& name)
    {
        return ui.waitUntil ([&]
        {
            const auto row = browser->cache.getRow (0);
            return row.has_value() && row->fileName == name && browser->rowCount.load() == libraryRows;
        }, busyLimitMs);
    };
    clickNameHeader();
    ASSERT_TRUE (firstRowIs ("hat_00002.wav"));
    EXPECT_TRUE (header.isSortedForwards());
    clickNameHeader();
    ASSERT_TRUE (firstRowIs ("snare_19999.wav"));
    EXPECT_FALSE (header.isSortedForwards());
    ui.click (*table, juce::Point<int> (table->getWidth() / 2, table->getHeaderHeight() + table->getRowHeight() / 2));
    ASSERT_TRUE (ui.key (juce::KeyPress::endKey));
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        const auto row = browser->cache.getRow (libraryRows - 1);
        return row.has_value() && row->fileName == "hat_00002.wav";
    }, busyLimitMs));
    EXPECT_TRUE (bothRunning());

    // A search answers while they run: snare_00127, _00124 and _00121.
    ui.typeInto (main.getSearchBox(), "snare_0012");
    const auto answer = MainComponent::formatCountLabel (3, libraryRows);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == answer && browser->cache.hasRow (2); }, busyLimitMs))
        << main.getCountLabelText();
    EXPECT_TRUE (bothRunning()) << "analysis running " << (int) main.getAnalysisStatus().running << ", back-fill "
                                << (int) (main.getRmsBackfill() != nullptr && main.getRmsBackfill()->isThreadRunning());
    for (int row = 0; row < 3; ++row)
        EXPECT_TRUE (browser->cache.getRow (row)->fileName.startsWith ("snare_0012")) << browser->cache.getRow (row)->fileName;
    ui.snapshot ("search-while-analysing");
}
