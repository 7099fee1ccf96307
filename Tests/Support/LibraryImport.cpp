/*
 * Prepares, fills and empties the app's library for tests that drive the real window. Some helpers
 * work on the files themselves, deleting the database, saving settings or enrolling samples
 * through a DatabaseManager of their own, and so shape what the next window finds. The others act
 * through a WindowDriver, clicking sidebar rows that findSidebarRow locates by their label. A
 * click only starts the work, so a test that needs the result has to wait for it afterwards.
 */
#include "LibraryImport.h"

#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseManager.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/WindowDriver.h"
#include "UI/AppSettings.h"
#include "UI/MainComponent.h"
#include "UI/SidebarPanel.h"
#include "UI/UiSymbols.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <unistd.h>

namespace velto::test
{
void deleteLibraryDatabase()
{
    // SQLite keeps its write-ahead log and shared-memory file beside the database under the same
    // name, so they go together: a leftover log would sit next to the new database.
    for (const auto* suffix : { "", "-wal", "-shm" })
        juce::File (AppPaths::databaseFile().getFullPathName() + suffix).deleteFile();
}

void touchAudioNamedFiles (const juce::File& folder, int count, const juce::String& stem)
{
    ASSERT_TRUE (folder.createDirectory().wasOk());
    for (int i = 0; i < count; ++i)
    {
        const auto fd = ::open (folder.getChildFile (stem + juce::String (i) + ".wav").getFullPathName().toRawUTF8(),
                                O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A fatal assertion leaves only this function, so the caller's test runs on with the files
        // made so far unless it checks for the failure.
        ASSERT_GE (fd, 0);
        ::close (fd);
    }
}

std::optional<juce::Point<int>> findSidebarRow (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}

void importThroughSidebar (WindowDriver& ui, const juce::File& folder)
{
    auto& sidebar = *ui.main().getSidebar();
    // The answer has to be in place before the click. It stays in place afterwards, hence the
    // folder captured by copy.
    ui.main().getFolderController()->chooseFolders = [folder] { return juce::Array<juce::File> { folder }; };
    const auto row = findSidebarRow (sidebar, "+ Import Folders");
    if (! row.has_value())
    {
        ADD_FAILURE() << "no import row";
        return;
    }
    ui.click (sidebar.getContent(), row);
}

void startWithoutLoadingASample()
{
    juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
    props.setValue ("randomOnStartup", false);
    props.setValue ("autoLoadOnStartup", false);
    ASSERT_TRUE (props.save());
}

std::vector<juce::String> writeShortSineLibrary (const juce::String& folderName, const juce::StringArray& names)
{
    const auto folder = makeTempFolder (folderName);
    std::vector<juce::String> paths;
    for (int i = 0; i < names.size(); ++i)
    {
        const auto file = folder.getChildFile (names[i]);
        // Fatal assertions need a function returning void, so a failed write is reported here and
        // the loop goes on.
        EXPECT_TRUE (writeMono (file, sine (220.0 + i, 0.05, 22050.0, 0.5f), FixtureSpec {})) << names[i];
        paths.push_back (file.getFullPathName());
    }
    DatabaseManager database (AppPaths::databaseFile());
    EXPECT_EQ (database.insertSampleBatch (paths), names.size());
    return paths;
}

void removeAllThroughSidebar (WindowDriver& ui)
{
    auto& sidebar = *ui.main().getSidebar();
    const auto import = findSidebarRow (sidebar, "+ Import Folders");
    ASSERT_TRUE (import.has_value());
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), *import); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove ALL Folders & Data..."));
    ASSERT_TRUE (ui.pressAlertButton ("Remove All"));
}

void removeAllAndWaitForTheWipe (WindowDriver& ui)
{
    removeAllThroughSidebar (ui);
    // The assertions in removeAllThroughSidebar return from that function alone; without this
    // check a failed click would still cost the full wait.
    if (::testing::Test::HasFatalFailure())
        return;
    // An empty table is not enough, as the window may still be winding down.
    ASSERT_TRUE (ui.waitUntil ([&] { return ui.main().getDatabase().getTotalCount() == 0 && ! ui.main().isWindingDownForRemoveAll(); }, 10000));
}

bool backgroundWorkEndedAndHandedBack (WindowDriver& ui)
{
    auto& guard = *ui.main().getBackgroundGuard();
    if (! ui.waitUntil ([&] { return guard.getInFlight() == 0; }, 15000))
        return false;
    // Shared with the posted callback, which may still run after this function has given up
    // waiting. The callback queues behind what the jobs posted earlier, so its turn shows that
    // theirs has come.
    auto ran = std::make_shared<std::atomic<bool>> (false);
    juce::MessageManager::callAsync ([ran] { *ran = true; });
    return ui.waitUntil ([&] { return ran->load(); }, 5000);
}

bool showsClearingTheLibrary()
{
    auto* alert = WindowDriver::currentAlert();
    return alert != nullptr && WindowDriver::alertMessage (*alert) == "Clearing the library" + UiSymbols::ellipsis();
}
} // namespace velto::test
