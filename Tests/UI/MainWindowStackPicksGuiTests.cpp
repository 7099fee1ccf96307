// A stack slot's random pick searches the whole library. In the composed window the rack's
// "Shuffle", a slot's re-roll and "+ Add Slot" draw it on a worker: the message thread runs
// no random pick, and while the workers are held the slots keep showing and storing the
// samples they had; once the draws come back the slots take, store and show their new
// picks. A slot locked while its pick is on its way keeps the sample the user locked. A slot
// clicked auditions its pick with the row read on a worker.
#include "Controllers/StackController.h"
#include "Controllers/StackSlotWriter.h"
#include "Support/MessageThreadStatements.h"
#include "Support/PoolHeld.h"
#include "TransportWindowSupport.h"
#include "UI/MessageThreadWatchdog.h"
#include "UI/SidebarPanel.h"
#include "UI/StackRackPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>

using namespace velto::test;

namespace
{
using Row = StackRackPanel::SlotRow;

// Detected tempos 80, 83, 86…, or none.
std::vector<TransportLibrary::Entry> twelveSamples (bool withTempos)
{
    std::vector<TransportLibrary::Entry> entries;
    for (int i = 0; i < 12; ++i)
        entries.push_back ({ "pick_" + juce::String (i).paddedLeft ('0', 2) + ".wav", 0.2, withTempos ? 80 + 3 * i : 0 });
    return entries;
}

struct StackWindow
{
    explicit StackWindow (bool withTempos = true) : lib (twelveSamples (withTempos))
    {
        ui = std::make_unique<WindowDriver>();
        auto& sidebar = *main().getSidebar();
        // The click rebuilds the sidebar's items, so it comes after the walk over them.
        std::optional<juce::Point<int>> newStack;
        for (const auto& item : sidebar.getContent().getItems())
            if (item.label == "+ New Stack")
                newStack = item.bounds.getCentre();
        EXPECT_TRUE (newStack.has_value());
        if (newStack.has_value())
            ui->click (sidebar.getContent(), *newStack);
        rack = main().getStackRack();
        stacks = main().getStackController();
        EXPECT_TRUE (ui->waitUntil ([this]
        {
            return rack->isShowing() && rows() == 4 && stacks->getPicks().size() == 4u
                   && std::all_of (stacks->getPicks().begin(), stacks->getPicks().end(), [] (int id) { return id >= 0; });
        }, 20000));
    }

    MainComponent& main() { return ui->main(); }
    int rows() { return (int) rack->getContent().getRows().size(); }
    Row& row (int i) { return *rack->getContent().getRows()[(size_t) i]; }
    void press (int slot, int zone)
    {
        auto& r = row (slot);
        rack->getViewport().setViewPosition (0, r.getY());
        ui->click (r, r.getZoneBounds (zone).getCentre());
    }
    juce::StringArray shownNames()
    {
        juce::StringArray names;
        for (const auto& view : rack->getSlots())
            names.add (view.name);
        return names;
    }
    int tempoOf (int sampleId)
    {
        for (const auto& [name, id] : lib.ids)
            if (id == sampleId)
                return 80 + 3 * juce::File (name).getFileNameWithoutExtension().getTrailingIntValue();
        return 0;
    }
    juce::String nameOf (int sampleId)
    {
        for (const auto& [name, id] : lib.ids)
            if (id == sampleId)
                return juce::File (name).getFileNameWithoutExtension();
        return {};
    }
    // The slot rows once the writer has written what was posted.
    std::vector<StackSlotRecord> stored()
    {
        EXPECT_TRUE (ui->waitUntil ([this] { return ! stacks->getSlotWriter().isPending(); }));
        return main().getDatabase().stacks.slots (stacks->getCurrentStackId());
    }

    TransportLibrary lib;
    std::unique_ptr<WindowDriver> ui;
    StackRackPanel* rack = nullptr;
    StackController* stacks = nullptr;
};
} // namespace

