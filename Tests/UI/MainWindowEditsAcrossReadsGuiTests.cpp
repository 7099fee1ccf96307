// An edit made behind a busy writer, and a read of the list that crosses it: the read,
// asked for before the edit was written, brings the row as it was and lands after the
// edit's hand-back. The row must show the edit, for every kind of edit a row shows. Driven
// through the composed window: star cell, row menu, dialogs, Ctrl+Z and a header click.
#include "SampleOpsWindowSupport.h"
#include "Support/HeldStep.h"
#include "Support/HeldWriter.h"
#include "UI/SetMusicalMetaDialog.h"

#include <chrono>
#include <memory>

using namespace velto::test;

namespace
{
using Step = std::function<void (SampleOpsWindow&, const juce::String& fileName)>;

struct EditKind
{
    const char* name;
    // Made on the file's row before the writer is held (a selection, a star to undo).
    Step before;
    // The edit, made as a user makes it while the writer is held.
    Step make;
    // Whether a row shows it.
    std::function<bool (const SampleRecord&)> shows;
};

// The row's menu item, its text prompt answered and its button pressed.
void answerFromMenu (SampleOpsWindow& w, const juce::String& fileName, const juce::String& item,
                     const juce::String& field, const juce::String& text, const juce::String& button)
{
    ASSERT_FALSE (w.openMenu (fileName).empty());
    ASSERT_TRUE (w.ui.chooseMenuItem (item));
    auto* alert = w.ui.waitForAlert();
    ASSERT_NE (alert, nullptr);
    auto* editor = alert->getTextEditor (field);
    ASSERT_NE (editor, nullptr);
    w.ui.typeInto (*editor, text);
    ASSERT_TRUE (w.ui.pressAlertButton (button));
}

bool isFavouriteStored (SampleOpsWindow& w, const juce::String& fileName)
{
    const auto row = w.recordOf (fileName);
    const auto stored = row.has_value() ? w.ui.main().getDatabase().getSampleFullRecord (row->id) : std::nullopt;
    return stored.has_value() && stored->isFav;
}

void selectOnly (SampleOpsWindow& w, const juce::String& fileName)
{
    w.ui.click (w.table(), w.cell (fileName, SampleTableModel::nameColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 1; }));
}

const std::vector<EditKind>& editKinds()
{
    static const std::vector<EditKind> kinds {
        { "star clicked", {},
          [] (SampleOpsWindow& w, const juce::String& f) { w.ui.click (w.table(), w.cell (f, SampleTableModel::favColumn)); },
          [] (const SampleRecord& r) { return r.isFav; } },
        { "Set Favourite", {},
          [] (SampleOpsWindow& w, const juce::String& f)
          {
              ASSERT_FALSE (w.openMenu (f).empty());
              ASSERT_TRUE (w.ui.chooseMenuItem ("Set Favourite"));
          },
          [] (const SampleRecord& r) { return r.isFav; } },
        { "star undone by Ctrl+Z",
          [] (SampleOpsWindow& w, const juce::String& f)
          {
              w.ui.click (w.table(), w.cell (f, SampleTableModel::favColumn));
              ASSERT_TRUE (w.ui.waitUntil ([&] { return isFavouriteStored (w, f); }, 10000));
          },
          [] (SampleOpsWindow& w, const juce::String&) { EXPECT_TRUE (w.ui.key ('z', juce::ModifierKeys::commandModifier)); },
          [] (const SampleRecord& r) { return ! r.isFav; } },
        { "rating",
          {},
          [] (SampleOpsWindow& w, const juce::String& f)
          {
              ASSERT_FALSE (w.openMenu (f).empty());
              ASSERT_TRUE (w.ui.chooseMenuItem ("Rate..."));
              ASSERT_NE (w.ui.waitForAlert(), nullptr);
              ASSERT_TRUE (w.ui.pressAlertButton (juce::String (juce::CharPointer_UTF8 ("\xe2\x98\x85\xe2\x98\x85\xe2\x98\x85"))));
          },
          [] (const SampleRecord& r) { return r.rating == 3; } },
        { "note", {},
          [] (SampleOpsWindow& w, const juce::String& f) { answerFromMenu (w, f, "Add Note...", "note", "room mic", "Save"); },
          [] (const SampleRecord& r) { return r.note == "room mic"; } },
        { "tags", {},
          [] (SampleOpsWindow& w, const juce::String& f) { answerFromMenu (w, f, "Edit Tags...", "tags", "dark", "Save"); },
          [] (const SampleRecord& r) { return r.tags == "dark"; } },
        { "tags of a selection",
          [] (SampleOpsWindow& w, const juce::String& f)
          {
              selectOnly (w, "other.wav");
              w.ui.click (w.table(), w.cell (f, SampleTableModel::nameColumn), juce::ModifierKeys::ctrlModifier);
              ASSERT_TRUE (w.ui.waitUntil ([&] { return w.table().getNumSelectedRows() == 2; }));
          },
          [] (SampleOpsWindow& w, const juce::String& f) { answerFromMenu (w, f, "Tag Selected (2)...", "tags", "wide", "Apply"); },
          [] (const SampleRecord& r) { return r.tags == "wide"; } },
        { "tempo and key set by hand", [] (SampleOpsWindow& w, const juce::String& f) { selectOnly (w, f); },
          [] (SampleOpsWindow& w, const juce::String& f)
          {
              ASSERT_FALSE (w.openMenu (f).empty());
              ASSERT_TRUE (w.ui.chooseMenuItem ("Set BPM / Key..."));
              auto* window = w.ui.waitForWindow ("Set BPM / Key");
              ASSERT_NE (window, nullptr);
              auto* dialog = WindowDriver::find<SetMusicalMetaDialog> (*window);
              ASSERT_NE (dialog, nullptr);
              w.ui.typeInto (dialog->bpmEditor, "97");
              dialog->keyCombo.setSelectedId (2 + 4);
              ASSERT_TRUE (w.ui.pressButton (*window, "Apply"));
          },
          [] (const SampleRecord& r) { return r.manualBpm == 97 && r.manualKey == 4 && r.effectiveBpm() == 97; } },
    };
    return kinds;
}
} // namespace

