// The waveform and galaxy sample menu: its items for the waveform and the map with one
// and several targets and a missing record, and the waveform edits of the loaded sample
// (strip silence and its one-step undo), against a temporary library.
#include "SampleOperationsTestSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleMenuController.h"
#include "UI/UiSymbols.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
struct MenuFixture : SampleOpsFixture
{
    MenuFixture() : SampleOpsFixture ({ "kick_01.wav", "snare_02.wav", "hat_03.wav", "pad_04.wav" })
    {
        menu.getActiveSample = [this] { return &active; };
        menu.onSelectionChanged = [this] { ++selectionChanges; };
    }

    std::optional<SampleOpsFixture::Item> item (const juce::PopupMenu& m, int id)
    {
        for (const auto& i : itemsOf (m))
            if (i.id == id)
                return i;
        return std::nullopt;
    }

    ActiveSampleController active { &engine, &database, &formats, &pool, guard };
    SampleMenuController menu { ops, browser, panel, formats };
    int selectionChanges = 0;
};

const juce::String stripText = "Strip Silence (" + UiSymbols::minus() + " 40 dBFS)";
} // namespace

TEST (ControllersSampleMenu, WaveformAndMapMenusForOneAndSeveralTargets)
{
    MenuFixture f;
    auto& table = *f.panel.sampleTable;

    // From the waveform: the edits first, the loaded sample alone even inside a selection.
    // (ranges are inclusive and add to the selection)
    table.selectRangeOfRows (0, 2);
    auto kick = f.record (0);
    auto waveform = f.menu.prepare (0, &kick, true);
    ASSERT_TRUE (waveform.has_value());
    EXPECT_EQ (waveform->targets.ids, std::vector<int> ({ f.ids[0] }));
    EXPECT_EQ (table.getNumSelectedRows(), 3);
    const juce::StringArray expectedWaveform {
        stripText, "Undo Strip Silence", "Add Marker (M)", "Clear All Markers", "--",
        "Create Variation...", "Show Variations", "Find Similar Sounds", "--",
        "Show in File Manager", "Open with...", "Copy Path", "--",
        "Set Favourite", "Edit Tags...", "Rename...", "Batch Rename...", "--",
        "Export...", "Export Slices (Transients)", "Copy File",
        "Spot Raw (Single Clip)", "Spot Slices (Transients)", "--",
        "Remove from App", "Delete from Disk"
    };
    const auto waveformMenu = f.menu.buildMenu (*waveform);
    EXPECT_EQ (SampleOpsFixture::textsOf (waveformMenu), expectedWaveform);
    EXPECT_TRUE (f.item (waveformMenu, SampleMenuController::stripSilenceItem)->enabled);
    EXPECT_FALSE (f.item (waveformMenu, SampleMenuController::undoStripSilenceItem)->enabled);

    // From the map, inside a selection of three: the whole selection, with its block.
    table.deselectAllRows();
    table.selectRangeOfRows (1, 3);
    auto snare = f.record (2);
    auto map = f.menu.prepare (2, &snare, false);
    ASSERT_TRUE (map.has_value());
    EXPECT_EQ (map->targets.ids, std::vector<int> ({ f.ids[1], f.ids[2], f.ids[3] }));
    const auto texts = SampleOpsFixture::textsOf (f.menu.buildMenu (*map));
    EXPECT_FALSE (texts.contains (stripText));
    EXPECT_FALSE (texts.contains ("Batch Rename..."));
    for (const auto* text : { "Copy Files (3)", "Batch Rename Selected (3)...", "Tag Selected (3)...",
                              "Export Selected (3)...", "Remove Selected (3)" })
        EXPECT_TRUE (texts.contains (text)) << text;
    EXPECT_EQ (texts[texts.size() - 1], "Remove Selected (3)");

    // A dot whose sample is outside the list: no selection change, that sample alone.
    table.deselectAllRows();
    table.selectRangeOfRows (0, 1);
    auto hat = f.record (2);
    auto unselected = f.menu.prepare (-1, &hat, false);
    ASSERT_TRUE (unselected.has_value());
    EXPECT_EQ (unselected->targets.ids, std::vector<int> ({ f.ids[2] }));
    EXPECT_EQ (table.getNumSelectedRows(), 2);

    // An unselected row while others are selected becomes the only selection.
    auto row3 = f.menu.prepare (3, nullptr, false);
    ASSERT_TRUE (row3.has_value());
    EXPECT_EQ (row3->targets.ids, std::vector<int> ({ f.ids[3] }));
    EXPECT_EQ (table.getNumSelectedRows(), 1);

    // A missing sample: "Relink File..." in its own group, no variation.
    f.ops.onCreateVariation = [] (int) {};
    f.ops.hasVariationController = [] { return true; };
    auto missing = f.record (1);
    missing.isMissing = true;
    auto missingMenu = f.menu.buildMenu (*f.menu.prepare (-1, &missing, false));
    const auto missingTexts = SampleOpsFixture::textsOf (missingMenu);
    const int relink = missingTexts.indexOf ("Relink File...");
    ASSERT_GT (relink, 0);
    EXPECT_EQ (missingTexts[relink - 1], "--");
    EXPECT_EQ (missingTexts[relink + 1], "--");
    EXPECT_FALSE (f.item (missingMenu, SampleOperationsController::createVariationItem)->enabled);
    EXPECT_TRUE (f.item (f.menu.buildMenu (*map), SampleOperationsController::createVariationItem)->enabled);

    // Without the variation feature (at shutdown) both variation items are disabled.
    f.ops.onShowVariations = [] (int) {};
    f.ops.hasVariationController = [] { return false; };
    const auto gone = f.menu.buildMenu (*map);
    EXPECT_FALSE (f.item (gone, SampleOperationsController::createVariationItem)->enabled);
    EXPECT_FALSE (f.item (gone, SampleOperationsController::showVariationsItem)->enabled);

    // No cached record for the row and none given: no menu.
    f.browser.cache.reset ({});
    EXPECT_FALSE (f.menu.prepare (1, nullptr, false).has_value());
}

