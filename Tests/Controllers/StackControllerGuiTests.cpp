// The rack's controls bound to the real stack controller and mixer, pressed as a user
// would: each binding's effect on the model, the mixer and the stored stack.
#include "Controllers/StackController.h"

#include "Audio/AudioEngine.h"
#include "Audio/StackMixerSource.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadStatements.h"
#include "Support/StackFixtureLibrary.h"
#include "Support/WindowDriver.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SlotFilterPopup.h"
#include "UI/StackRackPanel.h"

#include <thread>

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
using Row = StackRackPanel::SlotRow;

struct BoundRack
{
    BoundRack()
    {
        controller.getInactiveFolderPaths = [this] { return library.database->folders.inactivePaths(); };
        controller.onStacksChanged = [this] { ++stacksChanged; };
        controller.auditionSample = [this] (int id) { auditioned.push_back (id); };
        controller.loadSampleWithoutPlaying = [this] (int id) { loaded.push_back (id); };
    }

    static StackRackPanel& sized (StackRackPanel& p)
    {
        p.setSize (760, 560);
        return p;
    }

    DatabaseManager& db() { return *library.database; }
    StackMixerSource& mixer() { return *engine.stackMixer.load(); }
    const std::vector<StackSlotRecord>& records() { return controller.getRecords(); }
    // The rows once the slot writer, off the message thread, has written what was posted.
    std::vector<StackSlotRecord> stored()
    {
        EXPECT_TRUE (pumpUntil ([this] { return ! controller.getSlotWriter().isPending(); }));
        return db().stacks.slots (controller.getCurrentStackId());
    }
    Row& row (int i) { return *panel.getContent().getRows()[(size_t) i]; }
    // Rows may sit below the visible part of the list: scroll them into view first.
    void press (int slot, int zone)
    {
        auto& r = row (slot);
        panel.getViewport().setViewPosition (0, r.getY());
        ui.click (r, r.getZoneBounds (zone).getCentre());
    }
    juce::Button& button (const juce::String& text) { return *WindowDriver::findButton (panel, text); }
    void edit (juce::Label& label, const juce::String& text)
    {
        ui.click (label);
        ASSERT_NE (label.getCurrentTextEditor(), nullptr);
        ui.typeInto (*label.getCurrentTextEditor(), text);
        ui.key (juce::KeyPress::returnKey);
    }

    StackFixtureLibrary library;
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine { deviceManager };
    StackRackPanel panel;
    StackController controller { *library.database, engine, panel };
    WindowDriver ui { sized (panel) };
    int stacksChanged = 0;
    std::vector<int> auditioned, loaded;
};
} // namespace

TEST (ControllersStackControllerGui, AddSlotCreatesAStackAndStopsAtSixteen)
{
    BoundRack r;
    // No stack shown: the first press makes one with its four slots and adds a fifth.
    r.ui.click (r.button ("+ Add Slot"));
    ASSERT_GE (r.controller.getCurrentStackId(), 0);
    EXPECT_EQ (r.db().stacks.list()[0].second, "Stack 1");
    EXPECT_EQ (r.records().size(), 5u);
    EXPECT_EQ (r.stored().size(), 5u);
    EXPECT_GE (r.stored()[4].currentSampleId, 0);
    EXPECT_EQ (r.mixer().getSlotCount(), 5);
    EXPECT_EQ (r.panel.getContent().getRows().size(), 5u);

    for (int i = 5; i < 16; ++i)
        r.ui.click (r.button ("+ Add Slot"));
    EXPECT_EQ (r.records().size(), 16u);
    EXPECT_FALSE (r.button ("+ Add Slot").isEnabled());
    r.ui.click (r.button ("+ Add Slot"));
    EXPECT_EQ (r.stored().size(), 16u);
    EXPECT_EQ (r.mixer().getSlotCount(), 16);
}

