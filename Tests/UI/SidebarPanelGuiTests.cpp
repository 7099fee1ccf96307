// The sidebar in a window of its own, driven by mouse events through the window's peer:
// selections, actions, section headers, drags with the 5 px threshold, row menus, the
// rename dialog and the scroll-bar thumb.
#include "Support/MessageThreadFileLooks.h"
#include "Support/WindowDriver.h"
#include "UI/SidebarPanel.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
using Kind = SidebarPanel::Item::Kind;

// Hooks the panel's callbacks. Selections are kept as whole states, while the other callbacks
// become strings in one list, so a test can check their order across kinds as well as their
// arguments. The lambdas capture this, so the object must stay where it was built.
struct Recorder
{
    explicit Recorder (SidebarPanel& p)
    {
        p.onSelectionChanged = [this] (SidebarPanel::State s) { selections.push_back (s); };
        p.onImportFolders = [this] { events.add ("import"); };
        p.onShowFoldersMenu = [this] { events.add ("foldersMenu"); };
        p.onNewStack = [this] { events.add ("newStack"); };
        p.onNewCollection = [this] { events.add ("newCollection"); };
        p.onSectionToggled = [this] { events.add ("toggled"); };
        p.onRemoveFolder = [this] (juce::String path) { events.add ("remove " + path); };
        p.onDeleteStack = [this] (int id) { events.add ("deleteStack " + juce::String (id)); };
        p.onDeleteCollection = [this] (int id) { events.add ("deleteCollection " + juce::String (id)); };
        // The brackets make an empty name or one of blanks visible in the recorded text, as the
        // rename test needs for "[  ]".
        p.onRenameCollection = [this] (int id, juce::String name) { events.add ("renameCollection " + juce::String (id) + " [" + name + "]"); };
        p.onRenameFolder = [this] (juce::String path, juce::String name) { events.add ("renameFolder " + path + " [" + name + "]"); };
        p.onRenameStack = [this] (int id, juce::String name) { events.add ("renameStack " + juce::String (id) + " [" + name + "]"); };
        // The ids are joined in the order received, so a reported list of 9, 7, 3 is recorded as
        // "stacks 9,7,3".
        p.onStacksReordered = [this] (const std::vector<int>& ids)
        {
            juce::StringArray s;
            for (auto id : ids)
                s.add (juce::String (id));
            events.add ("stacks " + s.joinIntoString (","));
        };
        p.onCollectionsReordered = [this] (const std::vector<int>& ids)
        {
            juce::StringArray s;
            for (auto id : ids)
                s.add (juce::String (id));
            events.add ("collections " + s.joinIntoString (","));
        };
        p.onFoldersReordered = [this] (const juce::StringArray& paths) { events.add ("folders " + paths.joinIntoString (",")); };
    }

    std::vector<SidebarPanel::State> selections;
    juce::StringArray events;
};

// Member order matters here. The panel is built first, the recorder then hooks its callbacks, and
// the window driver comes last because its initialiser fills the panel before the window opens.
// Destruction runs the other way, so the window goes while the panel still exists.
struct HostedSidebar
{
    // Sized and filled before the window opens around it.
    static SidebarPanel& prepared (SidebarPanel& p)
    {
        p.setSize (220, 640);
        // The ids are neither sorted nor equal to the row positions, so code that mixed up an id
        // with an index would show up in the recorded events.
        p.setStacks ({ { 7, "Groove" }, { 3, "Beat" }, { 9, "Fill" } });
        p.setCollections ({ { 11, "Faves" }, { 12, "Dark" } });
        // The tests find these rows as "Drums" and "Loops", the last part of the path, while
        // callbacks and selections carry the full path.
        p.setFolders ({ "/Users/a/Samples/Drums", "/data/Loops" });
        return p;
    }

    SidebarPanel::Content& content() { return panel.getContent(); }

    // Looks the row up afresh on every call, because opening, closing or refilling a section moves
    // the rows. The bounds are in the content's coordinates, which is why the tests pass content()
    // along with the point. An unknown label records a failure and returns an empty rectangle, so
    // the test runs on with a point at the origin.
    juce::Rectangle<int> row (const juce::String& label)
    {
        for (const auto& item : content().getItems())
            if (item.label == label)
                return item.bounds;
        ADD_FAILURE() << "no row " << label;
        return {};
    }

    juce::Point<int> at (const juce::String& label) { return row (label).getCentre(); }

    SidebarPanel panel;
    Recorder recorder { panel };
    WindowDriver ui { prepared (panel) };
};
} // namespace

