// The search tabs on the browser panel alone: titles, the order of the mode callbacks,
// appending, switching, removing, pending tabs, reordering and the button widths.
#include "Database/DatabaseManager.h"
#include "Support/TestSupport.h"
#include "UI/FileBrowserLayout.h"
#include "UI/FileBrowserPanel.h"
#include "UI/TabManagerPanel.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
// Built from the code point, so the expected titles do not depend on how the source file's
// encoding is read.
const juce::String ellipsis = juce::String::charToString ((juce::juce_wchar) 0x2026);

// A panel without a controller, and a log of every callback the tab manager makes.
struct TabsFixture
{
    // The callbacks are set once the panel exists, so the log starts empty for each test. They
    // capture this, which means a fixture must stay where it was built: a copied or moved one
    // would still write to the old log.
    TabsFixture()
        : database (makeTempFolder ("tabs").getChildFile ("velto.db")),
          panel (nullptr, nullptr, database, font)
    {
        panel.setSize (880, 600);
        auto& t = tabs();
        t.onResetFilters = [this] { log.add ("reset"); };
        t.onViewReset = [this] { log.add ("view"); };
        t.onTabsChanged = [this] { log.add ("changed"); };
        // The arguments go into the log entry, so one list comparison checks both the order of the
        // calls and their values. For explicit ids only the number of ids is logged.
        t.onVariationFilter = [this] (int s, int r, bool v) { log.add ("variation " + juce::String (s) + " " + juce::String (r) + (v ? " on" : " off")); };
        t.onHistoryMode = [this] (bool on) { log.add (on ? "history on" : "history off"); };
        t.onBasketOrCollection = [this] (bool b, int c) { log.add ("basket " + juce::String (b ? "on " : "off ") + juce::String (c)); };
        t.onExplicitIds = [this] (const std::vector<int>& ids) { log.add ("ids " + juce::String ((int) ids.size())); };
    }

    TabManagerPanel& tabs() { return *panel.tabManager; }

    juce::StringArray titles()
    {
        juce::StringArray out;
        for (const auto& tab : tabs().tabs)
            out.add (tab.title);
        return out;
    }

    // Members are initialised in declaration order: font and database must stand before panel,
    // whose constructor is given both.
    juce::Font font { 12.0f };
    DatabaseManager database;
    FileBrowserPanel panel;
    juce::StringArray log;
};
} // namespace

TEST (UITabManagerPanel, TitlesOfSearchAndVariationTabs)
{
    struct Case
    {
        juce::String text;
        int count;
        juce::String expected;
    };
    // Blank text falls back to "Tab n" with n one above the count, so 3 gives "Tab 4". Other text
    // is trimmed first. 24 characters stay whole; at 25 the title is cut to 22 plus the ellipsis,
    // 23 in all.
    const Case searches[] = {
        { "", 0, "Tab 1" },
        { "   ", 3, "Tab 4" },
        { "  kick  ", 0, "kick" },
        { juce::String::repeatedString ("a", 24), 0, juce::String::repeatedString ("a", 24) },
        { juce::String::repeatedString ("b", 25), 0, juce::String::repeatedString ("b", 22) + ellipsis },
    };
    for (const auto& c : searches)
        EXPECT_EQ (TabManagerPanel::makeSearchTitle (c.text, c.count), c.expected) << c.text;

    // Variation titles have their own fallback and limit, both applied before the suffix: 15
    // characters stay whole, while 16 are cut to the first 15 plus the ellipsis.
    EXPECT_EQ (TabManagerPanel::makeVariationTitle ("   "), "sample [Var]");
    EXPECT_EQ (TabManagerPanel::makeVariationTitle (" Kick 01 "), "Kick 01 [Var]");
    EXPECT_EQ (TabManagerPanel::makeVariationTitle ("123456789012345"), "123456789012345 [Var]");
    EXPECT_EQ (TabManagerPanel::makeVariationTitle ("1234567890123456"), "123456789012345" + ellipsis + " [Var]");
}

