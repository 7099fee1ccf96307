// Undo and redo of favourite toggles in the composed window, through the star cell and
// the Ctrl+Z / Ctrl+Shift+Z keys sent through the window's peer.
#include "RepairWindowSupport.h"

using namespace velto::test;

TEST (UIMainWindowUndoGui, CtrlZUndoesAStarAndCtrlShiftZRedoesIt)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    const auto kick = *w.recordOf ("kick_a.wav");
    ASSERT_FALSE (kick.isFav);

    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return r.isFav; }); }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return LibraryWindow::column (kick.id, "IS_FAV") == 1; }));

    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return ! r.isFav; }); }));
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 0);
    EXPECT_EQ (w.ui.main().getUndoHistory().redoEntries().size(), 1u);

    EXPECT_TRUE (w.ui.key ('z', ctrl | juce::ModifierKeys::shiftModifier));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return r.isFav; }); }));
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 1);
    EXPECT_EQ (w.ui.main().getUndoHistory().undoEntries().size(), 1u);

    // Two quick undos of two toggles on one sample end where they started, and an
    // empty history still takes the key.
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.rowHas ("kick_a.wav", [] (const SampleRecord& r) { return ! r.isFav; }); }));
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.ui.main().getUndoHistory().redoEntries().size() == 2; }));
    EXPECT_FALSE (w.recordOf ("kick_a.wav")->isFav);
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 0);
    EXPECT_TRUE (w.ui.key ('z', ctrl));

    // With the write queue held, a star and a Ctrl+Z wait in press order; released, the
    // sample ends unstarred in the row and in the database.
    const auto snare = *w.recordOf ("snare_b.wav");
    juce::WaitableEvent release;
    w.ui.main().getUndoWritePool().addJob ([&release] { release.wait (20000); });
    w.ui.click (w.table(), w.cell ("snare_b.wav", SampleTableModel::favColumn));
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    // The entry is in flight: on neither stack.
    EXPECT_TRUE (w.ui.main().getUndoHistory().undoEntries().empty());
    EXPECT_TRUE (w.ui.main().getUndoHistory().redoEntries().empty());
    EXPECT_EQ (LibraryWindow::column (snare.id, "IS_FAV"), 0);
    release.signal();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.ui.main().getUndoHistory().redoEntries().size() == 1; }));
    // The star's write and its row update were queued ahead of the undo's.
    EXPECT_FALSE (w.recordOf ("snare_b.wav")->isFav);
    EXPECT_EQ (LibraryWindow::column (snare.id, "IS_FAV"), 0);
}

// Behind a busy writer a star waits in the queue of edits: it shows at once, and a second
// click meanwhile takes it away again, in the row and in the library.
TEST (UIMainWindowUndoGui, AStarClickedTwiceWhileItsWriteWaitsEndsUnstarred)
{
    LibraryWindow w ({ "kick_a.wav", "snare_b.wav" });
    const auto kick = *w.recordOf ("kick_a.wav");
    ASSERT_FALSE (kick.isFav);
    const auto starred = [&] { return w.recordOf ("kick_a.wav")->isFav; };

    juce::WaitableEvent release;
    w.ui.main().getUndoWritePool().addJob ([&release] { release.wait (20000); });
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
    EXPECT_TRUE (starred()) << "the star waits for its write";
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
    EXPECT_FALSE (starred());
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 0);
    release.signal();
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.ui.main().getUndoWritePool().getNumJobs() == 0; }));
    pumpFor (100);
    EXPECT_FALSE (starred());
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 0);
    EXPECT_EQ (w.ui.main().getUndoHistory().undoEntries().size(), 2u);
}