TEST (UIMainWindowStackPicksGui, ShuffleRerollAndAddSlotDrawTheirPicksOffTheMessageThread)
{
    StackWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;

    struct Case
    {
        const char* gesture;
        std::function<void()> press;
        int rowsAfter;  // rows shown at once
        bool lockFirst; // slot 0 is locked while its pick is on its way
    };
    const std::vector<Case> cases {
        { "Shuffle", [&] { ui.click (*WindowDriver::findButton (*w.rack, "Shuffle all unlocked slots")); }, 4, false },
        { "re-roll of slot 2", [&] { w.press (2, Row::reroll); }, 4, false },
        { "Shuffle, then a lock", [&] { ui.click (*WindowDriver::findButton (*w.rack, "Shuffle all unlocked slots")); }, 4, true },
        { "+ Add Slot", [&] { ui.click (*WindowDriver::findButton (*w.rack, "+ Add Slot")); }, 5, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gesture);
        const auto picksBefore = w.stacks->getPicks();
        const auto namesBefore = w.shownNames();
        // Every random pick reads the library in the shuffle order.
        MessageThreadStatements picksHere (w.main().getDatabase(), "ORDER BY RANDOM_KEY", MessageThreadStatements::Match::anywhere);
        auto held = std::make_unique<PoolHeld> (w.main().getBrowserPool());
        MessageThreadWatchdog watchdog (700.0);
        watchdog.start();
        c.press();
        if (c.lockFirst)
            w.press (0, Row::lock);
        pumpFor (300);
        watchdog.stop();
        EXPECT_EQ (picksHere.count(), 0) << "random picks drawn on the message thread";
        EXPECT_TRUE (watchdog.getStalls().empty()) << "the window waited " << watchdog.longestMilliseconds() << " ms";
        // The draws wait for the held workers: the slots keep what they had.
        ASSERT_EQ (w.rows(), c.rowsAfter);
        for (size_t i = 0; i < picksBefore.size(); ++i)
        {
            EXPECT_EQ (w.stacks->getPicks()[i], picksBefore[i]) << i;
            EXPECT_EQ (w.shownNames()[(int) i], namesBefore[(int) i]) << i;
        }
        if (c.rowsAfter > (int) picksBefore.size())
            EXPECT_LT (w.stacks->getPicks().back(), 0) << "the new slot's pick came before its draw";

        held.reset();
        ASSERT_TRUE (ui.waitUntil ([&]
        {
            const auto& picks = w.stacks->getPicks();
            return w.main().getBrowserPool().getNumJobs() == 0 && std::all_of (picks.begin(), picks.end(), [] (int id) { return id >= 0; });
        }, 5000));
        pumpFor (100);
        const auto picks = w.stacks->getPicks();
        const auto stored = w.stored();
        ASSERT_EQ (stored.size(), (size_t) c.rowsAfter);
        ASSERT_EQ (picks.size(), (size_t) c.rowsAfter);
        for (size_t i = 0; i < picks.size(); ++i)
        {
            EXPECT_EQ (stored[i].currentSampleId, picks[i]) << i;
            EXPECT_EQ (w.shownNames()[(int) i], w.nameOf (picks[i])) << i;
        }
        if (c.lockFirst)
        {
            EXPECT_EQ (picks[0], picksBefore[0]) << "the locked slot took the pick drawn before the lock";
            EXPECT_TRUE (stored[0].locked);
            EXPECT_EQ (stored[0].lockedSampleId, picksBefore[0]);
            w.press (0, Row::lock);
            ASSERT_FALSE (w.stored()[0].locked);
        }
    }
}

