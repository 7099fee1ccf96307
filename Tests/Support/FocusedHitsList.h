#pragma once

#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

namespace velto::test
{
// A library of `total` short hits in a folder of the given name, for a window that starts
// with nothing loaded. Call before the window opens.
inline void writeHitsLibrary (const juce::String& folderName, int total)
{
    {
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("randomOnStartup", false);
        props.setValue ("autoLoadOnStartup", false);
        ASSERT_TRUE (props.save());
    }
    const auto folder = makeTempFolder (folderName);
    std::vector<juce::String> paths;
    for (int i = 0; i < total; ++i)
    {
        const auto file = folder.getChildFile ("hit_" + juce::String (i) + ".wav");
        ASSERT_TRUE (writeMono (file, sine (220.0 + 20.0 * i, 0.05, 22050.0, 0.5f), FixtureSpec {}));
        paths.push_back (file.getFullPathName());
    }
    DatabaseManager database (AppPaths::databaseFile());
    ASSERT_EQ (database.insertSampleBatch (paths), total);
}

// The window in front with all `total` rows listed, the list holding the keyboard focus
// and its first row loaded: a Down press from here steps the list.
inline void focusListAtFirstRow (WindowDriver& ui, int total)
{
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == total && browser.cache.hasRow (total - 1); }));
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        if (! table.hasKeyboardFocus (true))
            table.grabKeyboardFocus();
        return table.hasKeyboardFocus (true);
    }));
    table.selectRow (0);
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == browser.cache.getRow (0)->id; }));
}
} // namespace velto::test
