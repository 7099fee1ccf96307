// The sidebar in the composed window, from an empty library: importing a folder through
// "+ Import Folders", the folders menu, removing a folder from its row, and a section
// flag that survives a window rebuild.
#include "Controllers/LibraryFolderController.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldReaders.h"
#include "Support/LibraryImport.h"
#include "Support/WindowDriver.h"
#include "Support/XPropertyReads.h"
#include "UI/MainComponent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

using namespace velto::test;

namespace
{
juce::File makeKit (const juce::String& name, int files)
{
    const auto folder = makeTempFolder ("sidebar").getChildFile (name);
    for (int i = 0; i < files; ++i)
        EXPECT_TRUE (writeMono (folder.getChildFile ("hit" + juce::String (i) + ".wav"), sine (220.0 * (i + 1), 0.2, 44100.0)));
    return folder;
}

SidebarPanel& sidebarOf (WindowDriver& ui)
{
    auto* sidebar = ui.main().getSidebar();
    EXPECT_NE (sidebar, nullptr);
    EXPECT_TRUE (sidebar->isShowing());
    return *sidebar;
}

std::optional<juce::Point<int>> rowCentre (SidebarPanel& sidebar, const juce::String& label)
{
    for (const auto& item : sidebar.getContent().getItems())
        if (item.label == label)
            return item.bounds.getCentre();
    return std::nullopt;
}

int tableRows (WindowDriver& ui)
{
    auto* browser = ui.main().getBrowserController();
    return browser != nullptr ? browser->rowCount.load() : -1;
}

// Answers the chooser with the folder and clicks "+ Import Folders"; waits for its rows.
void importThroughSidebar (WindowDriver& ui, const juce::File& folder, int rows)
{
    auto& sidebar = sidebarOf (ui);
    ui.main().getFolderController()->chooseFolders = [folder] { return juce::Array<juce::File> { folder }; };
    const auto plus = rowCentre (sidebar, "+ Import Folders");
    ASSERT_TRUE (plus.has_value());
    ui.click (sidebar.getContent(), plus);
    EXPECT_TRUE (ui.waitUntil ([&] { return tableRows (ui) == rows && rowCentre (sidebar, folder.getFileName()).has_value(); },
                               20000));
}
} // namespace

TEST (UIMainComponentSidebarGui, ImportFromTheSidebarThenRemoveTheFolderFromItsRow)
{
    WindowDriver ui;
    auto& sidebar = sidebarOf (ui);
    EXPECT_EQ (sidebar.getBounds(), ui.main().getLayout().sidebar);
    EXPECT_EQ (tableRows (ui), 0);
    EXPECT_TRUE (ui.main().isEmptyTableOverlayShown());
    ui.snapshot ("empty");

    const auto kit = makeKit ("Drums", 3);
    importThroughSidebar (ui, kit, 3);
    EXPECT_EQ (sidebar.getFolders(), juce::StringArray (kit.getFullPathName()));
    ui.snapshot ("imported");

    // A right click on "+ Import Folders" opens the folders menu.
    const auto menu = ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), rowCentre (sidebar, "+ Import Folders")); });
    juce::StringArray texts;
    for (const auto& item : menu)
        texts.add (item.text);
    EXPECT_TRUE (texts.contains ("+ Add New Folder...")) << texts.joinIntoString ("|");
    EXPECT_TRUE (texts.contains ("Drums"));
    EXPECT_TRUE (texts.contains ("Remove ALL Folders & Data..."));
    WindowDriver::dismissMenus();

    // "Remove" in the folder row's menu asks first, naming what goes; "Cancel" keeps all.
    auto& db = ui.main().getDatabase();
    const int rated = *db.getSampleIdByFilepath (kit.getChildFile ("hit0.wav").getFullPathName());
    db.setSampleRating (rated, 4);
    db.setSampleNote (rated, "keeper");
    for (const auto* answer : { "Cancel", "Remove" })
    {
        ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), rowCentre (sidebar, "Drums")); }).empty());
        ASSERT_TRUE (ui.chooseMenuItem ("Remove"));
        auto* alert = ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Remove Folder?");
        // (Analysis may have tagged the hits meanwhile: tags are counted when there are some.)
        const auto message = WindowDriver::alertMessage (*alert);
        EXPECT_TRUE (message.startsWith ("\"Drums\" and its 3 samples leave the library, with what they carry (")) << message;
        EXPECT_TRUE (message.contains ("1 rated, 1 with notes)")) << message;
        EXPECT_TRUE (message.endsWith ("This cannot be undone. The files on disk are not touched.")) << message;
        ASSERT_TRUE (ui.pressAlertButton (answer));
        if (juce::String (answer) == "Cancel")
        {
            pumpFor (200);
            EXPECT_EQ (db.getTotalCount(), 3);
            EXPECT_TRUE (rowCentre (sidebar, "Drums").has_value());
        }
    }
    // "Remove": the table empties and the row goes.
    EXPECT_TRUE (ui.waitUntil ([&] { return tableRows (ui) == 0 && ! rowCentre (sidebar, "Drums").has_value(); }, 10000));
    EXPECT_EQ (ui.main().getDatabase().getTotalCount(), 0);
    EXPECT_TRUE (kit.getChildFile ("hit0.wav").existsAsFile());
}

