// What an open leaves for after the first rows because it grows with the library (missing
// indexes, shuffle keys, the full-text table): the window lists its rows first and does it
// then, off the message thread, saying in the count line what it prepares. A quit or a
// "Remove ALL" stops it at once, and the next start does what is left.
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Database/DatabaseTestSupport.h"
#include "Database/OpenFollowUp.h"
#include "Platform/AppPaths.h"
#include "Support/LibraryImport.h"
#include "Support/MissingIndexes.h"
#include "Support/TestSupport.h"
#include "Support/WindowDriver.h"
#include "UI/FileBrowserPanel.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "Support/WriteWhenFree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>

using namespace velto::test;

namespace
{
// Holds the first start of one step until the test lets it go or the run is asked to stop;
// later starts run at once. The safety limit only keeps a failing run from hanging.
struct HeldStep
{
    std::atomic<bool> entered { false }, released { false }, stopped { false };

    explicit HeldStep (OpenFollowUp::Step held)
    {
        OpenFollowUp::testHookBeforeStep = [this, held] (OpenFollowUp::Step step, const std::function<bool()>& shouldContinue)
        {
            if (step != held || entered.exchange (true))
                return;
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
            while (! released.load() && std::chrono::steady_clock::now() < end)
            {
                if (! shouldContinue())
                {
                    stopped = true;
                    return;
                }
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
            }
        };
    }

    // Only once the window, and with it the thread that runs the steps, is gone.
    ~HeldStep() { OpenFollowUp::testHookBeforeStep = nullptr; }
};

juce::String preparing (const char* verb)
{
    return juce::String (verb) + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\xa6"));
}

// A library of short sines whose SAMPLES indexes are all missing, as an import cut short
// by a crash leaves it.
void writeLibraryWithoutIndexes (int rows)
{
    juce::StringArray names;
    for (int i = 0; i < rows; ++i)
        names.add ("hit_" + juce::String (i) + ".wav");
    const auto paths = writeShortSineLibrary ("open-follow-up", names);
    ASSERT_EQ ((int) paths.size(), rows);
    DatabaseManager database (AppPaths::databaseFile());
    // The folder they were imported from, which "Remove ALL" is offered for.
    database.folders.create ({ juce::File (paths.front()).getParentDirectory().getFullPathName() });
    ASSERT_TRUE (database.dropSampleIndexes());
}
} // namespace

TEST (UIMainWindowOpenFollowUpGui, TheFirstRowsComeBeforeTheMissingIndexesAndAQuitOrRemoveAllStopsTheirBuild)
{
    constexpr int rows = 12;
    for (const bool quit : { true, false })
    {
        SCOPED_TRACE (quit ? "quit" : "Remove ALL");
        deleteLibraryDatabase();
        startWithoutLoadingASample();
        writeLibraryWithoutIndexes (rows);
        ASSERT_EQ (missingIndexesOnDisk(), DatabaseManager::sampleIndexCount());

        HeldStep held (OpenFollowUp::Step::indexes);
        WindowDriver ui;
        auto& main = ui.main();
        auto& browser = *main.getBrowserController();
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();

        // The rows are listed while the build waits, and the count line says what is built.
        ASSERT_TRUE (ui.waitUntil ([&] { return held.entered.load() && browser.cache.hasRow (0) && browser.rowCount.load() == rows; },
                                   15000))
            << "built before the first rows";
        EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == preparing ("Building the library's indexes"); }, 5000))
            << main.getCountLabelText();
        EXPECT_EQ (missingIndexesOnDisk(), DatabaseManager::sampleIndexCount());
        EXPECT_TRUE (watchdog.getStalls().empty()) << watchdog.longestMilliseconds() << " ms";
        watchdog.stop();

        if (quit)
        {
            // The next start lists the rows and builds them after.
            quitDuringAnIndexBuildThenReopen (ui, held.stopped, DatabaseManager::sampleIndexCount(), rows);
            EXPECT_TRUE (ui.waitUntil ([&] { return ui.main().getCountLabelText() == "(" + juce::String (rows) + ")"; }, 5000))
                << ui.main().getCountLabelText();
            EXPECT_EQ (RawDatabase (AppPaths::databaseFile()).value ("PRAGMA integrity_check;"), "ok");
        }
        else
        {
            removeAllAndWaitForTheWipe (ui);
            EXPECT_TRUE (held.stopped.load());
            // The new library has every index; the old one's build is over and says so no more.
            EXPECT_EQ (missingIndexesOnDisk(), 0);
            EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == "(0)"; }, 5000)) << main.getCountLabelText();
        }
        EXPECT_TRUE (backgroundWorkEndedAndHandedBack (ui));
        held.released = true;
        ui.close();
    }
}

