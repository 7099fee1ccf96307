// The sample menu's dialogs in the composed window: rename typed into the real alert,
// a taken name refused, the rating dialog escaped, export through the chooser seam and a
// moved file relinked, all through right clicks and menu items as a user would.
#include "SampleOpsWindowSupport.h"
#include "Controllers/SampleOperationsController.h"
#include "Support/HeldFileLook.h"
#include "Support/HeldStep.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadFileLooks.h"
#include "UI/SetMusicalMetaDialog.h"
#include "UI/UiSymbols.h"
#include "Support/WriteWhenFree.h"

using namespace velto::test;

namespace
{
// Types into the alert's editor as a user would and presses its button.
void answerAlert (WindowDriver& ui, const juce::String& editor, const juce::String& text, const juce::String& button)
{
    auto* alert = ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    auto* field = alert->getTextEditor (editor);
    ASSERT_NE (field, nullptr);
    ui.typeInto (*field, text);
    ASSERT_TRUE (ui.pressAlertButton (button));
}

// The warning the last step raised: its text, then dismissed with "OK".
void expectWarning (WindowDriver& ui, const juce::String& message)
{
    auto* warning = ui.waitForAlert();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (WindowDriver::alertMessage (*warning), message);
    ASSERT_TRUE (ui.pressAlertButton ("OK"));
}

// The row menu's "Export..." of the file, the chooser answering `target`; the export's alert answered.
void exportThroughMenu (SampleOpsWindow& w, const juce::String& fileName, const juce::File& target)
{
    w.ui.main().getSampleOperations()->chooseFile = [target] (const SampleOperationsController::FileRequest&,
                                                              std::function<void (const juce::File&)> done) { done (target); };
    w.openMenu (fileName);
    ASSERT_TRUE (w.ui.chooseMenuItem ("Export..."));
    auto* done = w.ui.waitForAlert (10000);
    ASSERT_NE (done, nullptr);
    EXPECT_EQ (done->getName(), "Export Complete");
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
}
} // namespace

TEST (UIMainWindowSampleDialogsGui, RenameFromTheMenuAndATakenNameChangesNothing)
{
    SampleOpsWindow w ({ "snare_a.wav", "kick_b.wav" });
    const auto snare = w.pack.getChildFile ("snare_a.wav");
    const auto kick = w.pack.getChildFile ("kick_b.wav");

    w.openMenu ("snare_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    answerAlert (w.ui, "name", "snare tight", "Rename");
    const auto renamed = w.pack.getChildFile ("snare tight.wav");
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("snare tight.wav") >= 0; }));
    EXPECT_TRUE (renamed.existsAsFile());
    EXPECT_FALSE (snare.exists());
    w.ui.snapshot ("renamed");

    // The sibling's name is taken: a warning, and both files stay as they were. Whether it is
    // taken is looked at off the message thread, where a drive that does not answer would
    // hold the window.
    const auto kickBytes = bytesOf (kick);
    {
        MessageThreadFileLooks looks (kick.getFullPathName().toStdString());
        w.openMenu ("snare tight.wav");
        ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
        answerAlert (w.ui, "name", "kick_b", "Rename");
        expectWarning (w.ui, "A file with that name already exists.");
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_EQ (looks.count(), 0) << looks.lastPath();
    }
    EXPECT_TRUE (renamed.existsAsFile());
    EXPECT_EQ (bytesOf (kick), kickBytes);
    EXPECT_GE (w.rowOf ("snare tight.wav"), 0);
    EXPECT_GE (w.rowOf ("kick_b.wav"), 0);
}

