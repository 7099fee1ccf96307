// The spots over a select-all (Ctrl+A, or a lasso of the whole map) of more rows than the
// table keeps cached: the table's "Spot to New Track", a map dot's "Spot Raw (Single Clip)"
// submenu and the workstation row's spot button. The list of paths the bridge is asked to
// spot is built on the worker that read it and reaches the spot as it is (a million paths take
// the message thread tens of milliseconds to copy or free), and whoever lets go of it last,
// it is not freed on the message thread, also when the library it was read for was removed
// meanwhile and the answer is dropped.
#include "Bridge/ProToolsBridgeController.h"
#include "Controllers/SharedPaths.h"
#include "Support/LibraryImport.h"
#include "UI/GalaxyPanel.h"
#include "WholeListWindowSupport.h"
#include "Support/WriteWhenFree.h"

using namespace velto::test;

namespace
{
// Where the whole list's paths were shared and freed, and the list the bridge was asked to spot.
struct PathsSeen
{
    struct State
    {
        std::atomic<const juce::String*> shared { nullptr };
        std::atomic<int> sharedOnMessageThread { 0 }, freedOnMessageThread { 0 }, freedElsewhere { 0 };
        // Message thread only.
        std::vector<const juce::String*> spotted;
        juce::StringArray lastSpotted;
        // While set, the worker that shares a whole list's paths waits for `go` first.
        std::atomic<bool> holdShare { false }, shareHeld { false };
        juce::WaitableEvent go { true };
    };

    PathsSeen()
    {
        PathLists::testHookShared = [s = state] (const juce::StringArray& paths)
        {
            if (paths.size() != libraryRows)
                return;
            s->shared = paths.begin();
            if (juce::MessageManager::existsAndIsCurrentThread())
                ++s->sharedOnMessageThread;
            else if (s->holdShare.load())
            {
                s->shareHeld = true;
                s->go.wait (30000);
            }
        };
        PathLists::testHookFreed = [s = state] (const juce::StringArray& paths)
        {
            if (paths.size() == libraryRows)
                ++(juce::MessageManager::existsAndIsCurrentThread() ? s->freedOnMessageThread : s->freedElsewhere);
        };
        ProToolsBridgeController::testHookSpotRequested = [s = state] (const juce::StringArray& paths)
        {
            s->spotted.push_back (paths.begin());
            s->lastSpotted = paths;
        };
    }
    ~PathsSeen()
    {
        state->go.signal();
        PathLists::testHookShared = nullptr;
        PathLists::testHookFreed = nullptr;
        ProToolsBridgeController::testHookSpotRequested = nullptr;
    }

    int freed() const { return state->freedOnMessageThread.load() + state->freedElsewhere.load(); }

    std::shared_ptr<State> state = std::make_shared<State>();
};

void dismissCallOuts (MainComponent& main)
{
    for (auto* box : WindowDriver::findAll<juce::CallOutBox> (main))
        box->dismiss();
}

juce::Component* bridgeAlert (MainComponent& main, const juce::String& title)
{
    return WindowDriver::find<juce::Component> (main, [&] (juce::Component& c)
                                                { return c.getTitle() == title && c.findParentComponentOfClass<juce::CallOutBox>() != nullptr; });
}
} // namespace

