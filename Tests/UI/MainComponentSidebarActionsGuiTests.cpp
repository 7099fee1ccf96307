// The sidebar's choices and actions in the composed window, over a library of two
// folders, all by clicks, menus and dialogs: scopes, collections, a folder renamed on
// disk, and a new stack shown in the rack and played.
#include "Audio/FakeAudioDevice.h"
#include "Audio/StackMixerSource.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/StackController.h"
#include "Controllers/StackSlotWriter.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldFileLook.h"
#include "Support/HeldStep.h"
#include "Support/HeldWriter.h"
#include "Support/LibraryImport.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/MessageThreadStatements.h"
#include "Support/PoolHeld.h"
#include "Support/WindowDriver.h"
#include "UI/MainComponent.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SampleTableModel.h"
#include "UI/StackRackPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <optional>
#include <thread>

using namespace velto::test;

namespace
{
struct TwoFolderWindow
{
    TwoFolderWindow()
    {
        const auto root = makeTempFolder ("sidebar-actions");
        drums = root.getChildFile ("Drums");
        keys = root.getChildFile ("Keys");
        for (int i = 0; i < 3; ++i)
            writeMono (drums.getChildFile ("hit" + juce::String (i) + ".wav"), sine (100.0 * (i + 1), 0.3, 44100.0));
        for (int i = 0; i < 2; ++i)
            writeMono (keys.getChildFile ("pad" + juce::String (i) + ".wav"), sine (300.0 * (i + 1), 0.6, 44100.0));

        main().getFolderController()->chooseFolders = [this] { return juce::Array<juce::File> { drums, keys }; };
        ui.click (sidebar().getContent(), row ("+ Import Folders"));
        EXPECT_TRUE (ui.waitUntil ([this] { return rows() == 5 && row ("Keys").has_value(); }, 20000));
    }

    MainComponent& main() { return ui.main(); }
    SidebarPanel& sidebar() { return *main().getSidebar(); }
    DatabaseManager& db() { return main().getDatabase(); }
    int rows() { return main().getBrowserController()->rowCount.load(); }

    std::optional<juce::Point<int>> row (const juce::String& label)
    {
        for (const auto& item : sidebar().getContent().getItems())
            if (item.label == label)
                return item.bounds.getCentre();
        return std::nullopt;
    }
    // The stacks' names as the sidebar lists them, in its order: "Stack 1,Stack 2".
    juce::String listedStacks() { return namesOf (sidebar().getStacks()); }
    // The same as the library holds them, read off the message thread: the test's own reads
    // are not the window's.
    juce::String storedStacks()
    {
        return namesOf (std::async (std::launch::async, [this] { return db().stacks.list(); }).get());
    }
    static juce::String namesOf (const std::vector<std::pair<int, juce::String>>& stacks)
    {
        juce::StringArray names;
        for (const auto& [id, name] : stacks)
            names.add (name);
        return names.joinIntoString (",");
    }
    juce::Rectangle<int> rowBounds (const juce::String& label)
    {
        for (const auto& item : sidebar().getContent().getItems())
            if (item.label == label)
                return item.bounds;
        return {};
    }
    // Clicks a sidebar row and waits for the table to hold `expected` rows.
    bool choose (const juce::String& label, int expected)
    {
        ui.click (sidebar().getContent(), row (label));
        return ui.waitUntil ([&] { return rows() == expected; }, 10000);
    }
    // Types into the open text prompt, which stays open.
    void typeIntoPrompt (const juce::String& text)
    {
        auto* alert = ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        auto* editor = alert->getTextEditor ("name");
        ASSERT_NE (editor, nullptr);
        ui.typeInto (*editor, text);
    }
    // Types into the open text prompt and confirms it with Return.
    void answerPrompt (const juce::String& text)
    {
        typeIntoPrompt (text);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        juce::Component::SafePointer<juce::AlertWindow> prompt (WindowDriver::currentAlert());
        ui.key (juce::KeyPress::returnKey);
        // A refusal may open its own message box at once: wait for this prompt to go.
        ASSERT_TRUE (ui.waitUntil ([&prompt] { return prompt == nullptr || ! prompt->isShowing(); }));
    }
    // Waits until nothing in the background may refuse a rename or touch the library:
    // enrolment and analysis have ended, and so have the start-up cleanup and the repair it
    // queues in the same step (both drop rows under no folder).
    bool settle()
    {
        auto& m = main();
        return ui.waitUntil ([&m]
        {
            return ! m.getFolderController()->enrolling.load() && ! m.getAnalysisManager()->getCoordinator().running.load()
                   && m.startupCleanupDone && m.isRepairWorkerIdle();
        }, 30000);
    }
    // Waits for the message box that refuses a rename and returns its text.
    juce::String refusal()
    {
        juce::String text;
        EXPECT_TRUE (ui.waitUntil ([&]
        {
            auto* alert = WindowDriver::currentAlert();
            if (alert != nullptr)
                text = WindowDriver::alertMessage (*alert);
            return alert != nullptr;
        }));
        return text;
    }
    int idOf (const juce::File& file) { return db().getSampleIdByFilepath (file.getFullPathName()).value_or (-1); }
    // Right-clicks the file's row in the table, chooses "Add to Collection..." and waits
    // for the collection menu.
    std::vector<WindowDriver::MenuItem> openAddToCollection (const juce::String& fileName)
    {
        auto& browser = *main().getBrowserController();
        auto& table = *main().getSampleTableListBox();
        int row = -1;
        EXPECT_TRUE (ui.waitUntil ([&]
        {
            for (row = 0; row < rows(); ++row)
                if (const auto r = browser.cache.getRow (row); r.has_value() && r->fileName == fileName)
                    return true;
            return false;
        }));
        table.scrollToEnsureRowIsOnscreen (row);
        const auto cell = table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
        if (ui.openMenu ([&] { ui.rightClick (table, cell); }).empty() || ! ui.chooseMenuItem ("Add to Collection..."))
            return {};
        return ui.waitForMenu();
    }

    WindowDriver ui;
    juce::File drums, keys;
};
} // namespace

TEST (UIMainComponentSidebarActionsGui, ScopesFollowTheSidebar)
{
    TwoFolderWindow w;
    w.db().toggleFavourite (w.idOf (w.keys.getChildFile ("pad1.wav")), true);

    EXPECT_TRUE (w.choose ("Likes", 1));
    EXPECT_TRUE (w.main().getBrowserController()->currentFilter.favouritesOnly);
    EXPECT_TRUE (w.choose ("Sounds", 5));
    EXPECT_TRUE (w.choose ("Keys", 2));
    EXPECT_EQ (w.sidebar().getSelection().type, 3);
    EXPECT_EQ (w.main().getBrowserController()->currentFilter.folderScope, w.keys.getFullPathName());
    // A folder after Likes: only the folder scope is left.
    EXPECT_TRUE (w.choose ("Likes", 1));
    EXPECT_TRUE (w.choose ("Drums", 3));
    EXPECT_FALSE (w.main().getBrowserController()->currentFilter.favouritesOnly);
    w.ui.snapshot ("folder");
}

TEST (UIMainComponentSidebarActionsGui, CollectionEditsBehindABusyWriterLeaveTheWindowRunning)
{
    TwoFolderWindow w;

    // The open prompt's name typed, then confirmed with Return while the library's writer is
    // busy, as an import building its indexes keeps it. A wait for the writer would last its
    // three seconds; ordinary work is far below one.
    std::vector<double> stalls;
    const auto confirmWhileTheWriterIsBusy = [&] (const juce::String& name)
    {
        w.typeIntoPrompt (name);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        HeldWriter writer (w.db(), std::chrono::seconds (3));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        w.ui.key (juce::KeyPress::returnKey);
        pumpFor (300);
        watchdog.stop();
        for (const auto& stall : watchdog.getStalls())
            stalls.push_back (stall.milliseconds);
    };

    w.ui.click (w.sidebar().getContent(), w.row ("+ New Collection"));
    confirmWhileTheWriterIsBusy ("Keepers");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.row ("Keepers").has_value() && w.sidebar().getSelection().type == 6; }));

    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keepers")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    confirmWhileTheWriterIsBusy ("Keep");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.row ("Keep").has_value(); }));
    ASSERT_EQ (w.db().crates.list().size(), 1u);
    EXPECT_EQ (w.db().crates.list()[0].second, "Keep");
    EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";
}

TEST (UIMainComponentSidebarActionsGui, StackEditsBehindABusyWriterLeaveTheWindowRunning)
{
    TwoFolderWindow w;
    auto* rack = w.main().getStackRack();
    ASSERT_NE (rack, nullptr);

    // Each gesture made while the library's writer is busy, as an import building its indexes
    // keeps it. A wait for the writer would last its three seconds; ordinary work is far below one.
    std::vector<double> stalls;
    const auto whileTheWriterIsBusy = [&] (const std::function<void()>& gesture)
    {
        HeldWriter writer (w.db(), std::chrono::seconds (3));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        gesture();
        pumpFor (300);
        watchdog.stop();
        for (const auto& stall : watchdog.getStalls())
            stalls.push_back (stall.milliseconds);
    };

    // "+ New Stack": the stack is selected and shown with its four slots, then stored.
    // The pointer rests on the row first: the driver's own wait for the window manager is not the window's.
    w.ui.moveTo (w.sidebar().getContent(), w.row ("+ New Stack"));
    whileTheWriterIsBusy ([&] { w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack")); });
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && rack->getContent().getRows().size() == 4u; }));
    EXPECT_EQ (rack->getStackName(), "Stack 1");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! w.main().getStackController()->isMakingStack(); }));
    const auto stored = w.db().stacks.list();
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_EQ (w.db().stacks.slots (stored[0].first).size(), 4u);
    EXPECT_EQ (w.sidebar().getSelection().type, 2);
    EXPECT_EQ (w.sidebar().getSelection().stackId, stored[0].first);

    // Its row's "Delete": the stack leaves the rack and the sidebar, and then the library.
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Stack 1")); }).empty());
    whileTheWriterIsBusy ([&] { EXPECT_TRUE (w.ui.chooseMenuItem ("Delete")); });
    EXPECT_FALSE (rack->isVisible());
    EXPECT_FALSE (w.row ("Stack 1").has_value());
    EXPECT_EQ (w.sidebar().getSelection().type, 0);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.db().stacks.list().empty(); }));
    EXPECT_FALSE (w.row ("Stack 1").has_value());
    EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";
}

