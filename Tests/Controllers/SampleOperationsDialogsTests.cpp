// The sample menu's dialogs and chooser items, answered the way a user answers them
// (editor text, then a button or a key), against a temporary library.
#include "SampleOperationsTestSupport.h"
#include "Support/WindowDriver.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
using Ops = SampleOperationsController;

// Waits for the alert, fills its editors and presses the button with that text (or
// sends Escape when the text is empty). Returns the alert's title and message.
std::pair<juce::String, juce::String> answer (const juce::String& button,
                                              const std::map<juce::String, juce::String>& editors = {})
{
    juce::AlertWindow* alert = nullptr;
    EXPECT_TRUE (pumpUntil ([&] { return (alert = WindowDriver::currentAlert()) != nullptr; }));
    if (alert == nullptr)
        return {};
    const std::pair<juce::String, juce::String> shown { alert->getName(), WindowDriver::alertMessage (*alert) };
    for (const auto& [name, text] : editors)
    {
        auto* editor = alert->getTextEditor (name);
        EXPECT_NE (editor, nullptr) << name;
        if (editor != nullptr)
            editor->setText (text, true);
    }
    if (button.isEmpty())
    {
        static_cast<juce::Component*> (alert)->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    }
    else
    {
        auto* b = WindowDriver::findButton (*alert, button);
        EXPECT_NE (b, nullptr) << button;
        if (b != nullptr)
            b->triggerClick();
    }
    // By a safe pointer: the next alert may be built where this one was.
    juce::Component::SafePointer<juce::AlertWindow> safe (alert);
    EXPECT_TRUE (pumpUntil ([&safe] { return safe == nullptr || ! safe->isShowing(); }));
    return shown;
}

