// The search tabs in the composed window, driven as a user would: saving searches as
// tabs and switching back to them, the Save button's menu, the basket button, dragging
// tabs into a new order and closing them.
#include "../Database/DatabaseTestSupport.h"
#include "TransportWindowSupport.h"
#include "Controllers/AuditionCoordinator.h"
#include "Support/HeldStep.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadStatements.h"
#include "Support/PoolHeld.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SettingsPanel.h"
#include "UI/TabManagerPanel.h"

#include <future>

using namespace velto::test;

namespace
{
// Real short files, so rows can be played: kicks, snares and hats in turn, each with
// its category stored.
struct TabsLibrary
{
    explicit TabsLibrary (int count)
    {
        {
            juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
            props.setValue ("randomOnStartup", false);
            props.setValue ("autoLoadOnStartup", false);
            EXPECT_TRUE (props.save());
        }
        const auto folder = makeTempFolder ("tabs-library");
        static const char* kinds[] = { "kick", "snare", "hat" };
        std::vector<juce::String> paths;
        for (int i = 0; i < count; ++i)
        {
            const auto file = folder.getChildFile (juce::String (kinds[i % 3]) + "_" + juce::String (i).paddedLeft ('0', 3) + ".wav");
            EXPECT_TRUE (writeMono (file, sine (220.0 + i, 0.25, 22050.0, 0.5f), FixtureSpec {}));
            paths.push_back (file.getFullPathName());
        }
        DatabaseManager database (AppPaths::databaseFile());
        EXPECT_EQ (database.insertSampleBatch (paths), count);
        std::vector<ProcessedAudio> batch;
        for (const auto& info : database.getAllFilePaths (0, 0))
        {
            ProcessedAudio r;
            r.id = info.id;
            r.durMs = 250;
            r.rmsPeak = 0.35f;
            const auto name = juce::File (info.path).getFileName();
            r.category = (int8_t) (name.startsWith ("kick") ? 1 : name.startsWith ("snare") ? 2 : 3);
            for (auto& b : r.peaks)
                b = 0x88;
            batch.push_back (r);
        }
        EXPECT_TRUE (database.saveAnalysisBatch (batch));
    }
};

TabManagerPanel& tabsOf (WindowDriver& ui)
{
    return *ui.main().getTabManager();
}

juce::StringArray titles (WindowDriver& ui)
{
    juce::StringArray out;
    for (const auto& tab : tabsOf (ui).tabs)
        out.add (tab.title);
    return out;
}

juce::TextButton& categoryChip (WindowDriver& ui, const juce::String& label)
{
    for (auto* chip : ui.main().getFileBrowser()->categoryChips)
        if (chip->getButtonText() == label)
            return *chip;
    throw std::runtime_error ("no chip");
}

// The ids of the rows the table shows, once all `expected` of them are in.
// The ids of the rows the table shows, once all `expected` of them are in and no
// re-query is waiting (a tab switch queries again on the next heartbeat).
std::vector<int> shownIds (WindowDriver& ui, int expected)
{
    auto* browser = ui.main().getBrowserController();
    std::vector<int> ids;
    ui.waitUntil ([&]
    {
        ids.clear();
        if (ui.main().isRefilterPending() || browser->rowCount.load() != expected)
            return false;
        for (int row = 0; row < expected; ++row)
        {
            auto record = browser->cache.getRow (row);
            if (! record.has_value())
                return false;
            ids.push_back (record->id);
        }
        return true;
    });
    return ids;
}

int scrollY (WindowDriver& ui)
{
    return ui.main().getSampleTableListBox()->getViewport()->getViewPositionY();
}

// Clicks a cell once the table itself has taken in the row: the controller's rows are
// in before the table hears of them on the message thread, and a click on a row the
// table does not have yet selects nothing. Returns false when the row never showed.
bool clickCell (WindowDriver& ui, int row, int columnId)
{
    auto* table = ui.main().getSampleTableListBox();
    auto& header = table->getHeader();
    const auto cell = header.getColumnPosition (header.getIndexOfColumnId (columnId, true));
    const auto rowArea = table->getRowPosition (row, true);
    const juce::Point<int> at (cell.getCentreX(), rowArea.getCentreY());
    if (! ui.waitUntil ([&] { return table->getRowContainingPosition (at.x, at.y) == row; }))
        return false;
    ui.click (*table, at);
    return true;
}
} // namespace