// A stack made while the library's writer is busy is listed at once where the library lists
// it once stored (a new stack sorts with those never moved, before the ones dragged down), so
// it does not jump when the write lands; a stack dragged meanwhile takes its place at once.
TEST (UIMainComponentSidebarActionsGui, StacksMadeOrMovedBehindABusyWriterAreListedWhereTheyStay)
{
    TwoFolderWindow w;
    auto& content = w.sidebar().getContent();
    auto& stacks = *w.main().getStackController();
    for (int i = 1; i <= 3; ++i)
    {
        w.ui.click (content, w.row ("+ New Stack"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return ! stacks.isMakingStack() && w.db().stacks.list().size() == (size_t) i; }));
    }
    // "Stack 3" dragged to the top: the three now have places 0, 1 and 2.
    const auto top = w.rowBounds ("Stack 1");
    w.ui.drag (content, *w.row ("Stack 3"), { top.getCentreX(), top.getY() + 2 });
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.storedStacks() == "Stack 3,Stack 1,Stack 2" && w.listedStacks() == w.storedStacks(); }))
        << w.listedStacks();

    {
        HeldWriter writer (w.db(), std::chrono::seconds (5));
        w.ui.click (content, w.row ("+ New Stack"));
        ASSERT_TRUE (stacks.isMakingStack());
        EXPECT_EQ (w.listedStacks(), "Stack 3,Stack 4,Stack 1,Stack 2");
        EXPECT_LT (w.rowBounds ("Stack 4").getY(), w.rowBounds ("Stack 1").getY());
        EXPECT_EQ (w.sidebar().getSelection().type, 2);

        const auto first = w.rowBounds ("Stack 3");
        w.ui.drag (content, *w.row ("Stack 2"), { first.getCentreX(), first.getY() + 2 });
        EXPECT_EQ (w.listedStacks(), "Stack 2,Stack 3,Stack 4,Stack 1");
        EXPECT_EQ (w.storedStacks(), "Stack 3,Stack 1,Stack 2") << "written before the writer was free";
    }
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! stacks.isMakingStack() && w.storedStacks() == "Stack 2,Stack 3,Stack 4,Stack 1"; }))
        << w.storedStacks();
    EXPECT_EQ (w.listedStacks(), w.storedStacks());
}

// The stacks list is kept in memory: making, dragging, renaming and deleting stacks from the
// sidebar never reads the list on the message thread (where, with every reader busy, the read
// would wait for the writer), and the sidebar still ends up listing what the library holds.
TEST (UIMainComponentSidebarActionsGui, StackListEditsReadNoListOnTheMessageThread)
{
    TwoFolderWindow w;
    auto& content = w.sidebar().getContent();
    auto& stacks = *w.main().getStackController();
    const auto landed = [&] (const juce::String& expected)
    {
        return w.ui.waitUntil ([&] { return ! stacks.isMakingStack() && w.main().getUndoWritePool().getNumJobs() == 0
                                            && w.storedStacks() == expected && w.listedStacks() == expected; });
    };
    w.ui.click (content, w.row ("+ New Stack"));
    ASSERT_TRUE (landed ("Stack 1")) << w.listedStacks();

    MessageThreadStatements listReads (w.db(), "SELECT ID, NAME");
    w.ui.click (content, w.row ("+ New Stack"));
    ASSERT_TRUE (landed ("Stack 1,Stack 2")) << w.listedStacks();

    const auto top = w.rowBounds ("Stack 1");
    w.ui.drag (content, *w.row ("Stack 2"), { top.getCentreX(), top.getY() + 2 });
    ASSERT_TRUE (landed ("Stack 2,Stack 1")) << w.listedStacks();

    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("Stack 1")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Drums");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (landed ("Stack 2,Drums")) << w.listedStacks();

    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("Stack 2")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
    ASSERT_TRUE (landed ("Drums")) << w.listedStacks();
    pumpFor (200);
    EXPECT_EQ (w.listedStacks(), "Drums");
    EXPECT_EQ (listReads.count(), 0);
}

// The collections are listed from reads on the queue of collection writes: making, dragging,
// renaming, filling and deleting collections, and the row menu's "Add to Collection...",
// never read the list on the message thread (where, with every reader busy, the read would
// wait for the writer), and the sidebar and the menu still list what the library holds.
TEST (UIMainComponentSidebarActionsGui, CollectionEditsReadNoCollectionListOnTheMessageThread)
{
    TwoFolderWindow w;
    auto& content = w.sidebar().getContent();
    const auto namesOf = [] (const std::vector<std::pair<int, juce::String>>& list)
    {
        juce::StringArray names;
        for (const auto& [id, name] : list)
            names.add (name);
        return names.joinIntoString (",");
    };
    const auto listed = [&] { return namesOf (w.sidebar().getCollections()); };
    // Read off the message thread: the test's own reads are not the window's.
    const auto stored = [&] { return namesOf (std::async (std::launch::async, [&] { return w.db().crates.list(); }).get()); };
    const auto landed = [&] (const juce::String& expected)
    {
        return w.ui.waitUntil ([&] { return w.main().getUndoWritePool().getNumJobs() == 0 && stored() == expected && listed() == expected; });
    };

    MessageThreadStatements listReads (w.db(), "SELECT ID, NAME FROM CRATES");
    for (const auto* name : { "Keepers", "Best" })
    {
        w.ui.click (content, w.row ("+ New Collection"));
        w.answerPrompt (name);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
    }
    ASSERT_TRUE (landed ("Keepers,Best")) << listed();

    const auto top = w.rowBounds ("Keepers");
    w.ui.drag (content, *w.row ("Best"), { top.getCentreX(), top.getY() + 2 });
    ASSERT_TRUE (landed ("Best,Keepers")) << listed();

    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("Keepers")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Keep");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (landed ("Best,Keep")) << listed();

    ASSERT_TRUE (w.choose ("Sounds", 5));
    const auto items = w.openAddToCollection ("hit1.wav");
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text, "Best");
    EXPECT_EQ (items[1].text, "Keep");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Keep"));
    const int keep = w.sidebar().getCollections()[1].first;
    EXPECT_TRUE (w.ui.waitUntil ([&] { return std::async (std::launch::async, [&] { return w.db().crates.memberCount (keep); }).get() == 1; }));
    ASSERT_TRUE (landed ("Best,Keep")) << listed();

    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("Best")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
    ASSERT_NE (w.ui.waitForAlert(), nullptr);
    ASSERT_TRUE (w.ui.pressAlertButton ("Delete"));
    ASSERT_TRUE (landed ("Keep")) << listed();
    pumpFor (200);
    EXPECT_EQ (listed(), "Keep");
    EXPECT_EQ (listReads.count(), 0) << "the collections were read on the message thread";
}

// The sidebar lists the collections as last read on the queue of collection writes, and
// shows some changes before the read that follows them: a delete at once, "Remove ALL" at
// once. A list read before such a change, landing after it, must not bring back what went:
// not a collection deleted while its delete waits behind other edits, not the removed
// library's collections, and no new collection hidden for an id that went with them.
TEST (UIMainComponentSidebarActionsGui, AListReadBeforeADeleteOrRemoveAllBringsNothingBack)
{
    TwoFolderWindow w;
    auto& content = w.sidebar().getContent();
    auto& queue = w.main().getUndoWritePool();
    const auto listed = [&] { return TwoFolderWindow::namesOf (w.sidebar().getCollections()); };
    const auto stored = [&] { return TwoFolderWindow::namesOf (std::async (std::launch::async, [&] { return w.db().crates.list(); }).get()); };
    const auto landed = [&] (const juce::String& expected)
    {
        return w.ui.waitUntil ([&] { return queue.getNumJobs() == 0 && stored() == expected && listed() == expected; });
    };
    const auto newCollection = [&] (const juce::String& name)
    {
        w.ui.click (content, w.row ("+ New Collection"));
        w.answerPrompt (name);
    };
    const auto askDelete = [&] (const juce::String& name)
    {
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row (name)); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
    };
    for (const auto* name : { "Keep", "Drop" })
    {
        newCollection (name);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
    }
    ASSERT_TRUE (landed ("Keep,Drop")) << listed();
    ASSERT_TRUE (w.choose ("Sounds", 5));
    ASSERT_TRUE (w.settle());

    {
        SCOPED_TRACE ("a delete while an older list read waits behind an edit");
        std::optional<PoolHeld> editWaiting;
        editWaiting.emplace (queue);
        // Both wait behind the edit: the add, then the delete's question (it counts the members).
        const auto items = w.openAddToCollection ("hit1.wav");
        ASSERT_FALSE (items.empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Keep"));
        askDelete ("Drop");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        editWaiting->release();
        // Another edit waiting, queued before the add's hand-back asks for the list again.
        PoolHeld anotherWaiting (queue);
        // The question comes after that hand-back: both were posted by the queue's thread.
        ASSERT_NE (w.ui.waitForAlert(), nullptr);
        ASSERT_GE (queue.getNumJobs(), 2) << "the add's list read was not queued";
        ASSERT_TRUE (w.ui.pressAlertButton ("Delete"));
        EXPECT_EQ (listed(), "Keep");

        // The delete then waits for the writer, after the list read before it.
        HeldWriter writer (w.db(), std::chrono::seconds (20));
        anotherWaiting.release();
        ASSERT_TRUE (w.ui.waitUntil ([&] { return queue.getNumJobs() == 1; }));
        pumpFor (300);
        EXPECT_EQ (listed(), "Keep") << "a list read before the delete brought the deleted collection back";
        EXPECT_FALSE (w.row ("Drop").has_value());
        writer.release();
        ASSERT_TRUE (landed ("Keep")) << listed();
        EXPECT_EQ (std::async (std::launch::async, [&] { return w.db().crates.memberCount (w.sidebar().getCollections()[0].first); }).get(), 1);
    }

    {
        SCOPED_TRACE ("\"Remove ALL\" while a delete waits, and the new library's first list read waits");
        newCollection ("Also");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        ASSERT_TRUE (landed ("Keep,Also")) << listed();
        askDelete ("Keep");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        ASSERT_NE (w.ui.waitForAlert(), nullptr);
        // The delete is queued behind an edit that "Remove ALL" finds running: it is dropped
        // unrun, and the edit ends as the removal begins.
        std::optional<PoolHeld> editWaiting;
        editWaiting.emplace (queue);
        ASSERT_TRUE (w.ui.pressAlertButton ("Delete"));
        ASSERT_GE (queue.getNumJobs(), 2);
        auto& folders = *w.main().getFolderController();
        const auto windDown = folders.onRemoveAllConfirmed;
        folders.onRemoveAllConfirmed = [&] (std::function<void()> removeAll)
        {
            windDown (std::move (removeAll));
            editWaiting->release();
        };
        // The new library's first list read waits behind another edit.
        auto readWaits = std::make_shared<juce::WaitableEvent> (true);
        bool reset = false;
        w.main().removeAllSecondHalfTestHook = [&] (const std::function<void()>& half)
        {
            queue.addJob ([readWaits] { readWaits->wait (30000); });
            half();
            reset = true;
        };
        removeAllThroughSidebar (w.ui);
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        const bool wiped = w.ui.waitUntil ([&] { return reset && ! w.main().isWindingDownForRemoveAll(); }, 20000);
        folders.onRemoveAllConfirmed = windDown;
        w.main().removeAllSecondHalfTestHook = nullptr;
        ASSERT_TRUE (wiped);
        EXPECT_EQ (listed(), "") << "the removed library's collections are still listed";
        readWaits->signal();
        ASSERT_TRUE (landed ("")) << listed();

        // The new library gives its first collection the id of the one whose delete was dropped.
        newCollection ("New");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        ASSERT_TRUE (landed ("New")) << "the new library's collection is hidden: " << listed();
        pumpFor (200);
        EXPECT_EQ (listed(), "New");
    }
}

