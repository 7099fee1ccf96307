// The stack controller on a small library of real files with the engine's real mixer (no
// device): creating, showing and deleting stacks, slot resolution, random picks and
// playback state.
#include "Controllers/StackController.h"

#include "Audio/AudioEngine.h"
#include "Audio/StackMixerSource.h"
#include "Support/StackFixtureLibrary.h"
#include "UI/StackRackPanel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace velto::test;

namespace
{
struct StackHarness
{
    StackHarness()
    {
        controller.getInactiveFolderPaths = [this] { return library.database->folders.inactivePaths(); };
        controller.onStacksChanged = [this] { ++stacksChanged; };
    }

    DatabaseManager& db() { return *library.database; }
    StackMixerSource* mixer() { return engine.stackMixer.load(); }
    juce::String pickStem (int slot) { return library.stemOf (controller.getPicks()[(size_t) slot]); }
    // The rows once the slot writer, off the message thread, has written what was posted.
    std::vector<StackSlotRecord> stored (int stackId)
    {
        EXPECT_TRUE (pumpUntil ([this] { return ! controller.getSlotWriter().isPending(); }));
        return db().stacks.slots (stackId);
    }

    StackFixtureLibrary library;
    juce::AudioDeviceManager deviceManager;
    AudioEngine engine { deviceManager };
    StackRackPanel panel;
    StackController controller { *library.database, engine, panel };
    int stacksChanged = 0;
};

StackSlotRecord slotWith (bool locked, int lockedId, int currentId, const juce::String& filter = {})
{
    StackSlotRecord r;
    r.locked = locked;
    r.lockedSampleId = lockedId;
    r.currentSampleId = currentId;
    r.filterJson = filter;
    return r;
}
} // namespace

TEST (ControllersStackController, FirstShowCreatesStackOneWithFourPickedSlots)
{
    StackHarness h;
    h.controller.showStack (-1);

    const auto stacks = h.db().stacks.list();
    ASSERT_EQ (stacks.size(), 1u);
    EXPECT_EQ (stacks[0].second, "Stack 1");
    EXPECT_EQ (h.controller.getCurrentStackId(), stacks[0].first);
    EXPECT_EQ (h.stacksChanged, 1);
    EXPECT_EQ (h.controller.getTempo(), 120);
    EXPECT_TRUE (h.controller.isLooping());

    // Four FREE slots without filters, each drawn at random and stored with its pick.
    const auto stored = h.stored (stacks[0].first);
    ASSERT_EQ (stored.size(), 4u);
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (stored[(size_t) i].slotIndex, i);
        EXPECT_EQ (stored[(size_t) i].playMode, 0);
        EXPECT_TRUE (stored[(size_t) i].filterJson.isEmpty());
        EXPECT_GE (h.controller.getPicks()[(size_t) i], 0);
        EXPECT_EQ (stored[(size_t) i].currentSampleId, h.controller.getPicks()[(size_t) i]);
    }

    // The rack shows it; the mixer holds the four slots.
    EXPECT_EQ (h.panel.getStackName(), "Stack 1");
    ASSERT_EQ (h.panel.getSlots().size(), 4u);
    EXPECT_EQ (h.panel.getSlots()[0].name, h.pickStem (0));
    EXPECT_EQ (h.panel.getSlots()[0].filterLabel, "All");
    EXPECT_TRUE (h.panel.isAddSlotEnabled());
    ASSERT_NE (h.mixer(), nullptr);
    EXPECT_EQ (h.mixer()->getSlotCount(), 4);

    // Shown again, a stack keeps its picks.
    const auto picks = h.controller.getPicks();
    h.controller.showStack (stacks[0].first);
    EXPECT_EQ (h.controller.getPicks(), picks);
}

TEST (ControllersStackController, NewStacksAreNumberedByCountAndAbsentIdsShowEmpty)
{
    StackHarness h;
    EXPECT_GE (h.controller.createStack(), 0);
    const int second = h.controller.createStack();
    EXPECT_EQ (h.db().stacks.list().back().second, "Stack 2");
    h.db().stacks.rename (second, "Stack 3");
    h.controller.createStack();
    const auto stacks = h.db().stacks.list();
    ASSERT_EQ (stacks.size(), 3u);
    EXPECT_EQ (stacks[2].second, "Stack 3"); // named by count, a clash or not
    EXPECT_EQ (h.db().stacks.slots (stacks[2].first).size(), 4u);
    EXPECT_EQ (h.stacksChanged, 3);

    // createStack does not show what it made.
    EXPECT_EQ (h.controller.getCurrentStackId(), -1);

    h.controller.showStack (9999);
    EXPECT_EQ (h.controller.getStackName(), "Stack");
    EXPECT_EQ (h.controller.getTempo(), 120);
    EXPECT_TRUE (h.controller.isLooping());
    EXPECT_TRUE (h.controller.getRecords().empty());
    EXPECT_TRUE (h.panel.getSlots().empty());
}