juce::String star (int n) { return juce::String::repeatedString (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85")), n); }
} // namespace

TEST (ControllersSampleOperationsDialogsGui, RatingNoteAndTags)
{
    SampleOpsFixture f;
    const auto menuText = [&] (int id)
    {
        for (const auto& item : SampleOpsFixture::itemsOf (f.ops.buildMenu (f.record (0), 1)))
            if (item.id == id)
                return item.text;
        return juce::String();
    };

    f.ops.handleMenuResult (Ops::rateItem, f.record (0), { f.ids[0] });
    const auto shown = answer (star (4));
    EXPECT_EQ (shown.first, "Rate Sample");
    EXPECT_EQ (shown.second, "kick_01.wav\r\nCurrent rating: unrated");
    ASSERT_TRUE (pumpUntil ([&] { return f.record (0).rating == 4; }));
    EXPECT_EQ (menuText (Ops::rateItem), "Rating: 4 stars  (Change...)");

    // Escape cancels: the rating stays. Clear takes it away.
    f.ops.handleMenuResult (Ops::rateItem, f.record (0), { f.ids[0] });
    EXPECT_EQ (answer ({}).second, "kick_01.wav\r\nCurrent rating: 4 stars");
    pumpFor (100);
    EXPECT_EQ (f.record (0).rating, 4);
    f.ops.handleMenuResult (Ops::rateItem, f.record (0), { f.ids[0] });
    answer ("Clear");
    ASSERT_TRUE (pumpUntil ([&] { return f.record (0).rating == 0; }));
    EXPECT_EQ (menuText (Ops::rateItem), "Rate...");

    // A note is trimmed; an empty one leaves "Add Note...".
    f.ops.handleMenuResult (Ops::noteItem, f.record (0), { f.ids[0] });
    EXPECT_EQ (answer ("Save", { { "note", "  hello  " } }).second, "Note for: kick_01.wav");
    ASSERT_TRUE (pumpUntil ([&] { return f.record (0).note == "hello"; }));
    EXPECT_EQ (menuText (Ops::noteItem), "Edit Note... (has note)");
    f.ops.handleMenuResult (Ops::noteItem, f.record (0), { f.ids[0] });
    answer ("Cancel", { { "note", "not saved" } });
    f.ops.handleMenuResult (Ops::noteItem, f.record (0), { f.ids[0] });
    answer ("Save", { { "note", "" } });
    ASSERT_TRUE (pumpUntil ([&] { return f.record (0).note.isEmpty(); }));
    EXPECT_EQ (menuText (Ops::noteItem), "Add Note...");

    // Tags are stored as typed; tagging the selection replaces every sample's tags.
    f.ops.handleMenuResult (Ops::editTagsItem, f.record (1), { f.ids[1] });
    answer ("Save", { { "tags", "kick, punchy" } });
    ASSERT_TRUE (pumpUntil ([&] { return f.record (1).tags == "kick, punchy"; }));
    f.ops.handleMenuResult (Ops::tagSelectedItem, f.record (0), { f.ids[0], f.ids[1], f.ids[2] });
    EXPECT_EQ (answer ("Apply", { { "tags", "" } }).first, "Tag 3 Samples");
    ASSERT_TRUE (pumpUntil ([&] { return f.record (1).tags.isEmpty(); }));
    EXPECT_GE (f.samplesChanged, 5);
}

TEST (ControllersSampleOperationsDialogsGui, RemoveSelectedAndBatchRename)
{
    SampleOpsFixture f ({ "Kick_01.wav", "Kick_02.wav", "Snare_01.wav", "Hat_01.wav", "A Kick-2.wav" });

    f.ops.handleMenuResult (Ops::removeSelectedItem, f.record (3), { f.ids[3] });
    const auto shown = answer ("Remove");
    EXPECT_EQ (shown.first, "Remove 1 Samples");
    EXPECT_EQ (shown.second, "Remove 1 samples from the library?");
    ASSERT_TRUE (pumpUntil ([&] { return ! f.rowExists (f.ids[3]); }));
    EXPECT_TRUE (f.pack.getChildFile ("Hat_01.wav").existsAsFile());

    // Kick_01 becomes "A Kick-1"; Kick_02 would take "A Kick-2", which exists; Snare_01
    // has no "_0" to replace but gets the prefix.
    f.ops.handleMenuResult (Ops::batchRenameItem, f.record (0), { f.ids[0], f.ids[1], f.ids[2] });
    EXPECT_EQ (answer ("Rename", { { "find", "_0" }, { "replace", "-" }, { "prefix", "A " } }).first,
               "Batch Rename 3 Samples");
    const auto summary = answer ("OK");
    EXPECT_EQ (summary.first, "Batch Rename");
    EXPECT_EQ (summary.second, "Renamed 2 files. Skipped 1.");
    EXPECT_TRUE (f.pack.getChildFile ("A Kick-1.wav").existsAsFile());
    EXPECT_TRUE (f.pack.getChildFile ("Kick_02.wav").existsAsFile());
    EXPECT_TRUE (f.pack.getChildFile ("A Snare-1.wav").existsAsFile());
    EXPECT_EQ (f.record (0).fileName, "A Kick-1.wav");
    EXPECT_EQ (f.record (1).fileName, "Kick_02.wav");

    // All fields empty: every sample is skipped.
    f.ops.handleMenuResult (Ops::batchRenameItem, f.record (0), { f.ids[0], f.ids[1] });
    answer ("Rename");
    EXPECT_EQ (answer ("OK").second, "Renamed 0 files. Skipped 2.");
}

TEST (ControllersSampleOperationsDialogsGui, RenameRefusesBadAndTakenNamesAndReleasesTheFile)
{
    SampleOpsFixture f;
    const auto snare = f.file (1);

    struct Case
    {
        juce::String typed;
        juce::String alert; // empty: no alert
    };
    const std::vector<Case> refused {
        { "../x", "A name cannot contain \"/\"." }, { "/abs", "A name cannot contain \"/\"." },
        { "a/b", "A name cannot contain \"/\"." }, { ".", "\".\" is not a file name." },
        { "a\tb", "A name cannot contain control characters such as a tab or a line break." },
        { "kick_01", "A file with that name already exists." },
    };
    for (const auto& c : refused)
    {
        f.ops.showRenameDialog (f.ids[1], snare);
        EXPECT_EQ (answer ("Rename", { { "name", c.typed } }).first, "Rename Sample");
        EXPECT_EQ (answer ("OK").second, c.alert) << c.typed;
        EXPECT_TRUE (snare.existsAsFile()) << c.typed;
        EXPECT_EQ (f.record (1).filePath, snare.getFullPathName());
    }
    EXPECT_TRUE (f.released.isEmpty());
    EXPECT_EQ (bytesOf (f.pack.getChildFile ("kick_01.wav")).getSize(), (size_t) f.file (0).getSize());

    f.ops.handleMenuResult (Ops::renameItem, f.record (1), { f.ids[1] });
    answer ("Rename", { { "name", "Snare Tight" } });
    ASSERT_TRUE (pumpUntil ([&] { return f.samplesChanged == 1; }));
    EXPECT_EQ (f.released, juce::StringArray (snare.getFullPathName()));
    EXPECT_FALSE (snare.exists());
    EXPECT_EQ (f.record (1).filePath, f.pack.getChildFile ("Snare Tight.wav").getFullPathName());
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);
}

