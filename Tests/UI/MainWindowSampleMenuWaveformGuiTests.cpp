// The waveform's sample menu in the composed window, driven as a user would: select a
// row, right-click its waveform and choose items from the shown menu: strip silence and
// its undo, copy path, edit tags starting from the stored tags, and delete from disk.
#include "SampleOpsWindowSupport.h"
#include "Controllers/ActiveSampleController.h"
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
