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
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.recordOf ("kick_a.wav")->isFav; }));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return LibraryWindow::column (kick.id, "IS_FAV") == 1; }));

    const auto ctrl = juce::ModifierKeys::commandModifier;
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! w.recordOf ("kick_a.wav")->isFav; }));
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 0);
    EXPECT_EQ (w.ui.main().getUndoHistory().redoEntries().size(), 1u);

    EXPECT_TRUE (w.ui.key ('z', ctrl | juce::ModifierKeys::shiftModifier));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.recordOf ("kick_a.wav")->isFav; }));
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 1);
    EXPECT_EQ (w.ui.main().getUndoHistory().undoEntries().size(), 1u);

    // Two quick undos of two toggles on one sample end where they started, and an
    // empty history still takes the key.
    w.ui.click (w.table(), w.cell ("kick_a.wav", SampleTableModel::favColumn));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return ! w.recordOf ("kick_a.wav")->isFav; }));
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    EXPECT_TRUE (w.ui.key ('z', ctrl));
    ASSERT_TRUE (w.ui.waitUntil ([&] { return w.ui.main().getUndoHistory().redoEntries().size() == 2; }));
    EXPECT_FALSE (w.recordOf ("kick_a.wav")->isFav);
    EXPECT_EQ (LibraryWindow::column (kick.id, "IS_FAV"), 0);
    EXPECT_TRUE (w.ui.key ('z', ctrl));
}