TEST (ControllersSampleMenu, StripSilenceSetsTheLoadedSelectionAndUndoesOnce)
{
    MenuFixture f;
    const auto file = f.pack.getChildFile ("sss.wav");
    const double rate = 48000.0;
    std::vector<float> samples = silence (1.0, rate);
    const auto sound = sine (500.0, 2.0, rate, 0.8f);
    samples.insert (samples.end(), sound.begin(), sound.end());
    const auto tail = silence (1.0, rate);
    samples.insert (samples.end(), tail.begin(), tail.end());
    ASSERT_TRUE (writeMono (file, samples, FixtureSpec { rate, 1, 32 }));
    f.database.insertSampleBatch ({ file.getFullPathName() });
    const int id = *f.database.getSampleIdByFilepath (file.getFullPathName());
    auto record = *f.database.getSampleFullRecord (id);

    // Another sample is loaded: the strip applies nothing and keeps no undo.
    f.active.currentSampleId = f.ids[0];
    f.active.selectionStart = 0.25;
    f.active.selectionEnd = 0.5;
    SampleMenuController::Snapshot snapshot { record, SelectionTargets::single (id), true };
    f.menu.handleResult (SampleMenuController::stripSilenceItem, snapshot);
    ASSERT_TRUE (pumpUntil ([&] { return f.menu.getStripsRunning() == 0; }));
    EXPECT_EQ (f.active.selectionStart, 0.25);
    EXPECT_FALSE (f.menu.getStripSilenceUndo().valid);

    // Loaded: 1 s to just under 3 s; the undo is offered for this sample only.
    f.active.currentSampleId = id;
    f.menu.handleResult (SampleMenuController::stripSilenceItem, snapshot);
    ASSERT_TRUE (pumpUntil ([&] { return f.menu.getStripsRunning() == 0; }));
    EXPECT_NEAR (f.active.selectionStart, 1.0, 0.0001);
    EXPECT_GT (f.active.selectionEnd, 2.999);
    EXPECT_LT (f.active.selectionEnd, 3.0);
    EXPECT_EQ (f.selectionChanges, 1);
    EXPECT_TRUE (f.item (f.menu.buildMenu (snapshot), SampleMenuController::undoStripSilenceItem)->enabled);
    SampleMenuController::Snapshot other { f.record (0), SelectionTargets::single (f.ids[0]), true };
    EXPECT_FALSE (f.item (f.menu.buildMenu (other), SampleMenuController::undoStripSilenceItem)->enabled);

    // Strip twice, undo once: the selection before the second strip; a second undo does nothing.
    f.active.selectionStart = 1.5;
    f.active.selectionEnd = 2.0;
    f.menu.handleResult (SampleMenuController::stripSilenceItem, snapshot);
    ASSERT_TRUE (pumpUntil ([&] { return f.menu.getStripsRunning() == 0; }));
    f.menu.handleResult (SampleMenuController::undoStripSilenceItem, snapshot);
    EXPECT_EQ (f.active.selectionStart, 1.5);
    EXPECT_EQ (f.active.selectionEnd, 2.0);
    EXPECT_FALSE (f.menu.getStripSilenceUndo().valid);
    EXPECT_FALSE (f.item (f.menu.buildMenu (snapshot), SampleMenuController::undoStripSilenceItem)->enabled);
    EXPECT_FALSE (f.menu.undoStripSilence());

    // An all-quiet file leaves the selection and the undo as they were.
    const auto quiet = f.pack.getChildFile ("quiet.wav");
    ASSERT_TRUE (writeMono (quiet, sine (500.0, 1.0, rate, 0.005f), FixtureSpec { rate, 1, 32 }));
    f.database.insertSampleBatch ({ quiet.getFullPathName() });
    const int quietId = *f.database.getSampleIdByFilepath (quiet.getFullPathName());
    f.active.currentSampleId = quietId;
    f.menu.stripSilence (*f.database.getSampleFullRecord (quietId));
    ASSERT_TRUE (pumpUntil ([&] { return f.menu.getStripsRunning() == 0; }));
    EXPECT_EQ (f.active.selectionStart, 1.5);

    // The scan runs off the message thread: a sample loaded before it ends gets nothing.
    f.active.currentSampleId = id;
    f.active.selectionStart = 0.5;
    ASSERT_TRUE (f.menu.stripSilence (record));
    f.active.currentSampleId = quietId;
    ASSERT_TRUE (pumpUntil ([&] { return f.menu.getStripsRunning() == 0; }));
    EXPECT_EQ (f.active.selectionStart, 0.5);

    // Undo waits while another sample is loaded, and works once it is back.
    f.active.currentSampleId = id;
    ASSERT_TRUE (f.menu.stripSilence (record));
    ASSERT_TRUE (pumpUntil ([&] { return f.menu.getStripsRunning() == 0; }));
    f.active.currentSampleId = quietId;
    EXPECT_FALSE (f.menu.undoStripSilence());
    EXPECT_TRUE (f.menu.getStripSilenceUndo().valid);
    f.active.currentSampleId = id;
    EXPECT_TRUE (f.menu.undoStripSilence());
}