TEST (UIMainWindowSampleDialogsGui, ARenameOfARowRelinkedMeanwhileMovesNothing)
{
    SampleOpsWindow w ({ "snare_a.wav", "kick_b.wav" });
    const auto snare = w.pack.getChildFile ("snare_a.wav");
    const auto relinked = w.pack.getChildFile ("snare_found.wav");
    ASSERT_TRUE (snare.copyFileTo (relinked));
    const auto id = std::to_string (w.recordOf ("snare_a.wav")->id);

    // The name is asked for; before it is confirmed, the row comes to point at another file
    // (as a relink answered meanwhile would leave it).
    w.openMenu ("snare_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    {
        RawDatabase raw (AppPaths::databaseFile());
        ASSERT_TRUE (writeWhenFree (raw, "UPDATE SAMPLES SET FILEPATH='" + relinked.getFullPathName().toStdString() + "' WHERE ID=" + id + ";"));
    }
    answerAlert (w.ui, "name", "snare moved", "Rename");

    // The user is told; the file the row no longer names stays where it was, and so does the row.
    expectWarning (w.ui, "\"snare_a.wav\" could not be renamed: it is no longer this sample's file.");
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_TRUE (snare.existsAsFile());
    EXPECT_FALSE (w.pack.getChildFile ("snare moved.wav").exists());
    RawDatabase raw (AppPaths::databaseFile());
    EXPECT_EQ (raw.value ("SELECT FILEPATH FROM SAMPLES WHERE ID=" + id + ";"), relinked.getFullPathName().toStdString());
}

// Two renames of one sample asked while the first still waits for the library's writer (the
// list shows the old name for both): they land in the order asked and the newer name stays,
// even when the first lands before the second has looked at its new name.
TEST (UIMainWindowSampleDialogsGui, TwoRenamesOfOneSampleInQuickSuccessionEndWithTheNewerName)
{
    SampleOpsWindow w ({ "snare_a.wav", "kick_b.wav" });
    const auto snare = w.pack.getChildFile ("snare_a.wav");
    const auto firstName = w.pack.getChildFile ("snare one.wav");
    const auto secondName = w.pack.getChildFile ("snare two.wav");
    const auto id = std::to_string (w.recordOf ("snare_a.wav")->id);
    const auto renameFromTheMenu = [&] (const juce::String& typed)
    {
        w.openMenu ("snare_a.wav");
        ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
        answerAlert (w.ui, "name", typed, "Rename");
    };

    {
        // The writer busy, as an import building its indexes keeps it.
        HeldWriter writer (w.ui.main().getDatabase(), std::chrono::seconds (20));
        HeldFileLook secondLook (secondName.getFullPathName().toStdString());
        renameFromTheMenu ("snare one");
        ASSERT_FALSE (HasFatalFailure());
        renameFromTheMenu ("snare two");
        ASSERT_FALSE (HasFatalFailure());
        writer.release();
        ASSERT_TRUE (w.ui.waitUntil ([&] { return firstName.existsAsFile(); }));
        secondLook.step.release();
    }
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowOf ("snare two.wav") >= 0 || WindowDriver::currentAlert() != nullptr; }));
    if (auto* alert = WindowDriver::currentAlert())
        ADD_FAILURE() << WindowDriver::alertMessage (*alert);
    EXPECT_TRUE (secondName.existsAsFile());
    EXPECT_FALSE (firstName.exists());
    EXPECT_FALSE (snare.exists());
    RawDatabase raw (AppPaths::databaseFile());
    EXPECT_EQ (raw.value ("SELECT FILEPATH FROM SAMPLES WHERE ID=" + id + ";"), secondName.getFullPathName().toStdString());
}