TEST (UIMainWindowTabsGui, SavedSearchesComeBackWithTheirChipListAndScroll)
{
    TabsLibrary library (120);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 120; }));
    auto& panel = *main.getFileBrowser();
    EXPECT_FALSE (tabsOf (ui).isVisible()) << "no tab row before the first tab";

    // A search and a category, saved as a tab: the browser starts afresh.
    ui.typeInto (panel.searchBox, "kick");
    ui.key (juce::KeyPress::returnKey);
    ui.click (categoryChip (ui, "kicks"));
    const auto kicks = shownIds (ui, 40);
    ASSERT_EQ (kicks.size(), 40u);
    ui.click (panel.saveSearchButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "kick" }); }));
    EXPECT_TRUE (tabsOf (ui).isShowing());
    EXPECT_EQ (panel.searchBox.getText(), "");
    EXPECT_FALSE (categoryChip (ui, "kicks").getToggleState());
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 120 && browser.cache.hasRow (0); }));

    // The whole library scrolled down, saved as a second tab.
    auto* table = main.getSampleTableListBox();
    for (int i = 0; i < 6 && scrollY (ui) < 300; ++i)
        ui.wheel (*table, {}, 0.0f, -1.0f);
    ASSERT_TRUE (ui.waitUntil ([&] { return scrollY (ui) >= 300; }));
    const int savedScroll = scrollY (ui);
    ui.click (panel.saveSearchButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "kick", "Tab 2" }); }));
    EXPECT_EQ (scrollY (ui), 0);
    ui.snapshot ("two-tabs");

    // Back to the first tab: its text, its chip and its list.
    ui.click (*tabsOf (ui).buttons[0]);
    EXPECT_EQ (panel.searchBox.getText(), "kick");
    EXPECT_TRUE (categoryChip (ui, "kicks").getToggleState());
    ASSERT_TRUE (ui.waitUntil ([&] { return ! browser.categories.empty() && shownIds (ui, 40) == kicks; }));

    // And to the second: the scroll returns once its rows are in.
    ui.click (*tabsOf (ui).buttons[1]);
    EXPECT_EQ (panel.searchBox.getText(), "");
    EXPECT_FALSE (categoryChip (ui, "kicks").getToggleState());
    EXPECT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 120 && scrollY (ui) == savedScroll; }))
        << scrollY (ui) << " of " << savedScroll;
    EXPECT_EQ (tabsOf (ui).activeIndex, 1);
    ui.snapshot ("restored");
}

TEST (UIMainWindowTabsGui, SaveMenuOpensTheHistoryOfPlayedRowsAndBasketShowsTheBasket)
{
    TabsLibrary library (12);
    WindowDriver ui;
    ui.startFakeAudio();
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    const auto all = shownIds (ui, 12);
    ASSERT_EQ (all.size(), 12u);

    // Three rows played.
    for (int row : { 4, 1, 7 })
    {
        ASSERT_TRUE (clickCell (ui, row, 5));
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getSampleTableListBox()->isRowSelected (row); })) << row;
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == all[(size_t) row]; })) << row;
    }
    RawDatabase raw (AppPaths::databaseFile());
    ASSERT_TRUE (ui.waitUntil ([&] { return raw.value ("SELECT COUNT(DISTINCT SAMPLE_ID) FROM AUDITION_HISTORY") == "3"; }));

    // A right click on Save opens its menu; the click does not also save a tab.
    auto& save = main.getFileBrowser()->saveSearchButton;
    const auto items = ui.openMenu ([&] { ui.rightClick (save); });
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].text, "Create New Tab from Current Search");
    EXPECT_EQ (items[1].text, "Open Audition History");
    EXPECT_TRUE (tabsOf (ui).tabs.empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Open Audition History"));
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "Library", "History" }); }));
    auto heard = shownIds (ui, 3);
    std::sort (heard.begin(), heard.end());
    std::vector<int> expected { all[1], all[4], all[7] };
    std::sort (expected.begin(), expected.end());
    EXPECT_EQ (heard, expected);

    // Two rows into the basket from the first tab, then the basket button.
    ui.click (*tabsOf (ui).buttons[0]);
    ASSERT_EQ (shownIds (ui, 12), all);
    for (int row : { 2, 5 })
        ASSERT_TRUE (clickCell (ui, row, SampleTableModel::basketColumn));
    auto& basket = main.getFileBrowser()->basketButton;
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 2; })) << basket.basketCount;
    ui.click (basket);
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "Library", "History", "Basket" }); }));
    EXPECT_TRUE (basket.getToggleState());
    EXPECT_EQ (shownIds (ui, 2), (std::vector<int> { all[2], all[5] }));

    // Again: the same basket tab, not a second one; leaving it turns the button off.
    ui.click (*tabsOf (ui).buttons[0]);
    ASSERT_TRUE (ui.waitUntil ([&] { return ! basket.getToggleState() && browser.rowCount.load() == 12; }));
    ui.click (basket);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabsOf (ui).activeIndex == 2; }));
    EXPECT_EQ ((int) tabsOf (ui).tabs.size(), 3);
}

