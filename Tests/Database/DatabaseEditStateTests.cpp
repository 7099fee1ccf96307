// Per-sample edit state, loop points and the transient cache.
#include "Database/DatabaseManager.h"
#include "DatabaseTestSupport.h"

#include <gtest/gtest.h>

using namespace velto::test;

namespace
{
using EditState = SampleEditStateRepository::EditState;

// Takes the expected values in the order selection start, selection end, fade in, fade out, gain,
// pitch. The checks are non-fatal, so one call reports each field that differs, not just the
// first.
void expectState (const EditState& s, bool hasEdits, double a, double b, double c, double d, double e, double f)
{
    EXPECT_EQ (s.hasEdits, hasEdits);
    EXPECT_DOUBLE_EQ (s.selectionStart, a);
    EXPECT_DOUBLE_EQ (s.selectionEnd, b);
    EXPECT_DOUBLE_EQ (s.fadeIn, c);
    EXPECT_DOUBLE_EQ (s.fadeOut, d);
    EXPECT_DOUBLE_EQ (s.gainDb, e);
    EXPECT_DOUBLE_EQ (s.pitchSemitones, f);
}

// Builds a library of "/e/1.wav" up to count and returns its file with the manager already closed,
// so a test opens it itself. The tests address the rows as ids 1 to count, which relies on the
// database starting empty.
juce::File libraryWithSamples (int count)
{
    const auto file = freshDatabaseFile();
    DatabaseManager manager (file);
    std::vector<juce::String> paths;
    for (int i = 1; i <= count; ++i)
        paths.push_back ("/e/" + juce::String (i) + ".wav");
    EXPECT_EQ (manager.insertSampleBatch (paths), count);
    return file;
}
} // namespace

TEST (DatabaseEditState, EditStateAndLoopPointsSurviveReopen)
{
    const auto file = libraryWithSamples (3);
    {
        DatabaseManager manager (file);
        // A fresh row has the defaults of a never-edited sample.
        expectState (manager.editStates.getEditState (1), false, -1.0, -1.0, 0.0, 0.0, 0.0, 0.0);

        // Each value differs from its default and from the others, so a column lost or swapped
        // shows after the reopen.
        EditState s;
        s.hasEdits = true;
        s.selectionStart = 0.125;
        s.selectionEnd = 1.75;
        s.fadeIn = 0.01;
        s.fadeOut = 0.2;
        s.gainDb = -6.5;
        s.pitchSemitones = 3.0;
        manager.editStates.saveEditState (1, s);
        manager.editStates.saveEditState (42, s); // no such row: none is created
        // Row 2 gets loop points but no edit state; its edit state is expected to be still the
        // default after the reopen, so loop points alone do not mark a sample as edited.
        manager.editStates.saveLoopPoints (2, 0.5, 2.25);
    }

    DatabaseManager manager (file);
    expectState (manager.editStates.getEditState (1), true, 0.125, 1.75, 0.01, 0.2, -6.5, 3.0);
    expectState (manager.editStates.getEditState (42), false, -1.0, -1.0, 0.0, 0.0, 0.0, 0.0);
    expectState (manager.editStates.getEditState (2), false, -1.0, -1.0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_EQ (manager.getTotalCount(), 3);

    RawDatabase raw (file);
    // Row 2 gives the saved pair; row 3, which nothing has written to yet, gives the defaults.
    EXPECT_EQ (raw.value ("SELECT LOOP_START || '|' || LOOP_END FROM SAMPLES WHERE ID=2;"), "0.5|2.25");
    EXPECT_EQ (raw.value ("SELECT LOOP_START || '|' || LOOP_END FROM SAMPLES WHERE ID=3;"), "-1.0|-1.0");

    // Columns that are NULL read as 0 (flag false), not as the defaults.
    ASSERT_TRUE (raw.exec ("UPDATE SAMPLES SET EDIT_HAS_EDITS=NULL, EDIT_SELECTION_START=NULL, EDIT_SELECTION_END=NULL, "
                           "EDIT_FADE_IN=NULL, EDIT_FADE_OUT=NULL, EDIT_GAIN_DB=NULL, EDIT_PITCH_SEMI=NULL WHERE ID=3;"));
    expectState (manager.editStates.getEditState (3), false, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
}

TEST (DatabaseEditState, TransientsKeyedByThresholdAndMode)
{
    const auto file = libraryWithSamples (1);
    // The lists are compared with ==, so the values must come back exactly. 1.0 / 3.0 and
    // 0.5000001 would change if they went through a float or a shortened decimal text.
    const std::vector<double> detected { 0.0, 0.25, 0.5000001, 1.0 / 3.0 };
    const std::vector<double> moved { 0.1, 0.9 };
    {
        DatabaseManager manager (file);
        auto& repo = manager.editStates;
        // Five saves leave four rows, because the third has the same sample, threshold and mode as
        // the second and takes its place.
        repo.saveTransients (1, detected, 0.3f, 0, false);
        repo.saveTransients (1, detected, 0.3f, 1, false);
        repo.saveTransients (1, moved, 0.3f, 1, true);       // replaces only mode 1
        repo.saveTransients (1, detected, 0.5f, 0, false);
        repo.saveTransients (1, {}, 0.7f, 0, true);          // empty list stores NULL
    }

    DatabaseManager manager (file);
    auto& repo = manager.editStates;
    RawDatabase raw (file);
    EXPECT_EQ (raw.value ("SELECT COUNT(*) FROM TRANSIENTS;"), "4");

    auto result = repo.getTransients (1, 0.3f, 0);
    EXPECT_EQ (result.first, detected);
    EXPECT_FALSE (result.second);
    result = repo.getTransients (1, 0.3f, 1);
    EXPECT_EQ (result.first, moved);
    EXPECT_TRUE (result.second);
    EXPECT_EQ (repo.getTransients (1, 0.5f, 0).first, detected);

    // Lookups need the same float value, mode and sample.
    EXPECT_TRUE (repo.getTransients (1, 0.30001f, 0).first.empty());
    EXPECT_TRUE (repo.getTransients (1, 0.3f, 2).first.empty());
    EXPECT_TRUE (repo.getTransients (2, 0.3f, 0).first.empty());

    // An empty list reads like no entry: nothing and not edited.
    EXPECT_EQ (raw.value ("SELECT IFNULL(DATA, 'NULL') FROM TRANSIENTS WHERE THRESHOLD > 0.6;"), "NULL");
    result = repo.getTransients (1, 0.7f, 0);
    EXPECT_TRUE (result.first.empty());
    // This entry was saved with the edited flag true, yet with no positions the answer is false.
    EXPECT_FALSE (result.second);

    // Stored as little-endian doubles: 0.25 is 0x3FD0000000000000.
    EXPECT_EQ (raw.value ("SELECT hex(substr(DATA, 9, 8)) FROM TRANSIENTS WHERE THRESHOLD < 0.4 AND MODE = 0;"), "000000000000D03F");

    // A blob that is not a whole number of doubles keeps its whole values only.
    ASSERT_TRUE (raw.exec ("INSERT INTO TRANSIENTS (SAMPLE_ID, THRESHOLD, MODE, DATA, EDITED) "
                           "VALUES (5, 0.0, 0, x'000000000000F03F000000000000004000FF', 1);"));
    // The blob has 18 bytes: two doubles of 8, then 2 bytes over, which are dropped. Sample 5 is
    // not in this library of one sample, and its entry is still read.
    result = repo.getTransients (5, 0.0f, 0);
    EXPECT_EQ (result.first, (std::vector<double> { 1.0, 2.0 }));
    EXPECT_TRUE (result.second);
}