TEST (UISidebarPanelGui, RowsSelectViewsAndRunActions)
{
    HostedSidebar s;
    auto& rec = s.recorder;
    s.ui.click (s.content(), s.at ("Likes"));
    ASSERT_EQ (rec.selections.size(), 1u);
    EXPECT_EQ (rec.selections[0].type, 4);

    s.ui.click (s.content(), s.at ("Drums"));
    ASSERT_EQ (rec.selections.size(), 2u);
    EXPECT_EQ (rec.selections[1].type, 3);
    EXPECT_EQ (rec.selections[1].text, "/Users/a/Samples/Drums");
    // The panel's stored selection has to agree with the state it just reported.
    EXPECT_EQ (s.panel.getSelection(), rec.selections[1]);

    // The same row again reports again.
    s.ui.click (s.content(), s.at ("Drums"));
    ASSERT_EQ (rec.selections.size(), 3u);
    EXPECT_EQ (rec.selections[2], rec.selections[1]);

    s.ui.click (s.content(), s.at ("Beat"));
    s.ui.click (s.content(), s.at ("Dark"));
    s.ui.click (s.content(), s.at ("Variation"));
    ASSERT_EQ (rec.selections.size(), 6u);
    // Three clicks in a row added entries 3 to 5. A stack carries its id in stackId, a collection
    // in id, so the two are checked through different fields.
    EXPECT_EQ (rec.selections[3].stackId, 3);
    EXPECT_EQ (rec.selections[3].type, 2);
    EXPECT_EQ (rec.selections[4].type, 6);
    EXPECT_EQ (rec.selections[4].id, 12);
    EXPECT_EQ (rec.selections[5].type, 1);

    // Actions leave the selection alone.
    s.ui.click (s.content(), s.at ("+ Import Folders"));
    s.ui.click (s.content(), s.at ("+ New Stack"));
    s.ui.click (s.content(), s.at ("+ New Collection"));
    // A right click on the import row asks for the folders menu and does not import, hence the
    // last event is "foldersMenu" and "import" appears once.
    s.ui.rightClick (s.content(), s.at ("+ Import Folders"));
    EXPECT_EQ (rec.events, juce::StringArray ({ "import", "newStack", "newCollection", "foldersMenu" }));
    EXPECT_EQ (rec.selections.size(), 6u);
    EXPECT_EQ (s.panel.getSelection().type, 1);

    // Hover marks rows, never headers.
    s.ui.moveTo (s.content(), s.at ("Sounds"));
    // The index is a position in getItems(). Moving on to a header must reset it to -1, not leave
    // the previous row marked.
    EXPECT_EQ (s.content().hoverIndex, 1);
    s.ui.moveTo (s.content(), s.at ("Library"));
    EXPECT_EQ (s.content().hoverIndex, -1);
    s.ui.snapshot ("rows");
}

TEST (UISidebarPanelGui, HeadersAndAllCollectionsOpenAndCloseSections)
{
    HostedSidebar s;
    auto& rec = s.recorder;
    // Counted with the sections open. Closing Folders must take away exactly the two folder rows
    // and leave the header in place, since the next step clicks it again.
    const auto rows = s.content().getItems().size();

    s.ui.click (s.content(), s.at ("Folders"));
    EXPECT_FALSE (s.panel.isFoldersOpen());
    EXPECT_EQ (s.content().getItems().size(), rows - 2);
    // A right click on a header toggles it too.
    s.ui.rightClick (s.content(), s.at ("Folders"));
    EXPECT_TRUE (s.panel.isFoldersOpen());
    s.ui.click (s.content(), s.at ("Stacks"));
    EXPECT_FALSE (s.panel.isStacksOpen());
    // Library is a header that does not toggle. The three events come from the two clicks on
    // Folders and the one on Stacks, so this click must add nothing.
    s.ui.click (s.content(), s.at ("Library"));
    EXPECT_EQ (rec.events, juce::StringArray ({ "toggled", "toggled", "toggled" }));

    // "All Collections" flips the section quietly; Likes and Daily Picks stay.
    s.ui.click (s.content(), s.at ("All Collections"));
    EXPECT_FALSE (s.panel.isCollectionsOpen());
    // Still the three events from before: this row closes its section without the toggled callback
    // and without reporting a selection, unlike the Stacks and Folders headers.
    EXPECT_EQ (rec.events.size(), 3);
    EXPECT_TRUE (rec.selections.empty());
    juce::StringArray labels;
    for (const auto& item : s.content().getItems())
        labels.add (item.label);
    EXPECT_FALSE (labels.contains ("Faves"));
    EXPECT_TRUE (labels.contains ("Likes"));
    EXPECT_TRUE (labels.contains ("Daily Picks"));
}