TEST (ControllersStackController, SlotsResolveLockedThenLastPickThenAtRandom)
{
    StackHarness h;
    auto& c = h.controller;
    const int kick = h.library.id ("kick_1"), snare = h.library.id ("snare_2");

    struct Case
    {
        const char* what;
        StackSlotRecord record;
        juce::String expected; // stem, "" for nothing, "snare*" for any snare
    };
    const Case cases[] = {
        { "locked wins over the last pick", slotWith (true, kick, snare), "kick_1" },
        { "locked without a sample falls back to the last pick", slotWith (true, -1, snare), "snare_2" },
        { "the last pick when unlocked", slotWith (false, kick, snare), "snare_2" },
        { "random by filter without either", slotWith (false, -1, -1, "{\"categories\": [2], \"tags\": []}"), "snare*" },
        { "a sample gone from the library is nothing", slotWith (true, 99999, snare), "" },
        { "a filter that matches nothing is nothing", slotWith (false, -1, -1, "{\"categories\": [5], \"tags\": []}"), "" },
    };
    for (const auto& k : cases)
    {
        const auto resolved = c.resolveForSlot (k.record);
        const auto stem = h.library.stemOf (resolved.id);
        if (k.expected == "snare*")
            EXPECT_TRUE (stem.startsWith ("snare")) << k.what;
        else
            EXPECT_EQ (stem, k.expected) << k.what;
        EXPECT_EQ (resolved.exists, resolved.id >= 0) << k.what;
    }

    // The resolved fields come from the sample's row.
    const auto pad = c.resolveLocked (h.library.id ("pad_1"));
    EXPECT_TRUE (pad.isLoop);
    EXPECT_DOUBLE_EQ (pad.bpm, 120.0);
    EXPECT_EQ (pad.category, 8);
    EXPECT_EQ (pad.file, h.library.keys.getChildFile ("pad_1.wav"));
    // A tempo set by hand is the one the slot syncs to.
    h.db().setManualBpmKey ({ h.library.id ("pad_1") }, 96, -1);
    EXPECT_DOUBLE_EQ (c.resolveLocked (h.library.id ("pad_1")).bpm, 96.0);

    // A picked sample whose file is gone keeps its pick but is not playable.
    h.library.drums.getChildFile ("kick_2.wav").deleteFile();
    const auto gone = c.resolveLocked (h.library.id ("kick_2"));
    EXPECT_EQ (gone.id, h.library.id ("kick_2"));
    EXPECT_FALSE (gone.exists);
}

TEST (ControllersStackController, RandomPicksHonourFiltersAndLeaveInactiveFoldersOut)
{
    StackHarness h;
    auto& c = h.controller;

    std::set<juce::String> seen;
    for (int i = 0; i < 40; ++i)
        seen.insert (h.library.stemOf (c.resolveRandom (SlotFilter::parse ("{\"categories\": [1, 8], \"tags\": []}")).id));
    for (const auto& stem : seen)
        EXPECT_TRUE (stem.startsWith ("kick") || stem.startsWith ("pad")) << stem;
    EXPECT_GT (seen.size(), 2u); // successive picks differ

    // Tags must all be present.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (h.library.stemOf (c.resolveRandom (SlotFilter::parse ("{\"categories\": [], \"tags\": [\"dusty\"]}")).id),
                   "snare_3");

    // A folder switched off between picks is never drawn from again.
    h.db().folders.setActive (h.library.drums.getFullPathName(), false);
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE (h.library.stemOf (c.resolveRandom ({}).id).startsWith ("pad"));
    EXPECT_EQ (c.resolveRandom (SlotFilter::parse ("{\"categories\": [1], \"tags\": []}")).id, -1);

    // The query itself: shuffled, with a seed in range and the folders left out.
    const auto query = StackController::randomPickQuery ({}, { "/x" }, true);
    EXPECT_EQ (query.sortColumn, 1);
    EXPECT_GE (query.shuffleSeed, 1);
    EXPECT_TRUE (query.useFts);
    EXPECT_EQ (query.excludedFolders.size(), 1);
}