// The rack's header edits the stack on show. Made while the library's writer is busy, its
// name, tempo and loop are written in the order made, after a rename from the sidebar that
// is still waiting, and the window does not wait for the writer. The sidebar's rename may be
// shown before the rack's later one is written (a slow queue): the rack keeps its own.
TEST (UIMainComponentSidebarActionsGui, RackHeaderEditsBehindABusyWriterLandInTheOrderMade)
{
    for (const bool sidebarShownFirst : { false, true })
    {
        SCOPED_TRACE (sidebarShownFirst ? "the sidebar's rename shown before the rack's is written" : "as the queue runs");
        deleteLibraryDatabase();
        TwoFolderWindow w;
        auto* rack = w.main().getStackRack();
        ASSERT_NE (rack, nullptr);
        w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && rack->getContent().getRows().size() == 4u; }));
        // The stack shows at once and is stored a moment later.
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().stacks.list().size() == 1u; }));
        const int stackId = w.db().stacks.list()[0].first;
        auto* loop = WindowDriver::findButton (*rack, "Loop");
        ASSERT_NE (loop, nullptr);
        const auto editLabel = [&] (juce::Label& label, const juce::String& text)
        {
            w.ui.click (label);
            auto* editor = label.getCurrentTextEditor();
            ASSERT_NE (editor, nullptr);
            w.ui.typeInto (*editor, text);
            w.ui.key (juce::KeyPress::returnKey);
        };

        // Holds the queue between the sidebar's rename and the rack's edits until the
        // sidebar shows the first.
        const auto sidebarShown = std::make_shared<std::atomic<bool>> (! sidebarShownFirst);
        std::vector<double> stalls;
        {
            // As an import building its indexes keeps it; a wait for it would last its three seconds.
            HeldWriter writer (w.db(), std::chrono::seconds (3));
            MessageThreadWatchdog watchdog (1000.0);
            watchdog.start();
            ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Stack 1")); }).empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
            w.answerPrompt ("Drafts");
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            w.main().getUndoWritePool().addJob ([sidebarShown]
            {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (20);
                while (! sidebarShown->load() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for (std::chrono::milliseconds (1));
            });
            editLabel (rack->getNameLabel(), "Grooves");
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            editLabel (rack->getTempoLabel(), "96");
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            w.ui.click (*loop);
            pumpFor (300);
            watchdog.stop();
            for (const auto& stall : watchdog.getStalls())
                stalls.push_back (stall.milliseconds);
        }
        if (sidebarShownFirst)
        {
            const bool shown = w.ui.waitUntil ([&] { return w.row ("Drafts").has_value(); }, 15000);
            *sidebarShown = true;
            ASSERT_TRUE (shown) << "the sidebar's rename was never shown";
        }

        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.main().getUndoWritePool().getNumJobs() == 0 && w.row ("Grooves").has_value(); }))
            << "the library holds \"" << w.db().stacks.list()[0].second << "\"";
        pumpFor (100);
        EXPECT_EQ (w.db().stacks.list()[0].second, "Grooves");
        EXPECT_EQ (w.db().stacks.getTempo (stackId), 96);
        EXPECT_FALSE (w.db().stacks.getLooping (stackId));
        EXPECT_EQ (rack->getStackName(), "Grooves");
        EXPECT_FALSE (w.row ("Drafts").has_value());
        EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";
    }
}

TEST (UIMainComponentSidebarActionsGui, CollectionsAreCreatedOrderedRenamedAndDeleted)
{
    TwoFolderWindow w;

    // "+ New Collection": the name is stored as typed, selected, and the empty collection shown.
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Collection"));
    w.answerPrompt (" Keepers ");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list().size() == 1u && w.sidebar().getSelection().type == 6; }));
    const int keepers = w.db().crates.list()[0].first;
    EXPECT_EQ (w.db().crates.list()[0].second, " Keepers ");
    EXPECT_EQ (w.sidebar().getSelection().type, 6);
    EXPECT_EQ (w.sidebar().getSelection().id, keepers);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 0; }));

    // Cancel stores nothing.
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Collection"));
    ASSERT_NE (w.ui.waitForAlert(), nullptr);
    ASSERT_TRUE (w.ui.pressAlertButton ("Cancel"));
    EXPECT_EQ (w.db().crates.list().size(), 1u);

    // A member shows when its collection is chosen.
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Collection"));
    w.answerPrompt ("Best");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list().size() == 2u; }));
    const int best = w.db().crates.list()[1].first;

    // The table row's "Add to Collection..." lists the collections; a choice adds the
    // sample and leaves the view as it was.
    EXPECT_TRUE (w.choose ("Sounds", 5));
    const auto items = w.openAddToCollection ("hit1.wav");
    ASSERT_EQ (items.size(), 3u);
    EXPECT_EQ (items[0].text, " Keepers ");
    EXPECT_EQ (items[1].text, "Best");
    EXPECT_EQ (items[2].text, "New Collection...");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Best"));
    RawDatabase raw (AppPaths::databaseFile());
    const auto members = [&raw] (int crateId)
    {
        std::vector<int> ids;
        for (const auto& id : raw.column ("SELECT SAMPLE_ID FROM CRATE_MEMBERS WHERE CRATE_ID=" + std::to_string (crateId) + ";"))
            ids.push_back (std::stoi (id));
        return ids;
    };
    ASSERT_TRUE (w.ui.waitUntil ([&] { return members (best).size() == 1; }));
    EXPECT_EQ (members (best)[0], w.idOf (w.drums.getChildFile ("hit1.wav")));
    EXPECT_EQ (w.sidebar().getSelection().type, 0);
    EXPECT_EQ (w.rows(), 5);
    EXPECT_TRUE (w.choose ("Best", 1));

    // "Best" dragged above " Keepers " keeps its place after a rebuild.
    const auto target = w.rowBounds (" Keepers ");
    w.ui.drag (w.sidebar().getContent(), *w.row ("Best"), { target.getCentreX(), target.getY() + 2 });
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list()[0].first == best; }));
    w.ui.reopen();
    ASSERT_EQ (w.sidebar().getCollections().size(), 2u);
    EXPECT_EQ (w.sidebar().getCollections()[0].first, best);

    // Rename from the row's menu, then delete: back to "Sounds".
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row (" Keepers ")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Keep");
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list()[1].second == "Keep"; }));
    EXPECT_EQ (w.sidebar().getSelection().id, keepers);

    // "Delete" asks first, naming how many samples the collection lists; "Cancel" keeps it.
    for (const auto* answer : { "Cancel", "Delete" })
    {
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Best")); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
        auto* alert = w.ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        EXPECT_EQ (alert->getName(), "Delete Collection?");
        EXPECT_EQ (WindowDriver::alertMessage (*alert),
                   "The collection \"Best\" and its list of 1 sample go. The samples stay in the library. This cannot be undone.");
        ASSERT_TRUE (w.ui.pressAlertButton (answer));
        if (juce::String (answer) == "Cancel")
            EXPECT_EQ (w.db().crates.list().size(), 2u);
    }
    // The rows go on the write queue.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list().size() == 1u; }));
    EXPECT_EQ (w.sidebar().getSelection().type, 0);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 5; }));

    // "New Collection..." in that menu makes the collection under the trimmed name, adds
    // the sample and shows the collection.
    ASSERT_FALSE (w.openAddToCollection ("pad0.wav").empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("New Collection..."));
    w.answerPrompt ("  Loops  ");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list().size() == 2u; }));
    // A new collection is not placed after the reordered ones: it is the one that is not "Keep".
    const auto list = w.db().crates.list();
    const auto loops = list[0].first == keepers ? list[1] : list[0];
    EXPECT_EQ (loops.second, "Loops");
    EXPECT_EQ (members (loops.first), std::vector<int> { w.idOf (w.keys.getChildFile ("pad0.wav")) });
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.sidebar().getSelection().type == 6 && w.sidebar().getSelection().id == loops.first; }));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 1; }));
}

// "Delete Collection?" names as many samples as the collection's view lists: a member whose
// sample left the library ("Remove from App") is not counted, though its row stays stored
// until the collection goes.
TEST (UIMainComponentSidebarActionsGui, DeleteCollectionCountsTheSamplesItsViewLists)
{
    TwoFolderWindow w;
    ASSERT_TRUE (w.settle());
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Collection"));
    w.answerPrompt ("Best");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list().size() == 1u; }));
    const int best = w.db().crates.list()[0].first;
    RawDatabase raw (AppPaths::databaseFile());
    const auto stored = [&] { return raw.value ("SELECT COUNT(*) FROM CRATE_MEMBERS WHERE CRATE_ID=" + std::to_string (best) + ";"); };
    EXPECT_TRUE (w.choose ("Sounds", 5));
    for (const auto* name : { "hit0.wav", "hit1.wav" })
    {
        ASSERT_FALSE (w.openAddToCollection (name).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Best"));
    }
    ASSERT_TRUE (w.ui.waitUntil ([&] { return stored() == "2"; }));

    auto& table = *w.main().getSampleTableListBox();
    auto& browser = *w.main().getBrowserController();
    int row = -1;
    for (int r = 0; r < w.rows() && row < 0; ++r)
        if (const auto record = browser.cache.getRow (r); record.has_value() && record->fileName == "hit0.wav")
            row = r;
    ASSERT_GE (row, 0);
    const auto cell = table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (table, cell); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove from App"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 4; }));

    EXPECT_TRUE (w.choose ("Best", 1));
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Best")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
    auto* alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert),
               "The collection \"Best\" and its list of 1 sample go. The samples stay in the library. This cannot be undone.");
    ASSERT_TRUE (w.ui.pressAlertButton ("Cancel"));
    EXPECT_EQ (stored(), "2") << "the stored member rows were changed";
}

