#pragma once

#include "Controllers/SampleBrowserController.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"
#include "UI/SettingsPanel.h"

#include <gtest/gtest.h>

#include <algorithm>

// What the main window's variation tests share: generator settings written before the
// window opens, waiting for an alert by its title, and the sample menu's
// "Create Variation..." chosen on a row as a user chooses it.
namespace velto::test
{
// Generator settings in this run's settings file, removed again afterwards.
struct ScopedGeneratorSettings
{
    ScopedGeneratorSettings (std::initializer_list<std::pair<const char*, juce::String>> values)
    {
        for (auto& [key, value] : values)
        {
            settings.getFile()->setValue (key, value);
            keys.add (key);
        }
        settings.getFile()->saveIfNeeded();
    }
    ~ScopedGeneratorSettings()
    {
        for (auto& key : keys)
            settings.getFile()->removeValue (key);
        settings.getFile()->saveIfNeeded();
    }
    // What the window saved since.
    juce::String saved (const char* key)
    {
        settings.getFile()->reload();
        return settings.getFile()->getValue (key);
    }

    AppSettings settings;
    juce::StringArray keys;
};

inline juce::AlertWindow* waitForAlertNamed (const juce::String& title, int timeoutMs = 3000)
{
    juce::AlertWindow* alert = nullptr;
    pumpUntil ([&]
               {
                   alert = WindowDriver::currentAlert();
                   return alert != nullptr && alert->getName() == title;
               },
               timeoutMs);
    return alert != nullptr && alert->getName() == title ? alert : nullptr;
}

// Puts a sample in the library as an import does, its folder registered first: once any
// folder is registered (a variation job registers its export folder), the start-up tidy-up
// a few seconds after the window opens removes rows outside every library folder.
inline int addLibrarySample (MainComponent& main, const juce::File& sample)
{
    auto& database = main.getDatabase();
    database.folders.create ({ sample.getParentDirectory().getFullPathName() });
    database.insertSampleBatch ({ sample.getFullPathName() });
    return database.getSampleIdByFilepath (sample.getFullPathName()).value_or (-1);
}

// Right-clicks the sample's row in the table and chooses "Create Variation...". A sample
// the test put in the database behind the browser's back is listed first (the browser
// queries again, as after an enrolment).
inline void chooseCreateVariation (WindowDriver& driver, int sampleId)
{
    auto& main = driver.main();
    auto& browser = *main.getBrowserController();
    auto& table = *main.getSampleTableListBox();
    const auto rowOf = [&]
    {
        for (int row = 0; row < browser.rowCount.load(); ++row)
            if (auto r = browser.cache.getRow (row); r.has_value() && r->id == sampleId)
                return row;
        return -1;
    };
    if (rowOf() < 0)
        browser.applyFilter (main.getSearchText());
    // Only a list that has settled: a re-query still on its way (after a job or an import)
    // would move another sample under the pointer between finding the row and the click.
    const auto settled = [&]
    { return ! main.isRefilterPending() && browser.resultGeneration == browser.generation.load() && rowOf() >= 0; };
    ASSERT_TRUE (pumpUntil (settled, 10000)) << "sample " << sampleId << " is not listed";

    ASSERT_TRUE (WindowDriver::bringToFront (driver.window()));
    ASSERT_TRUE (table.isShowing()) << "the sample table is not on screen (another tab is active?)";
    const int row = rowOf();
    table.scrollToEnsureRowIsOnscreen (row);
    pumpFor (20);
    // After a dialog the window may not be the foreground one yet, which closes a menu at
    // once: openMenu tries again as a user would.
    const auto point = table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
    const auto items = driver.openMenu ([&] { driver.rightClick (table, point); });
    // While a job runs the item reads "Create Variation... (busy)" and queues the request.
    const auto item = std::find_if (items.begin(), items.end(), [] (const WindowDriver::MenuItem& i)
                                    { return i.text.startsWith ("Create Variation..."); });
    ASSERT_NE (item, items.end()) << "no \"Create Variation...\" in the sample menu";
    ASSERT_TRUE (driver.chooseMenuItem (item->text));
}

// The gear menu's "Variation Setup...", as a user opens it; the "Variation Settings"
// window, or null.
inline juce::AlertWindow* openVariationSettings (WindowDriver& driver)
{
    auto* strip = driver.main().getSettingsPanel();
    if (strip == nullptr || ! WindowDriver::bringToFront (driver.window()))
        return nullptr;
    if (driver.openMenu ([&] { driver.click (strip->gearButton); }).empty() || ! driver.chooseMenuItem ("Variation Setup..."))
        return nullptr;
    return waitForAlertNamed ("Variation Settings");
}

// Then its "Technical...": the "Variation — Technical Setup" window, or null.
inline juce::AlertWindow* openTechnicalSetup (WindowDriver& driver)
{
    if (openVariationSettings (driver) == nullptr || ! driver.pressAlertButton ("Technical..."))
        return nullptr;
    return waitForAlertNamed ("Variation " + juce::String::fromUTF8 ("\xe2\x80\x94") + " Technical Setup");
}
} // namespace velto::test
