// The waveform's sample menu in the composed window, driven as a user would: select a
// row, right-click its waveform and choose items from the shown menu: strip silence and
// its undo, copy path, edit tags starting from the stored tags, delete from disk, and
// adding and clearing the loaded sample's markers.
#include "SampleOpsWindowSupport.h"
#include "Audio/AudioEngine.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/SampleMenuController.h"
#include "Controllers/SampleOperationsController.h"
#include "Support/HeldStep.h"
#include "Support/LibraryImport.h"
#include "UI/UiSymbols.h"
#include "UI/WaveformPanel.h"

using namespace velto::test;

namespace
{
std::vector<float> silenceSoundSilence()
{
    constexpr double rate = 22050.0;
    auto all = silence (0.25, rate);
    const auto sound = sine (440.0, 0.5, rate, 0.7f);
    all.insert (all.end(), sound.begin(), sound.end());
    const auto tail = silence (0.25, rate);
    all.insert (all.end(), tail.begin(), tail.end());
    return all;
}

// Selects the file's row with a click and waits until its waveform is the loaded one.
WaveformPanel& load (SampleOpsWindow& w, const juce::String& name)
{
    auto& main = w.ui.main();
    const int id = w.recordOf (name)->id;
    w.ui.click (w.table(), w.cell (name, SampleTableModel::nameColumn));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == id; }));
    auto* panel = main.getWaveformPanel();
    EXPECT_NE (panel, nullptr);
    EXPECT_TRUE (w.ui.waitUntil ([&] { return panel->fileAvailable; }));
    return *panel;
}

std::vector<WindowDriver::MenuItem> openWaveformMenu (SampleOpsWindow& w, WaveformPanel& panel)
{
    const auto point = juce::Point<int> (panel.getWidth() / 2, panel.getHeight() / 4);
    return w.ui.openMenu ([&] { w.ui.rightClick (panel, point); });
}

bool hasItem (const std::vector<WindowDriver::MenuItem>& items, const juce::String& text)
{
    return std::any_of (items.begin(), items.end(), [&] (auto& i) { return i.text == text; });
}
} // namespace

TEST (UIMainWindowSampleMenuWaveformGui, StripSilenceUndoCopyPathAndTags)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" }, silenceSoundSilence());
    auto& active = *w.ui.main().getActiveSample();
    auto& panel = load (w, "pad_a.wav");
    const auto record = *w.recordOf ("pad_a.wav");
    const double startBefore = active.selectionStart, endBefore = active.selectionEnd;

    // Strip Silence: the selection becomes the sound, from 0.25 s to just under 0.75 s.
    const auto strip = "Strip Silence (" + UiSymbols::minus() + " 40 dBFS)";
    auto items = openWaveformMenu (w, panel);
    ASSERT_TRUE (hasItem (items, strip));
    EXPECT_FALSE (hasItem (items, "Batch Rename Selected (2)..."));
    ASSERT_TRUE (w.ui.chooseMenuItem (strip));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return std::abs (active.selectionStart - 0.25) < 0.001; }));
    EXPECT_GT (active.selectionEnd, 0.749);
    EXPECT_LT (active.selectionEnd, 0.75);
    w.ui.snapshot ("stripped");

    // Undo Strip Silence puts the selection back.
    openWaveformMenu (w, panel);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Undo Strip Silence"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.selectionStart == startBefore && active.selectionEnd == endBefore; }));
    // Only one step is kept: the item is disabled once undone.
    items = openWaveformMenu (w, panel);
    const auto undo = std::find_if (items.begin(), items.end(), [] (auto& i) { return i.text == "Undo Strip Silence"; });
    ASSERT_NE (undo, items.end());
    EXPECT_FALSE (undo->enabled);
    WindowDriver::dismissMenus();

    // Copy Path puts the sample's path on the clipboard.
    juce::SystemClipboard::copyTextToClipboard ("before");
    openWaveformMenu (w, panel);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Copy Path"));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return juce::SystemClipboard::getTextFromClipboard() == record.filePath; }));

    // Edit Tags... starts from the stored tags and saves what is typed.
    w.ui.main().getDatabase().setTags (record.id, "warm, airy");
    openWaveformMenu (w, panel);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Edit Tags..."));
    auto* alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    auto* field = alert->getTextEditor ("tags");
    ASSERT_NE (field, nullptr);
    EXPECT_EQ (field->getText(), "warm, airy");
    w.ui.typeInto (*field, "warm, airy, pad");
    ASSERT_TRUE (w.ui.pressAlertButton ("Save"));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.ui.main().getDatabase().getSampleFullRecord (record.id)->tags == "warm, airy, pad"; }));
}

