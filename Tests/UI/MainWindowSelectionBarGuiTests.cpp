// The selection bar, the batch export dialog and the pack builder in the composed window,
// driven as a user would: tick cells clicked in the table, the bar's buttons, the dialog's
// combo, toggle and buttons, and the pack builder's name prompt.
#include "Audio/AudioFileOpener.h"
#include "Controllers/LibraryFolderController.h"
#include "Controllers/SampleBrowserController.h"
#include "Database/DatabaseTestSupport.h"
#include "Platform/AppPaths.h"
#include "Support/AudioFixtures.h"
#include "Support/HeldFileLook.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadFileLooks.h"
#include "Support/WindowDriver.h"
#include "UI/BatchExportDialog.h"
#include "UI/MainComponent.h"
#include "UI/SampleTableModel.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace velto::test;

namespace
{
// Settings written before the window opens: the export folder, and the one-time category
// migration marked done (its re-query 5 s after a first start would clear the ticks).
struct StoredSettings
{
    explicit StoredSettings (const juce::File& exportFolder)
    {
        exportFolder.createDirectory();
        juce::PropertiesFile props (AppPaths::settingsFile(), AppSettings::makeOptions());
        props.setValue ("categoryMigration1", true);
        props.setValue ("defaultExportFolder", exportFolder.getFullPathName());
        EXPECT_TRUE (props.save());
    }
};

struct BarWindow
{
    explicit BarWindow (const juce::StringArray& names)
    {
        pack.createDirectory();
        out.createDirectory();
        for (const auto& name : names)
            writeMono (pack.getChildFile (name), sine (330.0, 0.4, 22050.0), FixtureSpec { 22050.0 });

        ui.main().getFolderController()->enrolChosenFolders ({ pack });
        EXPECT_TRUE (pumpUntil ([&]
                                {
                                    return ! ui.main().getFolderController()->enrolling.load()
                                           && ! ui.main().getAnalysisStatus().running
                                           && browser().rowCount.load() == names.size()
                                           && browser().searchDebounceTicks < 0;
                                },
                                30000));
        for (const auto& name : names)
            EXPECT_TRUE (pumpUntil ([&] { return rowOf (name) >= 0; })) << name;
    }

    SampleBrowserController& browser() { return *ui.main().getBrowserController(); }
    SampleTableListBox& table() { return *ui.main().getSampleTableListBox(); }
    BasketIconButton& basketButton() { return ui.main().getFileBrowser()->basketButton; }
    juce::Label& bar() { return ui.main().getSelectionLabel(); }

    int rowOf (const juce::String& fileName)
    {
        for (int row = 0; row < browser().rowCount.load(); ++row)
            if (auto r = browser().cache.getRow (row); r.has_value() && r->fileName == fileName)
                return row;
        return -1;
    }

    int idOf (const juce::String& fileName) { return browser().cache.getRow (rowOf (fileName))->id; }

    juce::Point<int> cell (const juce::String& fileName, int columnId)
    {
        const int row = rowOf (fileName);
        table().scrollToEnsureRowIsOnscreen (row);
        pumpFor (20);
        return table().getCellPosition (columnId, row, true).getCentre();
    }

    void clickCell (const juce::String& fileName, int columnId, juce::ModifierKeys mods = {})
    {
        ui.click (table(), cell (fileName, columnId), mods);
    }

    juce::File home = makeTempFolder ("window-bar");
    juce::File pack = home.getChildFile ("Pack");
    juce::File out = home.getChildFile ("Exports");
    StoredSettings settings { out };
    WindowDriver ui;
};

// RMS of the first channel over the file's last `seconds`.
double tailRms (const juce::File& file, double seconds)
{
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return -1.0;
    const auto frames = (int) juce::jmin<juce::int64> (reader->lengthInSamples, (juce::int64) (seconds * reader->sampleRate));
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, frames);
    reader->read (&buffer, 0, frames, reader->lengthInSamples - frames, true, true);
    return buffer.getRMSLevel (0, 0, frames);
}

bool differs (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;
    return false;
}
} // namespace

