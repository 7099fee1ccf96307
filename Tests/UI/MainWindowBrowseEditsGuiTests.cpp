// A key stepping through the list brings back each sample's stored edits (its selection,
// fades and gain) as it loads it, and those edits were read on a worker ahead of the step,
// not from the library on the message thread at each step.
#include "Support/MessageThreadStatements.h"
#include "TransportWindowSupport.h"
#include "UI/SampleTableListBox.h"

#include <gtest/gtest.h>

using namespace velto::test;

TEST (UIMainWindowBrowseEditsGui, StepsRestoreStoredEditsReadAheadOffTheMessageThread)
{
    std::vector<TransportLibrary::Entry> entries;
    for (int i = 0; i < 9; ++i)
        entries.push_back ({ "step_" + juce::String (i) + ".wav", 0.6 });
    TransportLibrary lib (entries);
    // Each sample has a selection of its own stored; one in the middle has none.
    std::map<int, std::pair<double, double>> stored;
    {
        DatabaseManager db (AppPaths::databaseFile());
        for (int i = 0; i < 9; ++i)
        {
            if (i == 4)
                continue;
            SampleEditStateRepository::EditState state;
            state.hasEdits = true;
            state.selectionStart = 0.01 * (i + 1);
            state.selectionEnd = 0.3 + 0.01 * i;
            const int id = lib.ids["step_" + juce::String (i) + ".wav"];
            db.editStates.saveEditState (id, state);
            stored[id] = { state.selectionStart, state.selectionEnd };
        }
    }

    WindowDriver ui;
    auto& main = ui.main();
    auto* active = main.getActiveSample();
    auto* browser = main.getBrowserController();
    ASSERT_TRUE (ui.waitUntil ([&] { return browser->rowCount.load() == 9 && browser->cache.getRow (8).has_value(); }));
    const auto idAt = [&] (int row) { return browser->cache.getRow (row)->id; };
    const auto expectRestored = [&] (int row)
    {
        // A sample nothing was read ahead for (the first one clicked) has them read on a worker.
        EXPECT_TRUE (ui.waitUntil ([&] { return ! active->storedEditsPending(); })) << "row " << row;
        const auto it = stored.find (idAt (row));
        const auto want = it != stored.end() ? it->second : std::pair<double, double> { 0.0, 0.0 };
        EXPECT_DOUBLE_EQ (active->selectionStart, want.first) << "row " << row;
        EXPECT_DOUBLE_EQ (active->selectionEnd, want.second) << "row " << row;
    };
    const auto step = [&] (int keyCode, int row)
    {
        main.getSampleTableListBox()->grabKeyboardFocus();
        ui.key (keyCode);
        ASSERT_TRUE (ui.waitUntil ([&] { return active->currentSampleId == idAt (row); })) << "row " << row;
        expectRestored (row);
        // About a held key's repeat.
        pumpFor (60);
    };

    TransportLibrary::clickRow (ui, 0);
    ASSERT_TRUE (ui.waitUntil ([&] { return active->currentSampleId == idAt (0); }));
    expectRestored (0);
    pumpFor (200);

    MessageThreadStatements editReads (main.getDatabase(), "SELECT EDIT_HAS_EDITS");
    for (int row = 1; row <= 6; ++row)
        step (juce::KeyPress::downKey, row);
    // Edits made on a sample are what it shows again after a step away and back, whatever
    // was read ahead of it meanwhile; the steps back land on samples whose saves were
    // written meanwhile, and find them without reading their rows either.
    active->selectionStart = 0.2;
    active->selectionEnd = 0.5;
    stored[idAt (6)] = { 0.2, 0.5 };
    step (juce::KeyPress::downKey, 7);
    step (juce::KeyPress::upKey, 6);
    step (juce::KeyPress::upKey, 5);
    EXPECT_EQ (editReads.count(), 0) << "a step read its stored edits on the message thread";
}
