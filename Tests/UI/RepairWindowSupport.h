/*
 * Builds a real main window over generated sine files and holds the test back until the window has
 * settled. Construction writes the settings file, opens the window, creates the audio files,
 * enrols their folder, then pumps messages until database, analysis and browser agree. The helpers
 * afterwards turn a file name into a row, a record or a clickable point, and read integer columns
 * straight from the database file.
 */
#pragma once

#include "Controllers/LibraryFolderController.h"
#include "CachedRows.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

namespace velto::test
{
// The composed window over a library of short generated files in "<temp>/Pack", enrolled
// and analysed before the test starts. Rows are found by file name.
struct LibraryWindow
{
    // The first start's one-time re-query would clear the selection mid-test.
    struct MigrationMarkedDone
    {
        MigrationMarkedDone()
        {
            juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
            props.setValue ("categoryMigration1", true);
            EXPECT_TRUE (props.save());
        }
    };

    explicit LibraryWindow (const juce::StringArray& names)
    {
        // Naming a child file creates nothing on disk, so the folder has to be made before the
        // files are written into it.
        pack.createDirectory();
        for (const auto& name : names)
            writeMono (pack.getChildFile (name), sine (330.0, 0.3, 22050.0), FixtureSpec { 22050.0 });

        ui.main().getFolderController()->enrolChosenFolders ({ pack });
        const auto analysed = []
        {
            RawDatabase raw (AppPaths::databaseFile());
            return std::atoi (raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0;").c_str());
        };
        // A timeout after 30 s is only a non-fatal failure: construction carries on and the test
        // body still runs.
        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    // Analysis can finish before the browser has queried again, so
                                    // the row count must match too, with no search debounce
                                    // counting down.
                                    return ! ui.main().getFolderController()->enrolling.load()
                                           && analysed() >= names.size()
                                           && ! ui.main().getAnalysisStatus().running
                                           && browser().rowCount.load() == names.size()
                                           && browser().searchDebounceTicks < 0;
                                },
                                30000));
        // A matching count doesn't prove that each name can be looked up yet, so every row is
        // awaited by name.
        for (const auto& name : names)
            EXPECT_TRUE (pumpUntil ([&] { return rowOf (name) >= 0; })) << name;
    }

    SampleBrowserController& browser() { return *ui.main().getBrowserController(); }
    SampleTableListBox& table() { return *ui.main().getSampleTableListBox(); }

    int rowOf (const juce::String& fileName) { return cachedRowOf (browser(), fileName); }
    std::optional<SampleRecord> recordOf (const juce::String& fileName) { return cachedRecordOf (browser(), fileName); }
    template <typename Check>
    bool rowHas (const juce::String& fileName, Check&& check)
    {
        return cachedRowHas (browser(), fileName, std::forward<Check> (check));
    }

    // The centre of a cell of the file's row, in table coordinates, scrolled into view.
    juce::Point<int> cell (const juce::String& fileName, int columnId)
    {
        const int row = rowOf (fileName);
        EXPECT_GE (row, 0) << fileName;
        // Scrolling comes first because the cell position below depends on the scroll offset.
        table().scrollToEnsureRowIsOnscreen (row);
        pumpFor (20);
        return table().getCellPosition (columnId, row, true).getCentre();
    }

    // Reads whole numbers only: atoi turns a stored 0.75 into 0. The name is pasted into the SQL
    // as a column name.
    static int column (int id, const char* name)
    {
        RawDatabase raw (AppPaths::databaseFile());
        return std::atoi (raw.value ("SELECT " + std::string (name) + " FROM SAMPLES WHERE ID=" + std::to_string (id) + ";").c_str());
    }

    // Must stay declared before the window: members are constructed in declaration order, so the
    // flag is on disk before the window starts.
    MigrationMarkedDone migrationDone;
    WindowDriver ui;
    juce::File pack = makeTempFolder ("window-repair").getChildFile ("Pack");
};
} // namespace velto::test