// With the window's queue of edits, a stack "+" or an empty rack asks for is written there,
// behind whatever holds the writer, and shown at once: the message thread never waits, the
// rack shows the new stack with its slots and "+"'s fifth, and once the writer is free the
// library holds that stack and those slots.
TEST (ControllersStackControllerGui, ANewStackIsShownAtOnceAndWrittenOnTheQueueOfEdits)
{
    BoundRack r;
    juce::ThreadPool queue (1), reads (1);
    auto alive = std::make_shared<std::atomic<bool>> (true);
    r.controller.queueNewStack = [&r, &queue, alive] (int stackId, juce::String name, std::function<void (bool)> then)
    {
        queue.addJob ([&r, alive, stackId, name, then]
        {
            const bool stored = StackController::writeNewStack (r.db(), stackId, name);
            juce::MessageManager::callAsync ([alive, stored, then]
            {
                if (alive->load())
                    then (stored);
            });
        });
    };
    r.controller.setSlotWriteQueue ([&queue] (std::function<void()> job) { queue.addJob (std::move (job)); });
    // As the window reads a stack it shows: on a worker, so the "+" waits for it too.
    r.controller.loadInBackground = [&reads, alive] (std::function<StackController::LoadedStack()> load,
                                                     std::function<void (StackController::LoadedStack)> then)
    {
        reads.addJob ([load, then, alive]
        {
            juce::MessageManager::callAsync ([loaded = load(), then, alive]
            {
                if (alive->load())
                    then (loaded);
            });
        });
    };

    int id = -1;
    {
        HeldWriter writer (r.db(), std::chrono::milliseconds (2500));
        MessageThreadWatchdog watchdog (700.0);
        watchdog.start();
        // "+" on the rack with no stack, then the rack asked for the first stack: the one
        // just made, not a second.
        r.ui.click (r.button ("+ Add Slot"));
        r.controller.showStack (-1);
        EXPECT_TRUE (r.ui.waitUntil ([&] { return r.controller.getCurrentStackId() >= 0 && r.records().size() == 5u; }, 1500));
        watchdog.stop();
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms for the writer";
        id = r.controller.getCurrentStackId();
        EXPECT_EQ (r.controller.getStackName(), "Stack 1");
        EXPECT_EQ (r.panel.getContent().getRows().size(), 5u);
        EXPECT_TRUE (r.controller.isMakingStack());
        ASSERT_EQ (r.controller.listStacks().size(), 1u);
        EXPECT_EQ (r.controller.listStacks()[0], std::make_pair (id, juce::String ("Stack 1")));
        EXPECT_TRUE (r.db().stacks.list().empty()) << "written before the writer was free";
    }
    ASSERT_TRUE (r.ui.waitUntil ([&] { return ! r.controller.isMakingStack(); }));
    ASSERT_EQ (r.db().stacks.list().size(), 1u);
    EXPECT_EQ (r.db().stacks.list()[0], std::make_pair (id, juce::String ("Stack 1")));
    EXPECT_EQ (r.controller.listStacks(), r.db().stacks.list());
    EXPECT_TRUE (r.ui.waitUntil ([&] { return r.stored().size() == 5u; }));
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ (r.stored()[i].currentSampleId, r.controller.getPicks()[i]) << i;
    EXPECT_GE (r.stacksChanged, 2);
    queue.removeAllJobs (true, 5000);
    reads.removeAllJobs (true, 5000);
    *alive = false;
}

// Before the window has read the library's stacks (just after start, or after a wipe), a
// press of "+" on the empty rack reads nothing on the message thread: it waits for the list,
// and once the window's read hands it over the stack is made, above every id the library has
// given (a deleted stack's too), shown with its four slots and the "+"'s fifth.
TEST (ControllersStackControllerGui, APressBeforeTheStacksAreReadWaitsForTheirList)
{
    BoundRack r;
    ASSERT_EQ (r.db().stacks.create ("Old", 120), 1);
    ASSERT_EQ (r.db().stacks.create ("Gone", 120), 2);
    r.db().stacks.remove (2);
    int asked = 0;
    r.controller.onStacksNeeded = [&] { ++asked; };
    {
        MessageThreadStatements reads (r.db(), "SELECT");
        r.ui.click (r.button ("+ Add Slot"));
        EXPECT_EQ (asked, 1);
        EXPECT_LT (r.controller.getCurrentStackId(), 0) << "made before the library's stacks were known";
        EXPECT_TRUE (r.controller.listStacks().empty());
        EXPECT_EQ (reads.count(), 0) << "the press read the library on the message thread";
    }

    // The window's read, as its worker hands it back.
    const auto read = r.controller.askStacksRead();
    ASSERT_TRUE (r.controller.keepStacks (r.db().getLibraryGeneration(), read, r.db().stacks.listPlaced(), r.db().stacks.highestId()));
    EXPECT_EQ (r.controller.getCurrentStackId(), 3);
    EXPECT_EQ (r.controller.getStackName(), "Stack 2");
    EXPECT_EQ (r.records().size(), 5u);
    EXPECT_EQ (r.db().stacks.list(), (std::vector<std::pair<int, juce::String>> { { 1, "Old" }, { 3, "Stack 2" } }));
}