TEST (UIMainWindowSelectionBarGui, TickedRowsGoToTheBasketAndExportThroughTheDialog)
{
    BarWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    EXPECT_FALSE (w.bar().isVisible());
    EXPECT_EQ (w.basketButton().basketCount, 0);

    // Two ticks show the bar over the bottom of the browser area.
    w.clickCell ("kick_a.wav", SampleTableModel::tickColumn);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.bar().isVisible(); }));
    EXPECT_EQ (w.bar().getText(), "1 selected");
    w.clickCell ("snare_b.wav", SampleTableModel::tickColumn);
    EXPECT_EQ (w.bar().getText(), "2 selected");
    const auto area = main.getLayout().browserArea;
    EXPECT_EQ (w.bar().getBounds(), juce::Rectangle<int> (area.getX(), main.getHeight() - 68, area.getWidth(), 36));
    auto* basketAdd = WindowDriver::findButton (main, "+ Basket");
    auto* exportButton = WindowDriver::findButton (main, "Export");
    ASSERT_NE (basketAdd, nullptr);
    ASSERT_NE (exportButton, nullptr);
    ASSERT_NE (WindowDriver::findButton (main, juce::String::fromUTF8 ("\xe2\x9c\x95 Clear")), nullptr);
    EXPECT_EQ (basketAdd->getBounds(), juce::Rectangle<int> (area.getRight() - 252, main.getHeight() - 61, 80, 22));
    w.ui.snapshot ("bar");

    // The bar follows a resize.
    main.setSize (main.getWidth() - 40, main.getHeight() - 20);
    EXPECT_EQ (w.bar().getY(), main.getHeight() - 68);

    // "+ Basket": both rows in the basket, the badge reads 2, the bar goes.
    const auto badgeBefore = WindowDriver::snapshotOf (w.basketButton());
    w.ui.click (*basketAdd);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! w.bar().isVisible(); }));
    EXPECT_EQ (main.getDatabase().basket.count(), 2);
    EXPECT_TRUE (main.getDatabase().basket.contains (w.idOf ("kick_a.wav")));
    EXPECT_EQ (w.basketButton().basketCount, 2);
    EXPECT_TRUE (w.browser().selectedIds.empty());
    w.ui.waitUntil ([] { return false; }, 100);
    EXPECT_TRUE (differs (badgeBefore, WindowDriver::snapshotOf (w.basketButton())));

    // A basket cell adds its row and the badge follows.
    w.clickCell ("hat_c.wav", SampleTableModel::basketColumn);
    // Written on the queue of edits.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.basketButton().basketCount == 3; })) << w.basketButton().basketCount;
    EXPECT_EQ (main.getDatabase().basket.count(), 3);

    // Tick again and export: the dialog opens on the default folder and the ticks go.
    w.clickCell ("kick_a.wav", SampleTableModel::tickColumn);
    w.clickCell ("hat_c.wav", SampleTableModel::tickColumn);
    ASSERT_EQ (w.bar().getText(), "2 selected");
    w.ui.click (*WindowDriver::findButton (main, "Export"));
    auto* window = w.ui.waitForWindow ("Batch Export");
    ASSERT_NE (window, nullptr);
    EXPECT_FALSE (w.bar().isVisible());
    EXPECT_TRUE (w.browser().selectedIds.empty());
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->titleLabel.getText(), "Export 2 selected samples");
    EXPECT_EQ (dialog->getDestination(), w.out);
    // The folder is looked at off the message thread; Start waits for it.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->startButton.isEnabled(); }));
    EXPECT_EQ (dialog->getDestination(), w.out);
    ASSERT_TRUE (WindowDriver::bringToFront (*window));

    // FLAC through the combo's menu, no folder shown afterwards, then the run.
    const auto items = w.ui.openMenu ([&] { w.ui.click (dialog->formatCombo); });
    ASSERT_FALSE (items.empty());
    ASSERT_TRUE (w.ui.chooseMenuItem ("FLAC"));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->formatCombo.getSelectedId() == 4; }));
    w.ui.click (dialog->openWhenDoneToggle);
    EXPECT_FALSE (dialog->openWhenDoneToggle.getToggleState());
    w.ui.click (dialog->startButton);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->getPhase() != BatchExportDialog::settingsPhase; }))
        << "the click on Start did not start the export";
    // The export's own work: a long limit, for sanitizer builds on a busy machine.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->getPhase() == BatchExportDialog::summaryPhase; }, 60000))
        << "the export did not finish: " << dialog->statusLabel.getText();
    EXPECT_EQ (dialog->cancelButton.getButtonText(), "Close");
    EXPECT_TRUE (dialog->resultsEditor.getText().contains ("All files exported successfully."));
    w.ui.snapshot ("report", *window);
    w.ui.click (dialog->cancelButton);
    EXPECT_TRUE (w.ui.waitUntil ([] { return WindowDriver::findWindow ("Batch Export") == nullptr; }));

    const auto written = w.out.findChildFiles (juce::File::findFiles, false, "*");
    ASSERT_EQ (written.size(), 2);
    juce::StringArray names;
    for (auto& f : written)
        names.add (f.getFileName());
    names.sort (false);
    EXPECT_EQ (names.joinIntoString (","), "hat_c.flac,kick_a.flac");
    juce::AudioFormatManager formats;
    AudioFileOpener::registerFormats (formats);
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (written[0]));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName(), "FLAC file");
}