TEST (ControllersSampleMenu, SpotSubmenusSendTheTargetsToTheWorkstation)
{
    MenuFixture f;
    auto& table = *f.panel.sampleTable;
    struct Call
    {
        juce::StringArray paths;
        bool slices;
        int destination;
    };
    std::vector<Call> calls;

    // Two selected rows: the raw items name the count; the slice items do not.
    table.selectRangeOfRows (0, 1);
    auto kick = f.record (0);
    const auto two = *f.menu.prepare (0, &kick, false);
    const auto menu = f.menu.buildMenu (two);
    juce::StringArray rawTexts, sliceTexts;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (auto* sub = it.getItem().subMenu.get())
            for (const auto& i : SampleOpsFixture::textsOf (*sub))
                (it.getItem().text == "Spot Raw (Single Clip)" ? rawTexts : sliceTexts).add (i);
    EXPECT_EQ (rawTexts, juce::StringArray ({ "To Selected Track (2)", "To New Track (2)" }));
    EXPECT_EQ (sliceTexts, juce::StringArray ({ "To Selected Track", "To New Track" }));

    // Without the hook nothing happens; with it, each item its mode and destination.
    f.menu.handleResult (SampleMenuController::spotRawNewItem, two);
    f.menu.onSpot = [&] (SharedPaths paths, bool slices, int destination)
    { calls.push_back ({ *paths, slices, destination }); };
    const struct
    {
        int item;
        bool slices;
        int destination;
    } cases[] = { { SampleMenuController::spotRawSelectedItem, false, 2 },
                  { SampleMenuController::spotRawNewItem, false, 1 },
                  { SampleMenuController::spotSlicesSelectedItem, true, 2 },
                  { SampleMenuController::spotSlicesNewItem, true, 1 } };
    for (const auto& c : cases)
        f.menu.handleResult (c.item, two);
    // The paths are read on workers; the spots still go in the order they were chosen.
    pumpUntil ([&] { return calls.size() == 4; });
    ASSERT_EQ (calls.size(), 4u);
    for (size_t i = 0; i < calls.size(); ++i)
    {
        EXPECT_EQ (calls[i].slices, cases[i].slices) << i;
        EXPECT_EQ (calls[i].destination, cases[i].destination) << i;
        EXPECT_EQ (calls[i].paths.size(), 2) << i;
        EXPECT_TRUE (calls[i].paths.contains (kick.filePath)) << i;
    }
}