TEST (ControllersStackControllerGui, HeaderTempoLoopNameAndPlay)
{
    BoundRack r;
    r.controller.showStack (-1);
    const int id = r.controller.getCurrentStackId();

    struct Case { const char* typed; int stored; };
    for (const auto& k : { Case { "10", 20 }, Case { "300", 300 }, Case { "400", 300 }, Case { "96", 96 } })
    {
        r.edit (r.panel.getTempoLabel(), k.typed);
        EXPECT_EQ (r.db().stacks.getTempo (id), k.stored) << k.typed;
        EXPECT_EQ (r.panel.getTempoLabel().getText(), juce::String (k.stored)) << k.typed;
        EXPECT_DOUBLE_EQ (r.mixer().getStackTempo(), (double) k.stored) << k.typed;
    }

    r.ui.click (r.button ("Loop"));
    EXPECT_FALSE (r.db().stacks.getLooping (id));
    EXPECT_FALSE (r.mixer().isLooping());

    const int changed = r.stacksChanged;
    r.edit (r.panel.getNameLabel(), "Groove");
    EXPECT_EQ (r.db().stacks.list()[0].second, "Groove");
    EXPECT_EQ (r.stacksChanged, changed + 1);

    r.ui.click (r.button ("Play"));
    EXPECT_TRUE (r.controller.isPlaying());
    EXPECT_TRUE (r.mixer().playing.load());
    EXPECT_TRUE (r.panel.isPlaying());
    r.ui.click (r.button ("Play"));
    EXPECT_FALSE (r.controller.isPlaying());
    EXPECT_FALSE (r.mixer().playing.load());

    // Shown again, the stored values come back.
    r.controller.showStack (id);
    EXPECT_EQ (r.panel.getTempoLabel().getText(), "96");
    EXPECT_FALSE (r.panel.isLooping());
    EXPECT_EQ (r.panel.getStackName(), "Groove");
}

TEST (ControllersStackControllerGui, LocksRerollsShuffleAndModes)
{
    BoundRack r;
    r.controller.showStack (-1);

    // Locking keeps the current pick; a locked slot ignores re-roll and shuffle.
    const int pick0 = r.controller.getPicks()[0];
    r.press (0, Row::lock);
    EXPECT_TRUE (r.stored()[0].locked);
    EXPECT_EQ (r.stored()[0].lockedSampleId, pick0);
    EXPECT_TRUE (r.row (0).getView().locked);
    r.press (0, Row::reroll);
    r.ui.click (r.button ("Shuffle"));
    r.ui.click (r.button ("Shuffle"));
    EXPECT_EQ (r.controller.getPicks()[0], pick0);

    // SYNC: the row grows its step strip, the pattern goes back to automatic.
    r.press (1, Row::modeBadge);
    EXPECT_EQ (r.stored()[1].playMode, 1);
    EXPECT_EQ (r.row (1).getHeight(), StackRackPanel::syncRowHeight);
    EXPECT_TRUE (r.mixer().slots[1].sync.load());

    // A step press stores the mask and writes it into the mixer slot.
    const auto cells = r.row (1).getZoneBounds (Row::stepCells);
    const auto before = r.row (1).getView().seqPattern;
    r.ui.click (r.row (1), juce::Point<int> (Row::stepX (cells.getX(), 1) + 7, cells.getCentreY()));
    const auto mask = (juce::uint16) (before ^ 0x0002);
    EXPECT_EQ (r.stored()[1].seqPattern, mask);
    EXPECT_EQ (r.mixer().slots[1].stepMask.load(), mask);

    // Re-roll: a new random pick (a filter narrows it) and the pattern back to automatic.
    r.controller.toggleSlotFilter (1, 2); // snares only
    r.press (1, Row::reroll);
    EXPECT_EQ (r.stored()[1].seqPattern, 0);
    EXPECT_TRUE (r.library.stemOf (r.controller.getPicks()[1]).startsWith ("snare"));
    EXPECT_EQ (r.stored()[1].currentSampleId, r.controller.getPicks()[1]);

    // Back to FREE.
    r.press (1, Row::modeBadge);
    EXPECT_EQ (r.stored()[1].playMode, 0);
    EXPECT_FALSE (r.mixer().slots[1].sync.load());
}

