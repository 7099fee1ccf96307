// The sample menu's dialogs in the composed window: rename typed into the real alert,
// a taken name refused, the rating dialog escaped, export through the chooser seam and a
// moved file relinked, all through right clicks and menu items as a user would.
#include "SampleOpsWindowSupport.h"
#include "Controllers/SampleOperationsController.h"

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

    // The sibling's name is taken: a warning, and both files stay as they were.
    const auto kickBytes = bytesOf (kick);
    w.openMenu ("snare tight.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Rename..."));
    answerAlert (w.ui, "name", "kick_b", "Rename");
    expectWarning (w.ui, "A file with that name already exists.");
    ASSERT_FALSE (HasFatalFailure());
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
        ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET FILEPATH='" + relinked.getFullPathName().toStdString() + "' WHERE ID=" + id + ";"));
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
    auto* ops = w.ui.main().getSampleOperations();
    const auto target = makeTempFolder ("exports").getChildFile ("pad export.wav");
    ops->chooseFile = [target] (const SampleOperationsController::FileRequest&, std::function<void (const juce::File&)> done)
    { done (target); };
    w.openMenu ("pad_a.wav");
    ASSERT_TRUE (w.ui.chooseMenuItem ("Export..."));
    auto* done = w.ui.waitForAlert (10000);
    ASSERT_NE (done, nullptr);
    EXPECT_EQ (done->getName(), "Export Complete");
    ASSERT_TRUE (w.ui.pressAlertButton ("OK"));
    EXPECT_GT (readAudioFile (target).getNumSamples(), 0);

    // Relink: pad_b's file moved away and is marked missing; the menu's "Relink File..."
    // points the row at the moved file and clears the mark.
    const auto moved = makeTempFolder ("moved").getChildFile ("pad b moved.wav");
    ASSERT_TRUE (w.pack.getChildFile ("pad_b.wav").moveFileTo (moved));
    const auto padB = w.recordOf ("pad_b.wav")->id;
    w.ui.main().getDatabase().setMissing (padB, true);
    w.browser().applyFilter (w.ui.main().getSearchText());
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("pad_b.wav", [] (const SampleRecord& r) { return r.isMissing; }); }));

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