TEST (UIMainWindowStackPicksGui, SlotsShowTheirPicksWithoutReadingTheirRowsOnTheMessageThread)
{
    StackWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;
    auto& sidebar = *w.main().getSidebar();
    const auto clickSidebar = [&] (const juce::String& label)
    {
        for (const auto& item : sidebar.getContent().getItems())
            if (item.label == label)
                return ui.click (sidebar.getContent(), item.bounds.getCentre());
        ADD_FAILURE() << "no " << label << " in the sidebar";
    };

    // What the rack shows of a slot comes with its pick, however the pick came: a random
    // pick landing, a new slot's, the stack read again when it is shown again.
    struct Case
    {
        const char* gesture;
        std::function<void()> press;
        int rows;
    };
    const std::vector<Case> cases {
        { "Shuffle", [&] { ui.click (*WindowDriver::findButton (*w.rack, "Shuffle all unlocked slots")); }, 4 },
        { "re-roll of slot 1", [&] { w.press (1, Row::reroll); }, 4 },
        { "+ Add Slot", [&] { ui.click (*WindowDriver::findButton (*w.rack, "+ Add Slot")); }, 5 },
        { "the stack shown again", [&]
          {
              clickSidebar ("Likes");
              ASSERT_TRUE (ui.waitUntil ([&] { return ! w.rack->isShowing(); }));
              clickSidebar ("Stack 1");
          }, 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gesture);
        const int resolutionsBefore = w.stacks->getResolutionCount();
        MessageThreadStatements rowReads (w.main().getDatabase(), "FROM SAMPLES WHERE ID=?", MessageThreadStatements::Match::anywhere);
        c.press();
        ASSERT_TRUE (ui.waitUntil ([&]
        {
            const auto& picks = w.stacks->getPicks();
            return w.rack->isShowing() && w.stacks->getResolutionCount() > resolutionsBefore && w.rows() == c.rows
                   && w.main().getBrowserPool().getNumJobs() == 0 && (int) picks.size() == c.rows
                   && std::all_of (picks.begin(), picks.end(), [] (int id) { return id >= 0; });
        }, 5000));
        pumpFor (100);
        EXPECT_EQ (rowReads.count(), 0) << "slot rows read on the message thread";
        const auto picks = w.stacks->getPicks();
        for (size_t i = 0; i < picks.size(); ++i)
            EXPECT_EQ (w.shownNames()[(int) i], w.nameOf (picks[i])) << i;
    }

    // A slot's sample gone from the library since its pick: the next change of the rack
    // shows the slot without it, its row read again on a worker.
    const int gone = w.stacks->getPicks()[1];
    w.main().getDatabase().removeSample (gone);
    MessageThreadStatements rowReads (w.main().getDatabase(), "SELECT", MessageThreadStatements::Match::prefix);
    w.press (0, Row::mute);
    EXPECT_TRUE (ui.waitUntil ([&] { return w.shownNames()[1].isEmpty(); })) << "the rack still shows a removed sample";
    if (w.stacks->getPicks()[0] != gone)
        EXPECT_EQ (w.shownNames()[0], w.nameOf (w.stacks->getPicks()[0]));
    EXPECT_EQ (rowReads.count(), 0) << "the rack read the library on the message thread";
}

// A slot's mode change, a slot's removal and the stack's tempo push the slots to the mixer
// again with what their picks brought: no slot row is read on the message thread, and each
// mixer slot plays its own sample's tempo in its mode. A sample retimed since its pick is
// read again on a worker, and its slot then plays the new tempo.
TEST (UIMainWindowStackPicksGui, ModeRemovalAndTempoChangesReadNoSlotRowOnTheMessageThread)
{
    StackWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;
    auto* mixer = w.main().getAudioEngine().stackMixer.load();
    ASSERT_NE (mixer, nullptr);
    const auto slotsPlayTheirPicks = [&]
    {
        const auto& picks = w.stacks->getPicks();
        const auto& records = w.stacks->getRecords();
        for (size_t i = 0; i < picks.size(); ++i)
        {
            EXPECT_EQ (mixer->slots[i].bpm.load(), (double) w.tempoOf (picks[i])) << "slot " << i;
            EXPECT_EQ (mixer->slots[i].sync.load(), records[i].playMode == 1) << "slot " << i;
        }
    };
    const auto typeTempo = [&] (const juce::String& text)
    {
        auto& label = w.rack->getTempoLabel();
        ui.click (label);
        auto* editor = label.getCurrentTextEditor();
        ASSERT_NE (editor, nullptr);
        ui.typeInto (*editor, text);
        ui.key (juce::KeyPress::returnKey);
    };

    struct Case
    {
        const char* gesture;
        std::function<void()> press;
        int rows;
    };
    const std::vector<Case> cases {
        { "slot 1 to SYNC", [&] { w.press (1, Row::modeBadge); }, 4 },
        { "slot 3 to SYNC", [&] { w.press (3, Row::modeBadge); }, 4 },
        { "stack tempo 97", [&] { typeTempo ("97"); }, 4 },
        { "slot 0 removed", [&] { w.press (0, Row::remove); }, 3 },
        { "slot 1 back to FREE", [&] { w.press (1, Row::modeBadge); }, 3 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gesture);
        {
            MessageThreadStatements rowReads (w.main().getDatabase(), "FROM SAMPLES WHERE ID=?", MessageThreadStatements::Match::anywhere);
            c.press();
            ASSERT_FALSE (::testing::Test::HasFatalFailure());
            pumpFor (100);
            EXPECT_EQ (rowReads.count(), 0) << "slot rows read on the message thread";
        }
        ASSERT_EQ (w.rows(), c.rows);
        slotsPlayTheirPicks();
    }
    EXPECT_EQ (w.stacks->getTempo(), 97);

    // Retimed behind the rack's back: the next change of the rack reads the row again on a
    // worker, and the slot plays the tempo set by hand.
    const int retimed = w.stacks->getPicks()[0];
    w.main().getDatabase().setManualBpmKey ({ retimed }, 133, -1);
    w.press (2, Row::mute);
    EXPECT_TRUE (ui.waitUntil ([&] { return mixer->slots[0].bpm.load() == 133.0; })) << "the slot plays the tempo of its pick";
}