TEST (UISidebarPanelGui, ShortMovesSelectAndLongerDragsReorder)
{
    HostedSidebar s;
    auto& rec = s.recorder;

    // 4 px is still a click: it selects on release.
    const auto beat = s.at ("Beat");
    // One pixel under the 5 px threshold, so the gesture ends as a click on the row where it began
    // and no reorder is reported.
    s.ui.drag (s.content(), beat, beat.translated (0, 4));
    ASSERT_EQ (rec.selections.size(), 1u);
    EXPECT_EQ (rec.selections[0].stackId, 3);
    EXPECT_TRUE (rec.events.isEmpty());

    // "Fill" dragged above "Groove".
    s.ui.drag (s.content(), s.at ("Fill"), s.row ("Groove").getPosition().translated (10, 3));
    EXPECT_EQ (rec.events, juce::StringArray ({ "stacks 9,7,3" }));
    // The panel keeps its lists until the host hands new ones back.
    EXPECT_EQ (s.panel.getStacks().front().first, 7);

    // A drop at its own place still reports the order.
    const auto groove = s.at ("Groove");
    // Six pixels is past the threshold and makes this a drag, yet the row lands where it was. The
    // reported 7, 3, 9 also confirms that the earlier drag left the panel's list alone.
    s.ui.drag (s.content(), groove, groove.translated (0, 6));
    EXPECT_EQ (rec.events[1], "stacks 7,3,9");

    // Collections and folders, each within its own kind.
    s.ui.drag (s.content(), s.at ("Faves"), s.row ("Dark").getBottomLeft().translated (10, 2));
    EXPECT_EQ (rec.events[2], "collections 12,11");
    s.ui.drag (s.content(), s.at ("Loops"), s.row ("Drums").getPosition().translated (10, 2));
    EXPECT_EQ (rec.events[3], "folders /data/Loops,/Users/a/Samples/Drums");
    // The one selection is from the 4 px move at the start. A completed drag must not select the
    // row on release, and it must clear its drag state so that the next press starts afresh.
    EXPECT_EQ (rec.selections.size(), 1u);
    EXPECT_EQ (s.content().dragIndex, -1);
    EXPECT_FALSE (s.content().dragging);
}

TEST (UISidebarPanelGui, RowMenusDeleteRemoveAndRename)
{
    HostedSidebar s;
    auto& rec = s.recorder;

    // The lambda performs the click that opens the menu, and the helper hands back the entries
    // once it is up. The menu has to be open before chooseMenuItem can find an entry.
    const auto items = s.ui.openMenu ([&] { s.ui.rightClick (s.content(), s.at ("Drums")); });
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text, "Show in File Manager");
    EXPECT_EQ (items[1].text, "Rename");
    EXPECT_EQ (items[2].text, "Remove");
    ASSERT_TRUE (s.ui.chooseMenuItem ("Remove"));
    // The chosen entry's action may run after chooseMenuItem returns, so the test waits for the
    // event before reading it.
    ASSERT_TRUE (s.ui.waitUntil ([&] { return rec.events.size() == 1; }));
    EXPECT_EQ (rec.events[0], "remove /Users/a/Samples/Drums");
    // A right click does not select.
    EXPECT_TRUE (rec.selections.empty());

    ASSERT_FALSE (s.ui.openMenu ([&] { s.ui.rightClick (s.content(), s.at ("Beat")); }).empty());
    ASSERT_TRUE (s.ui.chooseMenuItem ("Delete"));
    ASSERT_TRUE (s.ui.waitUntil ([&] { return rec.events.size() == 2; }));
    EXPECT_EQ (rec.events[1], "deleteStack 3");

    // Rename: pre-filled with the label; the empty text is refused, spaces pass as typed.
    auto rename = [&] (const juce::String& row, const juce::String& title, const juce::String& typed,
                       const juce::String& button)
    {
        // A failed ASSERT inside this lambda leaves the lambda, not the test. The event counts
        // checked after each call are what then stop or flag the steps that follow.
        ASSERT_FALSE (s.ui.openMenu ([&] { s.ui.rightClick (s.content(), s.at (row)); }).empty());
        ASSERT_TRUE (s.ui.chooseMenuItem ("Rename"));
        auto* alert = s.ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), title);
        EXPECT_EQ (alert->getTextEditorContents ("name"), row);
        // The typed text replaces the pre-filled label: "Loops" with "Breaks" typed is reported as
        // "Breaks", not as the two joined.
        s.ui.typeInto (*alert->getTextEditor ("name"), typed);
        ASSERT_TRUE (s.ui.pressAlertButton (button));
        // Waits until the dialog is gone, so that the next rename cannot pick up the old alert and
        // type into it.
        ASSERT_TRUE (s.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    };

    rename ("Faves", "Rename Collection", "", "Rename");
    EXPECT_EQ (rec.events.size(), 2);
    // Cancel drops a valid new name, so the count stays at 2, just as it did for the empty name
    // confirmed with "Rename".
    rename ("Faves", "Rename Collection", "Keepers", "Cancel");
    EXPECT_EQ (rec.events.size(), 2);
    rename ("Faves", "Rename Collection", "  ", "Rename");
    ASSERT_EQ (rec.events.size(), 3);
    EXPECT_EQ (rec.events[2], "renameCollection 11 [  ]");
    rename ("Loops", "Rename Folder", "Breaks", "Rename");
    ASSERT_EQ (rec.events.size(), 4);
    EXPECT_EQ (rec.events[3], "renameFolder /data/Loops [Breaks]");
    rename ("Groove", "Rename Stack", "Swing", "Rename");
    ASSERT_EQ (rec.events.size(), 5);
    EXPECT_EQ (rec.events[4], "renameStack 7 [Swing]");

    // Dismissing a menu does nothing.
    ASSERT_FALSE (s.ui.openMenu ([&] { s.ui.rightClick (s.content(), s.at ("Dark")); }).empty());
    // Closes the menu without a choice. The count staying at 5 shows that no action is taken as a
    // default.
    WindowDriver::dismissMenus();
    EXPECT_EQ (rec.events.size(), 5);
}