// "Remove Folder?" asked of one library and answered once "Remove ALL" has wiped it removes
// nothing from the new one, not even a folder of the same path enrolled again.
TEST (UIMainComponentSidebarGui, ARemoveFolderAnsweredAfterRemoveAllLeavesTheNewLibraryAlone)
{
    WindowDriver ui;
    auto& sidebar = sidebarOf (ui);
    const auto kit = makeKit ("Drums", 3);
    importThroughSidebar (ui, kit, 3);
    auto& db = ui.main().getDatabase();

    // The folder's count waits for a reader while "Remove ALL" starts.
    HeldReaders reading (db, std::chrono::milliseconds (1500));
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (sidebar.getContent(), rowCentre (sidebar, "Drums")); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove"));
    // (Its menu and confirmation are another test's; here the wipe starts from the folders.)
    ui.main().getFolderController()->removeAllFolders();
    reading.join();
    ASSERT_TRUE (ui.waitUntil ([&] { return db.getTotalCount() == 0 && ! ui.main().isWindingDownForRemoveAll(); }, 15000));

    // The same folder enrolled again in the new library.
    ui.main().getFolderController()->enrolChosenFolders ({ kit });
    ASSERT_TRUE (ui.waitUntil ([&] { return db.getTotalCount() == 3 && tableRows (ui) == 3; }, 20000));

    // The old question, if it still shows, answered "Remove".
    if (auto* alert = ui.waitForAlert (2000); alert != nullptr && alert->getName() == "Remove Folder?")
        ASSERT_TRUE (ui.pressAlertButton ("Remove"));
    pumpFor (1000);
    EXPECT_EQ (db.getTotalCount(), 3);
    EXPECT_TRUE (rowCentre (sidebar, "Drums").has_value());
}

TEST (UIMainComponentSidebarGui, AClosedFoldersSectionStaysClosedAfterARebuild)
{
    WindowDriver ui;
    const auto kit = makeKit ("Loops", 2);
    importThroughSidebar (ui, kit, 2);

    {
        auto& sidebar = sidebarOf (ui);
        ui.click (sidebar.getContent(), rowCentre (sidebar, "Folders"));
        EXPECT_FALSE (sidebar.isFoldersOpen());
        EXPECT_FALSE (rowCentre (sidebar, "Loops").has_value());
        EXPECT_TRUE (sidebar.isStacksOpen());
    }

    ui.reopen();
    {
        auto& sidebar = sidebarOf (ui);
        EXPECT_FALSE (sidebar.isFoldersOpen());
        EXPECT_TRUE (sidebar.isCollectionsOpen());
        EXPECT_EQ (sidebar.getFolders(), juce::StringArray (kit.getFullPathName()));
        EXPECT_FALSE (rowCentre (sidebar, "Loops").has_value());

        ui.click (sidebar.getContent(), rowCentre (sidebar, "Folders"));
        EXPECT_TRUE (rowCentre (sidebar, "Loops").has_value());
    }
    ui.reopen();
    EXPECT_TRUE (sidebarOf (ui).isFoldersOpen());
}