// The dialog's folder is looked at off the message thread, where a drive that does not
// answer would hold the window: the dialog opens at once and "Start Export" waits for the
// look; the run and its report look at the folder on the message thread no more.
TEST (UIMainWindowSelectionBarGui, BatchExportLooksAtItsFolderOnlyOffTheMessageThread)
{
    BarWindow w ({ "kick_a.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    w.clickCell ("kick_a.wav", SampleTableModel::tickColumn);
    w.clickCell ("hat_c.wav", SampleTableModel::tickColumn);
    ASSERT_EQ (w.bar().getText(), "2 selected");

    MessageThreadFileLooks looks (w.out.getFullPathName().toStdString());
    HeldFileLook stalled (w.out.getFullPathName().toStdString());
    w.ui.click (*WindowDriver::findButton (main, "Export"));
    auto* window = w.ui.waitForWindow ("Batch Export");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return stalled.step.entered.load(); }));
    pumpFor (200);
    EXPECT_EQ (dialog->destinationLabel.getText(), w.out.getFullPathName());
    EXPECT_FALSE (dialog->startButton.isEnabled());

    stalled.step.release();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->startButton.isEnabled(); }));
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    if (dialog->openWhenDoneToggle.getToggleState())
        w.ui.click (dialog->openWhenDoneToggle);
    w.ui.click (dialog->startButton);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->getPhase() == BatchExportDialog::summaryPhase; }, 60000))
        << "the export did not finish: " << dialog->statusLabel.getText();
    EXPECT_EQ (dialog->getLastSummary().exported, 2);
    w.ui.click (dialog->cancelButton);
    EXPECT_TRUE (w.ui.waitUntil ([] { return WindowDriver::findWindow ("Batch Export") == nullptr; }));
    EXPECT_EQ (looks.count(), 0) << looks.lastPath();
}