TEST (ControllersStackController, PlayStopPlayKeepsPicksAndQueriesNothing)
{
    StackHarness h;
    auto& c = h.controller;
    c.showStack (-1);
    const auto picks = c.getPicks();
    const int resolutions = c.getResolutionCount();

    c.play();
    EXPECT_TRUE (c.isPlaying());
    EXPECT_TRUE (h.panel.isPlaying());
    EXPECT_TRUE (h.mixer()->playing.load());
    c.stop();
    EXPECT_FALSE (c.isPlaying());
    EXPECT_FALSE (h.panel.isPlaying());
    EXPECT_FALSE (h.mixer()->playing.load());
    c.togglePlay();
    EXPECT_TRUE (c.isPlaying());
    EXPECT_EQ (c.getPicks(), picks);
    EXPECT_EQ (c.getResolutionCount(), resolutions);

    // Leaving the stacks view removes the mixer; the next play resolves again.
    c.clearAndStop();
    EXPECT_EQ (h.mixer(), nullptr);
    EXPECT_FALSE (h.panel.isPlaying());
    EXPECT_EQ (c.getRecords().size(), 4u);
    c.play();
    ASSERT_NE (h.mixer(), nullptr);
    EXPECT_GT (c.getResolutionCount(), resolutions);
    EXPECT_EQ (c.getPicks(), picks); // the last picks, read again

    // Deleting the shown stack stops it and removes the mixer.
    c.deleteStack (c.getCurrentStackId());
    EXPECT_EQ (c.getCurrentStackId(), -1);
    EXPECT_FALSE (c.isPlaying());
    EXPECT_EQ (h.mixer(), nullptr);
    EXPECT_TRUE (h.db().stacks.list().empty());
}

TEST (ControllersStackController, MissingPicksAreStoredAsNothingAndLockedSlotsStayEmpty)
{
    StackHarness h;
    auto& c = h.controller;
    const int id = c.createStack();
    auto slots = h.db().stacks.slots (id);
    slots[0] = slotWith (false, -1, 99999);    // last pick gone: nothing now, drawn next time
    slots[1] = slotWith (true, 99999, -1);     // locked to a gone sample: stays empty
    slots[2] = slotWith (false, -1, h.library.id ("pad_2"));
    slots[2].playMode = 1;
    for (int i = 0; i < (int) slots.size(); ++i)
        slots[(size_t) i].slotIndex = i;
    h.db().stacks.saveSlots (id, slots);

    c.showStack (id);
    EXPECT_EQ (c.getPicks()[0], -1);
    EXPECT_EQ (c.getPicks()[1], -1);
    EXPECT_EQ (c.getPicks()[2], h.library.id ("pad_2"));
    EXPECT_EQ (h.stored (id)[1].currentSampleId, -1);
    EXPECT_TRUE (h.panel.getSlots()[1].name.isEmpty());
    EXPECT_EQ (h.panel.getSlots()[2].name, "pad_2");
    EXPECT_FALSE (h.panel.getSlots()[2].tempoWarning);
    // The mixer's pattern shows while the record keeps 0 (automatic).
    EXPECT_NE (h.panel.getSlots()[2].seqPattern, 0);
    EXPECT_EQ (h.stored (id)[2].seqPattern, 0);

    // The next full resolution draws the unlocked slot anew; the locked one stays empty.
    c.clearAndStop();
    c.showStack (id);
    EXPECT_GE (c.getPicks()[0], 0);
    EXPECT_EQ (c.getPicks()[1], -1);
}

TEST (ControllersStackController, ShowingAStackNeverWaitsForTheColumnsAnotherThreadBringsUpToDate)
{
    // A browser read elsewhere holds the in-memory columns while it takes in a commit's rows
    // (a long patch during analysis). The stack's random picks, made on the message thread,
    // are read without them instead of waiting.
    StackHarness h;
    auto& queries = h.db().queries;
    ASSERT_TRUE (queries.warmColumns ({}));
    h.db().setSampleRating (h.library.id ("kick_1"), 3);

    juce::WaitableEvent entered, release;
    std::atomic<bool> holding { false };
    queries.onColumnsCatchingUp = [&]
    {
        holding = true;
        entered.signal();
        release.wait (5000); // only bounds the run when the picks do wait
        holding = false;
    };
    std::thread browserRead ([&] { queries.queryPage (StackController::randomPickQuery ({}, {}, false), 1, 0, {}); });
    ASSERT_TRUE (entered.wait (10000));

    h.controller.showStack (-1);
    const bool pickedWhileHeld = holding.load();
    release.signal();
    browserRead.join();
    queries.onColumnsCatchingUp = nullptr;

    EXPECT_TRUE (pickedWhileHeld);
    ASSERT_EQ (h.controller.getPicks().size(), 4u);
    for (const int pick : h.controller.getPicks())
        EXPECT_GE (pick, 0);
    EXPECT_EQ (h.panel.getSlots().size(), 4u);
}