TEST (UITabManagerPanel, AddSavesTheSearchAndResetsWhileAppendAddsLibraryFirst)
{
    TabsFixture f;
    auto& t = f.tabs();
    // The box has to hold its text before addTab(), which takes both the title and the snapshot
    // from it.
    f.panel.searchBox.setText ("snare", false);

    t.addTab();
    EXPECT_EQ (f.titles(), juce::StringArray ({ "snare" })) << "adding to an empty list makes one tab";
    EXPECT_EQ (t.activeIndex, 0);
    EXPECT_EQ (t.tabs[0].snapshot.searchText, "snare");
    // Adding a search tab clears the filters and the view and then reports the change. It sends
    // none of the four mode callbacks, unlike the append further down.
    EXPECT_EQ (f.log, juce::StringArray ({ "reset", "view", "changed" }));
    EXPECT_EQ (t.buttons.size(), 1);
    EXPECT_TRUE (t.buttons[0]->isActive);

    TabsFixture g;
    g.panel.searchBox.setText ("hat", false);
    // Appending to an empty list first makes a Library tab out of the current search, so the new
    // tab lands at index 1, and that index is the return value.
    EXPECT_EQ (g.tabs().appendBasketTab ("Basket"), 1);
    EXPECT_EQ (g.titles(), juce::StringArray ({ "Library", "Basket" }));
    EXPECT_EQ (g.tabs().tabs[0].snapshot.searchText, "hat") << "the automatic first tab keeps the search";
    EXPECT_EQ (g.tabs().tabs[1].snapshot.searchText, "") << "appended tabs start without one";
    EXPECT_EQ (g.tabs().tabs[1].kind, TabManagerPanel::basketKind);
    // An append reports "changed" before it sends the mode callbacks, whereas switchTab() reports
    // it after them. A listener of onTabsChanged therefore cannot count on the new tab's mode
    // having been sent already.
    EXPECT_EQ (g.log, juce::StringArray ({ "changed", "variation -1 -1 off", "history off", "basket on -1", "ids 0" }));
    EXPECT_TRUE (g.panel.tabManager->isVisible() || ! g.panel.isShowing());
}

TEST (UITabManagerPanel, ModeCallbacksOfEachKindOnSwitch)
{
    TabsFixture f;
    auto& t = f.tabs();
    t.openAuditionHistoryTab();                                  // 0 Library, 1 History
    t.appendCrateTab (7, "Drums");                               // 2
    t.appendReferenceMatchTab ("Like this", "ref", { 4, 5, 6 }); // 3
    t.appendVariationSourceTab (42, "Kick variations");          // 4
    ASSERT_EQ (f.titles(), juce::StringArray ({ "Library", "History", "Drums", "Like this", "Kick variations" }));

    struct Case
    {
        int index;
        juce::StringArray calls;
    };
    // Each switch sends all four mode callbacks in one fixed order, with neutral values (-1, off,
    // no ids) for the modes the tab does not use. That is what clears the mode of the tab being
    // left: going from 3 to 4 turns "ids 3" back into "ids 0". A source tab passes its sample, 42,
    // as the second variation argument and leaves the first at -1.
    const Case cases[] = {
        { 1, { "variation -1 -1 off", "history on", "basket off -1", "ids 0" } },
        { 2, { "variation -1 -1 off", "history off", "basket off 7", "ids 0" } },
        { 3, { "variation -1 -1 off", "history off", "basket off -1", "ids 3" } },
        { 4, { "variation -1 42 off", "history off", "basket off -1", "ids 0" } },
    };
    for (const auto& c : cases)
    {
        // The appends above and the previous round have logged calls too, so each round starts
        // from an empty log.
        f.log.clear();
        t.switchTab (c.index);
        EXPECT_EQ (t.activeIndex, c.index);
        c.calls.size();
        auto expected = c.calls;
        expected.add ("changed");
        EXPECT_EQ (f.log, expected) << c.index;
    }

    f.log.clear();
    EXPECT_EQ (t.openAuditionHistoryTab(), 1) << "the History tab is reused";
    EXPECT_EQ ((int) t.tabs.size(), 5);
    // Reopening History made tab 1 active, so an index that slipped through here would show up as
    // another active tab.
    t.switchTab (9);
    t.switchTab (-1);
    EXPECT_EQ (t.activeIndex, 1) << "out-of-range indices are ignored";
}