// Each spot over a select-all asks the bridge for every selected row's file, in a list built
// off the message thread and handed on without a copy; the spot ends in the layer's message
// (no workstation link in this build), and the list is then freed, never on the message thread.
TEST (UIMainWindowSelectAllSpotGui, EachSpotOverASelectAllHandsTheBridgeTheListBuiltWhereItWasRead)
{
    PathsSeen seen;
    WholeListWindow w;
    // A sound's brightness places its dot on the map: every row gets one.
    ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET FEATURES_BLOB = X'0000FA430000003F00000000';"));
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();
    const auto all = juce::String (libraryRows);
    auto* spotButton = dynamic_cast<juce::TextButton*> (WindowDriver::findNamed (main, "PTButton_Spot"));
    ASSERT_NE (spotButton, nullptr);

    struct Case
    {
        juce::String name;
        std::function<void()> spot;
    };
    const Case cases[] = {
        { "the table's menu",
          [&]
          {
              w.selectAll();
              ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), "Spot to New Track (" + all + ")"));
              ASSERT_TRUE (ui.chooseMenuItem ("Spot to New Track (" + all + ")"));
          } },
        // The workstation row is hidden in this build: the test shows its spot button.
        { "the spot button",
          [&]
          {
              w.selectAll();
              spotButton->setBounds (120, main.getHeight() / 2, 60, 26);
              spotButton->setVisible (true);
              spotButton->toFront (false);
              ASSERT_EQ (ui.openMenu ([&] { ui.click (*spotButton); }).size(), 2u);
              ASSERT_TRUE (ui.chooseMenuPath ({ "Spot Raw (Single Clip)", "To New Track" }));
          } },
        { "a dot's menu",
          [&]
          {
              spotButton->setVisible (false);
              auto& view = main.getGalaxyPanel()->view;
              ui.click (*WindowDriver::findButton (*main.getFileBrowser(), "Galaxy"));
              ASSERT_TRUE (ui.waitUntil ([&] { return (int) view.getHitboxes().size() == libraryRows; }, 20000))
                  << view.getHitboxes().size();
              ui.click (view.zoomOutButton);
              ASSERT_TRUE (ui.waitUntil ([&] { return ! view.isInteracting() && (int) view.getHitboxes().size() == libraryRows; }, 20000));
              ui.drag (view, { 2, 2 }, { view.getWidth() - 3, view.getHeight() - 3 }, juce::ModifierKeys::shiftModifier);
              ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == libraryRows; }, 20000))
                  << w.table().getNumSelectedRows();
              const auto dot = view.toScreen (view.getHitboxes().front()).roundToInt();
              ASSERT_FALSE (ui.openMenu ([&] { ui.rightClick (view, dot); }).empty());
              ASSERT_TRUE (ui.chooseMenuPath ({ "Spot Raw (Single Clip)", "To New Track (" + all + ")" }));
          } },
    };
    int done = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        seen.state->shared = nullptr;
        seen.state->sharedOnMessageThread = 0;
        c.spot();
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (ui.waitUntil ([&] { return (int) seen.state->spotted.size() == done + 1; }, 20000));
        ++done;
        const auto& spotted = seen.state->lastSpotted;
        EXPECT_EQ (spotted.size(), libraryRows);
        for (const auto* name : { "row_00000.wav", "row_01500.wav", "row_02999.wav" })
            EXPECT_TRUE (spotted.contains (w.folder.getChildFile (name).getFullPathName())) << name;
        EXPECT_NE (seen.state->shared.load(), nullptr) << "no list of every row was shared";
        EXPECT_EQ (seen.state->spotted.back(), seen.state->shared.load()) << "the list was copied or built again on its way to the spot";
        EXPECT_EQ (seen.state->sharedOnMessageThread.load(), 0) << "the list was built on the message thread";

        // What the spot does is unchanged: the layer's message, and the list let go of.
        ASSERT_TRUE (ui.waitUntil ([&] { return bridgeAlert (main, "Spot Failed") != nullptr && ! main.getBridge()->getSnapshot().busy; }, 20000));
        EXPECT_EQ (bridgeAlert (main, "Spot Failed")->getDescription(), juce::String (ProToolsSDKBridge::notIncludedMessage));
        dismissCallOuts (main);
        EXPECT_TRUE (ui.waitUntil ([&] { return seen.freed() == done; }, 20000)) << seen.freed() << " lists freed";
        EXPECT_EQ (seen.state->freedOnMessageThread.load(), 0) << "a whole list's paths were freed on the message thread";
    }
}

// A spot's paths read, then "Remove ALL Folders & Data..." before they reach the message
// thread: the answer is dropped (nothing is spotted, the window stops saying it reads the
// selection), its paths are not freed on the message thread, and the window goes on.
TEST (UIMainWindowSelectAllSpotGui, APathsAnswerForALibraryRemovedMeanwhileIsDroppedOffTheMessageThread)
{
    PathsSeen seen;
    WholeListWindow w;
    w.open();
    auto& ui = *w.ui;
    auto& main = w.main();
    const auto all = juce::String (libraryRows);

    w.selectAll();
    seen.state->holdShare = true;
    ASSERT_TRUE (WholeListWindow::hasItem (w.openMenuOn (0), "Spot to New Track (" + all + ")"));
    ASSERT_TRUE (ui.chooseMenuItem ("Spot to New Track (" + all + ")"));
    ASSERT_TRUE (ui.waitUntil ([&] { return seen.state->shareHeld.load(); }, 20000)) << "the paths were not read";

    removeAllAndWaitForTheWipe (ui);
    ASSERT_FALSE (HasFatalFailure());
    seen.state->go.signal();

    EXPECT_TRUE (ui.waitUntil ([&] { return seen.freed() == 1; }, 20000)) << seen.freed() << " lists freed";
    EXPECT_EQ (seen.state->freedOnMessageThread.load(), 0) << "the dropped answer's paths were freed on the message thread";
    EXPECT_TRUE (seen.state->spotted.empty()) << "another library's files were spotted";
    EXPECT_TRUE (backgroundWorkEndedAndHandedBack (ui));
    EXPECT_FALSE (main.getCountLabelText().startsWith ("Reading the selection")) << main.getCountLabelText();
    EXPECT_EQ (WindowDriver::find<juce::CallOutBox> (main), nullptr) << "a spot was started";
    EXPECT_EQ (w.browser().rowCount.load(), 0);
}