TEST (UIMainWindowSelectionBarGui, ClearHidesTheBarAndThePackBuilderWritesTheBasket)
{
    BarWindow w ({ "Kick 1.wav", "Snare 2.wav" });
    auto& main = w.ui.main();

    // An empty basket has nothing to build.
    main.showPackBuilderDialog();
    auto* alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_EQ (alert->getName(), "Pack Builder");
    EXPECT_TRUE (alert->getDescription().contains ("Basket is empty. Add samples to the basket first."));
    EXPECT_TRUE (w.ui.pressAlertButton ("OK"));
    ASSERT_TRUE (pumpUntil ([] { return WindowDriver::currentAlert() == nullptr; }));

    // "✕ Clear" drops the ticks without touching the basket.
    w.clickCell ("Kick 1.wav", SampleTableModel::tickColumn);
    ASSERT_TRUE (w.bar().isVisible());
    w.ui.click (*WindowDriver::findButton (main, juce::String::fromUTF8 ("\xe2\x9c\x95 Clear")));
    EXPECT_FALSE (w.bar().isVisible());
    EXPECT_TRUE (w.browser().selectedIds.empty());
    EXPECT_EQ (main.getDatabase().basket.count(), 0);

    for (const auto* name : { "Kick 1.wav", "Snare 2.wav" })
        w.clickCell (name, SampleTableModel::basketColumn);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.basketButton().basketCount == 2; })) << w.basketButton().basketCount;

    // The name prompt, then the folder the chooser answers with.
    const auto parent = w.home.getChildFile ("Packs");
    parent.createDirectory();
    main.choosePackFolder = [parent] (std::function<void (const juce::File&)> onChosen) { onChosen (parent); };
    ASSERT_TRUE (WindowDriver::bringToFront (w.ui.window()));
    main.showPackBuilderDialog();
    alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    auto* nameEditor = alert->getTextEditor ("name");
    ASSERT_NE (nameEditor, nullptr);
    w.ui.typeInto (*nameEditor, "  Drum Pack  ");
    EXPECT_TRUE (w.ui.pressAlertButton ("Choose Output Folder..."));

    const auto packFolder = parent.getChildFile ("Drum Pack");
    // The build runs behind a progress window of its own: wait for its report.
    ASSERT_TRUE (pumpUntil ([&]
    {
        auto* shown = WindowDriver::currentAlert();
        return shown != nullptr && shown->getDescription().contains ("Exported") && packFolder.isDirectory();
    }));
    alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    EXPECT_TRUE (alert->getDescription().contains ("Exported 2 samples to:\n" + packFolder.getFullPathName()));
    EXPECT_TRUE (packFolder.getChildFile ("Kick 1.wav").existsAsFile());
    EXPECT_TRUE (packFolder.getChildFile ("Snare 2.wav").existsAsFile());
    const auto manifest = packFolder.getChildFile ("manifest.txt").loadFileAsString();
    EXPECT_TRUE (manifest.startsWith ("# Velto Pack: Drum Pack\r\n\r\n"));
    EXPECT_TRUE (manifest.contains ("Kick 1.wav\tBPM:"));
    EXPECT_TRUE (manifest.contains ("Snare 2.wav\tBPM:"));
    EXPECT_TRUE (w.ui.pressAlertButton ("OK"));
}

TEST (UIMainWindowSelectionBarGui, CtrlClickedRowsExportThroughTheTableMenu)
{
    BarWindow w ({ "kick_a.wav", "snare_b.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    auto& table = w.table();

    // A click, then a Ctrl+click: two selected rows, no ticks, so no bar.
    w.clickCell ("kick_a.wav", SampleTableModel::nameColumn);
    w.clickCell ("hat_c.wav", SampleTableModel::nameColumn, juce::ModifierKeys::ctrlModifier);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return table.getNumSelectedRows() == 2; }));
    EXPECT_TRUE (table.isRowSelected (w.rowOf ("kick_a.wav")));
    EXPECT_TRUE (table.isRowSelected (w.rowOf ("hat_c.wav")));
    EXPECT_TRUE (w.browser().selectedIds.empty());
    EXPECT_FALSE (w.bar().isVisible());

    // The menu of a selected row offers the batch export of both.
    const auto items = w.ui.openMenu ([&] { w.ui.rightClick (table, w.cell ("hat_c.wav", SampleTableModel::nameColumn)); });
    const auto exportItem = std::find_if (items.begin(), items.end(),
                                          [] (const auto& item) { return item.text == "Export Selected (2)..."; });
    ASSERT_NE (exportItem, items.end());
    EXPECT_TRUE (exportItem->enabled);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Export Selected (2)..."));

    auto* window = w.ui.waitForWindow ("Batch Export");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->titleLabel.getText(), "Export 2 selected samples");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->startButton.isEnabled(); }));
    EXPECT_EQ (dialog->getDestination(), w.out);
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    if (dialog->openWhenDoneToggle.getToggleState())
        w.ui.click (dialog->openWhenDoneToggle);
    w.ui.click (dialog->startButton);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->getPhase() != BatchExportDialog::settingsPhase; }))
        << "the click on Start did not start the export";
    // The export's own work: a long limit, for sanitizer builds on a busy machine.
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->getPhase() == BatchExportDialog::summaryPhase; }, 60000))
        << "the export did not finish: " << dialog->statusLabel.getText();
    EXPECT_TRUE (dialog->resultsEditor.getText().contains ("All files exported successfully."));
    w.ui.click (dialog->cancelButton);
    EXPECT_TRUE (w.ui.waitUntil ([] { return WindowDriver::findWindow ("Batch Export") == nullptr; }));

    // The two selected rows were written, the third was not; the table keeps its selection.
    EXPECT_TRUE (w.out.getChildFile ("kick_a.wav").existsAsFile());
    EXPECT_TRUE (w.out.getChildFile ("hat_c.wav").existsAsFile());
    EXPECT_FALSE (w.out.getChildFile ("snare_b.wav").exists());
    EXPECT_EQ (table.getNumSelectedRows(), 2);
    EXPECT_EQ (main.getDatabase().basket.count(), 0);
}