// The folder list is kept in memory for the message thread, never read there (a read there
// waits for a reader a long list read holds, or for the writer): switching a folder off and
// on from the folders menu, the lists asked for meanwhile, renaming a folder from its row
// and removing one each show the right folders, and a switched-off folder's samples stay
// out of every list.
TEST (UIMainComponentSidebarActionsGui, FolderEditsReadNoFolderListOnTheMessageThread)
{
    TwoFolderWindow w;
    w.main().isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.settle());
    auto& content = w.sidebar().getContent();
    const auto shown = [&] { return w.sidebar().getFolders().joinIntoString (","); };
    const auto toggle = [&] (const juce::String& name)
    {
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("+ Import Folders")); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem (name));
    };
    MessageThreadStatements folderReads (w.db(), "FOLDERS", MessageThreadStatements::Match::anywhere);

    toggle ("Keys");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 3 && shown() == w.drums.getFullPathName(); })) << shown();
    w.ui.typeInto (w.main().getSearchBox(), "pad");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 0; })) << w.rows();
    w.ui.typeInto (w.main().getSearchBox(), {});
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 3; })) << w.rows();

    const auto perc = w.drums.getSiblingFile ("Perc");
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("Drums")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Perc");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return shown() == perc.getFullPathName() && w.row ("Perc").has_value() && w.rows() == 3; }, 10000))
        << shown();

    toggle ("Keys");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 5 && shown() == w.keys.getFullPathName() + "," + perc.getFullPathName(); }))
        << shown();

    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (content, w.row ("Perc")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove"));
    ASSERT_NE (w.ui.waitForAlert(), nullptr);
    ASSERT_TRUE (w.ui.pressAlertButton ("Remove"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rows() == 2 && shown() == w.keys.getFullPathName(); }, 10000)) << shown();
    pumpFor (200);
    EXPECT_EQ (shown(), w.keys.getFullPathName());
    EXPECT_EQ (folderReads.count(), 0);
}

TEST (UIMainComponentSidebarActionsGui, AFolderRenamedFromItsRowKeepsEverySample)
{
    TwoFolderWindow w;
    const int pad = w.idOf (w.keys.getChildFile ("pad0.wav"));
    w.db().setTags (pad, "warm");
    w.db().setSampleRating (pad, 4);
    const int crate = w.db().crates.create ("Pads", 0);
    w.db().crates.addMember (crate, pad);
    // Coming back to the front drops rows under no folder, as the blocking row below is:
    // focus passing between the window, its menu and its dialogs must not start that.
    w.main().isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.settle());

    // A name that is taken next to it is refused and changes nothing.
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keys")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Drums");
    EXPECT_TRUE (w.refusal().contains ("already exists"));
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    EXPECT_TRUE (w.keys.isDirectory());
    EXPECT_EQ (w.idOf (w.keys.getChildFile ("pad0.wav")), pad);

    // So is a name pasted with a tab in it, with the reason.
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keys")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    {
        auto* alert = w.ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        auto* editor = alert->getTextEditor ("name");
        ASSERT_NE (editor, nullptr);
        w.ui.typeInto (*editor, {});
        juce::SystemClipboard::copyTextToClipboard ("Soft\tPads");
        ASSERT_TRUE (w.ui.key ('v', juce::ModifierKeys::ctrlModifier));
        ASSERT_EQ (editor->getText(), "Soft\tPads");
        juce::Component::SafePointer<juce::AlertWindow> prompt (alert);
        w.ui.key (juce::KeyPress::returnKey);
        ASSERT_TRUE (w.ui.waitUntil ([&prompt] { return prompt == nullptr || ! prompt->isShowing(); }));
    }
    EXPECT_EQ (w.refusal(), "A name cannot contain control characters such as a tab or a line break.");
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    EXPECT_TRUE (w.keys.isDirectory());
    EXPECT_FALSE (w.keys.getSiblingFile ("Soft\tPads").exists());

    // When the library cannot take the new paths (a row already holds one), the folder
    // goes back to its name.
    const auto blocked = w.keys.getSiblingFile ("Held");
    w.db().insertSampleBatch ({ blocked.getChildFile ("pad0.wav").getFullPathName() });
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keys")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Held");
    EXPECT_TRUE (w.refusal().contains ("could not be updated"));
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    EXPECT_TRUE (w.keys.getChildFile ("pad0.wav").existsAsFile());
    EXPECT_FALSE (blocked.exists());
    EXPECT_EQ (w.idOf (w.keys.getChildFile ("pad0.wav")), pad);
    w.db().removeSample (w.idOf (blocked.getChildFile ("pad0.wav")));

    EXPECT_TRUE (w.choose ("Keys", 2));
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keys")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
    w.answerPrompt ("Soft Pads");

    const auto renamed = w.keys.getSiblingFile ("Soft Pads");
    // Written on the queue of edits: the sidebar shows the new name once it has landed.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.row ("Soft Pads").has_value(); }));
    EXPECT_FALSE (w.keys.exists());
    EXPECT_TRUE (renamed.getChildFile ("pad0.wav").existsAsFile());
    EXPECT_TRUE (w.row ("Soft Pads").has_value());
    EXPECT_EQ (w.sidebar().getSelection().text, renamed.getFullPathName());
    // The table shows the rows at their new paths.
    auto& browser = *w.main().getBrowserController();
    ASSERT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     const auto first = browser.cache.getRow (0);
                                     return w.rows() == 2 && first.has_value() && first->filePath.startsWith (renamed.getFullPathName());
                                 }));

    // After a rebuild (which cleans up rows outside the folders) every row is still there.
    w.ui.reopen();
    EXPECT_EQ (w.db().getTotalCount(), 5);
    const auto record = w.db().getSampleFullRecord (pad);
    ASSERT_TRUE (record.has_value());
    EXPECT_EQ (record->filePath, renamed.getChildFile ("pad0.wav").getFullPathName());
    EXPECT_EQ (record->parentDir, renamed.getFullPathName());
    EXPECT_TRUE (record->tags.contains ("warm"));
    EXPECT_EQ (record->rating, 4);
    EXPECT_TRUE (w.choose ("Pads", 1));
}

// Whether the folder is there and its new name free is looked at off the message thread,
// where a drive that does not answer would hold the window: the rename waits for the look
// and lands once it answers; a folder gone meanwhile is refused with the reason.
TEST (UIMainComponentSidebarActionsGui, AFolderRenameLooksAtTheFolderOnlyOffTheMessageThread)
{
    TwoFolderWindow w;
    w.main().isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.settle());
    const auto root = w.keys.getParentDirectory();
    const auto renamed = w.keys.getSiblingFile ("Soft Pads");
    const auto rename = [&] (const juce::String& folder, const juce::String& name)
    {
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row (folder)); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
        w.answerPrompt (name);
    };

    {
        MessageThreadFileLooks looks (root.getFullPathName().toStdString() + "/");
        HeldFileLook stalled (w.keys.getFullPathName().toStdString());
        rename ("Keys", "Soft Pads");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return stalled.step.entered.load(); }));
        pumpFor (200);
        EXPECT_FALSE (w.main().isFolderBeingRenamed());
        EXPECT_TRUE (w.row ("Keys").has_value());
        stalled.step.release();
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.row ("Soft Pads").has_value(); }, 10000));
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    }
    EXPECT_TRUE (renamed.getChildFile ("pad0.wav").existsAsFile());
    EXPECT_FALSE (w.keys.exists());

    // The folder gone behind the library's back: the look finds it so.
    ASSERT_TRUE (w.drums.moveFileTo (root.getChildFile ("Moved")));
    MessageThreadFileLooks looks (root.getFullPathName().toStdString() + "/");
    rename ("Drums", "Beats");
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    const auto refused = w.refusal();
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    EXPECT_EQ (refused, "The folder \"" + w.drums.getFullPathName() + "\" is not available.");
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
}

TEST (UIMainComponentSidebarActionsGui, AFolderRenameBehindABusyWriterLeavesTheWindowRunning)
{
    TwoFolderWindow w;
    w.main().isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.settle());
    EXPECT_TRUE (w.choose ("Keys", 2));
    const auto countBefore = w.main().getCountLabelText();
    const auto renamed = w.keys.getSiblingFile ("Soft Pads");
    const auto openRename = [&]
    {
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keys")); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
        w.typeIntoPrompt ("Soft Pads");
    };

    // The rename confirmed while the library's writer is busy, as an import building its
    // indexes keeps it (a big folder's own rows take as long). Ordinary work is far below a second.
    openRename();
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    HeldWriter writer (w.db(), std::chrono::seconds (20));
    MessageThreadWatchdog watchdog (1000.0);
    watchdog.start();
    w.ui.key (juce::KeyPress::returnKey);
    pumpFor (300);
    watchdog.stop();
    EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";

    // While it waits: the count line says so, and the folder is not renamed or removed twice.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.main().getCountLabelText().startsWith ("Renaming \"Keys\""); }))
        << w.main().getCountLabelText();
    openRename();
    ASSERT_FALSE (::testing::Test::HasFatalFailure());
    w.ui.key (juce::KeyPress::returnKey);
    EXPECT_TRUE (w.refusal().contains ("still being renamed"));
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Keys")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Remove"));
    EXPECT_TRUE (w.refusal().contains ("still being renamed"));
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    EXPECT_TRUE (w.keys.isDirectory());

    // Once the writer is free it lands: the folder, the sidebar and the rows show the new path.
    writer.release();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.row ("Soft Pads").has_value(); }));
    EXPECT_FALSE (w.keys.exists());
    EXPECT_TRUE (renamed.getChildFile ("pad1.wav").existsAsFile());
    EXPECT_EQ (w.sidebar().getSelection().text, renamed.getFullPathName());
    auto& browser = *w.main().getBrowserController();
    EXPECT_TRUE (w.ui.waitUntil ([&]
                                 {
                                     const auto first = browser.cache.getRow (0);
                                     return w.rows() == 2 && first.has_value() && first->filePath.startsWith (renamed.getFullPathName() + "/");
                                 }));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.main().getCountLabelText() == countBefore; })) << w.main().getCountLabelText();
    EXPECT_EQ (w.db().getSampleIdByFilepath (w.keys.getChildFile ("pad0.wav").getFullPathName()), std::nullopt);
    EXPECT_TRUE (w.db().getSampleIdByFilepath (renamed.getChildFile ("pad0.wav").getFullPathName()).has_value());
}