TEST (UITabManagerPanel, RemovingActivatesTheNeighbourAndTheLastResetsEverything)
{
    TabsFixture f;
    auto& t = f.tabs();
    for (auto name : { "a", "b", "c" })
        t.appendBasketTab (name); // Library, a, b, c

    // When the active tab goes, the index stays if another tab slides into it: with b at 2
    // removed, c moves from 3 to 2 and becomes active. Removing c then leaves nothing at 2, so the
    // index drops to 1.
    t.switchTab (2);
    t.removeTab (2);
    EXPECT_EQ (f.titles(), juce::StringArray ({ "Library", "a", "c" }));
    EXPECT_EQ (t.activeIndex, 2) << "the tab that took its place";

    t.removeTab (2);
    EXPECT_EQ (t.activeIndex, 1) << "the new last tab";

    t.removeTab (0);
    EXPECT_EQ (f.titles(), juce::StringArray ({ "a" }));
    EXPECT_EQ (t.activeIndex, 0) << "left of the active tab: the same tab, one lower";

    f.log.clear();
    t.removeTab (0);
    EXPECT_EQ (t.activeIndex, -1);
    EXPECT_TRUE (t.tabs.empty());
    EXPECT_EQ (t.buttons.size(), 0);
    // With no tab left to activate, the neutral mode values still go out first, so no mode
    // outlives its tab. The filter and view resets follow, and "changed" comes last, when the list
    // is already empty.
    EXPECT_EQ (f.log, juce::StringArray ({ "variation -1 -1 off", "history off", "basket off -1", "ids 0", "reset", "view",
                                           "changed" }));
}

TEST (UITabManagerPanel, PendingTabsCancelThroughTheOwnerAndPromoteWithAFlash)
{
    TabsFixture f;
    auto& t = f.tabs();
    // The list is empty, so this append also puts a Library tab in front, and the pending tab gets
    // index 1. It becomes the active tab at once, which is why the overlay covers the panel and
    // the sample table is hidden.
    const int pending = t.appendVariationPendingTab (99, TabManagerPanel::makeVariationTitle ("kick"));
    ASSERT_EQ (pending, 1);
    EXPECT_EQ (t.tabs[1].statusText, "Preparing...");
    EXPECT_TRUE (f.panel.creatingOverlayVisible);
    EXPECT_FALSE (f.panel.sampleTable->isVisible());
    EXPECT_EQ (t.buttons[1]->progressLabelText(), "Preparing...");

    t.setTabPending (0, 50.0, "x");
    EXPECT_EQ (t.tabs[0].progress, 0.0) << "only pending tabs take progress";
    // Once progress arrives the label shows it as a whole percentage, cut rather than rounded:
    // 42.7 reads "42%", not "43%".
    t.setTabPending (1, 42.7, {});
    EXPECT_EQ (t.buttons[1]->progressLabelText(), "42%");

    int cancelAsked = -1;
    t.onCancelPendingTab = [&] (int index) { cancelAsked = index; };
    // For a pending tab removeTab() only asks the owner through onCancelPendingTab and leaves the
    // list alone. The same call on the same index removes the tab at the end of this test, after
    // the promotion has ended the pending state.
    t.removeTab (1);
    EXPECT_EQ (cancelAsked, 1);
    EXPECT_EQ ((int) t.tabs.size(), 2) << "the owner removes it after confirming";

    // Promotion changes the tab in place: it keeps its index, and its button keeps the last
    // percentage while the pending flag goes and the flash starts at full strength.
    t.promotePendingToVariationSet (1, 5, "kick [Var]");
    EXPECT_EQ (t.tabs[1].kind, TabManagerPanel::variationSetKind);
    EXPECT_FALSE (f.panel.creatingOverlayVisible);
    EXPECT_TRUE (f.panel.sampleTable->isVisible());
    EXPECT_FALSE (t.buttons[1]->isPending);
    EXPECT_FLOAT_EQ (t.buttons[1]->flashAlpha, 1.0f);
    EXPECT_EQ (t.buttons[1]->progressLabelText(), "42%");
    // This pointer is read again and again while the test waits for the fade, so the buttons must
    // not be rebuilt during the flash.
    auto* button = t.buttons[1];
    EXPECT_TRUE (pumpUntil ([&] { return button->flashAlpha == 0.0f; }, 2000)) << "fades out";

    t.removeTab (1);
    EXPECT_EQ ((int) t.tabs.size(), 1) << "no longer pending: removed at once";
}

