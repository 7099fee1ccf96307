#pragma once

#include "Controllers/LibraryFolderController.h"
#include "CachedRows.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

namespace velto::test
{
// The composed window over a library of short generated WAV files in "<temp>/Pack",
// enrolled and analysed before the test starts. Rows are found by file name, since the
// browser's order is not the enrolment order.
struct SampleOpsWindow
{
    // The one-time category migration re-queries the browser 5 s after a first start,
    // which clears the table's selection; marked done so it cannot land mid-test.
    struct MigrationMarkedDone
    {
        MigrationMarkedDone()
        {
            juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
            props.setValue ("categoryMigration1", true);
            EXPECT_TRUE (props.save());
        }
    };

    // Files by name with their mono samples at 22050 Hz.
    using Sounds = std::vector<std::pair<juce::String, std::vector<float>>>;
    // Chosen in the folder chooser, or dropped on the window from a file manager.
    enum Enrolment { chosen, dropped };

    // Every file holds `samples`, or a 0.4 s sine when none are given.
    explicit SampleOpsWindow (const juce::StringArray& names, const std::vector<float>& samples = {})
        : SampleOpsWindow (soundsFor (names, samples), chosen)
    {
    }

    SampleOpsWindow (const Sounds& sounds, Enrolment how)
    {
        pack.createDirectory();
        juce::StringArray names;
        for (const auto& [name, samples] : sounds)
        {
            writeMono (pack.getChildFile (name), samples, FixtureSpec { 22050.0 });
            names.add (name);
        }

        RawDatabase raw (AppPaths::databaseFile());
        const int before = std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES;").c_str());
        if (how == dropped)
            EXPECT_TRUE (ui.dropFiles ({ pack.getFullPathName() }));
        else
            ui.main().getFolderController()->enrolChosenFolders ({ pack });
        const auto analysed = [&]
        {
            return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0;").c_str());
        };
        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    return ! ui.main().getFolderController()->enrolling.load()
                                           && analysed() >= before + names.size()
                                           && ! ui.main().getAnalysisStatus().running
                                           && browser().rowCount.load() == before + names.size()
                                           // the start-up re-query of the tempo filter has run
                                           && browser().searchDebounceTicks < 0;
                                },
                                30000))
            << "rows " << browser().rowCount.load() << " analysed " << analysed();
        for (const auto& name : names)
            EXPECT_TRUE (pumpUntil ([&] { return rowOf (name) >= 0; })) << name;
    }

    static Sounds soundsFor (const juce::StringArray& names, const std::vector<float>& samples)
    {
        Sounds sounds;
        for (const auto& name : names)
            sounds.emplace_back (name, samples.empty() ? sine (330.0, 0.4, 22050.0) : samples);
        return sounds;
    }

    SampleBrowserController& browser() { return *ui.main().getBrowserController(); }
    SampleTableListBox& table() { return *ui.main().getSampleTableListBox(); }

    // The table row showing the file, -1 when none is cached.
    int rowOf (const juce::String& fileName) { return cachedRowOf (browser(), fileName); }
    std::optional<SampleRecord> recordOf (const juce::String& fileName) { return cachedRecordOf (browser(), fileName); }
    template <typename Check>
    bool rowHas (const juce::String& fileName, Check&& check)
    {
        return cachedRowHas (browser(), fileName, std::forward<Check> (check));
    }

    // The centre of a cell of the file's row, in table coordinates, scrolled into view. An
    // edit just made reads the list again: its rows show once the first block is back, and a
    // user clicks a row they see.
    juce::Point<int> cell (const juce::String& fileName, int columnId)
    {
        pumpUntil ([&] { return rowOf (fileName) >= 0; }, 5000);
        const int row = rowOf (fileName);
        EXPECT_GE (row, 0) << fileName;
        table().scrollToEnsureRowIsOnscreen (row);
        pumpFor (20);
        return table().getCellPosition (columnId, row, true).getCentre();
    }

    // Right-clicks the file's name cell and waits for the menu.
    std::vector<WindowDriver::MenuItem> openMenu (const juce::String& fileName)
    {
        ui.rightClick (table(), cell (fileName, SampleTableModel::nameColumn));
        return ui.waitForMenu();
    }

    MigrationMarkedDone migrationDone;
    WindowDriver ui;
    juce::File pack = makeTempFolder ("window-ops").getChildFile ("Pack");
};
} // namespace velto::test
