// The table menu's items for one row and for a selection, chosen from the shown menu and
// answered in their dialogs as a user would: Batch Rename..., Tag Selected (n)... and
// Remove Selected (n).
#include "SampleOpsWindowSupport.h"
#include "Controllers/ActiveSampleController.h"
#include "Controllers/DragExportController.h"
#include "UI/WaveformPanel.h"

using namespace velto::test;

namespace
{
// Looks the record up by id on each call, so a wait that polls it sees a write as soon as it
// lands. "<gone>" keeps a removed record apart from one whose tags are merely empty.
juce::String tagsOf (MainComponent& main, int id)
{
    const auto record = main.getDatabase().getSampleFullRecord (id);
    return record.has_value() ? record->tags : juce::String ("<gone>");
}
} // namespace

// The three steps share one window and build on each other: Kick_01 is renamed, Kick_02 and Hat_01
// are tagged, then Hat_01 and Snare_01 are removed, which leaves two of the four rows.
TEST (UIMainWindowSelectionMenuGui, BatchRenameTagSelectedAndRemoveSelectedFromTheMenu)
{
    SampleOpsWindow w ({ "Kick_01.wav", "Kick_02.wav", "Hat_01.wav", "Snare_01.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& table = w.table();
    // Ids are taken while all four names are still listed, because the checks after the removal
    // ask for records that can no longer be found by name.
    const int kick2 = w.recordOf ("Kick_02.wav")->id, hat = w.recordOf ("Hat_01.wav")->id;
    const int snare = w.recordOf ("Snare_01.wav")->id;

    // One row: "Batch Rename..." renames it by find and replace, extension kept.
    ui.click (table, w.cell ("Kick_01.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == 1; }));
    ASSERT_FALSE (w.openMenu ("Kick_01.wav").empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Batch Rename..."));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Batch Rename 1 Samples");
    // "Kick_01.wav" holds "_0" once, so replacing it with "-" gives "Kick-1.wav".
    ui.typeInto (*alert->getTextEditor ("find"), "_0");
    ui.typeInto (*alert->getTextEditor ("replace"), "-");
    ASSERT_TRUE (ui.pressAlertButton ("Rename"));
    // A second alert, the summary, follows the rename dialog, so the pointer is fetched again
    // instead of reusing the answered dialog's.
    alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "Renamed 1 file.");
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.rowOf ("Kick-1.wav") >= 0; }));
    EXPECT_TRUE (w.pack.getChildFile ("Kick-1.wav").existsAsFile());
    EXPECT_FALSE (w.pack.getChildFile ("Kick_01.wav").exists());
    // Kick_02.wav contains "_0" as well, so a rename that reached past the selected row would have
    // turned it into Kick-2.wav.
    EXPECT_TRUE (w.pack.getChildFile ("Kick_02.wav").existsAsFile()) << "only the row the menu was for";

    // Two rows by Ctrl+click: "Tag Selected (2)..." gives both the typed tags. The rename
    // reloads the list, so wait for both rows to be back before clicking them.
    ASSERT_TRUE (ui.waitUntil ([&] { return w.rowOf ("Kick_02.wav") >= 0 && w.rowOf ("Hat_01.wav") >= 0; }));
    ui.click (table, w.cell ("Kick_02.wav", SampleTableModel::nameColumn));
    // The plain click before this starts a new selection and Ctrl adds to it, which gives the
    // count of 2 that the menu texts carry.
    ui.click (table, w.cell ("Hat_01.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == 2; }));
    auto items = w.openMenu ("Hat_01.wav");
    ASSERT_TRUE (std::any_of (items.begin(), items.end(), [] (auto& i) { return i.text == "Tag Selected (2)..." && i.enabled; }));
    ASSERT_TRUE (ui.chooseMenuItem ("Tag Selected (2)..."));
    alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Tag 2 Samples");
    ui.typeInto (*alert->getTextEditor ("tags"), "dry, tight");
    ASSERT_TRUE (ui.pressAlertButton ("Apply"));
    // The tags are polled in the database, as the write may land after the dialog has closed.
    ASSERT_TRUE (ui.waitUntil ([&] { return tagsOf (main, kick2) == "dry, tight" && tagsOf (main, hat) == "dry, tight"; }));
    // Compared by inequality, so the check holds whatever other tags the unselected sample may
    // have.
    EXPECT_NE (tagsOf (main, snare), "dry, tight");

    // Two other rows: "Remove Selected (2)" takes both out of the library, files stay.
    ASSERT_TRUE (ui.waitUntil ([&] { return w.rowOf ("Hat_01.wav") >= 0 && w.rowOf ("Snare_01.wav") >= 0; }));
    // Without Ctrl, this click drops Kick_02 from the earlier selection; if it stayed selected,
    // the count would reach 3 and the wait for 2 would fail.
    ui.click (table, w.cell ("Hat_01.wav", SampleTableModel::nameColumn));
    ui.click (table, w.cell ("Snare_01.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (ui.waitUntil ([&] { return table.getNumSelectedRows() == 2; }));
    items = w.openMenu ("Snare_01.wav");
    ASSERT_TRUE (std::any_of (items.begin(), items.end(), [] (auto& i) { return i.text == "Remove Selected (2)" && i.enabled; }));
    ASSERT_TRUE (ui.chooseMenuItem ("Remove Selected (2)"));
    alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "Remove 2 samples from the library?");
    ASSERT_TRUE (ui.pressAlertButton ("Remove"));
    // The row count is checked along with the names because a list in the middle of a reload can
    // lack rows too: four files less two removed makes 2.
    ASSERT_TRUE (ui.waitUntil ([&] { return w.rowOf ("Hat_01.wav") < 0 && w.rowOf ("Snare_01.wav") < 0 && w.browser().rowCount.load() == 2; }));
    // Asks the database itself, so a row that was only hidden from the list would not pass.
    EXPECT_EQ (tagsOf (main, hat), "<gone>");
    EXPECT_EQ (tagsOf (main, snare), "<gone>");
    EXPECT_TRUE (w.pack.getChildFile ("Hat_01.wav").existsAsFile());
    EXPECT_TRUE (w.pack.getChildFile ("Snare_01.wav").existsAsFile());
    EXPECT_TRUE (ui.waitUntil ([&] { return w.rowOf ("Kick_02.wav") >= 0; }));
}

// The sample is loaded before its rename and clicked again after it; the path held by the active
// sample and the path handed to an external drag must then both be the new one.
TEST (UIMainWindowSelectionMenuGui, TheLoadedSampleRenamedInABatchIsLoadedAndDraggedOutUnderItsNewName)
{
    SampleOpsWindow w ({ "Kick_01.wav", "Hat_01.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& table = w.table();
    auto& active = *main.getActiveSample();
    // The same id is expected after the rename, so the rename has to keep the record and change
    // only its name.
    const int kick = w.recordOf ("Kick_01.wav")->id;

    ui.click (table, w.cell ("Kick_01.wav", SampleTableModel::nameColumn));
    ASSERT_TRUE (ui.waitUntil ([&] { return active.currentSampleId == kick; }));
    ASSERT_FALSE (w.openMenu ("Kick_01.wav").empty());
    ASSERT_TRUE (ui.chooseMenuItem ("Batch Rename..."));
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    // Only the prefix is filled in, so "Kick_01.wav" becomes "new_Kick_01.wav".
    ui.typeInto (*alert->getTextEditor ("prefix"), "new_");
    ASSERT_TRUE (ui.pressAlertButton ("Rename"));
    alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*alert), "Renamed 1 file.");
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
    ASSERT_TRUE (ui.waitUntil ([&] { return w.rowOf ("new_Kick_01.wav") >= 0; }));
    const auto renamed = w.pack.getChildFile ("new_Kick_01.wav");
    ASSERT_TRUE (renamed.existsAsFile());

    // Heard again, then dragged out of the waveform: the file under its new name goes.
    ui.click (table, w.cell ("new_Kick_01.wav", SampleTableModel::nameColumn));
    auto* panel = main.getWaveformPanel();
    ASSERT_NE (panel, nullptr);
    // The id was already this one before the click, so it is paired with a waveform to drag from
    // and a length in the engine; the path comparison below is what tells the new name from the
    // old.
    ASSERT_TRUE (ui.waitUntil ([&]
                               {
                                   return active.currentSampleId == kick && panel->getPyramid() != nullptr
                                          && main.getAudioEngine().lengthSec.load() > 0.0f;
                               }));
    EXPECT_EQ (active.currentFile.getFullPathName(), renamed.getFullPathName());

    auto& drag = *main.getDragExport();
    // Shared ownership keeps the list alive for as long as the callback holding it exists.
    auto dragged = std::make_shared<juce::StringArray>();
    auto original = drag.performDrag;
    // The wrapper asks the window which files an external drop of this description would get,
    // records them, then runs the real drag with its arguments unchanged.
    drag.performDrag = [dragged, original, &main] (const juce::var& description, juce::Component* source,
                                                   const juce::ScaledImage& image, bool allowExternal,
                                                   std::optional<juce::Point<int>> offset)
    {
        juce::DragAndDropTarget::SourceDetails details (description, nullptr, {});
        bool canMove = true;
        main.shouldDropFilesWhenDraggedExternally (details, *dragged, canMove);
        original (description, source, image, allowExternal, offset);
        WindowDriver::keepDrivenPress();
    };
    const juce::Point<int> from (panel->getWidth() / 2, panel->getHeight() * 3 / 4);
    const auto to = from.translated (40, 0);
    // The button stays down until the wrapper has recorded a file, since the release ends the
    // drag.
    ui.press (*panel, from);
    ui.moveHeld (*panel, from, to);
    EXPECT_TRUE (ui.waitUntil ([&] { return ! dragged->isEmpty(); }, 5000)) << "no drag out of the waveform";
    ui.release (*panel, to);
    // The drag must be over before the original callback is put back.
    ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isDragAndDropActive(); }));
    drag.performDrag = original;
    ASSERT_EQ (dragged->size(), 1);
    EXPECT_EQ ((*dragged)[0], renamed.getFullPathName());
}