TEST (ControllersStackControllerGui, MuteSoloVolumeAndStepCount)
{
    BoundRack r;
    r.controller.showStack (-1);
    auto& m = r.mixer();

    r.press (3, Row::mute);
    EXPECT_TRUE (r.stored()[3].muted);
    EXPECT_TRUE (m.slots[3].muted.load());

    // Solo slot 1: every other slot is silent in the mixer; the records keep their flags;
    // nothing about solo is stored.
    r.press (1, Row::solo);
    EXPECT_TRUE (r.row (1).getView().solo);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (m.slots[(size_t) i].muted.load(), i != 1) << i;
    EXPECT_FALSE (r.stored()[0].muted);

    // Soloed and muted stays silent; un-soloing restores the records' own flags.
    r.press (1, Row::mute);
    EXPECT_TRUE (m.slots[1].muted.load());
    r.press (1, Row::mute);
    r.press (1, Row::solo);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (m.slots[(size_t) i].muted.load(), i == 3) << i;

    // Volume from the slider: record, mixer gain and the stored slot.
    auto& slider = r.row (2).getVolumeSlider();
    const auto thumb = juce::Point<int> ((int) slider.getPositionOfValue (slider.getValue()), slider.getHeight() / 2);
    r.ui.drag (slider, thumb, { 0, slider.getHeight() / 2 });
    EXPECT_TRUE (r.ui.waitUntil ([&] { return r.stored()[2].volume == (float) slider.getValue(); }));
    EXPECT_FLOAT_EQ (m.slots[2].gain.load(), (float) slider.getValue());
    EXPECT_LT (slider.getValue(), 0.5);

    // The step count from the row's menu.
    r.press (2, Row::modeBadge);
    r.press (2, Row::stepCount);
    ASSERT_EQ (r.ui.waitForMenu().size(), 16u);
    ASSERT_TRUE (r.ui.chooseMenuItem ("6"));
    ASSERT_TRUE (r.ui.waitUntil ([&] { return r.stored()[2].seqStepCount == 6; }));
    EXPECT_EQ (m.slots[2].stepCount.load(), 6);
}

TEST (ControllersStackControllerGui, RemoveMovesTheFocusAndSelectAuditions)
{
    BoundRack r;
    r.controller.showStack (-1);
    const auto picks = r.controller.getPicks();

    // Selecting a slot focuses it and auditions its sample while the stack is silent.
    r.panel.getViewport().setViewPosition (0, r.row (2).getY());
    r.ui.click (r.row (2), r.row (2).getNameBounds().getCentre());
    EXPECT_EQ (r.controller.getFocusedSlot(), 2);
    EXPECT_TRUE (r.row (2).isFocused());
    EXPECT_EQ (r.auditioned, std::vector<int> { picks[2] });
    EXPECT_DOUBLE_EQ (r.controller.getFocusedDuration(), r.db().getSampleFullRecord (picks[2])->durationMs * 0.001);
    EXPECT_GT (r.controller.getFocusedDuration(), 0.0);

    // Removing a slot before it moves the focus down with it.
    r.press (0, Row::remove);
    EXPECT_EQ (r.controller.getFocusedSlot(), 1);
    EXPECT_TRUE (r.row (1).isFocused());
    ASSERT_EQ (r.stored().size(), 3u);
    EXPECT_EQ (r.stored()[1].currentSampleId, picks[2]);
    EXPECT_EQ (r.stored()[1].slotIndex, 1);
    EXPECT_EQ (r.mixer().getSlotCount(), 3);

    // While the stack plays, selecting loads the sample without auditioning it.
    r.ui.click (r.button ("Play"));
    r.ui.click (r.row (0), r.row (0).getNameBounds().getCentre());
    EXPECT_EQ (r.loaded.back(), picks[1]);
    EXPECT_EQ (r.auditioned.size(), 1u);

    // Removing the focused slot clears the focus.
    r.press (0, Row::remove);
    EXPECT_EQ (r.controller.getFocusedSlot(), -1);
    EXPECT_EQ (r.stored().size(), 2u);
}