TEST (UIMainWindowTabsGui, TabsDragIntoANewOrderAndCloseToTheirNeighbour)
{
    TabsLibrary library (6);
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_EQ (shownIds (ui, 6).size(), 6u);
    auto& panel = *main.getFileBrowser();
    for (auto text : { "kick", "snare", "hat" })
    {
        ui.typeInto (panel.searchBox, text);
        ui.click (panel.saveSearchButton);
    }
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "kick", "snare", "hat" }); }));
    auto& tabs = tabsOf (ui);
    ASSERT_EQ (tabs.activeIndex, 2);

    // A move of two pixels is a click: it activates the tab and moves nothing.
    // The pointer first rests on the tab, as a user's would, so the press lands on it.
    ui.moveTo (*tabs.buttons[0], juce::Point<int> (20, 10));
    ASSERT_TRUE (ui.waitUntil ([&] { return tabs.buttons[0]->isHovered; }));
    ui.drag (*tabs.buttons[0], { 20, 10 }, { 22, 10 }, {}, 1);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabs.activeIndex == 0; }));
    EXPECT_EQ (titles (ui), juce::StringArray ({ "kick", "snare", "hat" }));
    EXPECT_EQ (panel.searchBox.getText(), "kick");

    // Dragged past the last tab: it goes to the end and stays active.
    auto& first = *tabs.buttons[0];
    const int pastEnd = tabs.buttons.getLast()->getRight() - first.getX() + 10;
    ui.drag (first, { 20, 10 }, { pastEnd, 10 });
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "snare", "hat", "kick" }); }));
    EXPECT_EQ (tabs.activeIndex, 2);
    EXPECT_EQ (tabs.dragSourceIndex, -1);

    // Closing the active tab hands over to its neighbour, whose search comes back.
    ui.click (*tabs.buttons[1]);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabs.activeIndex == 1; }));
    auto& hat = *tabs.buttons[1];
    ui.moveTo (hat);
    ASSERT_TRUE (ui.waitUntil ([&] { return hat.isHovered; }));
    ui.click (hat, hat.getCloseBox().getCentre());
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "snare", "kick" }); }));
    EXPECT_EQ (tabs.activeIndex, 1);
    EXPECT_EQ (panel.searchBox.getText(), "kick");
    ui.snapshot ("closed");
}

