// The favourite history: recording, the cap, and entries moving between the stacks.
#include "UI/UndoHistory.h"

#include <gtest/gtest.h>

TEST (UIUndoHistory, RecordingKeepsTheNewestHundredAndClearsRedo)
{
    UndoHistory h;
    for (int id = 1; id <= 101; ++id)
        h.recordFavourite (id, true);
    ASSERT_EQ (h.undoEntries().size(), 100u);
    EXPECT_EQ (h.undoEntries().front().sampleId, 2);
    EXPECT_EQ (h.undoEntries().back().sampleId, 101);
    EXPECT_FALSE (h.undoEntries().back().favBefore);
    EXPECT_TRUE (h.undoEntries().back().favAfter);

    // Undo twice, then a new toggle: the redo history is gone.
    for (int i = 0; i < 2; ++i)
        h.undone (*h.takeUndo());
    EXPECT_EQ (h.redoEntries().size(), 2u);
    h.recordFavourite (7, false);
    EXPECT_TRUE (h.redoEntries().empty());
    EXPECT_FALSE (h.takeRedo().has_value());
    EXPECT_TRUE (h.undoEntries().back().favBefore);
}

TEST (UIUndoHistory, EntriesMoveBetweenStacksInCompletionOrder)
{
    UndoHistory h;
    EXPECT_FALSE (h.takeUndo().has_value());
    for (int id : { 1, 2, 3 })
        h.recordFavourite (id, true);

    // Three undos in flight at once; their completions arrive out of order.
    auto a = *h.takeUndo(), b = *h.takeUndo(), c = *h.takeUndo();
    EXPECT_EQ (a.sampleId, 3);
    EXPECT_EQ (c.sampleId, 1);
    EXPECT_TRUE (h.undoEntries().empty());
    h.undone (b);
    h.undone (a);
    h.undone (c);
    ASSERT_EQ (h.redoEntries().size(), 3u);
    EXPECT_EQ (h.redoEntries().back().sampleId, 1);

    // Redo neither caps nor clears; the same entries come back.
    for (int i = 0; i < 3; ++i)
        h.redone (*h.takeRedo());
    EXPECT_TRUE (h.redoEntries().empty());
    ASSERT_EQ (h.undoEntries().size(), 3u);
    EXPECT_EQ (h.undoEntries()[0], c);

    const int gen = h.generation();
    h.clear();
    EXPECT_TRUE (h.undoEntries().empty());
    EXPECT_NE (h.generation(), gen);
}