TEST (UISidebarPanelGui, RevealingAMissingFolderSaysSo)
{
    HostedSidebar s;
    // The folder must not exist, because the alert under test appears for a missing one. Its last
    // path part serves as the row label below.
    const auto missing = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such-folder-xyz");
    s.panel.setFolders ({ missing.getFullPathName() });
    // The folder is looked at off the message thread, where a drive that does not answer
    // would hold the window.
    MessageThreadFileLooks looks (missing.getFullPathName().toStdString());
    ASSERT_FALSE (s.ui.openMenu ([&] { s.ui.rightClick (s.content(), s.at ("no-such-folder-xyz")); }).empty());
    ASSERT_TRUE (s.ui.chooseMenuItem ("Show in File Manager"));
    auto* alert = s.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    // Checked after the alert has arrived, when the look at the folder is over. A count of 0 means
    // the message thread was not seen touching this path; the path of the last look is printed on
    // failure.
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    EXPECT_EQ (alert->getName(), "Show in File Manager");
    // Closes the alert, so the test does not end with a dialog still open over the panel.
    EXPECT_TRUE (s.ui.pressAlertButton ("OK"));
}

TEST (UISidebarPanelGui, ScrollThumbShowsWhileScrollingAndFadesAfter)
{
    HostedSidebar s;
    // More rows than the panel shows.
    std::vector<SidebarPanel::Entry> many;
    for (int i = 0; i < 20; ++i)
        many.push_back ({ 100 + i, "Stack " + juce::String (i) });
    s.panel.setStacks (many);
    // A precondition for the rest: if the content fitted the panel, the wheel could not move the
    // view and the thumb checks would have nothing to show.
    ASSERT_GT (s.content().getHeight(), s.panel.getHeight());

    // A negative vertical delta scrolls down. The pointer is put over a row near the top, which is
    // in view before any scrolling.
    s.ui.wheel (s.content(), s.at ("Sounds"), 0.0f, -1.0f);
    ASSERT_GT (s.panel.getViewport().getViewPositionY(), 0);
    EXPECT_TRUE (s.ui.waitUntil ([&] { return ! s.panel.isScrollThumbHidden(); }));
    // The pointer leaves for the corner of the screen: 24 idle ticks later the thumb goes.
    WindowDriver::warpPointer ({ 1, 1 });
    // Hiding runs on a timer, so the test polls for it and does not check at once. The pointer has
    // to be away from the panel first.
    EXPECT_TRUE (s.ui.waitUntil ([&] { return s.panel.isScrollThumbHidden(); }));
}