TEST (UIMainWindowSampleDialogsGui, RatingEscapeExportAndRelink)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    RawDatabase raw (AppPaths::databaseFile());
    const auto id = w.recordOf ("pad_a.wav")->id;
    const auto rating = [&] { return std::atoi (raw.value ("SELECT RATING FROM SAMPLES WHERE ID=" + std::to_string (id) + ";").c_str()); };

    // Rate 3 stars, then Escape in the same dialog keeps them.
    w.openMenu ("pad_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rate..."));
    ASSERT_TRUE (w.ui.pressAlertButton (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85"))));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return rating() == 3 && w.rowHas ("pad_a.wav", [] (const SampleRecord& r) { return r.rating == 3; }); }));
    const auto items = w.openMenu ("pad_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rating: 3 stars  (Change...)"));
    ASSERT_NE (w.ui.waitForAlert(), nullptr);
    w.ui.key (juce::KeyPress::escapeKey);
    ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    w.ui.waitUntil ([] { return false; }, 200);
    EXPECT_EQ (rating(), 3);

    // Export: the chooser answers with a temporary path; the rendered file is written.
    const auto target = makeTempFolder ("exports").getChildFile ("pad export.wav");
    exportThroughMenu (w, "pad_a.wav", target);
    ASSERT_FALSE (HasFatalFailure());
    EXPECT_GT (readAudioFile (target).getNumSamples(), 0);

    // Relink: pad_b's file moved away and is marked missing; the menu's "Relink File..."
    // points the row at the moved file and clears the mark.
    const auto moved = makeTempFolder ("moved").getChildFile ("pad b moved.wav");
    ASSERT_TRUE (w.pack.getChildFile ("pad_b.wav").moveFileTo (moved));
    const auto padB = w.recordOf ("pad_b.wav")->id;
    w.ui.main().getDatabase().setMissing (padB, true);
    w.browser().applyFilter (w.ui.main().getSearchText());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("pad_b.wav", [] (const SampleRecord& r) { return r.isMissing; }); }));

    auto* ops = w.ui.main().getSampleOperations();
    ops->chooseFile = [moved] (const SampleOperationsController::FileRequest&, std::function<void (const juce::File&)> chosen)
    { chosen (moved); };
    w.openMenu ("pad_b.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Relink File..."));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.recordOf ("pad b moved.wav").has_value(); }));
    EXPECT_FALSE (w.recordOf ("pad b moved.wav")->isMissing);
    // Outside every library folder: the file joins the library as a loose file, so no
    // clean-up drops the row, and nothing needs saying.
    EXPECT_TRUE (w.ui.main().getDatabase().folders.activePaths().contains (moved.getFullPathName()));
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
}