TEST (ControllersStackControllerGui, TheFilterChipEditsAndSavesTheSlotFilter)
{
    BoundRack r;
    r.controller.showStack (-1);
    r.press (1, Row::lock);
    const int locked = r.controller.getPicks()[1];

    // The chip opens the bubble; each chip click stores the filter and re-picks. The
    // bubble closes when the application passes through a loss of focus, as windows
    // settle: it is opened again then, as a user would.
    using SafePopup = juce::Component::SafePointer<SlotFilterPopup>;
    auto openPopup = [&r] (int slot) -> SlotFilterPopup*
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            r.press (slot, Row::filterChip);
            SafePopup popup;
            r.ui.waitUntil ([&]
                            {
                                auto& desktop = juce::Desktop::getInstance();
                                for (int i = 0; i < desktop.getNumComponents() && popup == nullptr; ++i)
                                    popup = WindowDriver::find<SlotFilterPopup> (*desktop.getComponent (i));
                                return popup != nullptr && popup->isShowing();
                            });
            pumpFor (150);
            if (popup != nullptr && popup->isShowing())
                return popup.getComponent();
            WindowDriver::waitUntil ([&] { return popup == nullptr; }, 1000);
        }
        return nullptr;
    };
    auto chip = [] (SlotFilterPopup& popup, const juce::String& label)
    {
        for (const auto& c : popup.getChips())
            if (c.label == label)
                return c.bounds.getCentre();
        return juce::Point<int>();
    };

    auto* popup = openPopup (0);
    ASSERT_NE (popup, nullptr);
    r.ui.click (*popup, chip (*popup, "kicks"));
    EXPECT_EQ (r.stored()[0].filterJson, "{\"categories\": [1], \"tags\": []}");
    EXPECT_TRUE (r.library.stemOf (r.controller.getPicks()[0]).startsWith ("kick"));
    r.ui.click (*popup, chip (*popup, "synth"));
    EXPECT_EQ (r.stored()[0].filterJson, "{\"categories\": [1, 8], \"tags\": []}");
    EXPECT_EQ (r.row (0).getView().filterLabel, "kicks, synth");
    r.ui.click (*popup, chip (*popup, "all"));
    EXPECT_EQ (r.stored()[0].filterJson, "");
    juce::Component::SafePointer<SlotFilterPopup> safe (popup);
    r.ui.key (juce::KeyPress::escapeKey);
    ASSERT_TRUE (r.ui.waitUntil ([&] { return safe == nullptr; }));

    // A locked slot's filter is saved, its sample stays.
    popup = openPopup (1);
    ASSERT_NE (popup, nullptr);
    r.ui.click (*popup, chip (*popup, "snares"));
    EXPECT_EQ (r.stored()[1].filterJson, "{\"categories\": [2], \"tags\": []}");
    EXPECT_EQ (r.controller.getPicks()[1], locked);
    safe = popup;
    r.ui.key (juce::KeyPress::escapeKey);
    ASSERT_TRUE (r.ui.waitUntil ([&] { return safe == nullptr; }));
}

TEST (ControllersStackControllerGui, AVolumeDragUnderABusyDatabaseNeverWaitsAndStoresTheLastValue)
{
    BoundRack r;
    r.controller.showStack (-1);
    auto& slider = r.row (1).getVolumeSlider();
    slider.setValue (1.0, juce::sendNotificationSync);
    ASSERT_TRUE (r.ui.waitUntil ([&] { return r.stored()[1].volume == 1.0f; }));

    // Another writer holds the database while the user drags, until the test lets it go
    // (or gives up waiting, which a drag that waits for the database would make it do).
    juce::WaitableEvent writerFree;
    std::atomic<bool> writerHeld { false }, writerGaveUp { false };
    std::thread busyWriter ([&]
                            {
                                const juce::ScopedLock sl (r.db().connection.writerLock);
                                writerHeld = true;
                                writerGaveUp = ! writerFree.wait (20000);
                            });
    ASSERT_TRUE (r.ui.waitUntil ([&] { return writerHeld.load(); }));

    int changes = 0;
    slider.onDragStart = [&] { changes = 0; };
    const auto previous = slider.onValueChange;
    slider.onValueChange = [&] { ++changes; previous(); };
    const auto thumb = juce::Point<int> ((int) slider.getPositionOfValue (slider.getValue()), slider.getHeight() / 2);
    r.ui.drag (slider, thumb, { 2, slider.getHeight() / 2 }, {}, 12);
    pumpFor (200);
    // The whole drag ran while the writer still held the database: nothing on the message
    // thread waited for it.
    EXPECT_FALSE (writerGaveUp.load()) << "the drag waited for the database writer";
    EXPECT_GT (changes, 3);

    writerFree.signal();
    busyWriter.join();
    // The newest value lands, in fewer writes than there were changes.
    EXPECT_TRUE (r.ui.waitUntil ([&] { return r.stored()[1].volume == (float) slider.getValue(); }));
    EXPECT_LT (slider.getValue(), 0.2);
    EXPECT_FLOAT_EQ (r.mixer().slots[1].gain.load(), (float) slider.getValue());
}