TEST (ControllersSampleOperationsDialogsGui, ExportSliceExportAndRelinkThroughTheChooser)
{
    SampleOpsFixture f;
    std::vector<Ops::FileRequest> requests;
    juce::File answerWith;
    f.ops.chooseFile = [&] (const Ops::FileRequest& request, std::function<void (const juce::File&)> onChosen)
    {
        requests.push_back (request);
        onChosen (answerWith);
    };

    // Export renders with the current settings (here the defaults: a 24-bit stereo WAV).
    const auto out = f.folder.getChildFile ("out");
    out.createDirectory();
    answerWith = out.getChildFile ("kick export.wav");
    f.ops.handleMenuResult (Ops::exportItem, f.record (0), { f.ids[0] });
    EXPECT_EQ (answer ("OK"), std::make_pair (juce::String ("Export Complete"), juce::String ("File exported successfully.")));
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Export Sample");
    EXPECT_EQ (requests[0].initial.getFileName(), "kick_01.wav");
    EXPECT_NE (requests[0].flags & juce::FileBrowserComponent::saveMode, 0);
    const auto exported = readAudioFile (answerWith);
    EXPECT_EQ (exported.getNumChannels(), 2);
    EXPECT_GT (exported.getNumSamples(), 0);

    // Over the sample itself: refused, the file untouched.
    const auto before = bytesOf (f.file (0));
    answerWith = f.file (0);
    f.ops.handleMenuResult (Ops::exportItem, f.record (0), { f.ids[0] });
    const auto refused = answer ("OK");
    EXPECT_EQ (refused.first, "Export Failed");
    EXPECT_TRUE (refused.second.startsWith (juce::String (juce::CharPointer_UTF8 ("Export failed \xe2\x80\x94 "))));
    EXPECT_EQ (bytesOf (f.file (0)), before);

    // A name typed with a tab in it: refused with the reason, nothing written.
    answerWith = out.getChildFile ("kick\texport.wav");
    f.ops.handleMenuResult (Ops::exportItem, f.record (0), { f.ids[0] });
    EXPECT_EQ (answer ("OK"), std::make_pair (juce::String ("Export Failed"),
                                              juce::String (juce::CharPointer_UTF8 ("Export failed \xe2\x80\x94 "))
                                                  + "A name cannot contain control characters such as a tab or a line break."));
    EXPECT_FALSE (answerWith.exists());

    // Cancelled, or into a folder that is gone: nothing happens.
    answerWith = juce::File();
    f.ops.handleMenuResult (Ops::exportItem, f.record (0), { f.ids[0] });
    answerWith = f.folder.getChildFile ("gone/x.wav");
    f.ops.handleMenuResult (Ops::exportItem, f.record (0), { f.ids[0] });
    pumpFor (200);
    EXPECT_EQ (WindowDriver::currentAlert(), nullptr);

    // Slice export hands the sample and an existing folder to the host.
    std::vector<std::pair<juce::File, juce::File>> slices;
    f.ops.onExportSlices = [&] (const juce::File& s, const juce::File& d) { slices.emplace_back (s, d); };
    answerWith = out;
    f.ops.handleMenuResult (Ops::exportSlicesItem, f.record (1), { f.ids[1] });
    answerWith = out.getChildFile ("no folder");
    f.ops.handleMenuResult (Ops::exportSlicesItem, f.record (1), { f.ids[1] });
    ASSERT_EQ (slices.size(), 1u);
    EXPECT_EQ (slices[0], std::make_pair (f.file (1), out));
    EXPECT_EQ (requests.back().title, "Select Destination Folder");

    // Relink a missing sample to another file.
    std::vector<int> changed;
    f.ops.onSampleFileChanged = [&] (int id) { changed.push_back (id); };
    f.database.setMissing (f.ids[2], true);
    const auto moved = f.pack.getChildFile ("Moved/hat.aif");
    moved.getParentDirectory().createDirectory();
    ASSERT_TRUE (f.file (2).moveFileTo (moved));
    answerWith = moved;
    const int changesBefore = f.samplesChanged;
    f.ops.handleMenuResult (Ops::relinkItem, f.record (2), { f.ids[2] });
    ASSERT_TRUE (pumpUntil ([&] { return f.samplesChanged == changesBefore + 1; }));
    EXPECT_EQ (requests.back().title, "Relink \"hat_03.wav\"");
    EXPECT_FALSE (f.record (2).isMissing);
    EXPECT_EQ (f.record (2).filePath, moved.getFullPathName());
    EXPECT_EQ (changed, std::vector<int> ({ f.ids[2] }));

    // A file that already belongs to another sample is refused with a message (the sample's
    // file gone again, as the menu offers the item only then).
    const auto away = f.pack.getChildFile ("Away/hat.aif");
    away.getParentDirectory().createDirectory();
    ASSERT_TRUE (moved.moveFileTo (away));
    f.database.setMissing (f.ids[2], true);
    answerWith = f.file (0);
    f.ops.handleMenuResult (Ops::relinkItem, f.record (2), { f.ids[2] });
    EXPECT_TRUE (answer ("OK").second.contains ("already belongs to another sample"));
    EXPECT_EQ (f.record (2).filePath, moved.getFullPathName());
}