// The chooser asks before replacing the chosen file, then the export renders for a while:
// a file put under the name meanwhile, or the agreed one changed meanwhile, is someone
// else's and stays; the file the user agreed to replace is replaced.
TEST (UIMainWindowSampleDialogsGui, AnExportReplacesOnlyTheFileTheChooserSaw)
{
    SampleOpsWindow w ({ "hat_a.wav" });
    const auto exports = makeTempFolder ("exports");
    const juce::String meanwhile ("another program's file, written while the export rendered");
    struct Case
    {
        const char* name;
        bool thereWhenChosen, writtenMeanwhile;
        juce::String warning; // empty: replaced
    };
    const auto failed = "Export failed " + UiSymbols::emDash() + " ";
    const Case cases[] = {
        { "new.wav", false, true, failed + "\"new.wav\" already exists." },
        { "agreed.wav", true, true, failed + "\"agreed.wav\" changed after it was chosen, so it was not replaced." },
        { "kept.wav", true, false, {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto target = exports.getChildFile (c.name);
        if (c.thereWhenChosen)
            ASSERT_TRUE (target.replaceWithText ("the file the user agreed to replace"));
        w.ui.main().getSampleOperations()->chooseFile = [target] (const SampleOperationsController::FileRequest&,
                                                                  std::function<void (const juce::File&)> done) { done (target); };
        w.openMenu ("hat_a.wav");
        HeldAtHook held (SampleOperationsController::testHookBeforeWork);
        ASSERT_TRUE (w.ui.chooseMenuItem ("Export..."));
        ASSERT_TRUE (w.ui.waitUntil ([&] { return held.step.entered.load(); }));
        if (c.writtenMeanwhile)
            ASSERT_TRUE (target.replaceWithText (meanwhile));
        held.step.release();

        auto* alert = w.ui.waitForAlert (10000);
        ASSERT_NE (alert, nullptr);
        if (c.warning.isEmpty())
        {
            EXPECT_EQ (alert->getName(), "Export Complete");
            EXPECT_GT (readAudioFile (target).getNumSamples(), 0);
        }
        else
        {
            EXPECT_EQ (alert->getName(), "Export Failed");
            EXPECT_EQ (WindowDriver::alertMessage (*alert), c.warning);
            EXPECT_EQ (target.loadFileAsString(), meanwhile);
        }
        ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
        ASSERT_TRUE (w.ui.waitUntil ([] { return WindowDriver::currentAlert() == nullptr; }));
    }
}

// "Relink File..." answered after the row changed while the chooser stood open: the row
// keeps the file it names by then, and the user is told why nothing was relinked.
TEST (UIMainWindowSampleDialogsGui, ARelinkAnsweredAfterTheRowChangedLeavesTheRowAsItIs)
{
    SampleOpsWindow w ({ "pad_a.wav", "pad_b.wav" });
    auto& db = w.ui.main().getDatabase();
    const auto elsewhere = makeTempFolder ("relink-elsewhere");
    const auto replacement = elsewhere.getChildFile ("replacement.wav");
    ASSERT_TRUE (w.pack.getChildFile ("pad_a.wav").copyFileTo (replacement));

    struct Case
    {
        juce::String fileName;
        // What happens while the chooser is open; returns the path the row names after it.
        std::function<juce::String (const juce::File& original, int id)> meanwhile;
        juce::String warning;
    };
    const std::vector<Case> cases {
        { "pad_a.wav",
          [] (const juce::File& original, int)
          {
              // The drive comes back: the file is at its path again.
              EXPECT_TRUE (original.getParentDirectory().getSiblingFile ("away").getChildFile (original.getFileName()).moveFileTo (original));
              return original.getFullPathName();
          },
          "\"pad_a.wav\" is there again, so it was not relinked." },
        { "pad_b.wav",
          [&db, elsewhere] (const juce::File& original, int id)
          {
              // The row is pointed at another copy (the library doctor's relink, say).
              const auto found = elsewhere.getChildFile ("pad_b found.wav");
              EXPECT_TRUE (original.getParentDirectory().getSiblingFile ("away").getChildFile (original.getFileName()).copyFileTo (found));
              EXPECT_TRUE (db.updateSamplePath (id, found.getFileName(), found.getFullPathName()));
              return found.getFullPathName();
          },
          "The sample points at another file by now, so it was not relinked." },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName.toStdString());
        const auto original = w.pack.getChildFile (c.fileName);
        const auto away = w.pack.getSiblingFile ("away");
        away.createDirectory();
        ASSERT_TRUE (original.moveFileTo (away.getChildFile (c.fileName)));
        const int id = w.recordOf (c.fileName)->id;
        db.setMissing (id, true);
        w.browser().applyFilter (w.ui.main().getSearchText());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas (c.fileName, [] (const SampleRecord& r) { return r.isMissing; }); }));

        juce::String expectedPath;
        w.ui.main().getSampleOperations()->chooseFile = [&] (const SampleOperationsController::FileRequest&,
                                                             std::function<void (const juce::File&)> chosen)
        {
            expectedPath = c.meanwhile (original, id);
            chosen (replacement);
        };
        w.openMenu (c.fileName);
        ASSERT_TRUE (w.ui.chooseMenuItem ("Relink File..."));
        expectWarning (w.ui, c.warning);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_EQ (db.getFilePath (id), expectedPath);
        EXPECT_EQ (db.getSampleIdByFilepath (replacement.getFullPathName()), std::nullopt);
    }
}