// A sample renamed or deleted from its row while its folder's rename waits for a busy writer:
// whichever lands first, a row that stays names a file that is there, so no later pass drops
// it with its tags, and a sample whose row stays keeps its file.
TEST (UIMainComponentSidebarActionsGui, ASampleRenamedOrDeletedWhileItsFolderRenameWaitsKeepsRowAndFileTogether)
{
    TwoFolderWindow w;
    w.main().isForegroundProcess = [] { return false; };
    ASSERT_TRUE (w.settle());

    struct Case
    {
        juce::String folder, fileName, newFolderName, item, newName, refusal;
    };
    const std::vector<Case> cases {
        { "Keys", "pad0.wav", "Soft Pads", "Rename...", "pad zero",
          "\"pad0.wav\" could not be renamed: it is no longer this sample's file." },
        { "Drums", "hit0.wav", "Beats", "Delete from Disk", {},
          "\"hit0.wav\" is no longer this sample's file, so nothing was moved to the Trash." },
    };
    int rowsLeft = 5;
    std::map<int, juce::String> tagged;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item.toStdString());
        const auto folder = (c.folder == "Keys" ? w.keys : w.drums);
        const int id = w.idOf (folder.getChildFile (c.fileName));
        ASSERT_GE (id, 0);
        w.db().setTags (id, "warm");
        EXPECT_TRUE (w.choose (c.folder, c.folder == "Keys" ? 2 : 3));
        const auto renamedFolder = folder.getSiblingFile (c.newFolderName);

        {
            HeldWriter writer (w.db(), std::chrono::seconds (20));
            // The folder first: its rename waits for the writer.
            ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row (c.folder)); }).empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
            w.answerPrompt (c.newFolderName);
            ASSERT_FALSE (HasFatalFailure());
            ASSERT_TRUE (w.ui.waitUntil ([&] { return w.main().getCountLabelText().startsWith ("Renaming \"" + c.folder + "\""); }));
            pumpFor (200);

            // Then one of its samples, from the table row's menu.
            auto& browser = *w.main().getBrowserController();
            auto& table = *w.main().getSampleTableListBox();
            int row = -1;
            ASSERT_TRUE (w.ui.waitUntil ([&]
            {
                for (row = 0; row < w.rows(); ++row)
                    if (const auto r = browser.cache.getRow (row); r.has_value() && r->id == id)
                        return true;
                return false;
            }));
            const auto cell = table.getCellPosition (SampleTableModel::nameColumn, row, true).getCentre();
            ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (table, cell); }).empty());
            ASSERT_TRUE (w.ui.chooseMenuItem (c.item));
            if (c.newName.isNotEmpty())
            {
                w.typeIntoPrompt (c.newName);
                ASSERT_FALSE (HasFatalFailure());
                ASSERT_TRUE (w.ui.pressAlertButton ("Rename"));
            }
            pumpFor (300);
        }

        // Both land; an action that found its row moved says so.
        ASSERT_TRUE (w.ui.waitUntil ([&]
        {
            return w.row (c.newFolderName).has_value() && w.main().getUndoWritePool().getNumJobs() == 0;
        }));
        w.ui.waitUntil ([] { return WindowDriver::currentAlert() != nullptr; }, 1000);
        if (auto* alert = WindowDriver::currentAlert())
        {
            EXPECT_EQ (WindowDriver::alertMessage (*alert), c.refusal);
            ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
        }
        const auto record = w.db().getSampleFullRecord (id);
        if (c.newName.isNotEmpty())
            ASSERT_TRUE (record.has_value());
        if (record.has_value())
        {
            EXPECT_TRUE (juce::File (record->filePath).existsAsFile()) << record->filePath;
            EXPECT_TRUE (juce::File (record->filePath).isAChildOf (renamedFolder)) << record->filePath;
            tagged[id] = record->filePath;
        }
        else
        {
            --rowsLeft;
        }
    }

    // After a rebuild (which drops rows under no folder) the samples kept are there with their tags.
    w.ui.reopen();
    for (const auto& [id, path] : tagged)
    {
        const auto reopened = w.db().getSampleFullRecord (id);
        ASSERT_TRUE (reopened.has_value()) << path;
        EXPECT_TRUE (reopened->tags.contains ("warm"));
    }
    EXPECT_EQ (w.db().getTotalCount(), rowsLeft);
}

// The rack's header edits (tempo, loop, name) made while the library's writer is busy:
// the window goes on, the rack shows them at once, and the library and the sidebar follow.
TEST (UIMainComponentSidebarActionsGui, RackHeaderEditsBehindABusyWriterLeaveTheWindowRunning)
{
    TwoFolderWindow w;
    auto* rack = w.main().getStackRack();
    ASSERT_NE (rack, nullptr);
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && rack->getContent().getRows().size() == 4u; }));
    const int id = w.main().getStackController()->getCurrentStackId();
    const auto edit = [&] (juce::Label& label, const juce::String& text)
    {
        w.ui.click (label);
        ASSERT_NE (label.getCurrentTextEditor(), nullptr);
        w.ui.typeInto (*label.getCurrentTextEditor(), text);
        w.ui.key (juce::KeyPress::returnKey);
    };
    // The pointer rests on each control first: the driver's own wait for the window manager is not the window's.
    w.ui.moveTo (rack->getTempoLabel(), rack->getTempoLabel().getLocalBounds().getCentre());
    {
        HeldWriter writer (w.db(), std::chrono::seconds (8));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        edit (rack->getTempoLabel(), "96");
        w.ui.click (*WindowDriver::findButton (*rack, "Loop"));
        edit (rack->getNameLabel(), "Groove");
        pumpFor (300);
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
        EXPECT_EQ (rack->getTempoLabel().getText(), "96");
        EXPECT_FALSE (rack->isLooping());
        EXPECT_EQ (rack->getStackName(), "Groove");
        EXPECT_EQ (w.db().stacks.getTempo (id), 120) << "written before the writer was free";
    }
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.row ("Groove").has_value(); }));
    EXPECT_EQ (w.db().stacks.getTempo (id), 96);
    EXPECT_FALSE (w.db().stacks.getLooping (id));
    EXPECT_EQ (w.db().stacks.list()[0].second, "Groove");
}

TEST (UIMainComponentSidebarActionsGui, ANewStackShowsInTheRackAndPlays)
{
    TwoFolderWindow w;
    w.ui.startFakeAudio (2.0);

    w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
    auto* rack = w.main().getStackRack();
    ASSERT_NE (rack, nullptr);
    // Its slots are read on a worker.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && rack->getContent().getRows().size() == 4u; }));
    EXPECT_EQ (rack->getBounds(), w.main().getLayout().browserArea);
    EXPECT_EQ (rack->getStackName(), "Stack 1");
    EXPECT_EQ (rack->getContent().getRows().size(), 4u);
    EXPECT_TRUE (w.row ("Stack 1").has_value());
    EXPECT_EQ (w.sidebar().getSelection().type, 2);
    EXPECT_FALSE (w.main().isEmptyTableOverlayShown());
    w.ui.snapshot ("rack");

    // Its play button makes the stack sound through the device.
    auto* mixer = w.main().getAudioEngine().stackMixer.load();
    ASSERT_NE (mixer, nullptr);
    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    EXPECT_TRUE (mixer->playing.load());
    auto& engine = w.main().getAudioEngine();
    EXPECT_TRUE (w.ui.waitUntil ([&] { return engine.peakLeft.load() > 0.01f || engine.peakRight.load() > 0.01f; }, 10000));
    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    EXPECT_FALSE (mixer->playing.load());

    // While the rack is in front, the transport bar's play and stop are the stack's.
    auto* transport = w.main().getTransportPanel();
    ASSERT_NE (transport, nullptr);
    w.ui.click (*WindowDriver::findButton (*transport, "play"));
    EXPECT_TRUE (w.main().getStackController()->isPlaying());
    EXPECT_TRUE (rack->isPlaying());
    w.ui.click (*WindowDriver::findButton (*transport, "stop"));
    EXPECT_FALSE (w.main().getStackController()->isPlaying());
    EXPECT_FALSE (mixer->playing.load());
    EXPECT_FALSE (w.main().getAudioEngine().playing.load());

    // Another choice hides the rack and takes the stack's mixer out of the engine.
    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    EXPECT_TRUE (w.choose ("Sounds", 5));
    EXPECT_FALSE (rack->isVisible());
    EXPECT_EQ (w.main().getAudioEngine().stackMixer.load(), nullptr);
    EXPECT_FALSE (w.main().getStackController()->isPlaying());

    // Choosing the stack again shows it; deleting it from its row returns to "Sounds".
    w.ui.click (w.sidebar().getContent(), w.row ("Stack 1"));
    EXPECT_TRUE (rack->isVisible());
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Stack 1")); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
    EXPECT_FALSE (rack->isVisible());
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.db().stacks.list().empty(); }));
    EXPECT_FALSE (w.row ("Stack 1").has_value());
}

// A stack left with no slots is silent: removing every slot while it plays silences it and
// Play brings nothing back; an empty stack shown after a playing one does not go on with
// the other stack's first slot.
TEST (UIMainComponentSidebarActionsGui, AStackWithNoSlotsIsSilent)
{
    TwoFolderWindow w;
    w.ui.startFakeAudio();
    auto& main = w.main();
    auto& engine = main.getAudioEngine();
    const auto sounding = [&] { return engine.peakLeft.load() > 0.001f || engine.peakRight.load() > 0.001f; };
    // Quiet for a stretch of heartbeats, however the blocks fall.
    const auto staysQuiet = [&]
    {
        const int from = main.getHeartbeatCount();
        bool heard = false;
        w.ui.waitUntil ([&]
                        {
                            heard = heard || sounding();
                            return main.getHeartbeatCount() > from + 15;
                        });
        return ! heard;
    };

    w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
    auto* rack = main.getStackRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing(); }));
    auto& play = *WindowDriver::findButton (*rack, "Play");
    w.ui.click (play);
    ASSERT_TRUE (main.getStackController()->isPlaying());
    ASSERT_TRUE (w.ui.waitUntil (sounding, 10000));

    // Every slot removed by its own button while the stack plays.
    while (! rack->getContent().getRows().empty())
    {
        auto& row = *rack->getContent().getRows().front();
        rack->getViewport().setViewPosition (0, row.getY());
        const auto before = rack->getContent().getRows().size();
        w.ui.click (row, row.getZoneBounds (StackRackPanel::SlotRow::remove).getCentre());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->getContent().getRows().size() < before; }));
    }
    EXPECT_TRUE (w.ui.waitUntil ([&] { return ! sounding(); }, 3000)) << "the last slot's sample plays on";
    EXPECT_TRUE (staysQuiet());

    // Play again: nothing to play, nothing heard.
    if (main.getStackController()->isPlaying())
        w.ui.click (play);
    w.ui.click (play);
    EXPECT_TRUE (staysQuiet()) << "Play brought a removed slot back";
    if (main.getStackController()->isPlaying())
        w.ui.click (play);

    // A second stack plays; then the empty first one is shown and played.
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.row ("Stack 2").has_value() && rack->getContent().getRows().size() == 4; }));
    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    ASSERT_TRUE (w.ui.waitUntil (sounding, 10000));
    w.ui.click (w.sidebar().getContent(), w.row ("Stack 1"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && rack->getContent().getRows().empty(); }));
    if (! main.getStackController()->isPlaying())
        w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return ! sounding(); }, 3000)) << "the other stack's first slot plays on";
    EXPECT_TRUE (staysQuiet());
}