// A library from before the shuffle keys and the full-text table: its rows are listed and
// searched (through their names) before either is made; then both arrive, and the search on
// show is read again through the full-text table.
TEST (UIMainWindowOpenFollowUpGui, TheFirstRowsAndASearchComeBeforeTheShuffleKeysAndTheFullTextTable)
{
    deleteLibraryDatabase();
    startWithoutLoadingASample();
    // Enough rows that the keys the open gives leave them in the order they were added only
    // once in 10! opens.
    const juce::StringArray names { "kick_a.wav", "snare_b.wav", "hat_c.wav", "pad_d.wav", "snare_e.wav",
                                    "bass_f.wav", "tom_g.wav", "clap_h.wav", "ride_i.wav", "perc_j.wav" };
    ASSERT_EQ ((int) writeShortSineLibrary ("open-keys-text", names).size(), names.size());
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET RANDOM_KEY = 0;"));
        for (const auto* trigger : { "samples_fts_insert", "samples_fts_delete", "samples_fts_update" })
            ASSERT_TRUE (writeWhenFree (raw, std::string ("DROP TRIGGER ") + trigger + ";"));
        ASSERT_TRUE (writeWhenFree (raw, "DROP TABLE samples_fts;"));
    }
    const std::string unkeyed = "SELECT COUNT(*) FROM SAMPLES WHERE RANDOM_KEY = 0;";
    const std::string fullText = "SELECT COUNT(*) FROM sqlite_master WHERE name = 'samples_fts';";

    HeldStep held (OpenFollowUp::Step::shuffleKeys);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return held.entered.load() && browser.cache.hasRow (0) && browser.rowCount.load() == names.size(); },
                               15000))
        << "the keys were given before the first rows";
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getCountLabelText() == preparing ("Preparing the shuffle order"); }, 5000))
        << main.getCountLabelText();
    EXPECT_EQ (RawDatabase (AppPaths::databaseFile()).value (unkeyed), std::to_string (names.size()));
    EXPECT_EQ (RawDatabase (AppPaths::databaseFile()).value (fullText), "0") << "the full-text table was made before the first rows";
    EXPECT_FALSE (main.getDatabase().ftsAvailable.load());

    // A search meanwhile finds its rows through their names.
    auto& search = main.getFileBrowser()->searchBox;
    ui.typeInto (search, "snare");
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 2 && browser.cache.hasRow (1); }, 10000)) << browser.rowCount.load();

    // The shuffle shows the rows in the order they were added while none has a key; once
    // the keys are in the list is read again in theirs.
    const auto shownIds = [&]
    {
        std::vector<int> ids;
        for (int row = 0; row < browser.rowCount.load(); ++row)
            if (const auto record = browser.cache.getRow (row))
                ids.push_back (record->id);
        return ids;
    };
    ui.typeInto (search, "");
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == names.size(); }, 10000)) << browser.rowCount.load();
    const int before = browser.generation.load();
    ui.click (main.getFileBrowser()->shuffleButton);
    ASSERT_EQ (SampleBrowserController::sortModeForColumn (browser.sortColumnId), 1);
    ASSERT_TRUE (ui.waitUntil ([&]
    {
        return browser.generation.load() > before && browser.resultGeneration == browser.generation.load()
               && (int) shownIds().size() == names.size();
    }, 10000))
        << browser.rowCount.load();
    std::vector<int> asAdded ((size_t) names.size());
    std::iota (asAdded.begin(), asAdded.end(), 1);
    EXPECT_EQ (shownIds(), asAdded);

    held.released = true;
    EXPECT_TRUE (ui.waitUntil ([&]
    {
        RawDatabase raw (AppPaths::databaseFile());
        return raw.value (unkeyed) == "0" && raw.value (fullText) == "1" && main.getDatabase().ftsAvailable.load();
    }, 20000));
    EXPECT_TRUE (ui.waitUntil ([&] { return ! main.getCountLabelText().endsWith (preparing ("")); }, 5000)) << main.getCountLabelText();
    const auto shuffled = main.getDatabase().queries.queryIds (browser.buildFilter (""), {});
    ASSERT_EQ ((int) shuffled.size(), names.size());
    EXPECT_NE (shuffled, asAdded);
    EXPECT_TRUE (ui.waitUntil ([&] { return shownIds() == shuffled; }, 10000)) << "the list kept its order from before the keys";

    ui.typeInto (search, "snare");
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 2 && browser.cache.hasRow (1); }, 10000)) << browser.rowCount.load();
    ui.typeInto (search, "kick");
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 1 && browser.cache.hasRow (0); }, 10000)) << browser.rowCount.load();
    EXPECT_EQ (RawDatabase (AppPaths::databaseFile()).value ("SELECT COUNT(*) FROM samples_fts WHERE samples_fts MATCH 'snare*';"), "2");
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (ui));
}