// "Export..." of a render under a name with a dot but no audio extension ("Bass v1.2"): the
// rendered WAV gets ".wav" added, and the name keeps everything the user typed.
TEST (UIMainWindowSampleDialogsGui, ARenderedExportKeepsADottedNameWholeAndAddsWav)
{
    SampleOpsWindow w ({ "bass_a.wav" });
    // A 24-bit export of the 16-bit file: rendered.
    auto* strip = w.ui.main().getSettingsPanel();
    ASSERT_NE (strip, nullptr);
    ASSERT_FALSE (w.ui.openMenu ([&] { w.ui.click (strip->gearButton); }).empty());
    ASSERT_TRUE (w.ui.chooseMenuPath ({ "Bit Depth", "24-bit" }));

    const auto folder = makeTempFolder ("exports");
    exportThroughMenu (w, "bass_a.wav", folder.getChildFile ("Bass v1.2"));
    ASSERT_FALSE (HasFatalFailure());
    const auto written = folder.getChildFile ("Bass v1.2.wav");
    EXPECT_TRUE (written.existsAsFile()) << folder.findChildFiles (juce::File::findFiles, false).getFirst().getFileName();
    EXPECT_FALSE (folder.getChildFile ("Bass v1.wav").exists());
    EXPECT_EQ (readAudioFile (written).getNumSamples(), readAudioFile (w.pack.getChildFile ("bass_a.wav")).getNumSamples());
}

// "Export..." written over another library sample's file (the chooser asked and the user
// confirmed): that sample's waveform and analysis follow what its file now holds, as after an
// edit of the file.
TEST (UIMainWindowSampleDialogsGui, AnExportOverAnotherSamplesFileRenewsItsWaveformAndAnalysis)
{
    constexpr double rate = 22050.0;
    SampleOpsWindow w (SampleOpsWindow::Sounds { { "pad_a.wav", sine (440.0, 0.4, rate) }, { "pad_b.wav", sine (440.0, 1.0, rate) } },
                       SampleOpsWindow::chosen);
    auto& main = w.ui.main();
    RawDatabase raw (AppPaths::databaseFile());
    const int padA = w.recordOf ("pad_a.wav")->id, padB = w.recordOf ("pad_b.wav")->id;
    const auto storedMs = [&] { return std::atoi (raw.value ("SELECT DUR_MS FROM SAMPLES WHERE ID=" + std::to_string (padB) + ";").c_str()); };
    const auto shownSeconds = [&]
    {
        const auto& pyramid = main.getWaveformPanel()->getPyramid();
        return pyramid != nullptr && pyramid->sampleRate > 0.0 ? (double) pyramid->totalSamples / pyramid->sampleRate : 0.0;
    };
    const auto load = [&] (const juce::String& name, int id)
    {
        w.ui.click (w.table(), w.cell (name, SampleTableModel::nameColumn));
        return w.ui.waitUntil ([&] { return main.getActiveSample()->currentSampleId == id && shownSeconds() > 0.0; });
    };

    // pad_b's waveform is drawn once (its peaks are stored), then pad_a is loaded.
    ASSERT_TRUE (load ("pad_b.wav", padB));
    ASSERT_NEAR (shownSeconds(), 1.0, 0.01);
    ASSERT_TRUE (load ("pad_a.wav", padA));
    ASSERT_EQ (storedMs(), 1000);

    // pad_a exported over pad_b's file.
    const auto target = w.pack.getChildFile ("pad_b.wav");
    exportThroughMenu (w, "pad_a.wav", target);
    ASSERT_FALSE (HasFatalFailure());

    // The library measures the new content, and the waveform drawn for pad_b is of it.
    EXPECT_TRUE (w.ui.waitUntil ([&] { return std::abs (storedMs() - 400) <= 20; }, 20000)) << storedMs() << " ms stored";
    ASSERT_TRUE (load ("pad_b.wav", padB));
    EXPECT_TRUE (w.ui.waitUntil ([&] { return std::abs (shownSeconds() - 0.4) < 0.01; })) << shownSeconds() << " s shown";
}