TEST (UITabManagerPanel, DropPositionAndReorderArithmetic)
{
    const std::vector<juce::Rectangle<int>> b { { 0, 0, 100, 20 }, { 100, 0, 80, 20 }, { 180, 0, 120, 20 } };
    struct DropCase
    {
        int x, index, indicator;
    };
    // The index is the number of button centres at or left of x. The centres here are 50, 140 and
    // 240, so 49 gives 0 and 50 gives 1. The indicator is the left edge of the button at that
    // index, or the right edge of the last one, 300, when the drop is past all of them.
    for (const auto& c : std::initializer_list<DropCase> { { 0, 0, 0 }, { 49, 0, 0 }, { 50, 1, 100 }, { 139, 1, 100 },
                                                           { 140, 2, 180 }, { 240, 3, 300 }, { 900, 3, 300 } })
    {
        const auto d = TabManagerPanel::dropPositionFor (c.x, b);
        EXPECT_EQ (d.index, c.index) << c.x;
        EXPECT_EQ (d.indicatorX, c.indicator) << c.x;
    }
    EXPECT_EQ (TabManagerPanel::dropPositionFor (10, {}).indicatorX, 0);

    // Each tab is titled with its original index, so order() can show a whole arrangement as a
    // short string such as "0312".
    auto make = [] (int n)
    {
        std::vector<TabManagerPanel::SearchTab> v;
        for (int i = 0; i < n; ++i)
        {
            v.emplace_back();
            v.back().title = juce::String (i);
        }
        return v;
    };
    auto order = [] (const std::vector<TabManagerPanel::SearchTab>& v)
    {
        juce::String s;
        for (const auto& t : v)
            s << t.title;
        return s;
    };
    struct MoveCase
    {
        int from, to, active;
        bool moved;
        juce::String result;
        int newActive;
    };
    // The target is a gap in the list as it stands before the move, from 0 to 4 for four tabs.
    // Gaps n and n + 1 both touch tab n, so neither moves it. In the fifth case tab 3 goes into
    // gap 1, giving "0312", and the active tab 1 is pushed up to index 2. A source index outside
    // the list, as in the last case, changes nothing.
    for (const auto& c : std::initializer_list<MoveCase> {
             { 0, 4, 3, true, "1230", 2 },  // past the right end; the active tab moves down
             { 2, 0, 2, true, "2013", 0 },  // the active tab keeps its place as active
             { 1, 1, 0, false, "0123", 0 }, // its own left edge
             { 1, 2, 0, false, "0123", 0 }, // its own right edge
             { 3, 1, 1, true, "0312", 2 },
             { 5, 0, 0, false, "0123", 0 },
         })
    {
        // reorder() edits both the list and the active index in place, so each case needs fresh
        // ones.
        auto v = make (4);
        int active = c.active;
        EXPECT_EQ (TabManagerPanel::reorder (v, c.from, c.to, active), c.moved);
        EXPECT_EQ (order (v), c.result) << c.from << "->" << c.to;
        EXPECT_EQ (active, c.newActive) << c.from << "->" << c.to;
    }
}