namespace
{
std::atomic<bool> slotWriteArmed { false }, slotWriteEntered { false };

// While it lives, a slot write made once slotWriteArmed is set waits 1.5 s before it starts.
struct SlowArmedSlotWrite
{
    SlowArmedSlotWrite()
    {
        StackSlotWriter::testHookBeforeWrite = []
        {
            if (! slotWriteArmed.exchange (false))
                return;
            slotWriteEntered = true;
            std::this_thread::sleep_for (std::chrono::milliseconds (1500));
        };
    }
    ~SlowArmedSlotWrite() { StackSlotWriter::testHookBeforeWrite = nullptr; }
};
} // namespace

// A slot's volume dragged while the library is busy: the drag's first write waits, its last
// state after it. Showing a stack then (another one, or the same one again) writes that
// stack's rows at once: neither drops the dragged stack's last volume, nor puts the rows
// stored before the drag back.
TEST (UIMainComponentSidebarActionsGui, AVolumeDraggedBehindABusyWriterSurvivesShowingAStack)
{
    TwoFolderWindow w;
    auto* rack = w.main().getStackRack();
    ASSERT_NE (rack, nullptr);
    const auto show = [&] (const juce::String& name, bool create)
    {
        w.ui.click (w.sidebar().getContent(), w.row (create ? "+ New Stack" : name));
        const bool shown = w.ui.waitUntil ([&]
        {
            return rack->isShowing() && rack->getStackName() == name && rack->getContent().getRows().size() == 4u;
        });
        pumpFor (100);
        return shown;
    };
    ASSERT_TRUE (show ("Stack 1", true));
    ASSERT_TRUE (show ("Stack 2", true));
    std::map<juce::String, int> ids;
    for (const auto& [id, name] : w.db().stacks.list())
        ids[name] = id;
    ASSERT_EQ (ids.size(), 2u);

    // The next write of the slot writer is held for a while, as a busy library holds it.
    SlowArmedSlotWrite slowWrite;

    const auto volume = [&] { return rack->getContent().getRows().front()->getVolumeSlider().getValue(); };
    const auto stored = [&] (const juce::String& name) { return (double) w.db().stacks.slots (ids[name]).front().volume; };
    struct Case
    {
        const char* showAfterTheDrag;
        double dragTo;
    };
    ASSERT_TRUE (show ("Stack 1", false));
    for (const auto& c : { Case { "Stack 2", 0.1 }, Case { "Stack 1", 0.6 } })
    {
        SCOPED_TRACE (c.showAfterTheDrag);
        ASSERT_TRUE (rack->getStackName() == "Stack 1");
        slotWriteEntered = false;
        slotWriteArmed = true;
        auto& slider = rack->getContent().getRows().front()->getVolumeSlider();
        const int y = slider.getHeight() / 2;
        w.ui.drag (slider, { (int) slider.getPositionOfValue (slider.getValue()), y },
                   { juce::roundToInt (c.dragTo * slider.getWidth()), y }, {}, 6);
        const double dragged = slider.getValue();
        ASSERT_TRUE (w.ui.waitUntil ([] { return slotWriteEntered.load(); }));
        ASSERT_TRUE (show (c.showAfterTheDrag, false));
        if (rack->getStackName() != "Stack 1")
            ASSERT_TRUE (show ("Stack 1", false));
        EXPECT_NEAR (volume(), dragged, 1.0e-4);
        EXPECT_TRUE (w.ui.waitUntil ([&] { return std::abs (stored ("Stack 1") - dragged) < 1.0e-4; }, 10000))
            << "stored " << stored ("Stack 1") << ", dragged to " << dragged;
    }
}

TEST (UIMainComponentSidebarActionsGui, AStackPlayingInTheWindowSoundsInEveryBlockWhileASlotIsHandedOver)
{
    TwoFolderWindow w;
    auto& main = w.main();
    main.shutdownAudio();
    main.prepareToPlay (512, 44100.0);
    // The window's own audio callback, recorded block by block (once the rack is up, so
    // the recording does not fill before the hand-over).
    FakeAudioDevice device (main, 512, 2, 60.0, 44100.0);

    w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
    auto* rack = main.getStackRack();
    ASSERT_NE (rack, nullptr);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing(); }));
    auto* mixer = main.getAudioEngine().stackMixer.load();
    ASSERT_NE (mixer, nullptr);
    device.start (2.0);
    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    ASSERT_TRUE (mixer->playing.load());
    // Every slot built and sounding (looping FREE streams of short sines).
    ASSERT_TRUE (w.ui.waitUntil ([&]
    {
        for (int i = 0; i < mixer->getSlotCount(); ++i)
            if (mixer->slots[(size_t) i].installedGeneration.load() != mixer->slots[(size_t) i].generation.load())
                return false;
        return true;
    }, 20000));
    w.ui.waitUntil ([] { return false; }, 300);

    // A slot's hand-over under way: another thread holds the slots' lock, as a build
    // installing its chain does, for 300 ms of the device's blocks.
    std::atomic<bool> released { false };
    std::atomic<juce::int64> from { 0 }, to { 0 };
    std::thread holder ([&]
    {
        const juce::ScopedLock sl (mixer->slotLock);
        from = device.framesRecorded();
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        to = device.framesRecorded();
        released = true;
    });
    const bool done = w.ui.waitUntil ([&] { return released.load(); }, 10000);
    holder.join();
    ASSERT_TRUE (done);
    ASSERT_GT (to.load() - from.load(), 20 * 512);

    int blocks = 0, silent = 0;
    for (auto start = (from.load() / 512 + 1) * 512; start + 512 <= to.load(); start += 512, ++blocks)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 512; ++k)
                peak = juce::jmax (peak, std::abs (device.channel (ch)[(size_t) (start + k)]));
        silent += peak < 0.001f ? 1 : 0;
    }
    EXPECT_EQ (silent, 0) << "of " << blocks << " blocks rendered while the hand-over was under way";

    w.ui.click (*WindowDriver::findButton (*rack, "Play"));
    EXPECT_FALSE (mixer->playing.load());
    device.stop();
}

namespace
{
std::atomic<int> slowLoadStack { -1 };

// The rack's zone of a slot row clicked, the row scrolled into view first.
void pressSlot (TwoFolderWindow& w, StackRackPanel& rack, int slot, int zone)
{
    auto& row = *rack.getContent().getRows()[(size_t) slot];
    rack.getViewport().setViewPosition (0, row.getY());
    w.ui.click (row, row.getZoneBounds (zone).getCentre());
}

// A new stack from the sidebar, shown with its four slots and its picks stored; its id.
int newStackShownAndStored (TwoFolderWindow& w, StackRackPanel& rack)
{
    const auto before = w.main().getStackController()->getCurrentStackId();
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
    auto& stacks = *w.main().getStackController();
    const bool shown = w.ui.waitUntil ([&]
    {
        return rack.isShowing() && stacks.getCurrentStackId() >= 0 && stacks.getCurrentStackId() != before
               && rack.getContent().getRows().size() == 4u && ! stacks.getSlotWriter().isPending()
               && w.main().getUndoWritePool().getNumJobs() == 0;
    });
    return shown ? stacks.getCurrentStackId() : -1;
}

// The read of one stack held once it has taken the stack's header, until released.
struct HeldStackRead
{
    explicit HeldStackRead (int stackId)
    {
        held = &step;
        heldStack = stackId;
        StackController::testHookAfterHeader = [] (int id)
        {
            if (id == heldStack.load())
                if (auto* s = held.load())
                    s->holdHere();
        };
    }
    ~HeldStackRead()
    {
        step.release();
        StackController::testHookAfterHeader = nullptr;
        held = nullptr;
        heldStack = -1;
    }
    static inline std::atomic<HeldStep*> held { nullptr };
    static inline std::atomic<int> heldStack { -1 };
    HeldStep step;
};

// "Stack 1" and "Stack 2" made from the sidebar, each shown and stored.
struct TwoStacksWindow : TwoFolderWindow
{
    TwoStacksWindow()
        : first (newStackShownAndStored (*this, *main().getStackRack())), second (newStackShownAndStored (*this, *main().getStackRack()))
    {
    }

    int first, second;
};

// The rack shows that stack with its four slots, read and pushed.
bool stackOnShow (TwoFolderWindow& w, StackRackPanel& rack, const juce::String& name, int stackId)
{
    return rack.isShowing() && rack.getStackName() == name && w.main().getStackController()->getCurrentStackId() == stackId
           && rack.getContent().getRows().size() == 4u;
}

// Both stacks made and "Stack 1" on show in the rack.
struct StackOneShownWindow : TwoStacksWindow
{
    StackOneShownWindow()
    {
        ui.click (sidebar().getContent(), row ("Stack 1"));
        shown = first >= 0 && second >= 0 && ui.waitUntil ([&] { return stackOnShow (*this, *rack, "Stack 1", first); });
    }
    StackRackPanel* rack = main().getStackRack();
    StackController& stacks = *main().getStackController();
    bool shown = false;
};
} // namespace

// The slot controls used while the library's writer is busy: the window goes on, the rack
// shows each change at once, and once the writer is free the library holds the rack's
// newest state, written in fewer writes than there were changes.
TEST (UIMainComponentSidebarActionsGui, SlotEditsBehindABusyWriterLeaveTheWindowRunning)
{
    using Row = StackRackPanel::SlotRow;
    TwoFolderWindow w;
    auto* rack = w.main().getStackRack();
    ASSERT_NE (rack, nullptr);
    auto& stacks = *w.main().getStackController();
    const int id = newStackShownAndStored (w, *rack);
    ASSERT_GE (id, 0);
    const int writes = stacks.getSlotWriter().getThreadWrites();
    auto& firstRow = *rack->getContent().getRows().front();
    // The driver's own wait for the window manager is not the window's.
    w.ui.moveTo (firstRow, firstRow.getZoneBounds (Row::mute).getCentre());

    {
        HeldWriter writer (w.db(), std::chrono::seconds (8));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        pressSlot (w, *rack, 0, Row::mute);
        pressSlot (w, *rack, 1, Row::lock);
        pressSlot (w, *rack, 2, Row::modeBadge);
        pressSlot (w, *rack, 3, Row::reroll);
        w.ui.click (*WindowDriver::findButton (*rack, "+ Add Slot"));
        pressSlot (w, *rack, 3, Row::remove);
        w.ui.click (*WindowDriver::findButton (*rack, "Shuffle"));
        rack->getViewport().setViewPosition (0, 0);
        auto& slider = rack->getContent().getRows().front()->getVolumeSlider();
        const int y = slider.getHeight() / 2;
        w.ui.drag (slider, { (int) slider.getPositionOfValue (slider.getValue()), y }, { slider.getWidth() / 4, y }, {}, 8);
        pumpFor (300);
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";

        // On show at once; the library still holds the rows stored before.
        ASSERT_EQ (rack->getContent().getRows().size(), 4u);
        const auto& shown = rack->getContent().getRows();
        EXPECT_TRUE (shown[0]->getView().muted);
        EXPECT_TRUE (shown[1]->getView().locked);
        EXPECT_EQ (shown[2]->getView().playMode, 1);
        EXPECT_LT (shown[0]->getVolumeSlider().getValue(), 0.5);
        EXPECT_FLOAT_EQ (stacks.getRecords()[0].volume, (float) shown[0]->getVolumeSlider().getValue());
        const auto stored = w.db().stacks.slots (id);
        ASSERT_EQ (stored.size(), 4u);
        EXPECT_FALSE (stored[0].muted);
        EXPECT_FALSE (stored[1].locked);
    }

    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! stacks.getSlotWriter().isPending() && w.main().getUndoWritePool().getNumJobs() == 0; }, 10000));
    const auto stored = w.db().stacks.slots (id);
    const auto& records = stacks.getRecords();
    ASSERT_EQ (stored.size(), records.size());
    ASSERT_EQ (stored.size(), 4u);
    for (size_t i = 0; i < stored.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (stored[i].slotIndex, (int) i);
        EXPECT_EQ (stored[i].muted, records[i].muted);
        EXPECT_EQ (stored[i].locked, records[i].locked);
        EXPECT_EQ (stored[i].lockedSampleId, records[i].lockedSampleId);
        EXPECT_EQ (stored[i].playMode, records[i].playMode);
        EXPECT_FLOAT_EQ (stored[i].volume, records[i].volume);
        EXPECT_EQ (stored[i].currentSampleId, stacks.getPicks()[i]);
    }
    EXPECT_TRUE (stored[0].muted);
    EXPECT_TRUE (stored[1].locked);
    EXPECT_EQ (stored[2].playMode, 1);
    EXPECT_LT (stored[0].volume, 0.5f);
    EXPECT_LE (stacks.getSlotWriter().getThreadWrites() - writes, 2) << "each change written on its own";
}