// A scan asked for one load of a sample and ending after the sample was loaded again (the
// user went to another row and came back) leaves the new load's selection alone.
TEST (UIMainWindowSampleMenuWaveformGui, AStripOfAnEarlierLoadLeavesTheSampleLoadedAgainAlone)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" }, silenceSoundSilence());
    auto& main = w.ui.main();
    auto& active = *main.getActiveSample();
    auto& panel = load (w, "pad_a.wav");
    const int padA = active.currentSampleId;

    HeldAtHook scan (SampleOperationsController::testHookBeforeWork);
    openWaveformMenu (w, panel);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Strip Silence (" + UiSymbols::minus() + " 40 dBFS)"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return scan.step.entered.load(); }, 10000));

    load (w, "pad_b.wav");
    load (w, "pad_a.wav");
    ASSERT_EQ (active.currentSampleId, padA);
    const double start = active.selectionStart, end = active.selectionEnd;
    ASSERT_GT (std::abs (start - 0.25), 0.001);

    scan.step.release();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getSampleMenu()->getStripsRunning() == 0; }, 10000));
    pumpFor (200);
    EXPECT_EQ (active.selectionStart, start);
    EXPECT_EQ (active.selectionEnd, end);
    // Nothing to undo on this load.
    const auto items = openWaveformMenu (w, panel);
    const auto undo = std::find_if (items.begin(), items.end(), [] (auto& i) { return i.text == "Undo Strip Silence"; });
    ASSERT_NE (undo, items.end());
    EXPECT_FALSE (undo->enabled);
    WindowDriver::dismissMenus();
}

// The waveform's menu reads its sample off the message thread first. Another row chosen
// meanwhile puts another sample in the waveform: the late answer opens no menu for the sample
// that left (its "Delete from Disk" would trash a file no longer shown) and leaves the row
// chosen, and its sample loaded, alone.
TEST (UIMainWindowSampleMenuWaveformGui, AMenuReadWhileAnotherRowIsChosenOpensNothing)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& main = w.ui.main();
    auto& panel = load (w, "pad_a.wav");
    const int padB = w.recordOf ("pad_b.wav")->id;

    HeldStep lookup;
    main.sampleLookupTestHook = [&lookup] { lookup.holdHere(); };
    w.ui.rightClick (panel, juce::Point<int> (panel.getWidth() / 2, panel.getHeight() / 4));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return lookup.entered.load(); }, 10000));
    main.sampleLookupTestHook = nullptr;

    load (w, "pad_b.wav");
    ASSERT_FALSE (HasFatalFailure());
    lookup.release();
    ASSERT_TRUE (backgroundWorkEndedAndHandedBack (w.ui));
    w.ui.waitUntil ([] { return WindowDriver::isMenuShowing(); }, 500);
    EXPECT_FALSE (WindowDriver::isMenuShowing());
    WindowDriver::dismissMenus();
    pumpFor (200);
    EXPECT_EQ (main.getActiveSample()->currentSampleId, padB);
    EXPECT_EQ (w.table().getSelectedRow(), w.rowOf ("pad_b.wav"));
    EXPECT_EQ (w.table().getNumSelectedRows(), 1);
}

