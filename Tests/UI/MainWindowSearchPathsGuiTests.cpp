// A search typed in a freshly started window finds the library's rows as they are: from the
// paths the last window kept when the library is as it left it (no read of every path), and
// from the library itself when another program changed it in between.
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseManager.h"
#include "Database/SamplePathIndexFile.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/LibraryImport.h"
#include "Support/WindowDriver.h"
#include "UI/FileBrowserPanel.h"
#include "UI/MainComponent.h"
#include "Support/WriteWhenFree.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
std::string keptStamp()
{
    RawDatabase raw (AppPaths::databaseFile());
    return raw.value ("SELECT hex(STAMP) FROM SEARCH_PATHS_STAMP;");
}

// The names of the rows the browser shows, once it shows `count` of them.
juce::StringArray shownNames (WindowDriver& ui, int count)
{
    auto& browser = *ui.main().getBrowserController();
    juce::StringArray names;
    if (! ui.waitUntil ([&] { return browser.rowCount.load() == count && browser.cache.hasRow (count - 1); }, 5000))
        return names;
    for (int row = 0; row < count; ++row)
        names.add (browser.cache.getRow (row)->fileName);
    return names;
}
} // namespace

TEST (UIMainWindowSearchPathsGui, AFreshWindowsFirstSearchFindsTheRowsAsTheyAre)
{
    startWithoutLoadingASample();
    const auto kept = SamplePathIndexFile::forLibrary (AppPaths::databaseFile());
    kept.deleteFile();
    juce::StringArray names;
    for (int i = 0; i < 6; ++i)
        names.addArray ({ "kick_" + juce::String (i) + ".wav", "Snare_" + juce::String (i) + ".wav" });
    const auto paths = writeShortSineLibrary ("kept-paths", names);
    ASSERT_EQ ((int) paths.size(), 12);

    // The first window reads every path after its first paint and keeps them.
    WindowDriver ui;
    ASSERT_TRUE (ui.waitUntil ([&] { return kept.existsAsFile(); }, 10000));
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    auto stamp = keptStamp();

    // A new window over the library as it was left: the kept paths answer its first search.
    ui.reopen();
    auto* panel = ui.main().getFileBrowser();
    ui.typeInto (panel->searchBox, "snare");
    auto shown = shownNames (ui, 6);
    ASSERT_EQ (shown.size(), 6);
    for (const auto& name : shown)
        EXPECT_TRUE (name.startsWith ("Snare_")) << name;
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_EQ (keptStamp(), stamp) << "every path was read again";

    // The paths kept in the format before this one: the next window's search reads the
    // library, and the paths are kept anew in this format.
    ui.close();
    const auto formatOf = [&kept]
    {
        juce::MemoryBlock bytes;
        return kept.loadFileAsData (bytes) && bytes.getSize() > 8 ? bytes[7] : '\0';
    };
    {
        juce::MemoryBlock bytes;
        ASSERT_TRUE (kept.loadFileAsData (bytes));
        ASSERT_GT (bytes.getSize(), 8u);
        const auto current = bytes[7];
        bytes[7] = (char) (current - 1);
        ASSERT_TRUE (kept.replaceWithData (bytes.getData(), bytes.getSize()));
        ui.reopen();
        panel = ui.main().getFileBrowser();
        ui.typeInto (panel->searchBox, "snare");
        shown = shownNames (ui, 6);
        ASSERT_EQ (shown.size(), 6);
        for (const auto& name : shown)
            EXPECT_TRUE (name.startsWith ("Snare_")) << name;
        ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
        EXPECT_NE (keptStamp(), stamp) << "the earlier format's paths were used";
        EXPECT_EQ (formatOf(), current);
        stamp = keptStamp();
    }

    // Another program renames a kick to a snare while no window is open.
    ui.close();
    {
        RawDatabase other (AppPaths::databaseFile());
        const auto renamed = juce::File (paths[2]).getSiblingFile ("snare_renamed.wav").getFullPathName();
        ASSERT_TRUE (writeWhenFree (other, "UPDATE SAMPLES SET FILENAME = 'snare_renamed.wav', FILEPATH = '" + renamed.toStdString()
                                               + "' WHERE FILEPATH = '" + paths[2].toStdString() + "';"));
    }
    ui.reopen();
    panel = ui.main().getFileBrowser();
    ui.typeInto (panel->searchBox, "snare");
    shown = shownNames (ui, 7);
    EXPECT_TRUE (shown.contains ("snare_renamed.wav")) << shown.joinIntoString (", ").toStdString();
    ui.typeInto (panel->searchBox, "kick");
    shown = shownNames (ui, 5);
    EXPECT_EQ (shown.size(), 5);
    EXPECT_FALSE (shown.contains ("kick_1.wav")) << shown.joinIntoString (", ").toStdString();
    // Read from the library, the paths are kept anew.
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_NE (keptStamp(), stamp);
}