// A stack chosen while the library's writer is busy is shown without the window waiting;
// a stack chosen while another is still being read stays on show when that read ends.
TEST (UIMainComponentSidebarActionsGui, AStackChosenBehindABusyWriterShowsAndTheLastChoiceWins)
{
    TwoStacksWindow w;
    auto* rack = w.main().getStackRack();
    auto& stacks = *w.main().getStackController();
    const int first = w.first, second = w.second;
    ASSERT_TRUE (first >= 0 && second >= 0);
    ASSERT_TRUE (w.choose ("Sounds", 5));
    // The read of the stack named here takes a while.
    StackController::testHookBeforeLoad = [] (int stackId)
    {
        if (stackId == slowLoadStack.load())
            std::this_thread::sleep_for (std::chrono::milliseconds (800));
    };
    struct Unhook
    {
        ~Unhook() { StackController::testHookBeforeLoad = nullptr; slowLoadStack = -1; }
    } unhook;
    const auto onShow = [&] (const juce::String& name, int stackId) { return stackOnShow (w, *rack, name, stackId); };
    w.ui.moveTo (w.sidebar().getContent(), w.row ("Stack 1"));

    {
        HeldWriter writer (w.db(), std::chrono::seconds (8));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        w.ui.click (w.sidebar().getContent(), w.row ("Stack 1"));
        EXPECT_TRUE (w.ui.waitUntil ([&] { return onShow ("Stack 1", first); }, 3000));

        slowLoadStack = second;
        w.ui.click (w.sidebar().getContent(), w.row ("Stack 2"));
        w.ui.click (w.sidebar().getContent(), w.row ("Stack 1"));
        EXPECT_TRUE (w.ui.waitUntil ([&] { return onShow ("Stack 1", first); }, 3000));
        // The slow read of "Stack 2" ends meanwhile and is dropped.
        pumpFor (1200);
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
        EXPECT_TRUE (onShow ("Stack 1", first)) << "on show: " << rack->getStackName();
        EXPECT_EQ (stacks.getLoadingStackId(), -1);
        EXPECT_EQ (w.sidebar().getSelection().stackId, first);
    }

    // The picks shown are the ones stored.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! stacks.getSlotWriter().isPending() && w.main().getUndoWritePool().getNumJobs() == 0; }, 10000));
    const auto stored = w.db().stacks.slots (first);
    ASSERT_EQ (stored.size(), stacks.getPicks().size());
    for (size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ (stored[i].currentSampleId, stacks.getPicks()[i]) << i;
    EXPECT_TRUE (onShow ("Stack 1", first));
}

// A stack deleted from its row's menu while a write of its slots waits: the delete lands
// after that write, so the library keeps no slot row of the stack.
TEST (UIMainComponentSidebarActionsGui, AStackDeletedWhileItsSlotWriteWaitsLeavesNoSlotRows)
{
    TwoFolderWindow w;
    auto* rack = w.main().getStackRack();
    ASSERT_NE (rack, nullptr);
    const int id = newStackShownAndStored (w, *rack);
    ASSERT_GE (id, 0);

    // The next slot write is slow to start, as one behind a long write is.
    SlowArmedSlotWrite slowWrite;
    slotWriteEntered = false;
    slotWriteArmed = true;
    auto& slider = rack->getContent().getRows().front()->getVolumeSlider();
    const int y = slider.getHeight() / 2;
    w.ui.moveTo (slider, juce::Point<int> ((int) slider.getPositionOfValue (slider.getValue()), y));

    {
        HeldWriter writer (w.db(), std::chrono::seconds (8));
        MessageThreadWatchdog watchdog (1000.0);
        watchdog.start();
        w.ui.drag (slider, { (int) slider.getPositionOfValue (slider.getValue()), y }, { slider.getWidth() / 3, y }, {}, 6);
        ASSERT_TRUE (w.ui.waitUntil ([] { return slotWriteEntered.load(); }));
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Stack 1")); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
        pumpFor (200);
        // Free before the slot write starts: a delete not queued behind it would land first.
        writer.release();
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
        EXPECT_FALSE (rack->isVisible());
    }

    ASSERT_TRUE (w.ui.waitUntil ([&]
    {
        return w.db().stacks.list().empty() && ! w.main().getStackController()->getSlotWriter().isPending()
               && w.main().getUndoWritePool().getNumJobs() == 0;
    }, 10000));
    // A write the old slot thread still held would land now.
    pumpFor (1800);
    EXPECT_TRUE (w.db().stacks.slots (id).empty()) << "slot rows of the deleted stack";
    EXPECT_FALSE (w.row ("Stack 1").has_value());
}

// The rack's tempo and loop changed while the library's writer is busy, then another stack
// shown and this one again before the writer is free: the rack and the mixer go on with the
// changes, not with the header the library still holds.
TEST (UIMainComponentSidebarActionsGui, AHeaderEditWaitingForTheWriterShowsWhenItsStackIsShownAgain)
{
    StackOneShownWindow w;
    ASSERT_TRUE (w.shown);
    auto* rack = w.rack;
    auto& stacks = w.stacks;
    const int first = w.first, second = w.second;
    auto& tempoLabel = rack->getTempoLabel();
    w.ui.moveTo (tempoLabel, tempoLabel.getLocalBounds().getCentre());

    {
        HeldWriter writer (w.db(), std::chrono::seconds (8));
        w.ui.click (tempoLabel);
        ASSERT_NE (tempoLabel.getCurrentTextEditor(), nullptr);
        w.ui.typeInto (*tempoLabel.getCurrentTextEditor(), "96");
        w.ui.key (juce::KeyPress::returnKey);
        w.ui.click (*WindowDriver::findButton (*rack, "Loop"));
        ASSERT_FALSE (rack->isLooping());

        w.ui.click (w.sidebar().getContent(), w.row ("Stack 2"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Stack 2", second); }));
        EXPECT_EQ (tempoLabel.getText(), "120");
        w.ui.click (w.sidebar().getContent(), w.row ("Stack 1"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Stack 1", first); }));
        EXPECT_EQ (tempoLabel.getText(), "96");
        EXPECT_FALSE (rack->isLooping());
        EXPECT_EQ (stacks.getTempo(), 96);
        auto* mixer = w.main().getAudioEngine().stackMixer.load();
        ASSERT_NE (mixer, nullptr);
        EXPECT_DOUBLE_EQ (mixer->getStackTempo(), 96.0);
        EXPECT_FALSE (mixer->isLooping());
        EXPECT_EQ (w.db().stacks.getTempo (first), 120) << "written before the writer was free";
    }

    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.db().stacks.getTempo (first) == 96 && ! w.db().stacks.getLooping (first); }));
    w.ui.click (w.sidebar().getContent(), w.row ("Stack 2"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Stack 2", second); }));
    w.ui.click (w.sidebar().getContent(), w.row ("Stack 1"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Stack 1", first); }));
    EXPECT_EQ (tempoLabel.getText(), "96");
    EXPECT_FALSE (rack->isLooping());
}

// The rack's tempo and loop changed in the moment "Stack 2" is being read (after the read
// took its header): the changes are the stack's, shown once it is read and stored.
TEST (UIMainComponentSidebarActionsGui, AHeaderEditWhileItsStackIsReadIsShownAndStored)
{
    StackOneShownWindow w;
    ASSERT_TRUE (w.shown);
    auto* rack = w.rack;
    auto& stacks = w.stacks;
    const int first = w.first, second = w.second;
    auto& tempoLabel = rack->getTempoLabel();

    {
        HeldStackRead held (second);
        w.ui.click (w.sidebar().getContent(), w.row ("Stack 2"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return held.step.entered.load(); }));
        w.ui.click (tempoLabel);
        ASSERT_NE (tempoLabel.getCurrentTextEditor(), nullptr);
        w.ui.typeInto (*tempoLabel.getCurrentTextEditor(), "96");
        w.ui.key (juce::KeyPress::returnKey);
        w.ui.click (*WindowDriver::findButton (*rack, "Loop"));
        ASSERT_FALSE (rack->isLooping());
        EXPECT_EQ (stacks.getLoadingStackId(), second);
    }

    ASSERT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Stack 2", second); }));
    EXPECT_EQ (tempoLabel.getText(), "96");
    EXPECT_FALSE (rack->isLooping());
    EXPECT_EQ (stacks.getTempo(), 96);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.main().getUndoWritePool().getNumJobs() == 0; }));
    EXPECT_EQ (w.db().stacks.getTempo (second), 96);
    EXPECT_FALSE (w.db().stacks.getLooping (second));
    EXPECT_EQ (w.db().stacks.getTempo (first), 120);
    EXPECT_TRUE (w.db().stacks.getLooping (first));
}

// "Stack 2" renamed from its row's menu while it is being read (after the read took its old
// name): the rack shows the new name once the read ends.
TEST (UIMainComponentSidebarActionsGui, AStackRenamedInTheSidebarWhileItIsReadShowsItsNewName)
{
    StackOneShownWindow w;
    ASSERT_TRUE (w.shown);
    auto* rack = w.rack;
    const int second = w.second;

    {
        HeldStackRead held (second);
        w.ui.click (w.sidebar().getContent(), w.row ("Stack 2"));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return held.step.entered.load(); }));
        ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Stack 2")); }).empty());
        ASSERT_TRUE (w.ui.chooseMenuItem ("Rename"));
        w.answerPrompt ("Drums");
        ASSERT_FALSE (::testing::Test::HasFatalFailure());
        // Stored and its hand-back in before the read ends.
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.main().getUndoWritePool().getNumJobs() == 0 && w.row ("Drums").has_value(); }));
        pumpFor (100);
    }

    EXPECT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Drums", second); }, 3000)) << "on show: " << rack->getStackName();
}