// A SYNC slot warns of a sample without a tempo. A sample the detector found no tempo in but
// whose tempo the user set by hand syncs to that tempo, and so carries no warning; one with
// neither keeps it.
TEST (UIMainWindowStackPicksGui, ASyncSlotWarnsOnlyOfASampleWithNoTempoDetectedOrSetByHand)
{
    StackWindow w (false);
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;
    const auto picks = w.stacks->getPicks();
    ASSERT_EQ (picks.size(), 4u);
    w.main().getDatabase().setManualBpmKey ({ picks[0] }, 87, -1);
    // Random picks may repeat a sample: the other SYNC slot is one that plays another.
    int other = 1;
    while (other < 4 && picks[(size_t) other] == picks[0])
        ++other;
    ASSERT_LT (other, 4) << "every slot drew the same sample";
    const int free = other == 1 ? 2 : 1;

    w.press (0, Row::modeBadge);
    w.press (other, Row::modeBadge);
    ASSERT_TRUE (ui.waitUntil ([&] { return w.stored()[0].playMode == 1 && w.stored()[(size_t) other].playMode == 1; }));
    // The rows read again since the tempo was set come back on a worker.
    EXPECT_TRUE (ui.waitUntil ([&] { return ! w.rack->getSlots()[0].tempoWarning; }, 3000))
        << "a slot synced to the tempo set by hand warns of no tempo";
    EXPECT_TRUE (w.rack->getSlots()[(size_t) other].tempoWarning);
    EXPECT_FALSE (w.rack->getSlots()[(size_t) free].tempoWarning) << "a FREE slot warns";
}

// A slot clicked auditions its pick with the row read on a worker: the message thread reads
// no sample row, and the sample loaded is the slot's own, also for slots clicked one after
// the other without waiting.
TEST (UIMainWindowStackPicksGui, ASlotClickedAuditionsItsPickWithoutReadingItsRowOnTheMessageThread)
{
    StackWindow w;
    ASSERT_FALSE (::testing::Test::HasFailure());
    auto& ui = *w.ui;
    ui.startFakeAudio();
    auto& active = *w.main().getActiveSample();
    const auto clickName = [&] (int slot)
    {
        auto& r = w.row (slot);
        w.rack->getViewport().setViewPosition (0, r.getY());
        ui.click (r, r.getNameBounds().getCentre());
    };

    struct Case
    {
        const char* gesture;
        std::vector<int> slots; // clicked in turn; the last one's pick is the one loaded
    };
    const std::vector<Case> cases {
        { "slot 2", { 2 } },
        { "slot 0", { 0 } },
        { "slots 1 then 3 at once", { 1, 3 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.gesture);
        const auto picks = w.stacks->getPicks();
        const int expected = picks[(size_t) c.slots.back()];
        // Every read of a sample's row starts so.
        MessageThreadStatements rowReads (w.main().getDatabase(), "SELECT ID,FILENAME,FILEPATH");
        for (int slot : c.slots)
            clickName (slot);
        ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == expected; }))
            << "loaded " << active.currentSampleId << " for " << expected;
        pumpFor (200);
        EXPECT_EQ (rowReads.count(), 0) << "slot rows read on the message thread";
        EXPECT_EQ (active.currentSampleId, expected);
        EXPECT_EQ (w.main().getFileNameText(), w.nameOf (expected) + ".wav");
    }
}