// Behind a busy writer (an import building its indexes) a saved tag or note waits in the queue
// of edits: the next "Edit Tags..." or "Edit Note..." of that sample starts from what was
// saved, so what the user adds to it keeps the first edit when both land.
TEST (UIMainWindowSampleDialogsGui, ADialogOpenedAgainWhileItsEditWaitsStartsFromWhatWasSaved)
{
    SampleOpsWindow w ({ "kick_a.wav", "kick_b.wav", "kick_c.wav" });
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& db = main.getDatabase();
    const int kickA = w.recordOf ("kick_a.wav")->id, kickB = w.recordOf ("kick_b.wav")->id;
    const int kickC = w.recordOf ("kick_c.wav")->id;
    const auto joined = [] (const juce::String& shown, const juce::String& added)
    { return shown.isEmpty() ? added : shown + ", " + added; };

    // Opens the item's dialog on the row, checks what its field starts from, adds to it and saves.
    const auto addTo = [&] (const juce::String& fileName, const juce::String& item, const juce::String& field,
                            const juce::String& expected, const juce::String& added)
    {
        ASSERT_FALSE (w.openMenu (fileName).empty());
        ASSERT_TRUE (ui.chooseMenuItem (item));
        auto* alert = ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        auto* editor = alert->getTextEditor (field);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getText(), expected) << item << " on " << fileName;
        ui.typeInto (*editor, joined (editor->getText(), added));
        ASSERT_TRUE (ui.pressAlertButton (item.startsWith ("Tag Selected") ? "Apply" : "Save"));
    };

    // As the library holds them: the list may have read the row before the analysis merged its tags.
    const auto stored = db.getSampleFullRecord (kickA)->tags;
    {
        HeldWriter writer (db, std::chrono::seconds (20));
        addTo ("kick_a.wav", "Edit Tags...", "tags", stored, "dark");
        addTo ("kick_a.wav", "Edit Tags...", "tags", joined (stored, "dark"), "punchy");
        // A rating: the menu and the dialog show it while it waits.
        ASSERT_FALSE (w.openMenu ("kick_a.wav").empty());
        ASSERT_TRUE (ui.chooseMenuItem ("Rate..."));
        ASSERT_NE (ui.waitForAlert(), nullptr);
        ASSERT_TRUE (ui.pressAlertButton (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85"))));
        ASSERT_FALSE (w.openMenu ("kick_a.wav").empty());
        ASSERT_TRUE (ui.chooseMenuItem ("Rating: 4 stars  (Change...)"));
        auto* rate = ui.waitForAlert();
        ASSERT_NE (rate, nullptr);
        EXPECT_TRUE (WindowDriver::alertMessage (*rate).endsWith ("Current rating: 4 stars"));
        ASSERT_TRUE (ui.pressAlertButton ("Cancel"));

        addTo ("kick_a.wav", "Add Note...", "note", "", "room mic");
        addTo ("kick_a.wav", "Edit Note... (has note)", "note", "room mic", "close mic");
        ASSERT_FALSE (HasFatalFailure());

        // A selection tagged: each of its rows' dialog starts from that.
        ui.click (w.table(), w.cell ("kick_b.wav", SampleTableModel::nameColumn));
        ui.click (w.table(), w.cell ("kick_c.wav", SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
        ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 2; }));
        addTo ("kick_c.wav", "Tag Selected (2)...", "tags", "", "drums");
        ASSERT_FALSE (HasFatalFailure());
        ui.click (w.table(), w.cell ("kick_c.wav", SampleTableModel::nameColumn));
        ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 1; }));
        addTo ("kick_c.wav", "Edit Tags...", "tags", "drums", "low");
        ASSERT_FALSE (HasFatalFailure());

        // A tempo set, then the dialog again for the key alone: the tempo stays what was set.
        const auto setBpmKey = [&] (const juce::String& expectedBpm, const juce::String& bpm, int keyItem)
        {
            ASSERT_FALSE (w.openMenu ("kick_b.wav").empty());
            ASSERT_TRUE (ui.chooseMenuItem ("Set BPM / Key..."));
            auto* window = ui.waitForWindow ("Set BPM / Key");
            ASSERT_NE (window, nullptr);
            auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
            ASSERT_NE (dialog, nullptr);
            EXPECT_EQ (dialog->bpmEditor.getText(), expectedBpm);
            if (bpm.isNotEmpty())
                ui.typeInto (dialog->bpmEditor, bpm);
            if (keyItem > 0)
                dialog->keyCombo.setSelectedId (keyItem);
            ASSERT_TRUE (ui.pressButton (*window, "Apply"));
        };
        ui.click (w.table(), w.cell ("kick_b.wav", SampleTableModel::nameColumn));
        ASSERT_TRUE (ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 1; }));
        setBpmKey (w.recordOf ("kick_b.wav")->bpmText == "-" ? juce::String() : w.recordOf ("kick_b.wav")->bpmText, "128", 0);
        ASSERT_FALSE (HasFatalFailure());
        setBpmKey ("128", {}, 2 + 9);
        ASSERT_FALSE (HasFatalFailure());
        EXPECT_GT (main.getUndoWritePool().getNumJobs(), 0) << "the edits were not held";
    }

    ASSERT_TRUE (ui.waitUntil ([&] { return main.getUndoWritePool().getNumJobs() == 0; }, 10000));
    const auto a = db.getSampleFullRecord (kickA), b = db.getSampleFullRecord (kickB), c = db.getSampleFullRecord (kickC);
    ASSERT_TRUE (a.has_value() && b.has_value() && c.has_value());
    EXPECT_EQ (a->tags, joined (joined (stored, "dark"), "punchy"));
    EXPECT_EQ (a->note, "room mic, close mic");
    EXPECT_EQ (a->rating, 4);
    EXPECT_EQ (b->tags, "drums");
    EXPECT_EQ (b->manualBpm, 128);
    EXPECT_EQ (b->manualKey, 9);
    EXPECT_EQ (c->tags, "drums, low");
    // The list shows what was written.
    EXPECT_TRUE (ui.waitUntil ([&] { return w.rowHas ("kick_c.wav", [] (const SampleRecord& r) { return r.tags == "drums, low"; }); }));
}