// A search typed in one tab and left inside its delay by a switch to another tab does not
// replace the other tab's list a moment later.
TEST (UIMainWindowTabsGui, ASwitchInsideTheSearchDelayKeepsTheOtherTabsSearch)
{
    TabsLibrary library (30);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 30 && browser.searchDebounceTicks < 0; }));
    auto& panel = *main.getFileBrowser();

    // A "kick" tab, then a second tab with the whole library.
    ui.typeInto (panel.searchBox, "kick");
    ui.key (juce::KeyPress::returnKey);
    const auto kicks = shownIds (ui, 10);
    ASSERT_EQ (kicks.size(), 10u);
    ui.click (panel.saveSearchButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabsOf (ui).tabs.size() == 1; }));
    ui.click (panel.saveSearchButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabsOf (ui).tabs.size() == 2 && tabsOf (ui).activeIndex == 1; }));
    ASSERT_EQ (shownIds (ui, 30).size(), 30u);

    // "snare" typed in the second tab, and the first tab clicked before it is applied.
    ui.typeInto (panel.searchBox, "snare");
    ASSERT_GE (browser.searchDebounceTicks, 0) << "the typed search is still waiting";
    ui.click (*tabsOf (ui).buttons[0]);
    EXPECT_EQ (panel.searchBox.getText(), "kick");
    ASSERT_EQ (shownIds (ui, 10), kicks);
    const int generation = browser.generation.load();

    // Past the delay the first tab's search still stands, in the box and in the list.
    const int ticks = main.getHeartbeatCount();
    ASSERT_TRUE (ui.waitUntil ([&] { return main.getHeartbeatCount() > ticks + SampleBrowserController::searchDebounceTickCount + 2; }));
    EXPECT_EQ (browser.generation.load(), generation) << "a query ran after the switch";
    EXPECT_EQ (panel.searchBox.getText(), "kick");
    EXPECT_EQ (shownIds (ui, 10), kicks);
}

// A tab's list, scrolled and saved, switched back to and replaced by a typed search before
// its rows come in: the scroll was the tab's, and the search's list starts at its top.
TEST (UIMainWindowTabsGui, ASearchTypedBeforeATabsRowsArriveStartsAtTheTop)
{
    TabsLibrary library (120);
    WindowDriver ui;
    auto& main = ui.main();
    auto& browser = *main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 120 && browser.searchDebounceTicks < 0; }));
    auto& panel = *main.getFileBrowser();

    // A "hat" tab, then the whole library scrolled down as a second tab.
    ui.typeInto (panel.searchBox, "hat");
    ui.key (juce::KeyPress::returnKey);
    ASSERT_EQ (shownIds (ui, 40).size(), 40u);
    ui.click (panel.saveSearchButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabsOf (ui).tabs.size() == 1; }));
    ASSERT_TRUE (ui.waitUntil ([&] { return browser.rowCount.load() == 120 && browser.cache.hasRow (0) && ! main.isRefilterPending(); }));
    auto* table = main.getSampleTableListBox();
    for (int i = 0; i < 6 && scrollY (ui) < 300; ++i)
        ui.wheel (*table, {}, 0.0f, -1.0f);
    ASSERT_TRUE (ui.waitUntil ([&] { return scrollY (ui) >= 300; }));
    ui.click (panel.saveSearchButton);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabsOf (ui).tabs.size() == 2; }));
    ui.click (*tabsOf (ui).buttons[0]);
    ASSERT_EQ (shownIds (ui, 40).size(), 40u);
    ASSERT_TRUE (ui.waitUntil ([&] { return tabsOf (ui).getPendingScroll() < 0 && scrollY (ui) == 0; }));

    // The browser's workers busy: the second tab's rows wait while "kick" is typed.
    {
        PoolHeld held (main.getBrowserPool());
        ui.click (*tabsOf (ui).buttons[1]);
        ASSERT_GE (tabsOf (ui).getPendingScroll(), 300);
        ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isRefilterPending(); }));
        ui.typeInto (panel.searchBox, "kick");
        ui.key (juce::KeyPress::returnKey);
    }
    ASSERT_EQ (shownIds (ui, 40).size(), 40u);
    pumpFor (200);
    EXPECT_EQ (scrollY (ui), 0) << "the search's list got the tab's scroll";
    EXPECT_LT (tabsOf (ui).getPendingScroll(), 0);
}