// An import taken while the missing indexes are still to be built owns them: its walk drops
// the indexes for its rows and builds them at its end. The window's build waits for it, and
// builds nothing in its place meanwhile.
TEST (UIMainWindowOpenFollowUpGui, AnImportTakenBeforeTheMissingIndexesAreBuiltBuildsThemItself)
{
    constexpr int rows = 12, importRows = 2600;
    deleteLibraryDatabase();
    startWithoutLoadingASample();
    writeLibraryWithoutIndexes (rows);
    const auto big = makeTempFolder ("open-follow-up-import").getChildFile ("Big");
    touchAudioNamedFiles (big, importRows, "hit");

    // The import's own build is held until the test lets it go (or a stop).
    std::atomic<bool> importBuildHeld { false }, letImportBuild { false };
    LibraryFolderController::testHookBeforeIndexBuild = [&] (const std::function<bool()>& shouldContinue)
    {
        importBuildHeld = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (! letImportBuild.load() && shouldContinue() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    };
    {
        HeldStep held (OpenFollowUp::Step::indexes);
        WindowDriver ui;
        auto& main = ui.main();
        auto& folders = *main.getFolderController();
        auto& browser = *main.getBrowserController();
        ASSERT_TRUE (ui.waitUntil ([&] { return held.entered.load() && browser.rowCount.load() == rows; }, 15000));

        importThroughSidebar (ui, big);
        ASSERT_TRUE (ui.waitUntil ([&] { return importBuildHeld.load() && ! folders.enrolling.load(); }, 20000));
        held.released = true;
        // Given time to build, the window's build leaves them to the import.
        ui.waitUntil ([] { return false; }, 1000);
        EXPECT_EQ (missingIndexesOnDisk(), DatabaseManager::sampleIndexCount()) << "built while the import owned them";
        EXPECT_TRUE (folders.hasBackgroundWork());

        letImportBuild = true;
        EXPECT_TRUE (ui.waitUntil ([&] { return ! folders.hasBackgroundWork() && missingIndexesOnDisk() == 0; }, 20000));
        EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == rows + importRows; }, 10000)) << browser.rowCount.load();
        EXPECT_TRUE (ui.waitUntil ([&] { return ! main.getCountLabelText().endsWith (preparing ("")); }, 5000)) << main.getCountLabelText();
        EXPECT_TRUE (backgroundWorkEndedAndHandedBack (ui));
        ui.close();
    }
    LibraryFolderController::testHookBeforeIndexBuild = nullptr;
}
