// A click on a row sounds the sample at once and brings back the edits stored for it (its
// selection, fades and gain) without reading the library on the message thread, where with
// every reader busy the read would wait for the writer. A sample left before its edits were
// read keeps them, and keeps what the user set on it meanwhile.
#include "Support/HeldReaders.h"
#include "Support/HeldWriter.h"
#include "Support/MessageThreadStatements.h"
#include "TransportWindowSupport.h"
#include "UI/SampleTableListBox.h"

#include <gtest/gtest.h>

#include <cmath>
#include <future>

using namespace velto::test;

namespace
{
SampleEditStateRepository::EditState storedEdits()
{
    SampleEditStateRepository::EditState s;
    s.hasEdits = true;
    s.selectionStart = 0.1;
    s.selectionEnd = 0.5;
    s.fadeIn = 0.05;
    s.fadeOut = 0.08;
    s.gainDb = -6.0;
    return s;
}

struct EditedRows
{
    // Stored before the window opens.
    static bool storeEdits (TransportLibrary& library)
    {
        DatabaseManager db (AppPaths::databaseFile());
        db.editStates.saveEditState (library.ids["c_edited.wav"], storedEdits());
        return true;
    }

    MainComponent& main() { return ui.main(); }
    ActiveSampleController& active() { return *main().getActiveSample(); }
    DatabaseManager& db() { return main().getDatabase(); }
    int id (const juce::String& name) { return library.ids[name]; }

    void click (const juce::String& name)
    {
        const int row = TransportLibrary::rowOf (main(), id (name));
        ASSERT_GE (row, 0) << name;
        TransportLibrary::clickRow (ui, row);
    }

    // Read on another thread: the test's own reads are not the window's.
    SampleEditStateRepository::EditState stored (const juce::String& name)
    {
        return std::async (std::launch::async, [&] { return db().editStates.getEditState (id (name)); }).get();
    }

    // Rows apart, so that neither is read ahead as the other's neighbour.
    TransportLibrary library { { { "a_plain.wav", 0.6 }, { "b_1.wav", 0.3 }, { "b_2.wav", 0.3 }, { "b_3.wav", 0.3 },
                                 { "b_4.wav", 0.3 }, { "c_edited.wav", 0.8 } } };
    const bool editsStored = storeEdits (library);
    WindowDriver ui;
};
} // namespace

TEST (UIMainWindowRowClickEditsGui, AClickSoundsAtOnceAndShowsTheStoredEditsReadOffTheMessageThread)
{
    EditedRows r;
    auto& active = r.active();
    auto& engine = r.main().getAudioEngine();

    MessageThreadStatements editReads (r.db(), "SELECT EDIT_HAS_EDITS");
    r.click ("c_edited.wav");
    ASSERT_TRUE (r.ui.waitUntil ([&] { return active.currentSampleId == r.id ("c_edited.wav"); }));
    EXPECT_NE (engine.auditionStartMs.load(), 0) << "the click did not start the sound";
    ASSERT_TRUE (r.ui.waitUntil ([&] { return ! active.storedEditsPending(); }));
    EXPECT_DOUBLE_EQ (active.selectionStart, 0.1);
    EXPECT_DOUBLE_EQ (active.selectionEnd, 0.5);
    EXPECT_DOUBLE_EQ (active.fadeIn, 0.05);
    EXPECT_DOUBLE_EQ (active.fadeOut, 0.08);
    EXPECT_NEAR (active.gain, 0.501, 0.001);
    EXPECT_EQ (editReads.count(), 0) << "the click read the sample's stored edits on the message thread";

    // Left with its edits, it keeps them.
    r.click ("a_plain.wav");
    ASSERT_TRUE (r.ui.waitUntil ([&] { return active.currentSampleId == r.id ("a_plain.wav") && ! active.storedEditsPending(); }));
    EXPECT_EQ (active.fadeIn, 0.0);
    pumpFor (300);
    const auto kept = r.stored ("c_edited.wav");
    EXPECT_DOUBLE_EQ (kept.fadeIn, 0.05);
    EXPECT_DOUBLE_EQ (kept.selectionEnd, 0.5);
    EXPECT_NEAR (kept.gainDb, -6.0, 1e-4);
}

// Every reader busy and the writer held by a long write: the click does not wait, the
// sample shows unedited while its edits are read, the user sets a fade-out on it and leaves
// it before they land. Its stored selection, fade-in and gain stay; its fade-out is the user's.
TEST (UIMainWindowRowClickEditsGui, ASampleLeftBeforeItsEditsAreReadKeepsThemAndWhatTheUserSet)
{
    EditedRows r;
    auto& active = r.active();
    auto& engine = r.main().getAudioEngine();
    r.click ("a_plain.wav");
    ASSERT_TRUE (r.ui.waitUntil ([&] { return active.currentSampleId == r.id ("a_plain.wav") && ! active.storedEditsPending(); }));
    pumpFor (200);

    double userFadeOut = 0.0;
    {
        HeldReaders readers (r.db(), std::chrono::milliseconds (4000));
        HeldWriter writer (r.db(), std::chrono::milliseconds (6000));
        MessageThreadStatements reads (r.db(), "SELECT EDIT_HAS_EDITS");
        r.click ("c_edited.wav");
        ASSERT_TRUE (r.ui.waitUntil ([&] { return active.currentSampleId == r.id ("c_edited.wav"); }, 2000));
        EXPECT_NE (engine.auditionStartMs.load(), 0);
        EXPECT_TRUE (active.storedEditsPending());
        EXPECT_EQ (active.fadeIn, 0.0);

        // "S": the fade-out ends at the playhead.
        ASSERT_TRUE (r.ui.waitUntil ([&] { return engine.lengthSec.load() > 0.1; }, 2000));
        r.main().getSampleTableListBox()->grabKeyboardFocus();
        r.ui.key ('S');
        userFadeOut = active.fadeOut;
        EXPECT_GT (userFadeOut, 0.0);

        r.click ("a_plain.wav");
        ASSERT_TRUE (r.ui.waitUntil ([&] { return active.currentSampleId == r.id ("a_plain.wav"); }, 2000));
        EXPECT_EQ (reads.count(), 0);
    }

    ASSERT_TRUE (r.ui.waitUntil ([&] { return std::abs (r.stored ("c_edited.wav").fadeOut - userFadeOut) < 1e-9; }, 8000));
    const auto kept = r.stored ("c_edited.wav");
    EXPECT_TRUE (kept.hasEdits);
    EXPECT_DOUBLE_EQ (kept.selectionStart, 0.1);
    EXPECT_DOUBLE_EQ (kept.selectionEnd, 0.5);
    EXPECT_DOUBLE_EQ (kept.fadeIn, 0.05);
    EXPECT_NEAR (kept.gainDb, -6.0, 1e-4);

    // Back on it, it shows them.
    r.click ("c_edited.wav");
    ASSERT_TRUE (r.ui.waitUntil ([&] { return active.currentSampleId == r.id ("c_edited.wav") && ! active.storedEditsPending(); }));
    EXPECT_DOUBLE_EQ (active.selectionStart, 0.1);
    EXPECT_DOUBLE_EQ (active.fadeIn, 0.05);
    EXPECT_DOUBLE_EQ (active.fadeOut, userFadeOut);
}
