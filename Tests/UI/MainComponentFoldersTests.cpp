#include "Audio/RmsBackfillJob.h"
#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseTestSupport.h"
#include "Support/AudioFixtures.h"
#include "Support/TestSupport.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

TEST (UIMainComponentFolders, RemoveAllWipesTheLibraryAndLeavesAWorkingController)
{
    auto main = std::make_unique<MainComponent>();
    auto* folders = main->getFolderController();
    ASSERT_NE (folders, nullptr);

    const auto kit = velto::test::makeTempFolder ("mainfolders").getChildFile ("Kit");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (velto::test::writeMono (kit.getChildFile ("handover" + juce::String (i) + ".wav"),
                                             velto::test::sine (440.0, 0.3, 44100.0)));

    auto enrol = [folders] (const juce::File& folder)
    {
        ASSERT_FALSE (folders->enrolling.exchange (true));
        folders->runEnrollment ({ folder.getFullPathName() });
        ASSERT_TRUE (velto::test::pumpUntil ([folders] { return ! folders->enrolling.load(); }));
    };

    // Earlier tests of this process may have left rows in the per-user library.
    auto& database = main->getDatabase();
    const auto before = database.getTotalCount();
    enrol (kit);
    ASSERT_EQ (database.getTotalCount(), before + 3);

    // The finished enrolment hands the new samples to analysis, which stores their durations.
    auto analysed = [&database]
    {
        velto::test::RawDatabase raw (database.getDatabaseFile());
        return raw.value ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS>0 AND FILENAME LIKE 'handover%';");
    };
    EXPECT_TRUE (velto::test::pumpUntil ([&] { return analysed() == "3"; }, 20000));
    const auto oldFile = database.getDatabaseFile();

    // The enrolment's flags are the current analysis manager's, before and after the reset.
    ASSERT_NE (main->getAnalysisManager(), nullptr);
    const auto* oldCancel = &main->getAnalysisManager()->getCoordinator().cancelRequested;
    EXPECT_EQ (folders->getAnalysisCoordinator().cancel, oldCancel);

    const auto* backfillBefore = main->getRmsBackfill();
    folders->removeAllFolders();
    // The new library opens in the background; the reset ends once it is in place.
    ASSERT_TRUE (velto::test::pumpUntil ([&] { return ! main->isWindingDownForRemoveAll(); }));
    // The back-fill stopped for the wipe and started again on the new library.
    EXPECT_TRUE (main->isRmsBackfillStarted());
    EXPECT_NE (main->getRmsBackfill(), nullptr);
    EXPECT_NE (main->getRmsBackfill(), backfillBefore);
    EXPECT_TRUE (database.isOpen());
    EXPECT_EQ (database.getTotalCount(), 0);
    EXPECT_TRUE (database.folders.list().empty());
    EXPECT_EQ (database.getDatabaseFile(), oldFile);
    ASSERT_NE (main->getAnalysisManager(), nullptr);
    const auto link = folders->getAnalysisCoordinator();
    EXPECT_TRUE (link.isSet());
    EXPECT_EQ (link.cancel, &main->getAnalysisManager()->getCoordinator().cancelRequested);
    if (auto* browser = main->getBrowserController())
        EXPECT_EQ (browser->totalCount.load(), 0);

    // The fresh library takes a new enrolment.
    enrol (kit);
    EXPECT_EQ (database.getTotalCount(), 3);
    EXPECT_EQ (database.folders.activePaths().size(), 1);
}
