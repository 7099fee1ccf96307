// The window's own looks at files outside a load: the row the opening window picks to load
// and the folders chosen through "+ Import Folders" are looked at by workers only, with no
// stat of their paths on the message thread, where a dead share or a sleeping drive would
// hold the window.
#include "Controllers/ActiveSampleController.h"
#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <optional>

using namespace velto::test;

namespace
{
void storeStartupSettings (bool autoLoad)
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    props.setValue ("randomOnStartup", false);
    props.setValue ("autoLoadOnStartup", autoLoad);
    props.setValue ("categoryMigration1", true);
    EXPECT_TRUE (props.save());
}

int tableRows (WindowDriver& ui)
{
    auto* browser = ui.main().getBrowserController();
    return browser != nullptr ? browser->rowCount.load() : -1;
}

std::optional<juce::Point<int>> sidebarRow (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}
} // namespace

// The opening window loads the first listed row whose file is there. Rows whose files have
// gone behind the library's back (not marked missing yet) come first in the start-up order
// (by folder): each is looked at, on a worker, and passed over.
TEST (UIMainWindowChosenFileLooksGui, TheOpeningWindowPicksItsRowWithoutLookingAtFilesOnTheMessageThread)
{
    storeStartupSettings (true);
    const auto root = makeTempFolder ("startup-pick");
    const auto gone = root.getChildFile ("a-gone");
    const auto here = root.getChildFile ("b-here");
    std::vector<juce::String> paths;
    for (const auto& file : { gone.getChildFile ("one.wav"), gone.getChildFile ("two.wav"), gone.getChildFile ("three.wav"),
                              here.getChildFile ("kept.wav") })
    {
        ASSERT_TRUE (writeMono (file, sine (220.0, 0.3, 22050.0, 0.5f)));
        paths.push_back (file.getFullPathName());
    }
    int keptId = -1;
    {
        DatabaseManager database (AppPaths::databaseFile());
        ASSERT_EQ (database.insertSampleBatch (paths), 4);
        keptId = database.getSampleIdByFilepath (paths.back()).value_or (-1);
    }
    ASSERT_GE (keptId, 0);
    ASSERT_TRUE (gone.deleteRecursively());

    MessageThreadFileLooks looks (gone.getFullPathName().toStdString() + "/");
    WindowDriver ui;
    auto& main = ui.main();
    auto* active = main.getActiveSample();
    ASSERT_NE (active, nullptr);
    ASSERT_TRUE (ui.waitUntil ([&] { return active->currentSampleId == keptId; }, 10000)) << "the kept file was not loaded";
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();

    // The row loaded is the one selected, as a click on it would have.
    auto* table = main.getSampleTableListBox();
    ASSERT_NE (table, nullptr);
    const int row = table->getSelectedRow();
    ASSERT_GE (row, 0);
    const auto record = main.getBrowserController()->cache.getRow (row);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->id, keptId);
    EXPECT_EQ (main.getFileNameText(), "kept.wav");
}

// "+ Import Folders": which of the chosen folders exist is asked off the message thread; the
// one there is added with its samples, the one gone is not.
TEST (UIMainWindowChosenFileLooksGui, ImportFoldersLooksAtTheChosenFoldersOnlyOffTheMessageThread)
{
    storeStartupSettings (false);
    const auto root = makeTempFolder ("chosen-folders");
    const auto kit = root.getChildFile ("Kit");
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE (writeMono (kit.getChildFile ("hit" + juce::String (i) + ".wav"), sine (220.0 * (i + 1), 0.2, 22050.0)));
    const auto gone = root.getChildFile ("Gone");

    WindowDriver ui;
    auto& main = ui.main();
    auto& sidebar = *main.getSidebar();
    auto& folders = *main.getFolderController();
    folders.chooseFolders = [kit, gone] { return juce::Array<juce::File> { gone, kit }; };
    // Counted until the walk starts: what the walk and the analysis do later is theirs.
    MessageThreadFileLooks looks (root.getFullPathName().toStdString() + "/");
    int looksBeforeTheWalk = -1;
    auto busy = folders.onBusyChanged;
    folders.onBusyChanged = [&, busy] (bool isBusy)
    {
        if (isBusy && looksBeforeTheWalk < 0)
            looksBeforeTheWalk = looks.count();
        if (busy)
            busy (isBusy);
    };

    const auto plus = sidebarRow (sidebar, "+ Import Folders");
    ASSERT_TRUE (plus.has_value());
    ui.click (sidebar.getContent(), *plus);
    ASSERT_TRUE (ui.waitUntil ([&] { return tableRows (ui) == 3 && ! folders.enrolling.load()
                                            && sidebarRow (sidebar, "Kit").has_value(); },
                               20000));
    EXPECT_EQ (looksBeforeTheWalk, 0) << looks.lastPath();
    EXPECT_FALSE (sidebarRow (sidebar, "Gone").has_value());
}