TEST (UIMainWindowSampleMenuWaveformGui, DeleteFromDiskTrashesTheLoadedFileAndItsRow)
{
    SampleOpsWindow w ({ "loop_a.wav", "loop_b.wav" });
    auto& panel = load (w, "loop_b.wav");
    const auto file = w.pack.getChildFile ("loop_b.wav");
    const int rowsBefore = w.browser().rowCount.load();

    openWaveformMenu (w, panel);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Delete from Disk"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().rowCount.load() == rowsBefore - 1 && w.rowOf ("loop_b.wav") < 0; }));
    EXPECT_FALSE (file.exists());
    const auto trash = testHome().getChildFile ("data/Trash");
    EXPECT_TRUE (trash.getChildFile ("files/loop_b.wav").existsAsFile());
    EXPECT_TRUE (trash.getChildFile ("info/loop_b.wav.trashinfo").existsAsFile());
    // The editor let go of the file before it moved.
    EXPECT_FALSE (panel.fileAvailable);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
}

TEST (UIMainWindowSampleMenuWaveformGui, AddMarkerAtThePlayheadAndClearAllMarkers)
{
    SampleOpsWindow w ({ "hit_a.wav", "hit_b.wav" }, sine (330.0, 1.0, 22050.0));
    auto& main = w.ui.main();
    auto& engine = main.getAudioEngine();
    auto& panel = load (w, "hit_a.wav");
    const int id = w.recordOf ("hit_a.wav")->id;
    const auto storedMarkers = [&] { return main.getDatabase().getSampleFullRecord (id)->markersJson; };
    const auto item = [] (const std::vector<WindowDriver::MenuItem>& items, const juce::String& text)
    {
        const auto it = std::find_if (items.begin(), items.end(), [&] (auto& i) { return i.text == text; });
        return it != items.end() ? std::optional<WindowDriver::MenuItem> (*it) : std::nullopt;
    };

    // No markers yet: adding is offered, clearing is not.
    auto items = openWaveformMenu (w, panel);
    ASSERT_TRUE (item (items, "Add Marker (M)").has_value());
    ASSERT_TRUE (item (items, "Clear All Markers").has_value());
    EXPECT_TRUE (item (items, "Add Marker (M)")->enabled);
    EXPECT_FALSE (item (items, "Clear All Markers")->enabled);
    WindowDriver::dismissMenus();

    // A click puts the playhead three quarters in. No audio device runs, so it stays there
    // (to within the transport's own rounding of the position).
    w.ui.click (panel, juce::Point<int> (panel.getWidth() * 3 / 4, panel.getHeight() / 3));
    const double playhead = panel.lastSeekSeconds;
    ASSERT_GT (playhead, 0.5);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return std::abs (engine.positionSec.load() - playhead) < 1e-3; }));

    // Add Marker (M): a marker "M1" at the playhead, shown and kept with the sample.
    openWaveformMenu (w, panel);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Add Marker (M)"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return panel.markers.size() == 1; }));
    EXPECT_NEAR (panel.markers.front().t, playhead, 1e-3);
    EXPECT_EQ (panel.markers.front().name, "M1");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return storedMarkers().isNotEmpty(); }));
    const auto stored = WaveformPanel::markersFromText (storedMarkers());
    ASSERT_EQ (stored.size(), 1u);
    EXPECT_NEAR (stored.front().t, panel.markers.front().t, 1e-9);
    w.ui.snapshot ("marker-added");

    // Clear All Markers is offered now, removes the marker and the stored text.
    items = openWaveformMenu (w, panel);
    ASSERT_TRUE (item (items, "Clear All Markers").has_value());
    EXPECT_TRUE (item (items, "Clear All Markers")->enabled);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Clear All Markers"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return panel.markers.empty(); }));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return storedMarkers().isEmpty(); }));
}