// "Clear History" from the history tab's menu while the library's writer is busy (an import
// building its indexes keeps it): the window goes on, and the tab empties once it is stored.
TEST (UIMainWindowTabsGui, ClearHistoryBehindABusyWriterLeavesTheWindowRunning)
{
    TabsLibrary library (6);
    WindowDriver ui;
    auto& main = ui.main();
    const auto all = shownIds (ui, 6);
    ASSERT_EQ (all.size(), 6u);
    auto& database = main.getDatabase();
    for (int row : { 1, 4 })
        database.auditionHistory.record (all[(size_t) row], database.getFilePath (all[(size_t) row]));

    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (main.getFileBrowser()->saveSearchButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Open Audition History"));
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "Library", "History" }); }));
    ASSERT_EQ (shownIds (ui, 2).size(), 2u);

    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (*tabsOf (ui).buttons[1]); }).empty());
    {
        HeldWriter writer (database, std::chrono::seconds (3));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        ASSERT_TRUE (ui.chooseMenuItem ("Clear History"));
        pumpFor (300);
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
    }
    RawDatabase raw (AppPaths::databaseFile());
    EXPECT_TRUE (ui.waitUntil ([&] { return raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY") == "0"; }));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getBrowserController()->rowCount.load() == 0 && ! main.isRefilterPending(); }));
}

// Rows played just before "Clear History" whose history rows still wait for their writer
// go with the clear: they do not land after it and come back in the History tab. A row
// played after the clear stays.
TEST (UIMainWindowTabsGui, ClearHistoryTakesTheRowsPlayedBeforeItThatWaitForTheirWriter)
{
    TabsLibrary library (6);
    WindowDriver ui;
    auto& main = ui.main();
    const auto all = shownIds (ui, 6);
    ASSERT_EQ (all.size(), 6u);
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (main.getFileBrowser()->saveSearchButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Open Audition History"));
    ASSERT_TRUE (ui.waitUntil ([&] { return titles (ui) == juce::StringArray ({ "Library", "History" }); }));
    ui.click (*tabsOf (ui).buttons[0]);
    ASSERT_EQ (shownIds (ui, 6), all);

    auto* coordinator = main.getAuditionCoordinator();
    ASSERT_NE (coordinator, nullptr);
    RawDatabase raw (AppPaths::databaseFile());
    {
        // The history writer held at its first row; the second waits behind it.
        HeldAtHook held (AuditionCoordinator::testHookBeforeHistoryWrite);
        ASSERT_TRUE (clickCell (ui, 1, SampleTableModel::nameColumn));
        ASSERT_TRUE (ui.waitUntil ([&] { return held.step.entered.load(); }));
        ASSERT_TRUE (clickCell (ui, 2, SampleTableModel::nameColumn));
        ASSERT_TRUE (ui.waitUntil ([&] { return coordinator->getQueuedHistoryCount() == 1; }));

        ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (*tabsOf (ui).buttons[1]); }).empty());
        ASSERT_TRUE (ui.chooseMenuItem ("Clear History"));
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getUndoWritePool().getNumJobs() == 0; }));
    }

    // The writer takes its rows in order: once the row played now is in, those before it
    // were written or dropped.
    ASSERT_TRUE (clickCell (ui, 4, SampleTableModel::nameColumn));
    const auto played = "SELECT COUNT(*) FROM AUDITION_HISTORY WHERE SAMPLE_ID = " + std::to_string (all[4]);
    ASSERT_TRUE (ui.waitUntil ([&] { return raw.value (played) == "1"; }));
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM AUDITION_HISTORY"), "1") << "rows played before the clear landed after it";

    ui.click (*tabsOf (ui).buttons[1]);
    EXPECT_EQ (shownIds (ui, 1), std::vector<int> ({ all[4] }));
}

// A basket cell clicked while the library's writer is busy: the window goes on, and the
// badge counts the sample once it is stored.
TEST (UIMainWindowTabsGui, ABasketCellBehindABusyWriterLeavesTheWindowRunning)
{
    TabsLibrary library (6);
    WindowDriver ui;
    auto& main = ui.main();
    ASSERT_EQ (shownIds (ui, 6).size(), 6u);
    auto& basket = main.getFileBrowser()->basketButton;
    {
        HeldWriter writer (main.getDatabase(), std::chrono::seconds (3));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        ASSERT_TRUE (clickCell (ui, 2, SampleTableModel::basketColumn));
        pumpFor (300);
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
    }
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 1; })) << basket.basketCount;
    EXPECT_EQ (main.getDatabase().basket.count(), 1);
}