// "+ New Stack" while the library's writer is busy: the stack is listed, chosen and shown
// with its four slots at once, and what is done to it meanwhile (a slot muted, a rename from
// the rack, a second stack made and deleted before it is stored) lands after it in the order
// made, whether the writer is freed or the window quits first: the library then holds that
// stack under the id shown, its name and its slots, and nothing of the deleted one.
TEST (UIMainComponentSidebarActionsGui, ANewStackShowsAtOnceBehindABusyWriterAndLandsWithItsEdits)
{
    using Row = StackRackPanel::SlotRow;
    for (const bool quit : { false, true })
    {
        SCOPED_TRACE (quit ? "a quit while the writer is busy" : "the writer freed");
        deleteLibraryDatabase();
        TwoFolderWindow w;
        auto* rack = w.main().getStackRack();
        ASSERT_NE (rack, nullptr);
        auto& stacks = *w.main().getStackController();
        w.ui.moveTo (w.sidebar().getContent(), w.row ("+ New Stack"));
        int made = -1, second = -1;
        std::vector<int> picks;
        std::vector<double> stalls;
        {
            // Held past the quit's start, and freed within its wait for the queue of edits.
            HeldWriter writer (w.db(), std::chrono::seconds (4));
            MessageThreadWatchdog watchdog (1000.0);
            watchdog.start();
            w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
            ASSERT_TRUE (w.ui.waitUntil ([&] { return rack->isShowing() && rack->getContent().getRows().size() == 4u; }, 2000))
                << "the new stack waited for the writer";
            made = stacks.getCurrentStackId();
            EXPECT_EQ (rack->getStackName(), "Stack 1");
            EXPECT_TRUE (w.row ("Stack 1").has_value());
            EXPECT_EQ (w.sidebar().getSelection().type, 2);
            EXPECT_EQ (w.sidebar().getSelection().stackId, made);
            EXPECT_TRUE (w.db().stacks.list().empty()) << "stored before the writer was free";

            pressSlot (w, *rack, 0, Row::mute);
            auto& name = rack->getNameLabel();
            w.ui.click (name);
            ASSERT_NE (name.getCurrentTextEditor(), nullptr);
            w.ui.typeInto (*name.getCurrentTextEditor(), "Grooves");
            w.ui.key (juce::KeyPress::returnKey);
            picks = stacks.getPicks();

            w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
            ASSERT_TRUE (w.ui.waitUntil ([&] { return stacks.getCurrentStackId() >= 0 && stacks.getCurrentStackId() != made; }, 2000));
            second = stacks.getCurrentStackId();
            EXPECT_EQ (rack->getStackName(), "Stack 2");
            ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.rightClick (w.sidebar().getContent(), w.row ("Stack 2")); }).empty());
            ASSERT_TRUE (w.ui.chooseMenuItem ("Delete"));
            EXPECT_FALSE (w.row ("Stack 2").has_value());
            EXPECT_FALSE (rack->isVisible());
            pumpFor (300);
            watchdog.stop();
            for (const auto& stall : watchdog.getStalls())
                stalls.push_back (stall.milliseconds);
            if (quit)
                w.ui.quit();
        }
        EXPECT_TRUE (stalls.empty()) << "the window waited " << stalls.front() << " ms for the writer";
        ASSERT_EQ (picks.size(), 4u);

        const auto check = [&] (DatabaseManager& db)
        {
            const auto listed = db.stacks.list();
            ASSERT_EQ (listed.size(), 1u);
            EXPECT_EQ (listed[0], std::make_pair (made, juce::String ("Grooves")));
            const auto slots = db.stacks.slots (made);
            ASSERT_EQ (slots.size(), 4u);
            EXPECT_TRUE (slots[0].muted);
            for (size_t i = 0; i < slots.size(); ++i)
                EXPECT_EQ (slots[i].currentSampleId, picks[i]) << i;
            EXPECT_TRUE (db.stacks.slots (second).empty());
        };
        if (quit)
        {
            DatabaseManager db (AppPaths::databaseFile());
            check (db);
            continue;
        }
        ASSERT_TRUE (w.ui.waitUntil ([&]
        {
            return ! stacks.isMakingStack() && ! stacks.getSlotWriter().isPending() && w.main().getUndoWritePool().getNumJobs() == 0;
        }, 10000));
        check (w.db());
        // The sidebar lists what is stored once the name's write has reported back.
        EXPECT_TRUE (w.ui.waitUntil ([&] { return w.row ("Grooves").has_value(); }, 5000));
        EXPECT_FALSE (w.row ("Stack 2").has_value());
    }
}

// A new stack's slots read on a worker that took the stack's header before the stack was
// stored, and handed back after it was: the rack shows the stack's own name, not a default.
TEST (UIMainComponentSidebarActionsGui, ANewStackReadBeforeItIsStoredShowsItsName)
{
    TwoFolderWindow w;
    auto* rack = w.main().getStackRack();
    auto& stacks = *w.main().getStackController();
    const int next = w.db().stacks.highestId() + 1;
    {
        HeldStackRead held (next);
        {
            // The write waits until the read has taken the header.
            HeldWriter writer (w.db(), std::chrono::seconds (8));
            w.ui.click (w.sidebar().getContent(), w.row ("+ New Stack"));
            ASSERT_TRUE (w.ui.waitUntil ([&] { return held.step.entered.load(); }));
        }
        // Stored, and its hand-back in, while the read is held.
        ASSERT_TRUE (w.ui.waitUntil ([&] { return ! stacks.isMakingStack() && w.db().stacks.list().size() == 1u; }));
        pumpFor (100);
    }
    EXPECT_TRUE (w.ui.waitUntil ([&] { return stackOnShow (w, *rack, "Stack 1", next); }, 3000)) << "on show: " << rack->getStackName();
}

// "+ New Stack" gives each new stack an id above every id the library has given, a deleted
// stack's too, from what the window keeps of the library's stacks: a press reads nothing on
// the message thread (where, with every reader busy, the read would wait for the writer).
TEST (UIMainComponentSidebarActionsGui, NewStacksTakeFreshIdsWithoutReadingOnTheMessageThread)
{
    {
        DatabaseManager db (AppPaths::databaseFile());
        ASSERT_EQ (db.stacks.create ("Drums", 120), 1);
        ASSERT_EQ (db.stacks.create ("Gone", 120), 2);
        db.stacks.remove (2);
    }
    WindowDriver ui;
    auto& main = ui.main();
    auto& sidebar = *main.getSidebar();
    auto& db = main.getDatabase();
    const auto press = [&]
    {
        for (const auto& item : sidebar.getContent().getItems())
            if (item.label == "+ New Stack")
                return ui.click (sidebar.getContent(), item.bounds.getCentre());
        ADD_FAILURE() << "no \"+ New Stack\"";
    };
    // Read off the message thread: the test's own reads are not the window's.
    const auto stored = [&] { return std::async (std::launch::async, [&] { return db.stacks.list(); }).get(); };
    ASSERT_TRUE (ui.waitUntil ([&] { return sidebar.getStacks().size() == 1u; }));

    MessageThreadStatements reads (db, "SELECT");
    press();
    press();
    const std::vector<std::pair<int, juce::String>> expected { { 1, "Drums" }, { 3, "Stack 2" }, { 4, "Stack 3" } };
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.getStackController()->isMakingStack() && stored() == expected; }));
    EXPECT_EQ (sidebar.getSelection().stackId, 4);
    EXPECT_EQ (sidebar.getStacks().size(), 3u);
    EXPECT_EQ (reads.count(), 0) << "a press read the library on the message thread";
}

// A sample added to a collection or to the basket waits behind a long write (an import
// building its indexes) while the user opens that collection or the basket: the list read
// meanwhile lacks it, and is read again once the add is stored.
TEST (UIMainComponentSidebarActionsGui, ACollectionOrBasketOpenedWhileAnAddWaitsListsItOnceStored)
{
    TwoFolderWindow w;
    ASSERT_TRUE (w.settle());
    w.ui.click (w.sidebar().getContent(), w.row ("+ New Collection"));
    w.answerPrompt ("Best");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.db().crates.list().size() == 1u; }));
    auto& table = *w.main().getSampleTableListBox();
    auto& browser = *w.main().getBrowserController();
    const auto clickCell = [&] (const juce::String& name, int column)
    {
        for (int r = 0; r < w.rows(); ++r)
            if (const auto record = browser.cache.getRow (r); record.has_value() && record->fileName == name)
                return w.ui.click (table, table.getCellPosition (column, r, true).getCentre());
        ADD_FAILURE() << name << " is not listed";
    };
    const auto openBasket = [&] { w.ui.click (w.main().getFileBrowser()->basketButton); };

    struct Case
    {
        const char* what;
        std::function<void()> add;
        std::function<void()> open;
        int listedBefore;
    };
    const Case cases[] = {
        { "the collection's row menu",
          [&]
          {
              ASSERT_FALSE (w.openAddToCollection ("hit0.wav").empty());
              ASSERT_TRUE (w.ui.chooseMenuItem ("Best"));
          },
          [&] { w.ui.click (w.sidebar().getContent(), w.row ("Best")); }, 0 },
        { "the basket cell", [&] { clickCell ("hit1.wav", SampleTableModel::basketColumn); }, openBasket, 0 },
        { "the selection bar's basket button",
          [&]
          {
              clickCell ("hit2.wav", SampleTableModel::tickColumn);
              auto* add = WindowDriver::findButton (w.main(), "+ Basket");
              ASSERT_NE (add, nullptr);
              w.ui.click (*add);
          },
          openBasket, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_TRUE (w.choose ("Sounds", 5));
        {
            HeldWriter writer (w.db(), std::chrono::seconds (20));
            c.add();
            ASSERT_FALSE (HasFatalFailure());
            c.open();
            EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rows() == c.listedBefore && ! w.main().isRefilterPending(); }));
            pumpFor (500);
            EXPECT_EQ (w.rows(), c.listedBefore) << "the add did not wait for the writer";
        }
        EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rows() == c.listedBefore + 1; }, 5000)) << "the list was not read again";
    }
}