TEST (UIMainComponentSidebarGui, AMixedFolderImportedFromTheSidebarAnalysesEveryFile)
{
    // One of each format the library reads, the MP3s as common encoders write them (no
    // exact frame count; lame is a test dependency, scripts/install-deps.sh installs it).
    const auto kit = makeTempFolder ("mixed").getChildFile ("Mixed Kit");
    const auto tone = chord ({ 196.0, 247.0, 294.0 }, 1.3, 44100.0);
    const std::vector<std::vector<float>> stereo (2, tone);
    ASSERT_TRUE (writeAudioFile (kit.getChildFile ("pad.wav"), stereo, { 44100.0, 2, 24, FixtureFormat::wav }));
    ASSERT_TRUE (writeAudioFile (kit.getChildFile ("pad.aiff"), { tone }, { 44100.0, 1, 16, FixtureFormat::aiff }));
    ASSERT_TRUE (writeAudioFile (kit.getChildFile ("pad.flac"), stereo, { 48000.0, 2, 16, FixtureFormat::flac }));
    ASSERT_TRUE (writeAudioFile (kit.getChildFile ("pad.ogg"), stereo, { 44100.0, 2, 16, FixtureFormat::ogg }));
    if (lameEncoder().isEmpty())
        GTEST_SKIP() << "lame is not installed: scripts/install-deps.sh installs it";
    ASSERT_TRUE (writeLameMp3 (kit.getChildFile ("pad.mp3"), stereo, 44100.0));
    ASSERT_TRUE (writeLameMp3 (kit.getChildFile ("short.mp3"), { sine (330.0, 0.1, 48000.0) }, 48000.0));
    const int files = kit.getNumberOfChildFiles (juce::File::findFiles);
    ASSERT_EQ (files, 6);

    WindowDriver ui;
    importThroughSidebar (ui, kit, files);

    velto::test::RawDatabase raw (AppPaths::databaseFile());
    auto count = [&] (const std::string& sql)
    {
        const auto v = raw.value (sql);
        return v.empty() ? 0 : std::stoi (v);
    };
    const bool settled = ui.waitUntil ([&]
    {
        return count ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0") + count ("SELECT COUNT(*) FROM ANALYSIS_FAILURES") >= files;
    }, 60000);
    EXPECT_TRUE (settled) << "analysis did not finish";
    EXPECT_EQ (count ("SELECT COUNT(*) FROM ANALYSIS_FAILURES"), 0)
        << raw.value ("SELECT GROUP_CONCAT(FILEPATH, ' | ') FROM SAMPLES WHERE ID IN (SELECT SAMPLE_ID FROM ANALYSIS_FAILURES)");
    EXPECT_EQ (count ("SELECT COUNT(*) FROM SAMPLES WHERE DUR_MS > 0"), files);
    EXPECT_EQ (tableRows (ui), files);
}