// The badge counts a basket filled before the window opened, then moves by what each basket
// cell's write changed, a sample already in the basket changing nothing. No click counts
// the basket on the message thread: filled from a whole list, that is a read of as many rows.
TEST (UIMainWindowTabsGui, TheBasketBadgeFollowsEachCellWithoutCountingTheBasket)
{
    TabsLibrary library (6);
    int earlier = -1;
    {
        DatabaseManager database (AppPaths::databaseFile());
        const auto files = database.getAllFilePaths (0, 0);
        ASSERT_EQ (files.size(), 6u);
        earlier = files[0].id;
        database.basket.add (files[0].id);
        database.basket.add (files[1].id);
    }
    WindowDriver ui;
    auto& main = ui.main();
    auto& basket = main.getFileBrowser()->basketButton;
    MessageThreadStatements counts (main.getDatabase(), "SELECT COUNT(*) FROM BASKET");
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 2; })) << basket.basketCount;

    const auto shown = shownIds (ui, 6);
    ASSERT_EQ (shown.size(), 6u);
    const int earlierRow = (int) (std::find (shown.begin(), shown.end(), earlier) - shown.begin());
    std::vector<int> rows;
    for (int row = 0; row < 6 && rows.size() < 2; ++row)
        if (! main.getDatabase().basket.contains (shown[(size_t) row]))
            rows.push_back (row);
    rows.push_back (earlierRow);
    for (const int row : rows)
        ASSERT_TRUE (clickCell (ui, row, SampleTableModel::basketColumn));
    EXPECT_TRUE (ui.waitUntil ([&] { return main.getUndoWritePool().getNumJobs() == 0 && basket.basketCount == 4; }, 5000))
        << basket.basketCount;
    pumpFor (200);
    EXPECT_EQ (basket.basketCount, 4) << "a sample already in the basket counted again";

    // In the basket tab a cell takes its sample out.
    ui.click (basket);
    ASSERT_EQ (shownIds (ui, 4).size(), 4u);
    ASSERT_TRUE (clickCell (ui, 0, SampleTableModel::basketColumn));
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 3; })) << basket.basketCount;
    EXPECT_EQ (counts.count(), 0) << "the message thread counted the basket";
    EXPECT_EQ (main.getDatabase().basket.count(), 3);
}

// The badge counts the samples the basket's list shows. A basket row whose sample left the
// library stays stored but is not counted: at start-up, and after "Remove from App" takes
// a basket sample out of the library.
TEST (UIMainWindowTabsGui, TheBasketBadgeCountsTheSamplesItsListShows)
{
    TabsLibrary library (4);
    std::vector<int> ids;
    {
        DatabaseManager database (AppPaths::databaseFile());
        for (const auto& info : database.getAllFilePaths (0, 0))
            ids.push_back (info.id);
        ASSERT_EQ (ids.size(), 4u);
        for (int i = 0; i < 3; ++i)
            database.basket.add (ids[(size_t) i]);
        database.removeSample (ids[2]);
    }
    WindowDriver ui;
    auto& main = ui.main();
    auto& basket = main.getFileBrowser()->basketButton;
    const auto shown = shownIds (ui, 3);
    ASSERT_EQ (shown.size(), 3u);
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 2; })) << basket.basketCount;

    const int row = (int) (std::find (shown.begin(), shown.end(), ids[0]) - shown.begin());
    ASSERT_LT (row, 3);
    auto* table = main.getSampleTableListBox();
    const auto cell = table->getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (*table, cell); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove from App"));
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 1; })) << basket.basketCount;

    ui.click (basket);
    EXPECT_EQ (shownIds (ui, 1), std::vector<int> { ids[1] });
    EXPECT_EQ (basket.basketCount, 1);

    // The last one removed from its basket row: the pack builder finds the basket empty.
    ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (*table, table->getCellPosition (SampleTableModel::nameColumn, 0, true).getCentre()); }).empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Remove from App"));
    EXPECT_TRUE (ui.waitUntil ([&] { return basket.basketCount == 0; })) << basket.basketCount;
    ASSERT_FALSE (ui.openMenu ([&] { ui.click (main.getSettingsPanel()->gearButton); }).empty());
    ASSERT_TRUE (ui.chooseMenuPath ({ "Build Pack from Basket..." }));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "Basket is empty. Add samples to the basket first.");
    ui.pressAlertButton ("OK");
    EXPECT_EQ (std::async (std::launch::async, [&] { return main.getDatabase().basket.count(); }).get(), 3)
        << "the stored basket rows were changed";
}