// The read crossing the edit is the list read again by a click on the name header, held on
// its worker once its rows are read (before the edit is written) until the edit's hand-back
// has run. The heartbeat is held meanwhile: the re-read that some edits ask of it would
// otherwise drop the crossing read, which happens whenever that read is the quicker one.
TEST (UIMainWindowEditsAcrossReadsGui, ARowReadBeforeAnEditWasWrittenShowsTheEditWhenItLandsAfterIt)
{
    juce::StringArray names { "other.wav" };
    for (size_t i = 0; i < editKinds().size(); ++i)
        names.add ("edit" + juce::String ((int) i) + ".wav");
    SampleOpsWindow w (names);
    auto& main = w.ui.main();
    auto& header = w.table().getHeader();
    // The list read again for the last edit (the heartbeat's, once it runs again) has its
    // rows: until then the row is not read and a click on it finds no sample.
    const auto settled = [&] (const juce::String& file)
    {
        return w.ui.waitUntil ([&]
                               {
                                   return ! main.isRefilterPending() && w.browser().resultGeneration == w.browser().generation.load()
                                          && w.rowOf (file) >= 0 && main.getUndoWritePool().getNumJobs() == 0;
                               },
                               10000);
    };

    for (size_t i = 0; i < editKinds().size(); ++i)
    {
        const auto& kind = editKinds()[i];
        SCOPED_TRACE (kind.name);
        const auto file = names[(int) i + 1];
        ASSERT_TRUE (settled (file));
        if (kind.before)
            kind.before (w, file);
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (settled (file));
        ASSERT_FALSE (w.rowHas (file, kind.shows)) << "shown before it was made";

        auto held = std::make_shared<HeldStep>();
        {
            HeldWriter writer (main.getDatabase(), std::chrono::seconds (20));
            kind.make (w, file);
            ASSERT_FALSE (HasFatalFailure());
            ASSERT_GT (main.getUndoWritePool().getNumJobs(), 0) << "the edit was not held";

            w.browser().onBlockRead = [held] { held->holdHere(); };
            w.ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
            ASSERT_TRUE (pumpUntil ([&] { return held->entered.load(); }, 10000)) << "the list was not read again";
            w.browser().onBlockRead = nullptr;
            main.stopTimer();
        }
        // The writer is free: the edit is written and handed back while the read waits.
        ASSERT_TRUE (pumpUntil ([&] { return main.getUndoWritePool().getNumJobs() == 0; }, 10000));
        pumpFor (100);
        held->release();
        ASSERT_TRUE (pumpUntil ([&] { return w.rowOf (file) >= 0; }, 10000));
        EXPECT_TRUE (w.rowHas (file, kind.shows)) << "the read from before the edit put the old value back";
        main.startTimer (33);
    }
}

// Behind a busy writer a star and a note wait for their writes while the list is read again
// (a header click): the rows read meanwhile show them, and a second click on the star means
// the other way, as it did before the list was read again.
TEST (UIMainWindowEditsAcrossReadsGui, RowsReadWhileAnEditWaitsShowItAndTheNextClickGoesTheOtherWay)
{
    SampleOpsWindow w ({ "kick_a.wav", "kick_b.wav" });
    auto& main = w.ui.main();
    auto& header = w.table().getHeader();
    const auto starred = [] (const SampleRecord& r) { return r.isFav; };
    const auto noted = [] (const SampleRecord& r) { return r.note == "room mic"; };
    const int id = w.recordOf ("kick_a.wav")->id;
    {
        HeldWriter writer (main.getDatabase(), std::chrono::seconds (20));
        w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
        answerFromMenu (w, "kick_b.wav", "Add Note...", "note", "room mic", "Save");
        ASSERT_FALSE (HasFatalFailure());
        ASSERT_TRUE (w.rowHas ("kick_a.wav", starred));
        ASSERT_TRUE (w.rowHas ("kick_b.wav", noted));

        const int shown = w.browser().resultGeneration;
        w.ui.click (header, header.getColumnPosition (header.getIndexOfColumnId (SampleTableModel::nameColumn, true)).getCentre());
        ASSERT_TRUE (w.ui.waitUntil ([&] { return w.browser().resultGeneration != shown && w.rowOf ("kick_a.wav") >= 0
                                                  && w.rowOf ("kick_b.wav") >= 0; }, 10000))
            << "the list was not read again";
        ASSERT_GT (main.getUndoWritePool().getNumJobs(), 0) << "the edits were not held";
        EXPECT_TRUE (w.rowHas ("kick_a.wav", starred)) << "the row read while the star waited shows none";
        EXPECT_TRUE (w.rowHas ("kick_b.wav", noted)) << "the row read while the note waited shows none";

        w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
        EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return ! r.isFav; }); }));
    }
    ASSERT_TRUE (w.ui.waitUntil ([&] { return main.getUndoWritePool().getNumJobs() == 0; }, 10000));
    const auto stored = main.getDatabase().getSampleFullRecord (id);
    ASSERT_TRUE (stored.has_value());
    EXPECT_FALSE (stored->isFav) << "the second click starred it again";
    EXPECT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return ! r.isFav; })
                                              && w.rowHas ("kick_b.wav", [] (const SampleRecord& r) { return r.note == "room mic"; }); }));
}
