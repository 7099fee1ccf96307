/*
 * Builds real MainComponent windows over the settings file and library database that AppPaths
 * names, and checks that background work reaches storage. Each test inserts rows through the
 * window's DatabaseManager, starts a migration or an analysis, then pumps messages until the
 * stored value changes. Settings and rows outlive a window, so the first test clears its key
 * beforehand and a second window can see what the first left.
 */
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Opens the file anew on each call, so a poll sees what the window has saved to disk, not a value
// held in memory.
bool migrationDoneInSettingsFile()
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    return props.getBoolValue ("categoryMigration1", false);
}

void clearMigrationKey()
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    props.removeValue ("categoryMigration1");
    ASSERT_TRUE (props.save());
}

// Returns -99 for a path without a row, which stays distinct from the stored category -1 used
// below.
int categoryOf (DatabaseManager& db, const juce::String& path)
{
    const auto id = db.getSampleIdByFilepath (path);
    return id.has_value() ? (int) db.getSampleFullRecord (*id)->category : -99;
}
} // namespace

TEST (UIMainComponentAnalysis, CategoryMigrationRunsOnceAndIsRememberedAcrossStarts)
{
    clearMigrationKey();
    const juce::String pad ("/migration/warm pad 01.wav"), bass ("/migration/bass 808.wav");
    {
        MainComponent main;
        auto& db = main.getDatabase();
        db.insertSampleBatch ({ pad, bass });
        db.setCategory (*db.getSampleIdByFilepath (pad), 8);
        db.setCategory (*db.getSampleIdByFilepath (bass), -1);

        ASSERT_TRUE (main.startCategoryMigration());
        // The migration ends after the call returns; the categories are read only once its done
        // flag is on disk.
        ASSERT_TRUE (velto::test::pumpUntil ([&] { return migrationDoneInSettingsFile(); }));
        EXPECT_EQ (categoryOf (db, pad), 12);
        EXPECT_EQ (categoryOf (db, bass), -1);

        // Done once: a second request starts nothing.
        db.setCategory (*db.getSampleIdByFilepath (pad), 8);
        EXPECT_FALSE (main.startCategoryMigration());
    }

    // The pad's row still holds 8 from the first window, so a repeated migration would show as 12.
    MainComponent again;
    EXPECT_FALSE (again.startCategoryMigration());
    // Leaves time for a wrongly started migration to change the row before it is checked.
    velto::test::pumpFor (100);
    EXPECT_EQ (categoryOf (again.getDatabase(), pad), 8);
}

TEST (UIMainComponentAnalysis, ForcedAnalysisAndSingleReanalysisReachTheDatabase)
{
    const auto folder = velto::test::makeTempFolder ("forced");
    const auto shot = folder.getChildFile ("shot.wav");
    const auto later = folder.getChildFile ("later.wav");
    ASSERT_TRUE (velto::test::writeMono (shot, velto::test::noise (0.25, 44100.0)));
    ASSERT_TRUE (velto::test::writeMono (later, velto::test::sine (440.0, 0.5, 44100.0)));

    ::setenv ("VELTO_FORCE_ANALYZE", "", 1);
    auto main = std::make_unique<MainComponent>();
    ::unsetenv ("VELTO_FORCE_ANALYZE");
    auto& db = main->getDatabase();
    db.insertSampleBatch ({ shot.getFullPathName() });
    const int shotId = *db.getSampleIdByFilepath (shot.getFullPathName());

    // The forced run is posted by the constructor and finds the row inserted before it runs.
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return db.getSampleFullRecord (shotId)->durationMs > 0; }, 10000));

    auto* manager = main->getAnalysisManager();
    ASSERT_NE (manager, nullptr);
    // The forced run must be over before the second file is inserted, or it could analyse that
    // file and hide a failing reanalyzeSample.
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return ! manager->getCoordinator().running.load(); }, 10000));

    db.insertSampleBatch ({ later.getFullPathName() });
    const int laterId = *db.getSampleIdByFilepath (later.getFullPathName());

    // The row is cached by the browser before the re-analysis; the saved batch patches it.
    auto* browser = main->getBrowserController();
    ASSERT_NE (browser, nullptr);
    browser->applyFilter ({});
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return browser->rowCount.load() > 0; }));
    browser->loadBlockAsync (0, SampleBrowserController::blockSize);
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return browser->cache.getRowForId (laterId) >= 0; }));

    // An id no row has; the valid request after it must still work.
    main->reanalyzeSample (-5);
    main->reanalyzeSample (laterId);
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return db.getSampleFullRecord (laterId)->durationMs > 0; }, 10000));
    // 0.5 s of sine is 500 ms.
    EXPECT_NEAR (db.getSampleFullRecord (laterId)->durationMs, 500, 2);
    ASSERT_TRUE (velto::test::pumpUntil ([&]
                                         {
                                             const auto row = browser->cache.getRow (browser->cache.getRowForId (laterId));
                                             return row.has_value() && row->durationMs > 0;
                                         }));

    // Replacing the manager keeps a working one in place.
    main->createAnalysisManager();
    // Asked for again, since the earlier pointer may refer to the replaced manager.
    EXPECT_NE (main->getAnalysisManager(), nullptr);
    main.reset();
}