// "Remove ALL" empties the sidebar's lists, and its rows shrink to the few fixed ones. Each
// part that moves while showing asks the X server whether the window is minimised, a round
// trip that took 23 ms in a wipe on a busy machine. The wipe's reset of the window asks
// nothing, and leaves the rows laid out as the empty lists say.
TEST (UIMainComponentSidebarGui, RemoveAllRebuildsTheRowsWithoutAnXRoundTrip)
{
    constexpr int stackCount = 40, collectionCount = 20;
    {
        DatabaseManager db (AppPaths::databaseFile());
        for (int i = 0; i < stackCount; ++i)
            ASSERT_GE (db.stacks.create ("Stack " + juce::String (i), 120), 0);
        for (int i = 0; i < collectionCount; ++i)
            ASSERT_GE (db.crates.create ("Crate " + juce::String (i), 0), 0);
    }
    WindowDriver ui;
    auto& sidebar = sidebarOf (ui);
    auto& content = sidebar.getContent();
    auto& viewport = sidebar.getViewport();
    ASSERT_TRUE (ui.waitUntil ([&] { return sidebar.getStacks().size() == (size_t) stackCount; }));
    const auto kit = makeKit ("Drums", 2);
    viewport.setViewPosition (0, content.getHeight()); // scrolled to "+ Import Folders"
    importThroughSidebar (ui, kit, 2);

    const auto laidOutAsTheListsSay = [&]
    {
        int height = 0;
        const auto expected = SidebarPanel::layoutItems ({ sidebar.getStacks(), sidebar.getCollections(), sidebar.getFolders(),
                                                           sidebar.isStacksOpen(), sidebar.isCollectionsOpen(), sidebar.isFoldersOpen() },
                                                         sidebar.getWidth(), height);
        ASSERT_EQ (content.getItems().size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ (content.getItems()[i].bounds, expected[i].bounds) << expected[i].label;
        EXPECT_EQ (content.getBounds().withPosition (0, 0), juce::Rectangle<int> (sidebar.getWidth(), height));
        EXPECT_TRUE (content.isShowing());
        EXPECT_EQ (viewport.getVerticalScrollBar().isVisible(), height > viewport.getHeight());
    };
    laidOutAsTheListsSay();
    ASSERT_TRUE (viewport.getVerticalScrollBar().isVisible()) << "the lists fill more than the panel";

    // Folding the folders takes a row away and leaves more than the panel shows: the bar stays.
    viewport.setViewPosition (0, content.getHeight());
    ui.click (content, rowCentre (sidebar, "Folders"));
    ASSERT_FALSE (sidebar.isFoldersOpen());
    laidOutAsTheListsSay();
    EXPECT_TRUE (viewport.getVerticalScrollBar().isVisible());
    ui.click (content, rowCentre (sidebar, "Folders"));
    ASSERT_TRUE (sidebar.isFoldersOpen());
    laidOutAsTheListsSay();

    // "Remove ALL" empties every list at once.
    auto& folders = *ui.main().getFolderController();
    const auto reset = folders.onRemoveAllFolders;
    int firstHalf = -1, secondHalf = -1;
    bool focusedBefore = false, focusedAfter = false;
    // Counted over each half of the reset (the second comes once the new library is open),
    // not over the loop between them, where the window manager's focus events go by.
    folders.onRemoveAllFolders = [&]
    {
        focusedBefore = viewport.hasKeyboardFocus (false);
        const XPropertyReads counted;
        reset();
        firstHalf = counted.count();
    };
    ui.main().removeAllSecondHalfTestHook = [&] (const std::function<void()>& half)
    {
        const XPropertyReads counted;
        half();
        secondHalf = counted.count();
        focusedAfter = viewport.hasKeyboardFocus (false);
    };
    viewport.setViewPosition (0, content.getHeight()); // scrolled to "+ Import Folders"
    removeAllThroughSidebar (ui);
    ASSERT_TRUE (ui.waitUntil ([&] { return secondHalf >= 0 && ! ui.main().isWindingDownForRemoveAll(); }, 20000));
    folders.onRemoveAllFolders = reset;
    ui.main().removeAllSecondHalfTestHook = nullptr;
    const int reads = firstHalf + secondHalf;
    EXPECT_EQ (reads, 0) << "X property reads while the wipe reset the window";
    // A click in the panel gives its viewport the keyboard focus; the rebuild leaves it there.
    EXPECT_EQ (focusedAfter, focusedBefore);
    EXPECT_TRUE (sidebar.getStacks().empty());
    EXPECT_TRUE (sidebar.getCollections().empty());
    EXPECT_TRUE (sidebar.getFolders().isEmpty());
    laidOutAsTheListsSay();
    EXPECT_TRUE (rowCentre (sidebar, "+ New Stack").has_value());
}