// Random picks drawn in the background come back whenever their worker is done: each lands
// on the slot it was drawn for, wherever a removal has moved that slot, a slot re-rolled
// again takes only its newest pick, and a pick for a stack no longer shown is dropped.
TEST (ControllersStackControllerGui, PicksDrawnInTheBackgroundLandOnTheirOwnSlotsNewestFirst)
{
    BoundRack r;
    r.controller.showStack (-1);
    const int stackId = r.controller.getCurrentStackId();
    // The draws are held here and handed back in the order the test chooses.
    std::vector<std::pair<std::function<StackController::LoadedStack()>, std::function<void (StackController::LoadedStack)>>> held;
    const auto holdReads = [&held] (auto read, auto then) { held.emplace_back (std::move (read), std::move (then)); };
    r.controller.loadInBackground = holdReads;
    const auto handBack = [&held] (size_t i) { held[i].second (held[i].first()); };

    // Slot 3 narrowed to snares, slot 2 to kicks: whatever is drawn shows whose pick it is.
    r.controller.toggleSlotFilter (3, 2);
    r.controller.toggleSlotFilter (2, 1);
    ASSERT_EQ (held.size(), 2u);
    handBack (0);
    handBack (1);
    EXPECT_TRUE (r.library.stemOf (r.controller.getPicks()[3]).startsWith ("snare"));
    EXPECT_TRUE (r.library.stemOf (r.controller.getPicks()[2]).startsWith ("kick"));
    held.clear();

    // The kick slot re-rolled, then slot 0 removed before its pick comes: the kick lands on
    // slot 1, the kick slot's new place, and the snare slot after it keeps its snare.
    const auto before = r.controller.getPicks();
    r.press (2, Row::reroll);
    ASSERT_EQ (held.size(), 1u);
    EXPECT_EQ (r.controller.getPicks()[2], before[2]) << "the slot changed before its pick came";
    r.press (0, Row::remove);
    ASSERT_EQ (r.records().size(), 3u);
    handBack (0);
    EXPECT_TRUE (r.library.stemOf (r.controller.getPicks()[1]).startsWith ("kick"));
    EXPECT_EQ (r.controller.getPicks()[0], before[1]);
    EXPECT_EQ (r.controller.getPicks()[2], before[3]);
    EXPECT_EQ (r.stored()[1].currentSampleId, r.controller.getPicks()[1]);
    held.clear();

    // Two re-rolls of the kick slot, handed back newest first: the older one is dropped.
    // Its filter changes between them, so each pick tells which draw it came from.
    r.press (1, Row::reroll);
    r.controller.loadInBackground = nullptr;
    r.controller.toggleSlotFilter (1, 1); // kicks off: any sample, drawn at once
    r.controller.toggleSlotFilter (1, 8); // pads
    r.controller.loadInBackground = holdReads;
    r.press (1, Row::reroll);
    ASSERT_EQ (held.size(), 2u);
    handBack (1);
    const int newest = r.controller.getPicks()[1];
    EXPECT_TRUE (r.library.stemOf (newest).startsWith ("pad"));
    handBack (0);
    EXPECT_EQ (r.controller.getPicks()[1], newest) << "an older re-roll replaced the newest";
    EXPECT_EQ (r.stored()[1].currentSampleId, newest);
    held.clear();

    // Picks that come back after another stack is shown are dropped.
    r.ui.click (r.button ("Shuffle all unlocked slots"));
    ASSERT_EQ (held.size(), 3u);
    r.controller.loadInBackground = nullptr;
    const int other = r.controller.createStack();
    r.controller.showStack (other);
    const auto otherPicks = r.controller.getPicks();
    for (size_t i = 0; i < held.size(); ++i)
        handBack (i);
    EXPECT_EQ (r.controller.getPicks(), otherPicks);
    EXPECT_EQ (r.db().stacks.slots (stackId).size(), 3u);
}
