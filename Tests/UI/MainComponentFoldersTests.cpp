#include "Controllers/LibraryFolderController.h"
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
        ASSERT_TRUE (kit.getChildFile ("s" + juce::String (i) + ".wav").create());

    auto enrol = [folders] (const juce::File& folder)
    {
        ASSERT_FALSE (folders->enrolling.exchange (true));
        folders->runEnrollment ({ folder.getFullPathName() });
        ASSERT_TRUE (velto::test::pumpUntil ([folders] { return ! folders->enrolling.load(); }));
    };

    enrol (kit);
    auto& database = main->getDatabase();
    ASSERT_EQ (database.getTotalCount(), 3);
    const auto oldFile = database.getDatabaseFile();

    folders->removeAllFolders();
    EXPECT_TRUE (database.isOpen());
    EXPECT_EQ (database.getTotalCount(), 0);
    EXPECT_TRUE (database.folders.list().empty());
    EXPECT_EQ (database.getDatabaseFile(), oldFile);

    // The fresh library takes a new enrolment.
    enrol (kit);
    EXPECT_EQ (database.getTotalCount(), 3);
    EXPECT_EQ (database.folders.activePaths().size(), 1u);
}