TEST (UITabManagerPanel, ButtonsNeedFourPixelsToDragAndClickOnRelease)
{
    TabsFixture f;
    auto& t = f.tabs();
    t.appendBasketTab ("one");
    t.appendBasketTab ("two"); // Library, one, two
    // The buttons need real bounds, since the drop position further down is worked out from them.
    f.panel.resized();
    auto* button = t.buttons[0];
    ASSERT_GT (button->getWidth(), 0);

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    // The button variable is captured by reference, so events follow it when it is fetched again
    // after the click. The final argument says that no drag has taken place, so isDragging has to
    // come from the button's own measurement of the distance between the two points.
    auto event = [&] (juce::Point<int> at, juce::ModifierKeys mods, juce::Point<int> down)
    {
        return juce::MouseEvent (source, at.toFloat(), mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, button, button,
                                 juce::Time::getCurrentTime(), down.toFloat(), juce::Time::getCurrentTime(), 1, false);
    };
    const juce::Point<int> start (20, 10);
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // Three pixels: still a click, which activates the tab.
    button->mouseDown (event (start, left, start));
    button->mouseDrag (event (start + juce::Point<int> (3, 0), left, start));
    EXPECT_FALSE (button->isDragging);
    // The release carries no button modifiers, as the mouse button is already up by then.
    button->mouseUp (event (start + juce::Point<int> (3, 0), {}, start));
    EXPECT_EQ (t.activeIndex, 0);
    EXPECT_EQ (t.dragSourceIndex, -1);

    // Four pixels start a drag; releasing past the last tab moves it to the end.
    button = t.buttons[0];
    button->mouseDown (event (start, left, start));
    button->mouseDrag (event (start + juce::Point<int> (4, 0), left, start));
    EXPECT_TRUE (button->isDragging);
    EXPECT_EQ (t.dragSourceIndex, 0);
    // Event positions are relative to the dragged button and getRight() to its parent. For the
    // first tab the sum still lies past the last button's centre, which gives gap 3, the one after
    // all three tabs.
    const int farRight = t.buttons.getLast()->getRight() + 5;
    button->mouseDrag (event ({ farRight, 10 }, left, start));
    EXPECT_EQ (t.dropIndex, 3);
    button->mouseUp (event ({ farRight, 10 }, {}, start));
    EXPECT_EQ (f.titles(), juce::StringArray ({ "one", "two", "Library" }));
    EXPECT_EQ (t.activeIndex, 2) << "the dragged tab was active and stays so";
    EXPECT_EQ (t.dragSourceIndex, -1);
}

TEST (UITabManagerPanel, ButtonWidthsShrinkTowardsTheirMinimums)
{
    using E = FileBrowserLayout::TabEntry;
    // "Library" (7): 8*7+38 = 94; active adds 10. A pending tab starts at 110.
    const std::vector<E> tabs { { 7, false, false }, { 30, false, true }, { 2, true, false } };
    // With room to spare each tab gets its preferred width. The active tab of 30 characters would
    // come to 8*30+38+10 = 288 but is held at 210.
    EXPECT_EQ (FileBrowserLayout::tabButtonWidths (tabs, 1000), (std::vector<int> { 94, 210, 110 }));
    // Minimums 80 + 90 + 110 = 280, preferred 414: 347 shares out 67 of the 134 extra.
    EXPECT_EQ (FileBrowserLayout::tabButtonWidths (tabs, 347), (std::vector<int> { 87, 150, 110 }));
    // At 347 each tab received half of its own range: 80 + 14/2 = 87 and 90 + 120/2 = 150, while
    // the pending tab has no range to give. Below 280 nothing shrinks further, so the widths add
    // up to more than the space offered.
    EXPECT_EQ (FileBrowserLayout::tabButtonWidths (tabs, 100), (std::vector<int> { 80, 90, 110 }));
}