TEST (ControllersSampleOperationsDialogsGui, ExportOfAnotherSampleUsesItsOwnStoredEdits)
{
    SampleOpsFixture f;
    const auto out = f.folder.getChildFile ("other");
    out.createDirectory();
    const auto dest = out.getChildFile ("snare export.wav");
    f.ops.chooseFile = [dest] (const Ops::FileRequest&, std::function<void (const juce::File&)> onChosen) { onChosen (dest); };

    // The editor holds another sample, reversed with a long fade-out; the snare's own
    // stored edit is a fade-in only.
    f.ops.isReversed = [] { return true; };
    f.ops.getFadeInSeconds = [] { return 0.0; };
    f.ops.getFadeOutSeconds = [] { return 0.2; };
    f.ops.getExportSampleRate = [] { return 22050.0; };
    SampleEditStateRepository::EditState stored;
    stored.hasEdits = true;
    stored.fadeIn = 0.1;
    f.database.editStates.saveEditState (f.ids[1], stored);
    ASSERT_EQ (f.database.editStates.getEditState (f.ids[1]).fadeIn, 0.1);

    f.ops.handleMenuResult (Ops::exportItem, f.record (1), { f.ids[1] });
    EXPECT_EQ (answer ("OK").first, "Export Complete");

    double rate = 0.0;
    const auto source = readAudioFile (f.file (1), &rate);
    const auto exported = readAudioFile (dest);
    ASSERT_EQ (exported.getNumSamples(), source.getNumSamples());
    const auto peak = [] (const juce::AudioBuffer<float>& b, double from, double to, double sr)
    { return b.getMagnitude (0, (int) (from * sr), (int) ((to - from) * sr)); };
    // Faded in at the start, untouched at the end, and not reversed in between.
    EXPECT_LT (peak (exported, 0.0, 0.02, rate), 0.5f * peak (source, 0.0, 0.02, rate));
    EXPECT_NEAR (peak (exported, 0.25, 0.3, rate), peak (source, 0.25, 0.3, rate), 0.01f);
    for (int i = (int) (0.15 * rate); i < (int) (0.25 * rate); i += 97)
        EXPECT_NEAR (exported.getSample (0, i), source.getSample (0, i), 0.001f) << i;
}