// The list's rows can be older than the library: "Re-analyze" and "Auto-Tag All Samples..."
// merge tags into the stored row without the list being read again, and another program
// may write a note. "Edit Tags..." and the note dialog replace the field with what is typed,
// so they start from what is stored: adding to it keeps what the merge wrote.
TEST (UIMainWindowSampleDialogsGui, TagAndNoteDialogsStartFromWhatWasStoredAfterTheListWasRead)
{
    // The batch held before its second sample; kept past the window, which waits for it.
    HeldStep batchHeld;
    std::atomic<int> tasks { 0 };
    // Bright noise bursts: the analysis and the batch give them tags.
    std::vector<float> noise (22050);
    juce::Random random (7);
    for (auto& s : noise)
        s = random.nextFloat() * 1.6f - 0.8f;
    SampleOpsWindow w ({ "hat_bright_1.wav", "hat_bright_2.wav" }, noise);
    auto& ui = w.ui;
    auto& main = ui.main();
    auto& header = w.table().getHeader();
    const int first = std::min (w.recordOf ("hat_bright_1.wav")->id, w.recordOf ("hat_bright_2.wav")->id);
    const auto firstName = w.recordOf ("hat_bright_1.wav")->id == first ? juce::String ("hat_bright_1.wav") : juce::String ("hat_bright_2.wav");
    const auto stored = [] (const char* column, int id)
    {
        RawDatabase raw (AppPaths::databaseFile());
        return juce::String (raw.value (std::string ("SELECT ") + column + " FROM SAMPLES WHERE ID=" + std::to_string (id) + ";"));
    };

    struct Case
    {
        const char* name;
        const char* item;
        const char* field;
        const char* column;
    };
    const Case cases[] = { { "re-analyze", "Edit Tags...", "tags", "TAGS" },
                           { "auto-tag batch", "Edit Tags...", "tags", "TAGS" },
                           { "note written elsewhere", "Add Note...", "note", "NOTE" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const juce::String kind (c.name);
        // Tags and notes taken away, and the list read again (a click on the name header) so
        // that its rows show none.
        ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET TAGS='', NOTE='';"));
        const auto before = main.getBrowserController()->generation.load();
        ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
        ASSERT_TRUE (ui.waitUntil ([&]
                                   {
                                       return main.getBrowserController()->generation.load() != before
                                              && w.rowHas (firstName, [] (const SampleRecord& r) { return r.tags.isEmpty() && r.note.isEmpty(); });
                                   }));

        if (kind == "re-analyze")
        {
            ASSERT_FALSE (w.openMenu (firstName).empty());
            ASSERT_TRUE (ui.chooseMenuItem ("Re-analyze"));
            ASSERT_TRUE (ui.waitUntil ([&] { return stored ("TAGS", first).isNotEmpty() && ! main.getAnalysisStatus().running; }, 15000));
        }
        else if (kind == "auto-tag batch")
        {
            // Held before its second sample: the first one's tags are merged, the list not read again.
            main.autoTagTestHook = [&] (const BackgroundWorkGuard&)
            {
                if (++tasks == 2)
                    batchHeld.holdHere();
            };
            main.autoTagSamples();
            ASSERT_NE (ui.waitForAlert(), nullptr);
            ASSERT_TRUE (ui.pressAlertButton ("Start"));
            ASSERT_TRUE (ui.waitUntil ([&] { return batchHeld.entered.load(); }, 10000));
            ASSERT_TRUE (stored ("TAGS", first).isNotEmpty());
        }
        else
        {
            ASSERT_TRUE (writeWhenFree (AppPaths::databaseFile(), "UPDATE SAMPLES SET NOTE='room mic' WHERE ID=" + std::to_string (first) + ";"));
        }
        const auto written = stored (c.column, first);
        ASSERT_TRUE (w.rowHas (firstName, [] (const SampleRecord& r) { return r.tags.isEmpty() && r.note.isEmpty(); }))
            << "the list was read again";

        ASSERT_FALSE (w.openMenu (firstName).empty());
        ASSERT_TRUE (ui.chooseMenuItem (c.item));
        auto* alert = ui.waitForAlert();
        ASSERT_NE (alert, nullptr);
        auto* editor = alert->getTextEditor (c.field);
        ASSERT_NE (editor, nullptr);
        EXPECT_EQ (editor->getText(), written) << "the dialog started from the row the list read before";
        ui.typeInto (*editor, editor->getText() + " mine");
        ASSERT_TRUE (ui.pressAlertButton ("Save"));
        EXPECT_TRUE (ui.waitUntil ([&] { return stored (c.column, first) == written + " mine"; }, 5000))
            << "stored: " << stored (c.column, first);
        // The save's hand-back asks for the list again: settled before the next case reads it.
        ASSERT_TRUE (ui.waitUntil ([&] { return main.getUndoWritePool().getNumJobs() == 0; }));
        pumpFor (100);
        ASSERT_TRUE (ui.waitUntil ([&] { return ! main.isRefilterPending() && ! w.browser().isNextListBeingRead(); }));

        if (kind == "auto-tag batch")
        {
            batchHeld.release();
            ASSERT_TRUE (ui.waitUntil ([] { auto* a = WindowDriver::currentAlert(); return a != nullptr && a->getName() == "Auto-Tag Complete"; }, 10000));
            ASSERT_TRUE (ui.pressAlertButton ("OK"));
            main.autoTagTestHook = nullptr;
        }
    }
}
