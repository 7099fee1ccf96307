// A new list in the browser (a search typed, then cleared) takes no X round trip per
// table cell: the rows are refreshed hidden.
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "Support/XPropertyReads.h"
#include "UI/AppSettings.h"
#include "UI/FileBrowserPanel.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIBrowserListChangeGui, ANewListTakesNoXRoundTripPerCell)
{
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("randomOnStartup", false);
        props.setValue ("autoLoadOnStartup", false);
        ASSERT_TRUE (props.save());
    }
    constexpr int total = 60;
    {
        const auto folder = makeTempFolder ("list-change");
        std::vector<juce::String> paths;
        for (int i = 0; i < total; ++i)
        {
            const auto file = folder.getChildFile ((i < 2 ? "kick_" : "pad_") + juce::String (i).paddedLeft ('0', 3) + ".wav");
            ASSERT_TRUE (writeMono (file, sine (220.0 + i, 0.05, 22050.0, 0.5f), FixtureSpec {}));
            paths.push_back (file.getFullPathName());
        }
        DatabaseManager database (AppPaths::databaseFile());
        ASSERT_EQ (database.insertSampleBatch (paths), total);
    }

    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& panel = *main.getFileBrowser();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total; }));
    const int cellsShown = table.getNumRowsOnScreen() * table.getHeader().getNumColumns (true);
    ASSERT_GT (cellsShown, 40);

    // Counted over the refresh of the table for each new list.
    int refreshes = 0, reads = 0;
    const auto refresh = browser.onRowsChanged;
    browser.onRowsChanged = [&]
    {
        const XPropertyReads counted;
        refresh();
        ++refreshes;
        reads = juce::jmax (reads, counted.count());
    };

    struct Step
    {
        const char* text;
        int rows;
    };
    for (const auto& step : { Step { "kick", 2 }, Step { "", total } })
    {
        SCOPED_TRACE (juce::String ("search \"") + step.text + "\"");
        refreshes = 0;
        reads = 0;
        ui.typeInto (panel.searchBox, step.text);
        ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == step.rows && refreshes > 0; }));
        pumpFor (200);
        EXPECT_LT (reads, 10) << "of " << cellsShown << " cells shown";

        // The rows show the new list, and the focus stayed where the user typed.
        EXPECT_EQ (table.getNumRows(), step.rows);
        auto* first = table.getComponentForRowNumber (0);
        ASSERT_NE (first, nullptr);
        EXPECT_TRUE (first->isShowing());
        EXPECT_TRUE (panel.searchBox.hasKeyboardFocus (true));
    }
    browser.onRowsChanged = refresh;
}