// A fade set on a sample that is then left is that sample's edit even while its save waits
// behind a busy writer: a batch export started meanwhile renders the sample with the fade.
TEST (UIMainWindowSelectionBarGui, ExportRendersTheEditsOfASampleLeftBehindABusyWriter)
{
    BarWindow w ({ "kick_a.wav", "hat_c.wav" });
    auto& main = w.ui.main();
    auto& active = *main.getActiveSample();
    const int kick = w.idOf ("kick_a.wav");

    // kick_a loaded by a click on its row, then faded out from the playhead with S.
    ASSERT_TRUE (WindowDriver::bringToFront (*main.getTopLevelComponent()));
    w.clickCell ("kick_a.wav", SampleTableModel::nameColumn);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.currentSampleId == kick && main.getAudioEngine().lengthSec.load() > 0.3f; }));
    w.table().grabKeyboardFocus();
    w.ui.key ('S');
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.fadeOut >= 0.1; })) << active.fadeOut;

    // Another row is loaded while the library's writer is held: kick_a's save waits.
    HeldWriter writer (main.getDatabase(), std::chrono::seconds (60));
    w.clickCell ("hat_c.wav", SampleTableModel::nameColumn);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return active.currentSampleId == w.idOf ("hat_c.wav"); }));
    const auto stored = [kick]
    {
        RawDatabase raw (AppPaths::databaseFile());
        return raw.value ("SELECT EDIT_HAS_EDITS FROM SAMPLES WHERE ID=" + std::to_string (kick) + ";");
    };
    ASSERT_NE (stored(), "1");

    w.clickCell ("kick_a.wav", SampleTableModel::tickColumn);
    w.clickCell ("hat_c.wav", SampleTableModel::tickColumn);
    ASSERT_EQ (w.bar().getText(), "2 selected");
    w.ui.click (*WindowDriver::findButton (main, "Export"));
    auto* window = w.ui.waitForWindow ("Batch Export");
    ASSERT_NE (window, nullptr);
    auto* dialog = WindowDriver::find<BatchExportDialog> (*window);
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->startButton.isEnabled(); }));
    ASSERT_TRUE (WindowDriver::bringToFront (*window));
    if (dialog->openWhenDoneToggle.getToggleState())
        w.ui.click (dialog->openWhenDoneToggle);
    w.ui.click (dialog->startButton);
    ASSERT_TRUE (w.ui.waitUntil ([&] { return dialog->getPhase() == BatchExportDialog::summaryPhase; }, 60000))
        << "the export did not finish: " << dialog->statusLabel.getText();
    EXPECT_NE (stored(), "1") << "the save landed before the export: the writer was not held";
    w.ui.click (dialog->cancelButton);
    EXPECT_TRUE (w.ui.waitUntil ([] { return WindowDriver::findWindow ("Batch Export") == nullptr; }));

    // The last 10 ms of a sine at full level against the faded copy's, which ends at silence.
    const double source = tailRms (w.pack.getChildFile ("kick_a.wav"), 0.01);
    const double exported = tailRms (w.out.getChildFile ("kick_a.wav"), 0.01);
    ASSERT_GT (source, 0.1);
    EXPECT_GE (exported, 0.0) << "kick_a.wav was not exported";
    EXPECT_LT (exported, 0.3 * source) << "exported without the fade-out it was left with";
    EXPECT_TRUE (w.out.getChildFile ("hat_c.wav").existsAsFile());

    // Once the writer is free the save lands as usual.
    writer.release();
    EXPECT_TRUE (w.ui.waitUntil ([&] { return stored() == "1"; }, 10000));
}