// The loops chip and a search typed in a freshly started window: the rows whose path names a
// loop come with the kept paths when the library is as the last window left it, and from the
// library itself once another program renamed a path into a loop name and another out of one.
TEST (UIMainWindowSearchPathsGui, AFreshWindowsSearchAmongTheLoopsFindsTheLoopsAsTheyAre)
{
    startWithoutLoadingASample();
    const auto kept = SamplePathIndexFile::forLibrary (AppPaths::databaseFile());
    kept.deleteFile();
    juce::StringArray names;
    for (int i = 0; i < 4; ++i)
        names.addArray ({ "kick_" + juce::String (i) + ".wav", "Snare_" + juce::String (i) + ".wav", "Snare_Loop_" + juce::String (i) + ".wav" });
    const auto paths = writeShortSineLibrary ("kept-chip-paths", names); // no loop in the folder's name
    ASSERT_EQ ((int) paths.size(), 12);

    WindowDriver ui;
    ASSERT_TRUE (ui.waitUntil ([&] { return kept.existsAsFile(); }, 10000));
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    const auto stamp = keptStamp();

    // The loops chip (at the end of the tag strip) and "snare" typed, in a window just opened.
    const auto searchAmongTheLoops = [&ui]
    {
        auto& panel = *ui.main().getFileBrowser();
        if (! panel.tagViewport.getViewArea().contains (panel.loopChip.getBounds()))
            ui.click (panel.tagStripToggle);
        EXPECT_TRUE (ui.waitUntil ([&] { return panel.tagViewport.getViewArea().contains (panel.loopChip.getBounds()); }, 3000));
        if (ui.main().getBrowserController()->currentFilter.loopMode != 1)
            ui.click (panel.loopChip);
        ui.typeInto (panel.searchBox, "snare");
        const auto& filter = ui.main().getBrowserController()->currentFilter;
        EXPECT_TRUE (ui.waitUntil ([&] { return filter.loopMode == 1 && filter.searchText == "snare"; }, 3000));
        auto shown = shownNames (ui, 4);
        shown.sort (true);
        return shown.joinIntoString (", ").toStdString();
    };

    ui.reopen();
    EXPECT_EQ (searchAmongTheLoops(), "Snare_Loop_0.wav, Snare_Loop_1.wav, Snare_Loop_2.wav, Snare_Loop_3.wav");
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_EQ (keptStamp(), stamp) << "every path was read again";

    ui.close();
    {
        RawDatabase other (AppPaths::databaseFile());
        const auto rename = [&other] (const juce::String& from, const juce::String& toName)
        {
            const auto to = juce::File (from).getSiblingFile (toName).getFullPathName();
            EXPECT_TRUE (writeWhenFree (other, "UPDATE SAMPLES SET FILENAME = '" + toName.toStdString() + "', FILEPATH = '" + to.toStdString()
                                                   + "' WHERE FILEPATH = '" + from.toStdString() + "';"));
        };
        rename (paths[4], "Snare_Loop_9.wav"); // was Snare_1.wav
        rename (paths[2], "Snare_8.wav");      // was Snare_Loop_0.wav, which its name had flagged a loop
        EXPECT_TRUE (writeWhenFree (other, "UPDATE SAMPLES SET IS_LOOP = 0 WHERE FILENAME = 'Snare_8.wav';"));
    }
    ui.reopen();
    EXPECT_EQ (searchAmongTheLoops(), "Snare_Loop_1.wav, Snare_Loop_2.wav, Snare_Loop_3.wav, Snare_Loop_9.wav");
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_NE (keptStamp(), stamp);
}
